// The count of events that a stop could not store, as the next start reads
// it back: written in place at a fixed size, and a damaged file read as none.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "core/LostEventCount.h"
#include "support/TempDir.h"

using ZorAgent::CLostEventCount;

TEST(LostEventCount, WrittenInPlaceAndReadBack)
{
    HvaTest::CTempDir folder;
    const std::string file = folder.File("hv_agent.db-lost");
    const CLostEventCount count(wxString::FromUTF8(folder.File("hv_agent.db")));
    EXPECT_EQ(count.Read(), 0);
    count.Reserve();
    EXPECT_EQ(HvaTest::ReadFileBytes(file), "00000000000000000000\n");
    for (const long long value : {301LL, 7LL, LLONG_MAX, 0LL}) {
        ASSERT_TRUE(count.Write(value));
        EXPECT_EQ(count.Read(), value);
        EXPECT_EQ(HvaTest::ReadFileBytes(file).size(), 21u);
    }
    // A count on file is kept by a later reserve.
    ASSERT_TRUE(count.Write(42));
    count.Reserve();
    EXPECT_EQ(count.Read(), 42);
}

TEST(LostEventCount, ADamagedFileCountsNothing)
{
    const char* const damaged[] = {
        "",                         // made, never written
        "0000000042",               // cut short
        "0000000000000000004x\n",   // not a number
        "-0000000000000000042\n",   // signed
        "09223372036854775808\n",   // one beyond a long long
        "99999999999999999999\n",   // far beyond
    };
    HvaTest::CTempDir folder;
    const CLostEventCount count(wxString::FromUTF8(folder.File("hv_agent.db")));
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        HvaTest::WriteFileBytes(folder.File("hv_agent.db-lost"), text);
        EXPECT_EQ(count.Read(), 0);
    }
}
