// The add-on manager's registrations: the record that an add-on's plug-in
// sends with "vantormgr_VANTOR_PLUGIN_REGISTER" and "..._UNREGISTER" (an IPC
// message buffer: the message id, six texts, then the triples, UI extensions
// and console links, each list after its count), read from outside input,
// and the registrations kept under the platform root, one folder per add-on:
// tressamo/vantor/<add-on id>/record holds the record's bytes as received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform::Standins {

struct CVantorRecord {
    struct CTriple {
        std::u16string first;
        std::u16string second;
        std::int32_t third = 0;
    };
    struct CUIExtension {
        std::u16string groupId;
        std::u16string extensionFileName;
        std::u16string description;
        std::int32_t allowed = 0;
        std::int32_t deletable = 0;
    };
    struct CLink {
        std::u16string name;
        std::u16string url;
    };

    std::int32_t messageId = 0;
    std::u16string vantorId;
    std::u16string version;
    std::u16string folder1;
    std::u16string folder2;
    std::u16string modulePath;
    std::u16string uninstallCommand;
    std::vector<CTriple> triples;
    std::vector<CUIExtension> extensions;
    std::vector<CLink> links;
};

// Items of the add-on manager's messages: a 32-bit integer; a text as its
// byte count with the NUL, then its UTF-16 characters and the NUL.
void AppendMessageInteger(std::string& message, std::int32_t value);
void AppendMessageText(std::string& message, const std::u16string& text);

// Reads a record from the start of the bytes; size returns the bytes it
// takes. False for bytes that hold no whole record: an item cut short, a
// text whose byte count is odd or that does not end in a NUL, a negative count.
bool ReadVantorRecord(const std::string& bytes, CVantorRecord& record, size_t& size);

// An add-on id names a folder: letters, digits, "_", "-" and "." only, at most
// 64 characters, not "." or "..".
bool IsValidVantorId(const std::u16string& id);

// The kept registration's folder and record file.
std::string VantorFolder(const std::u16string& id);
std::string VantorRecordFile(const std::u16string& id);
// ERROR_SUCCESS, or the error of the file system.
DWORD KeepVantorRecord(const std::u16string& id, const std::string& bytes);
DWORD RemoveVantorRecord(const std::u16string& id);
// ERROR_FILE_NOT_FOUND when the add-on is not registered; ERROR_INVALID_DATA
// when its record cannot be read.
DWORD LoadVantorRecord(const std::u16string& id, CVantorRecord& record);

} // namespace ZorPlatform::Standins
