#include <string>

#include <gtest/gtest.h>

#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/common/cmdao_OutputCmd.h"
#include "zelk/common/util_brix_cmdHandler.h"

using brix::CCmdProtocol;
using namespace ZorPlatform;


TEST(CmdProtocol, BuildersJoinTokensWithOneTab)
{
    CCmdProtocol line;
    line.AppendToken(u"A");
    line.AppendToken(u"B");
    line << -5 << 4000000000u << "n\xc3\xa9";
    line.AppendToken(u"xyz", 2);
    EXPECT_EQ(line.Line(), u"A\tB\t-5\t4000000000\tn\u00e9\txy");

    CCmdProtocol withNull;
    withNull.AppendToken(u"A");
    withNull.AppendToken(nullptr);
    EXPECT_EQ(withNull.Line(), u"A\t");

    // A parser on an empty text appends its first token without a separator.
    CCmdProtocol empty(u"", 0);
    empty.AppendToken(u"first");
    EXPECT_EQ(empty.Line(), u"first");
}

TEST(CmdProtocol, ParsersReadTokensAndNumbersTheWindowsWay)
{
    const char16_t text[] = u"1\t\t3\t123456789012345678901234567890\t-7x\t70000\tn\u00e9\u20ac\ttrailing\t";
    CCmdProtocol parser(text, CCmdProtocol::NUL_TERMINATED);
    std::int32_t first = -1, empty = -1, third = -1, long30 = -1;
    parser >> first >> empty >> third >> long30;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(third, 3);
    EXPECT_EQ(long30, 2147483647);  // the first 19 digits, out of range
    std::int16_t junk = -1, cut = -1;
    parser >> junk >> cut;
    EXPECT_EQ(junk, -7);
    EXPECT_EQ(cut, static_cast<std::int16_t>(70000));
    char narrow[5];
    parser.ReadNarrow(narrow, sizeof narrow);
    EXPECT_STREQ(narrow, "n\xc3\xa9");  // the euro sign does not fit whole
    std::u16string token = u"untouched";
    parser.NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"trailing");
    // A trailing separator yields one empty token, then the end.
    parser.NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"");
    token = u"untouched";
    parser.NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"");
    std::uint32_t missing = 9;
    parser >> missing;
    EXPECT_EQ(missing, 0u);

    // The byte count gives the length; Skip moves past tokens, not past the end.
    CCmdProtocol counted(u"a\tb\tc\td", 10);
    counted.Skip(0).Skip(2);
    counted.NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"c");
    counted.Skip(5).NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"");

    // Other separators, as the cookie parser sets them.
    CCmdProtocol cookie(u"k=v;x", CCmdProtocol::NUL_TERMINATED);
    cookie.SetSeparator(u":;\n");
    cookie.NextToken(CCmdProtocol::AssignToken, &token);
    EXPECT_EQ(token, u"k=v");
}

TEST(CmdProtocol, ReplyPipeNamesRunTagCommandTickAndThreadTogether)
{
    std::u16string thread = FormatText(u"%d", static_cast<std::int32_t>(GetCurrentThreadId()));
    // Stopped, so that a loaded machine cannot move it between the set and the read.
    FreezeTickCount(true);
    SetTickCount(123456);
    EXPECT_EQ(cmdao_MakeReplyPipeName(u"CMD").substr(0, 13), u"0202CMD123456");
    EXPECT_EQ(cmdao_MakeReplyPipeName(u"CMD").substr(13), thread);
    SetTickCount(2147483648u + 10);
    std::u16string name = BRIXCmdMgr_MakeReplyPipeName(u"CMD");
    EXPECT_EQ(name.substr(0, 8), u"0203CMD-");
    EXPECT_EQ(name.size(), 8 + 10 + thread.size());
    FreezeTickCount(false);
}
