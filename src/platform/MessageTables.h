// Message tables, as Windows keeps them in the resources of a program or a
// message file and fills them with FormatMessage. A message file here is a
// catalogue of ours: the line "HVA-MESSAGES", then one message a line, its
// identifier and its language in hexadecimal and its text, separated by tabs;
// in the text "\\", "\t", "\n" and "\r" stand for a backslash, a tab, a line
// feed and a carriage return.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD LANG_NEUTRAL = 0;
constexpr DWORD LANG_ENGLISH_US = 0x409;

struct CMessageEntry {
    DWORD id = 0;
    DWORD language = 0;
    std::u16string text;
};

// The messages of a catalogue's bytes: ERROR_SUCCESS, or ERROR_INVALID_DATA
// for bytes that are not a catalogue.
DWORD ParseMessageCatalogue(const std::string& bytes, std::vector<CMessageEntry>& entries);

// A message file loaded as data, as LoadLibraryEx loads it for its message table.
class CMessageFile {
public:
    // Reads the catalogue (a regular file of at most 16 MiB).
    DWORD Load(const std::string& path);
    // The message in the language, filled with the inserts: language 0 takes a
    // neutral message, else a US English one. ERROR_MR_MID_NOT_FOUND when the
    // file has no such message, ERROR_RESOURCE_LANG_NOT_FOUND when it has it
    // in other languages only.
    DWORD Format(DWORD id, DWORD language, const std::vector<std::u16string>& inserts, std::u16string& text) const;

private:
    std::vector<CMessageEntry> m_entries;
};

// FormatMessage's insert syntax: "%1" to "%99" the inserts (one beyond those
// given stays as written), "%n" a line break (CR LF), "%0" ends the text, "%t"
// a tab, "%r" a carriage return, "%b" a blank; any other character after "%"
// stands for itself ("%%", "%.", "%!").
std::u16string FormatMessageText(const std::u16string& pattern, const std::vector<std::u16string>& inserts);

} // namespace ZorPlatform
