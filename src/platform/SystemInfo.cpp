/*
 * Fills the system information record from sysconf, the compile target, the first processor block
 * of /proc/cpuinfo, and a machine name. The machine name comes from windows/machine under the
 * platform root, or else from uname. The architecture and revision parsers work on plain strings,
 * so they can be fed any text. GetNativeSystemInfo returns the same record as GetSystemInfo.
 */
#include "platform/SystemInfo.h"

#include <cstdlib>
#include <sstream>

#include <sys/utsname.h>
#include <unistd.h>

#include "platform/Environment.h"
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
    // The whole trimmed name must equal the key, so "model name\t: ..." does not match "model",
    // while "model\t\t: 158" gives 158.
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != key)
        return false;
    // strtoul skips the spaces after the colon, and text without digits gives 0.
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

// The simulated machine's own name, else uname's.
std::string MachineName()
{
    std::string name;
    if (ReadTextFile(PlatformPath("windows/machine"), name) == 0) {
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        return name;
    }
    utsname system {};
    return ::uname(&system) == 0 ? system.machine : "";
}

} // namespace

WORD ProcessorArchitectureOf(const std::string& machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    // Accepts 'i', then a digit from 3 to 6, then "86": "i686" has size 4, 'i', '6' and "86".
    if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' && machine.compare(2, 2, "86") == 0)
        return PROCESSOR_ARCHITECTURE_INTEL;
    if (machine == "aarch64" || machine == "arm64")
        return PROCESSOR_ARCHITECTURE_ARM64;
    // Tested after aarch64 and arm64, so only other arm names such as "armv7l" reach it.
    if (machine.compare(0, 3, "arm") == 0)
        return PROCESSOR_ARCHITECTURE_ARM;
    if (machine == "ia64")
        return PROCESSOR_ARCHITECTURE_IA64;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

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
    // Each value keeps only its low byte: model 158 and stepping 10 give (158 << 8) | 10 = 40458.
    return static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
}

void GetSystemInfo(CSystemInfo& info)
{
    long processors = sysconf(_SC_NPROCESSORS_CONF);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it cannot tell, so the record falls back to one processor and
    // 4096-byte pages.
    info.numberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    info.processorType = NativeProcessorType();
    info.pageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    std::string cpuinfo;
    info.processorRevision = ReadTextFile("/proc/cpuinfo", cpuinfo) == 0 ? ParseProcessorRevision(cpuinfo) : 0;
    info.processorArchitecture = ProcessorArchitectureOf(MachineName());
}

void GetNativeSystemInfo(CSystemInfo& info)
{
    GetSystemInfo(info);
}

} // namespace ZorPlatform
