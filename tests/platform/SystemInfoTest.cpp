/*
 * Tests how processor revision, processor count, page size and architecture are derived, including
 * an architecture named in a file under a temporary platform root.
 */
#include <filesystem>

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

TEST(SystemInfo, RevisionOfTheFirstProcessor)
{
    const std::string cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 167\n"
        "model name\t: Intel(R) Xeon(R) Processor\nstepping\t: 1\n\n"
        "processor\t: 1\nmodel\t\t: 99\nstepping\t: 9\n";
    // Only the first processor's block counts: model 167 (0xA7) becomes the high byte and stepping
    // 1 the low byte, giving 0xA701, while the second block's 99 and 9 are ignored. A block
    // without model and stepping lines, or empty text, yields 0.
    EXPECT_EQ(ParseProcessorRevision(cpuinfo), 0xA701);
    EXPECT_EQ(ParseProcessorRevision("processor : 0\nCPU revision : 3\n"), 0);
    EXPECT_EQ(ParseProcessorRevision(""), 0);
}

TEST(SystemInfo, ThisMachine)
{
    CSystemInfo info;
    GetSystemInfo(info);
    // The count matches the configured processors, not only those online.
    EXPECT_EQ(info.numberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_EQ(info.pageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
    EXPECT_EQ(info.processorType, PROCESSOR_AMD_X86_64);
#endif
}

TEST(SystemInfo, ArchitectureOfTheMachineName)
{
    // Names match exactly: near misses such as i786 or i68, a trailing space, unlisted machines
    // and the empty string all map to unknown.
    const std::pair<const char*, WORD> cases[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64}, {"amd64", PROCESSOR_ARCHITECTURE_AMD64},
        {"i386", PROCESSOR_ARCHITECTURE_INTEL},   {"i686", PROCESSOR_ARCHITECTURE_INTEL},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64}, {"armv7l", PROCESSOR_ARCHITECTURE_ARM},
        {"ia64", PROCESSOR_ARCHITECTURE_IA64},     {"i786", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"i68", PROCESSOR_ARCHITECTURE_UNKNOWN},   {"x86_64 ", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"riscv64", PROCESSOR_ARCHITECTURE_UNKNOWN}, {"", PROCESSOR_ARCHITECTURE_UNKNOWN},
    };
    for (const auto& [machine, architecture] : cases)
        EXPECT_EQ(ProcessorArchitectureOf(machine), architecture) << machine;
}

TEST(SystemInfo, TheArchitectureIsUnamesUnlessTheSimulatedMachineNamesOne)
{
    HvaTest::CTempPlatformRoot root;
    utsname system {};
    ASSERT_EQ(uname(&system), 0);
    CSystemInfo info;
    GetNativeSystemInfo(info);
    EXPECT_EQ(info.processorArchitecture, ProcessorArchitectureOf(system.machine));

    std::filesystem::create_directories(PlatformPath("windows"));
    // The trailing newline in the file is accepted, and both the native and the plain call report
    // the file's architecture instead of uname's.
    ASSERT_EQ(WriteFileFlushed(PlatformPath("windows/machine"), "aarch64\n"), 0);
    GetNativeSystemInfo(info);
    EXPECT_EQ(info.processorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
    GetSystemInfo(info);
    EXPECT_EQ(info.processorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
}
