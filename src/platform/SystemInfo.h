// The system information record: processors and page size.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Processor types as the system information record reports them.
constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr DWORD PROCESSOR_AMD_X86_64 = 8664;

struct CSystemInfo {
    DWORD numberOfProcessors = 0;
    // 0 for an architecture without a processor-type number.
    DWORD processorType = 0;
    DWORD pageSize = 0;
    // Model in the high byte, stepping in the low byte, as x86 reports them.
    WORD processorRevision = 0;
};

// Always filled, as far as the system tells.
void GetSystemInfo(CSystemInfo& info);

// The revision of the first processor of a /proc/cpuinfo text; 0 without one.
WORD ParseProcessorRevision(const std::string& cpuinfo);

} // namespace ZorPlatform
