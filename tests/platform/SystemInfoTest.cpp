#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SystemInfo.h"

using namespace ZorPlatform;

TEST(SystemInfo, RevisionOfTheFirstProcessor)
{
    const std::string cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 167\n"
        "model name\t: Intel(R) Xeon(R) Processor\nstepping\t: 1\n\n"
        "processor\t: 1\nmodel\t\t: 99\nstepping\t: 9\n";
    EXPECT_EQ(ParseProcessorRevision(cpuinfo), 0xA701);
    EXPECT_EQ(ParseProcessorRevision("processor : 0\nCPU revision : 3\n"), 0);
    EXPECT_EQ(ParseProcessorRevision(""), 0);
}

TEST(SystemInfo, ThisMachine)
{
    CSystemInfo info;
    GetSystemInfo(info);
    EXPECT_EQ(info.numberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_EQ(info.pageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
    EXPECT_EQ(info.processorType, PROCESSOR_AMD_X86_64);
#endif
}
