// Message tables, as Windows keeps them in the resources of a program or a
// message file and fills them with FormatMessage. A message file here is a
// catalogue of ours: the line "HVA-MESSAGES", then one message a line, its
// identifier and its language in hexadecimal and its text, separated by tabs;
// in the text "\\", "\t", "\n" and "\r" stand for a backslash, a tab, a line
// feed and a carriage return.
#pragma once

#include <string>
#include <vector>

#include "platform/WinPrintf.h"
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
    // Reads the message-table section of a module file:
    // ERROR_RESOURCE_TYPE_NOT_FOUND when it has none, ERROR_BAD_EXE_FORMAT for
    // a file that is no module or a section that is no catalogue.
    DWORD LoadModule(const std::string& path);
    // The message in the language, filled with the inserts: language 0 takes a
    // neutral message, else one in the language of the process's locale, else
    // a US English one. ERROR_MR_MID_NOT_FOUND when the file has no such
    // message, ERROR_RESOURCE_LANG_NOT_FOUND when it has it in other
    // languages only.
    DWORD Format(DWORD id, DWORD language, const std::vector<std::u16string>& inserts, std::u16string& text) const;
    DWORD Format(DWORD id, DWORD language, const std::vector<CFormatArg>& inserts, std::u16string& text) const;

private:
    std::vector<CMessageEntry> m_entries;
};

// FormatMessage's insert syntax: "%1" to "%99" the inserts (one beyond those
// given stays as written), "%n" a line break (CR LF), "%0" ends the text, "%t"
// a tab, "%r" a carriage return, "%b" a blank; any other character after "%"
// stands for itself ("%%", "%.", "%!").
std::u16string FormatMessageText(const std::u16string& pattern, const std::vector<std::u16string>& inserts);
// The same with typed inserts: "%1!u!" formats the insert with the printf
// conversion between the "!" ("%3!.2s!" the first two characters of a text);
// an insert without one is a text ("!s!").
std::u16string FormatMessageText(const std::u16string& pattern, const std::vector<CFormatArg>& inserts);

// The inserts of a typed list: a text (kept by the caller until the message
// is formatted) and an unsigned number.
CFormatArg TextInsert(const char16_t* text);
CFormatArg NumberInsert(DWORD number);

// FormatMessage from a module's message table (FORMAT_MESSAGE_FROM_HMODULE):
// ERROR_SUCCESS with the text, or the failure of CMessageFile's LoadModule or
// Format (ERROR_RESOURCE_LANG_NOT_FOUND, 1815, for a missing language).
DWORD FormatMessageFromModule(const std::string& modulePath, DWORD id, DWORD language,
                              const std::vector<CFormatArg>& inserts, std::u16string& text);

// The Windows language id of the process's locale (LC_ALL, else LC_MESSAGES,
// else LANG: "de_DE.UTF-8" gives 1031), for the languages this layer knows;
// 0 for "C", "POSIX", none set or one it does not know.
DWORD ProcessLocaleLanguage();

} // namespace ZorPlatform
