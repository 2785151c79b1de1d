#include "platform/SystemInfo.h"

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// The number after the colon of a "key : value" line of /proc/cpuinfo.
bool CpuInfoValue(const std::string& line, const std::string& key, unsigned long& value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != key)
        return false;
    value = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
    return true;
}

constexpr DWORD NativeProcessorType()
{
#if defined(__x86_64__)
    return PROCESSOR_AMD_X86_64;
#elif defined(__i386__)
    return PROCESSOR_INTEL_PENTIUM;
#else
    return 0;
#endif
}

} // namespace

WORD ParseProcessorRevision(const std::string& cpuinfo)
{
    std::istringstream lines(cpuinfo);
    std::string line;
    unsigned long model = 0, stepping = 0, value = 0;
    // The first processor's block ends at the first empty line.
    while (std::getline(lines, line) && !line.empty()) {
        if (CpuInfoValue(line, "model", value))
            model = value;
        else if (CpuInfoValue(line, "stepping", value))
            stepping = value;
    }
    return static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
}

void GetSystemInfo(CSystemInfo& info)
{
    long processors = sysconf(_SC_NPROCESSORS_CONF);
    long pageSize = sysconf(_SC_PAGESIZE);
    info.numberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    info.processorType = NativeProcessorType();
    info.pageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    std::string cpuinfo;
    info.processorRevision = ReadTextFile("/proc/cpuinfo", cpuinfo) == 0 ? ParseProcessorRevision(cpuinfo) : 0;
}

} // namespace ZorPlatform
