/*
 * Checks MemTotal two ways: ParseMemInfoValue on fixed meminfo-style texts, and
 * GetTotalPhysicalMemory against the byte count the kernel's sysinfo call reports.
 */
#include <sys/sysinfo.h>

#include <gtest/gtest.h>

#include "platform/Memory.h"

using namespace ZorPlatform;

TEST(Memory, TotalOfTheMeminfoText)
{
    struct CCase {
        const char* text;
        bool found;
        ULONGLONG bytes;
    };
    // A kB value is multiplied by 1024, so 2048 kB gives 2097152 bytes. A value with no unit is
    // taken as bytes, and the key may stand on any line.
    const CCase cases[] = {
        {"MemTotal:       24682192 kB\nMemFree:         1000 kB\n", true, 24682192ull * 1024},
        {"MemFree:         1000 kB\nMemTotal:  2048 kB\n", true, 2048ull * 1024},
        {"MemTotal: 4096\n", true, 4096},
        {"MemFree: 1000 kB\n", false, 0},
        {"", false, 0},
    };
    for (const CCase& c : cases) {
        ULONGLONG bytes = 0;
        EXPECT_EQ(ParseMemInfoValue(c.text, "MemTotal", bytes), c.found) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(Memory, TotalOfThisMachine)
{
    ULONGLONG bytes = 0;
    ASSERT_EQ(GetTotalPhysicalMemory(bytes), 0);
    struct sysinfo info{};
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_EQ(bytes, static_cast<ULONGLONG>(info.totalram) * info.mem_unit);
}
