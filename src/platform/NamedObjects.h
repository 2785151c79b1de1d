// Names of kernel objects that other processes see (sections, events): each
// name is a file in an owner-only folder of the platform root (0700, files
// 0600), which a process holds with a shared flock while it keeps the object.
// A name no live process holds is free: its file, left from an earlier
// holder, counts as absent, so an object ends with its last holder as it
// does on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The file name of an object name: letters, digits, "_", "-" and "." stay
// (a leading "." does not); every other byte of the UTF-8 form becomes %XX.
std::string EncodedObjectName(const std::u16string& name);

class CNamedObjectFile {
public:
    CNamedObjectFile() = default;
    ~CNamedObjectFile();
    CNamedObjectFile(const CNamedObjectFile&) = delete;
    CNamedObjectFile& operator=(const CNamedObjectFile&) = delete;

    // Creates or opens the name in $HVA_PLATFORM_ROOT/<folder>. ERROR_SUCCESS
    // when no other holder had it (the file then holds newSize zero bytes),
    // ERROR_ALREADY_EXISTS when one had; ERROR_INVALID_NAME for an empty name,
    // else the error of the folder or file (ERROR_ACCESS_DENIED for another
    // account's folder).
    DWORD Create(const std::string& folder, const std::u16string& name, std::uint64_t newSize);
    // Opens a name that a holder keeps: ERROR_FILE_NOT_FOUND when none does.
    DWORD Open(const std::string& folder, const std::u16string& name);

    int Descriptor() const { return m_descriptor; }

private:
    DWORD Hold(const std::string& folder, const std::u16string& name, bool create, std::uint64_t newSize);

    int m_descriptor = -1;
};

// The file behind a name, for tests and diagnostics.
std::string NamedObjectPath(const std::string& folder, const std::u16string& name);

} // namespace ZorPlatform
