// Durable file replacement, the counterpart of writing a temporary file and
// moving it over the target with replace-existing and write-through semantics;
// reading a file without following links.
#pragma once

#include <string>

namespace ZorPlatform {

// Creates or truncates the file (owner-only), writes the content and flushes it
// to disk. 0, or the errno value of the failure.
int WriteFileFlushed(const std::string& path, const std::string& content);

// Renames from over to (replacing it) and flushes the directory entry, so that
// after a crash the target is either the old or the new file. 0 or errno.
int MoveFileReplaceWriteThrough(const std::string& from, const std::string& to);

// Opens the regular file for reading without following a link in its last
// component (as FILE_FLAG_OPEN_REPARSE_POINT does), so that a name taken from
// a request cannot lead elsewhere. A descriptor, or -1 with errno set when the
// file is missing, a link or not a regular file.
int OpenRegularFileNoLinks(const std::string& path);

} // namespace ZorPlatform
