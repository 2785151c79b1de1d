// Attributes of one file that the integrity scanners and gatherers read: its
// times and size, whether it is an executable image, and its named data
// streams. Stateless; any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

#include <sys/stat.h>
#include <wx/string.h>

#include "platform/WinTypes.h"

namespace ZorAgent {

using ZorPlatform::ULONGLONG;

// Every output is optional (null: not wanted). Times are raw FILETIME counts;
// status is the path's stat, written first whatever it answers. False when
// the first-file search finds nothing (a path with "*" or "?" reports the
// first match).
bool GetFileTimes(const wxString& path, ULONGLONG* lastAccess, ULONGLONG* lastWrite, ULONGLONG* creation,
                  ULONGLONG* size, struct stat* status);

// Milliseconds since 1970 of a FILETIME count; 0 for times at or before 1970.
std::int64_t FileTimeToUnixMillis(ULONGLONG fileTime);

// Whether the open file (read from its start) is a Windows console, GUI or
// native image (PE32+, and PE32 for i386), or an ELF executable or shared
// object. The path only names the file in the message of a failed read.
bool IsExecutableImage(const wxString& path, int file);

// The names of the file's named data streams (":name"); true when it has any.
bool GetAlternateDataStreams(const wxString& path, std::vector<wxString>& names);
// The size of the stream that the path names (file path, ":", stream name):
// each stream's name is compared lower-cased with the end of the path.
bool GetAlternateDataStreamSize(const wxString& streamPath, ULONGLONG& size);

} // namespace ZorAgent
