#include "platform/Memory.h"

#include <cerrno>
#include <sstream>

#include "platform/TextFiles.h"

namespace ZorPlatform {

bool ParseMemTotal(const std::string& meminfo, ULONGLONG& bytes)
{
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key, unit;
        ULONGLONG value = 0;
        if (!(fields >> key >> value) || key != "MemTotal:")
            continue;
        fields >> unit;
        bytes = unit == "kB" ? value * 1024 : value;
        return true;
    }
    return false;
}

int GetTotalPhysicalMemory(ULONGLONG& bytes)
{
    std::string meminfo;
    if (int error = ReadTextFile("/proc/meminfo", meminfo))
        return error;
    return ParseMemTotal(meminfo, bytes) ? 0 : ENODATA;
}

} // namespace ZorPlatform
