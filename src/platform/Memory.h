// The memory status of the machine.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Total physical memory in bytes; 0, or the errno value of the failure.
int GetTotalPhysicalMemory(ULONGLONG& bytes);

// Physical memory available to programs without swapping ("MemAvailable"),
// in bytes; 0, or the errno value of the failure.
int GetAvailablePhysicalMemory(ULONGLONG& bytes);

// The line of a /proc/meminfo text with the key (such as "MemTotal"), in
// bytes; false when it is missing.
bool ParseMemInfoValue(const std::string& meminfo, const std::string& key, ULONGLONG& bytes);

// Hands the process heap's free memory back to the system, as far as it can.
void HeapCompact();

} // namespace ZorPlatform
