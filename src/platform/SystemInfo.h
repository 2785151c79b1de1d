// The system information record: processors, their architecture and page
// size. The architecture is uname's machine; the simulated machine may name
// another in the file windows/machine under the platform root (one line in
// uname's form, such as "aarch64").
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Processor types as the system information record reports them.
constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr DWORD PROCESSOR_AMD_X86_64 = 8664;

// Processor architectures as the record reports them.
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct CSystemInfo {
    DWORD numberOfProcessors = 0;
    // 0 for an architecture without a processor-type number.
    DWORD processorType = 0;
    DWORD pageSize = 0;
    // Model in the high byte, stepping in the low byte, as x86 reports them.
    WORD processorRevision = 0;
    WORD processorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
};

// Always filled, as far as the system tells.
void GetSystemInfo(CSystemInfo& info);
// The same: no process runs under an emulation of another architecture here,
// so the native record is the process's own.
void GetNativeSystemInfo(CSystemInfo& info);

// The architecture of a uname machine name: x86_64 and amd64 AMD64; i386,
// i486, i586 and i686 INTEL; arm*, aarch64 and ia64 theirs; else UNKNOWN.
WORD ProcessorArchitectureOf(const std::string& machine);

// The revision of the first processor of a /proc/cpuinfo text; 0 without one.
WORD ParseProcessorRevision(const std::string& cpuinfo);

} // namespace ZorPlatform
