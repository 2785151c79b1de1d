// The memory status of the machine.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Total physical memory in bytes; 0, or the errno value of the failure.
int GetTotalPhysicalMemory(ULONGLONG& bytes);

// The "MemTotal" line of a /proc/meminfo text, in bytes; false when it is missing.
bool ParseMemTotal(const std::string& meminfo, ULONGLONG& bytes);

} // namespace ZorPlatform
