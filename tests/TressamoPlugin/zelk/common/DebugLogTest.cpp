// The add-on debug log at the log server of the antivirus server stand-in.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "platform/Module.h"
#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/WinPrintf.h"
#include "support/TressamoServer.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;
using AddonTest::Units;
using HvaTest::CTressamoServer;

namespace {

class DebugLog : public testing::Test {
protected:
    void SetUp() override { AddonTest::ResetDebugLog(); }

    static std::u16string ProgramName()
    {
        std::string path = GetModuleFileName();
        return Utf8ToUtf16(path.substr(path.rfind('/') + 1));
    }

    // The log lines the stand-in received, in order.
    static std::vector<std::u16string> LogLines(const CTressamoServer& server)
    {
        std::vector<std::u16string> lines;
        for (const std::string& record : server.Records(CTressamoServer::LOG_SERVER))
            lines.push_back(AddonTest::Tokens(Units(record), 8).back());
        return lines;
    }
};

} // namespace

TEST_F(DebugLog, ALineIsALogWriteCommandOfTheSender)
{
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    auto now = static_cast<long>(std::time(nullptr));
    WriteDebugLog(68, u"util.cpp", 42, u"[Fn] %s\t%d", u"tab", 5);
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    std::u16string units = Units(server.Records(CTressamoServer::LOG_SERVER)[0]);
    // Sent with its terminating NUL.
    ASSERT_EQ(units.back(), u'\0');
    units.pop_back();
    std::vector<std::u16string> tokens = AddonTest::Tokens(units, 8);
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens[0], u"LOG_WRITE");
    EXPECT_NEAR(std::stol(Utf16ToUtf8(tokens[1])), now, 60);
    EXPECT_EQ(tokens[2], FormatText(u"%u", GetCurrentProcessId()));
    EXPECT_EQ(tokens[3], FormatText(u"%u", GetCurrentThreadId()));
    EXPECT_EQ(tokens[4], u"68");
    EXPECT_EQ(tokens[5], u"util.cpp");
    EXPECT_EQ(tokens[6], u"42");
    // No trace set-up ran: an empty module name; the TAB of the text unchanged.
    EXPECT_EQ(tokens[7], u"[][" + ProgramName() + u"][Fn] tab\t5");

    // The log server takes lines on several instances: one at a time keeps their order.
    WriteDebugLogA(69, "a.cpp", 7, "%s %S", "n\xc3\xa9", u"w");
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 2));
    WriteDebugLogNoSource(87, u"no %s", u"source");
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 3));
    std::vector<std::string> records = server.Records(CTressamoServer::LOG_SERVER);
    std::vector<std::u16string> narrow = AddonTest::Tokens(Units(records[1]), 8);
    EXPECT_EQ(narrow[4] + u"|" + narrow[5] + u"|" + narrow[6], u"69|a.cpp|7");
    EXPECT_EQ(narrow[7], u"[][" + ProgramName() + u"]n\u00e9 w" + std::u16string(1, u'\0'));
    std::vector<std::u16string> noSource = AddonTest::Tokens(Units(records[2]), 8);
    EXPECT_EQ(noSource[5] + u"|" + noSource[6], u"|1");
}

TEST_F(DebugLog, ALongTextIsCutToA4095CharacterLine)
{
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    WriteDebugLog(68, u"f", 1, u"%s", std::u16string(5000, u'x').c_str());
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    std::u16string line = LogLines(server)[0];
    line.pop_back();  // its NUL
    std::u16string prefix = u"[][" + ProgramName() + u"]";
    EXPECT_EQ(line.size(), 4095u);
    EXPECT_EQ(line, prefix + std::u16string(4095 - prefix.size(), u'x'));
}

TEST_F(DebugLog, AnAbsentLogServerIsRetriedEveryEleventhCallAfterFiveSeconds)
{
    struct Case {
        const char* name;
        bool moveTheClock;
        const char16_t* sent;
    };
    // Call 1 fails; calls 2 to 11 are dropped; call 12 sends once the pause
    // has passed, otherwise the counting starts again and call 23 does.
    const Case cases[] = {
        {"pause passed", true, u"call 12"},
        {"pause not passed", false, u"call 23"},
    };
    for (const Case& c : cases) {
        AddonTest::ResetDebugLog();
        WriteDebugLog(68, u"f", 1, u"call %d", 1);
        EXPECT_FALSE(DebugLogState().sendEnabled) << c.name;
        CTressamoServer server;
        ASSERT_TRUE(server.Started()) << server.Output();
        // Until a call sends: sending is then on again.
        for (int call = 2; call <= 23 && !DebugLogState().sendEnabled; ++call) {
            if ((call == 12 && c.moveTheClock) || call == 23)
                AdvanceTickCount(5001);
            WriteDebugLog(68, u"f", 1, u"call %d", call);
        }
        ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1)) << c.name;
        EXPECT_EQ(LogLines(server), std::vector<std::u16string>{u"[][" + ProgramName() + u"]" + c.sent + u'\0'}) << c.name;
    }
}
