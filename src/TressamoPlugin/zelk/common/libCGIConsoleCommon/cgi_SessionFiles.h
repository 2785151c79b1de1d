// The files of the console's login sessions in the server folder's TEMP
// folder: the session key files and the host console's login-information
// files. Names are Windows paths mapped onto the sandbox root; a file is
// never opened through a link, and what the purges cannot open stays.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/WinTypes.h"

// The key file's first 36 bytes: the session key (ANSI, NUL-terminated,
// at most 31 characters) and the tick count of its last use. Its 33-byte
// digest of the login information follows when the session has one.
constexpr size_t KEY_FILE_HEADER_SIZE = 36;
constexpr size_t KEY_FILE_DIGEST_SIZE = 33;
struct SKeyFileHeader {
    char key[32];
    ZorPlatform::DWORD stamp;
};

// One session key file, open for reading and writing while the object lives.
class CSessionKeyFile {
public:
    CSessionKeyFile() = default;
    ~CSessionKeyFile();
    CSessionKeyFile(const CSessionKeyFile&) = delete;
    CSessionKeyFile& operator=(const CSessionKeyFile&) = delete;

    // False when the file is missing, a link or not a regular file.
    bool Open(const std::u16string& windowsPath);
    // False for a file shorter than the header.
    bool ReadHeader(SKeyFileHeader& header) const;
    // Up to size bytes of the digest; a file without one leaves out as it is.
    void ReadDigest(char* out, size_t size) const;
    // Writes the header back with a new stamp.
    bool WriteStamp(const SKeyFileHeader& header, ZorPlatform::DWORD stamp) const;

    // Creates the key file anew (0600, replacing a file of that name, never
    // through a link), in a TEMP folder made 0700 when missing; digest (33
    // bytes) may be null. False when any step fails.
    static bool Create(const std::u16string& tempFolder, const std::u16string& windowsPath, const char* key,
                       ZorPlatform::DWORD stamp, const char* digest);
    // Removes the file (a link as a link).
    static void Remove(const std::u16string& windowsPath);

private:
    int m_fd = -1;
};

// Calls back with the Windows path of every regular file of the TEMP folder
// whose name starts with prefix and ends with suffix (both compared without
// case, as Windows matches "prefix*suffix").
void ForEachTempFile(const std::u16string& tempFolder, const std::u16string& prefix, const std::u16string& suffix,
                     const std::function<void(const std::u16string& windowsPath)>& callback);
// The first size bytes of a regular file (fewer when it is shorter); false
// when it cannot be opened or read.
bool ReadFileStart(const std::u16string& windowsPath, char* out, size_t size, size_t& got);
