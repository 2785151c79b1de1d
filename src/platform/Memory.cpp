/*
 * Reads the machine's total and available physical memory from the "MemTotal" and "MemAvailable"
 * lines of /proc/meminfo, given in bytes, and returns the heap's free memory to the system.
 */
#include "platform/Memory.h"

#include <cerrno>
#include <malloc.h>
#include <sstream>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

int ReadMemInfoValue(const char* key, ULONGLONG& bytes)
{
    std::string meminfo;
    if (int error = ReadTextFile("/proc/meminfo", meminfo))
        return error;
    return ParseMemInfoValue(meminfo, key, bytes) ? 0 : ENODATA;
}

} // namespace

bool ParseMemInfoValue(const std::string& meminfo, const std::string& key, ULONGLONG& bytes)
{
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, unit;
        ULONGLONG value = 0;
        // Lines whose first word is not the key followed by a colon, or that have no number after
        // it, are passed over.
        if (!(fields >> name >> value) || name != key + ":")
            continue;
        fields >> unit;
        // "MemTotal: 16 kB" gives 16384 bytes; a value with no unit, or any other unit, is taken
        // as it stands.
        bytes = unit == "kB" ? value * 1024 : value;
        return true;
    }
    return false;
}

int GetTotalPhysicalMemory(ULONGLONG& bytes)
{
    return ReadMemInfoValue("MemTotal", bytes);
}

int GetAvailablePhysicalMemory(ULONGLONG& bytes)
{
    return ReadMemInfoValue("MemAvailable", bytes);
}

void HeapCompact() { malloc_trim(0); }

} // namespace ZorPlatform
