/*
 * Maps each Windows path onto a Linux path and does the file work with POSIX calls. A
 * CSessionKeyFile keeps one descriptor from Open until it is destroyed. ReadHeader, ReadDigest and
 * WriteStamp read and write through it at fixed offsets, so they need no seek order. Create and
 * Remove work by path and leave nothing open. ForEachTempFile lists the TEMP folder for the
 * purges, and ReadFileStart reads the start of one file.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_SessionFiles.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CRuntime.h"
#include "platform/DirectoryWalk.h"
#include "platform/Files.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

bool LinuxPathOf(const std::u16string& windowsPath, std::string& linuxPath)
{
    return !windowsPath.empty() && MapWindowsPath(windowsPath, linuxPath) == ERROR_SUCCESS;
}

void EncodeHeader(const SKeyFileHeader& header, unsigned char* bytes)
{
    std::memcpy(bytes, header.key, sizeof header.key);
    // Bytes 32 to 35 hold the stamp low byte first, whatever the host's order: 0x01020304 is
    // written 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[32 + i] = static_cast<unsigned char>(header.stamp >> (8 * i));
}

bool WriteAt(int fd, const void* bytes, size_t size, off_t offset)
{
    ssize_t written;
    // A write interrupted by a signal is retried; a short write counts as failure and is not
    // continued.
    do
        written = ::pwrite(fd, bytes, size, offset);
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(size);
}

// The TEMP folder as a real directory, made owner-only when it is new.
bool EnsureTempFolder(const std::string& folder)
{
    // The 0700 mode applies only when the folder is made here. An existing path passes only when
    // lstat shows a directory, so a link to a directory fails.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    struct stat status {};
    return errno == EEXIST && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool EndsWithIgnoringCase(const std::u16string& name, const std::u16string& suffix)
{
    return name.size() >= suffix.size() && _wcsicmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

} // namespace

CSessionKeyFile::~CSessionKeyFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CSessionKeyFile::Open(const std::u16string& windowsPath)
{
    std::string path;
    if (!LinuxPathOf(windowsPath, path))
        return false;
    // O_NOFOLLOW makes the open fail on a link. O_NONBLOCK keeps a FIFO from blocking the open
    // before the regular-file check turns it away.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return fd >= 0;
}

bool CSessionKeyFile::ReadHeader(SKeyFileHeader& header) const
{
    unsigned char bytes[KEY_FILE_HEADER_SIZE];
    if (ReadFileAt(m_fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    std::memcpy(header.key, bytes, sizeof header.key);
    // A file whose key bytes carry no NUL still yields a terminated key of at most 31 characters.
    header.key[sizeof header.key - 1] = '\0';
    header.stamp = 0;
    for (int i = 0; i < 4; ++i)
        header.stamp |= static_cast<DWORD>(bytes[32 + i]) << (8 * i);
    return true;
}

void CSessionKeyFile::ReadDigest(char* out, size_t size) const
{
    ReadFileAt(m_fd, out, size, KEY_FILE_HEADER_SIZE);
}

bool CSessionKeyFile::WriteStamp(const SKeyFileHeader& header, DWORD stamp) const
{
    // The whole 36-byte header is rewritten from the caller's copy, key included; the digest after
    // it is left alone.
    SKeyFileHeader renewed = header;
    renewed.stamp = stamp;
    unsigned char bytes[KEY_FILE_HEADER_SIZE];
    EncodeHeader(renewed, bytes);
    return WriteAt(m_fd, bytes, sizeof bytes, 0);
}

bool CSessionKeyFile::Create(const std::u16string& tempFolder, const std::u16string& windowsPath, const char* key,
                             DWORD stamp, const char* digest)
{
    std::string folder, path;
    if (!LinuxPathOf(tempFolder, folder) || !EnsureTempFolder(folder) || !LinuxPathOf(windowsPath, path))
        return false;
    ::unlink(path.c_str());
    const int fd = CreateNewFile(path);
    if (fd < 0)
        return false;
    SKeyFileHeader header{};
    // The zeroed header and the 31-byte limit leave the key NUL-terminated; a longer key is cut
    // short.
    std::strncpy(header.key, key, sizeof header.key - 1);
    header.stamp = stamp;
    unsigned char bytes[KEY_FILE_HEADER_SIZE + KEY_FILE_DIGEST_SIZE];
    EncodeHeader(header, bytes);
    // 36 bytes are written without a digest, 69 with one.
    size_t size = KEY_FILE_HEADER_SIZE;
    if (digest) {
        std::memcpy(bytes + KEY_FILE_HEADER_SIZE, digest, KEY_FILE_DIGEST_SIZE);
        size += KEY_FILE_DIGEST_SIZE;
    }
    const bool written = WriteAt(fd, bytes, size, 0);
    ::close(fd);
    return written;
}

void CSessionKeyFile::Remove(const std::u16string& windowsPath)
{
    std::string path;
    if (LinuxPathOf(windowsPath, path))
        ::unlink(path.c_str());
}

void ForEachTempFile(const std::u16string& tempFolder, const std::u16string& prefix, const std::u16string& suffix,
                     const std::function<void(const std::u16string& windowsPath)>& callback)
{
    std::string folder;
    CDirectory directory;
    std::vector<CDirectoryEntry> entries;
    // Any failure to map, open or list the folder calls back for nothing and reports nothing.
    if (!LinuxPathOf(tempFolder, folder) || directory.Open(folder) != 0 || directory.List(entries) != 0)
        return;
    for (const CDirectoryEntry& entry : entries) {
        const std::u16string name = Utf8ToUtf16(entry.name);
        // The length test keeps prefix and suffix from overlapping: a name "ab" with prefix "ab"
        // and suffix "b" is skipped, since 2 is less than 3.
        if (!S_ISREG(entry.status.st_mode) || name.size() < prefix.size() + suffix.size() ||
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 || !EndsWithIgnoringCase(name, suffix))
            continue;
        callback(tempFolder + u"\\" + name);
    }
}

bool ReadFileStart(const std::u16string& windowsPath, char* out, size_t size, size_t& got)
{
    std::string path;
    if (!LinuxPathOf(windowsPath, path))
        return false;
    const int fd = OpenRegularFileNoLinks(path);
    if (fd < 0)
        return false;
    const ssize_t read = ReadFileAt(fd, out, size, 0);
    ::close(fd);
    // A read error gives false with got 0; an empty file gives true with got 0.
    got = read > 0 ? static_cast<size_t>(read) : 0;
    return read >= 0;
}
