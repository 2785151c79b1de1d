// The first-file search, as FindFirstFile answers it: one directory entry,
// the path itself or, when its name holds the wildcards "*" or "?", the
// first path that matches (in glob's order; other characters match only
// themselves). The entry is looked at itself: a link is not followed.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct WIN32_FIND_DATA {
    FILETIME ftCreationTime;  // the birth time; 0 where the file system records none
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

// The search ends within the call. ERROR_FILE_NOT_FOUND when nothing
// matches, else the error of looking at the entry.
DWORD FindFirstFile(const std::string& path, WIN32_FIND_DATA& data);

// Whether a name holds the wildcards "*" or "?".
bool HasWildcards(const std::string& name);
// The pattern for glob and fnmatch in which only "*" and "?" are wildcards.
std::string WildcardPattern(const std::string& name);
// The names of the folder's entries that the pattern matches, compared
// without case as Windows does, sorted: the find-first/find-next enumeration.
// ERROR_FILE_NOT_FOUND when none matches, else the error of listing.
DWORD FindMatchingNames(const std::string& folder, const std::string& pattern, std::vector<std::string>& names);

} // namespace ZorPlatform
