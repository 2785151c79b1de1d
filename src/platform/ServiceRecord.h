// How the service manager stores a service: a directory services/<name>/
// under the platform root with two files of "key=value" lines, "config" (the
// configuration) and "status" (the last reported status, with the service's
// process id and that process's start time, so that a record whose process
// is gone, or whose id a later process reuses, is not taken for a live one).
// Internal to the Services unit; the stand-ins read their knob files, lines
// of the same form, with ParseRecordLines.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

#include "platform/Services.h"

namespace ZorPlatform {

// The lines of a file of the record that the name matches (ResolveServiceName),
// a key's values in file order; ERROR_SERVICE_DOES_NOT_EXIST when there is no
// such record or file, or it cannot be read.
using CRecordLines = std::multimap<std::string, std::string>;
DWORD ReadRecordFile(const std::string& name, const char* file, CRecordLines& lines);
// The "key=value" lines of a record file's bytes; a line without "=" is passed over.
CRecordLines ParseRecordLines(const std::string& bytes);
// Replaces a file of the record whole, so a reader never sees half of it.
DWORD WriteRecordFile(const std::string& name, const char* file, const std::string& text);

// A name that stays one directory below services/.
bool IsValidServiceName(const std::string& name);

// The record's name for a caller's name: ERROR_SUCCESS when a record matches,
// ERROR_INVALID_NAME for a name that is not valid.
DWORD ResolveServiceName(const std::string& name, std::string& stored);

// The process's start time (clock ticks since boot); 0 when it does not run
// or has ended (a zombie).
unsigned long long ProcessStartTime(pid_t pid);

// Records the status with the process as the service's.
DWORD WriteServiceStatus(const std::string& name, const SERVICE_STATUS& status, pid_t pid);

} // namespace ZorPlatform
