#include "platform/FindFile.h"

#include <cerrno>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>

#include "platform/Files.h"

namespace ZorPlatform {

namespace {

FILETIME ToFileTime(const struct statx_timestamp& time)
{
    return ZorPlatform::ToFileTime(UnixNanosToFileTime(time.tv_sec, time.tv_nsec));
}

// The pattern for glob in which only "*" and "?" are wildcards.
std::string GlobPattern(const std::string& path)
{
    std::string pattern;
    for (char c : path) {
        if (c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The first match of the pattern; false when there is none.
bool FirstMatch(const std::string& path, std::string& match)
{
    glob_t found{};
    bool matched = ::glob(GlobPattern(path).c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    if (matched)
        match = found.gl_pathv[0];
    ::globfree(&found);
    return matched;
}

} // namespace

DWORD FindFirstFile(const std::string& path, WIN32_FIND_DATA& data)
{
    std::string entry = path;
    if (path.find_first_of("*?") != std::string::npos && !FirstMatch(path, entry))
        return ERROR_FILE_NOT_FOUND;
    struct statx status {};
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    bool hasBirthTime = (status.stx_mask & STATX_BTIME) && (status.stx_btime.tv_sec || status.stx_btime.tv_nsec);
    data.ftCreationTime = hasBirthTime ? ToFileTime(status.stx_btime) : FILETIME{0, 0};
    data.ftLastAccessTime = ToFileTime(status.stx_atime);
    data.ftLastWriteTime = ToFileTime(status.stx_mtime);
    data.nFileSizeHigh = static_cast<DWORD>(status.stx_size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(status.stx_size);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
