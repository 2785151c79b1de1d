/*
 * Answers the first-file and folder enumeration searches on a POSIX file system. FindFirstFile
 * turns a wildcard path into one concrete entry through glob, then reads that entry's times and
 * size with statx. FindMatchingNames lists one folder with readdir and filters the names with
 * fnmatch, ignoring case. Both go through WildcardPattern first, so only "*" and "?" act as
 * wildcards, and brackets or backslashes in a name match only themselves.
 */
#include "platform/FindFile.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>

#include "platform/Files.h"
#include "platform/LastError.h"

namespace ZorPlatform {

namespace {

FILETIME ToFileTime(const struct statx_timestamp& time)
{
    // The seconds and nanoseconds since 1970 go through UnixNanosToFileTime before they are packed
    // as a FILETIME.
    return ZorPlatform::ToFileTime(UnixNanosToFileTime(time.tv_sec, time.tv_nsec));
}

// The first match of the pattern; false when there is none.
bool FirstMatch(const std::string& path, std::string& match)
{
    glob_t found{};
    // Without GLOB_NOSORT, glob sorts its matches, so the first one is the first in sorted order;
    // the count is checked as well as the return value.
    bool matched = ::glob(WildcardPattern(path).c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    if (matched)
        match = found.gl_pathv[0];
    ::globfree(&found);
    return matched;
}

} // namespace

bool HasWildcards(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

std::string WildcardPattern(const std::string& name)
{
    std::string pattern;
    for (char c : name) {
        // Escaping each '[', ']' and '\' makes glob and fnmatch read it literally: "a[1]*.txt"
        // becomes "a\[1\]*.txt".
        if (c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

DWORD FindMatchingNames(const std::string& folder, const std::string& pattern, std::vector<std::string>& names)
{
    names.clear();
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    const std::string matcher = WildcardPattern(pattern);
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        // FNM_CASEFOLD makes "*.TXT" match "report.txt", and "." and ".." are never listed.
        if (name != "." && name != ".." && ::fnmatch(matcher.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            names.push_back(name);
    }
    ::closedir(entries);
    // readdir gives no set order, so sorting keeps the enumeration the same from call to call.
    std::sort(names.begin(), names.end());
    return names.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

DWORD FindFirstFile(const std::string& path, WIN32_FIND_DATA& data)
{
    std::string entry = path;
    if (HasWildcards(path) && !FirstMatch(path, entry))
        return ERROR_FILE_NOT_FOUND;
    struct statx status {};
    // AT_SYMLINK_NOFOLLOW describes a link itself. STATX_BTIME is only requested, and the file
    // system may leave it out of stx_mask.
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    // A birth time counts only when the mask reports it and it is not zero; otherwise the creation
    // time is 0.
    bool hasBirthTime = (status.stx_mask & STATX_BTIME) && (status.stx_btime.tv_sec || status.stx_btime.tv_nsec);
    data.ftCreationTime = hasBirthTime ? ToFileTime(status.stx_btime) : FILETIME{0, 0};
    data.ftLastAccessTime = ToFileTime(status.stx_atime);
    data.ftLastWriteTime = ToFileTime(status.stx_mtime);
    // The 64-bit size is split into two halves: 5 GiB (0x140000000) gives high 1 and low
    // 0x40000000.
    data.nFileSizeHigh = static_cast<DWORD>(status.stx_size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(status.stx_size);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
