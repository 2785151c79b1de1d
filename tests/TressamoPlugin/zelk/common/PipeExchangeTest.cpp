// Host command lines and replies over the real pipe transport, against the
// antivirus server stand-in in the test's platform root.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "platform/LastError.h"
#include "platform/NamedPipes.h"
#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/WinPrintf.h"
#include "support/TressamoServer.h"
#include "zelk/common/cmdao_OutputCmd.h"
#include "zelk/common/pipe_Util.h"
#include "zelk/common/util_brix_cmdHandler.h"

using namespace ZorPlatform;
using AddonTest::Units;
using HvaTest::CTressamoServer;

namespace {

class PipeExchange : public testing::Test {
protected:
    // Each test starts from a fresh debug log state, so a log paused by one test does not stay
    // paused in the next.
    void SetUp() override { AddonTest::ResetDebugLog(); }

    // The line of request i as the handler received it, its reply-pipe token
    // checked (tag, command, a tick above 2^31 shown negative, this thread)
    // and replaced by "<pipe>".
    std::u16string ReceivedLine(const CTressamoServer& server, size_t i, const std::u16string& tag) const
    {
        // Tokens keeps the command and the pipe name as the first two tokens and the rest of the
        // line, tabs included, as the third. The returned line puts that rest back after "<pipe>".
        std::u16string line = Units(server.Records(CTressamoServer::COMMAND_HANDLER).at(i));
        std::vector<std::u16string> tokens = AddonTest::Tokens(line, 3);
        std::u16string pipe = tokens.at(1);
        std::u16string thread = FormatText(u"%d", static_cast<std::int32_t>(GetCurrentThreadId()));
        // The pipe name must begin with the tag, the command and a dash, and end with the calling
        // thread's ID printed as signed decimal.
        EXPECT_EQ(pipe.substr(0, tag.size() + tokens[0].size() + 1), tag + tokens[0] + u"-");
        EXPECT_EQ(pipe.substr(pipe.size() - thread.size()), thread);
        return tokens[0] + u"\t<pipe>" + (tokens.size() > 2 ? u"\t" + tokens[2] : u"");
    }

    // The values the server answers with: ini value 45, account 3 "admin", a backup in progress
    // with its time, and an SSO setting that contains a tab.
    CTressamoServer::State m_state = {
        {"ini.INI_SERVER_SECTION.Cookie_Expire_Period", "45"},
        {"account.3", "admin"},
        {"backup.inProgress", "1"},
        {"backup.time", "2011-06-15 10:30:45.500"},
        {"sso.config", "/console\tsession"},
    };
};

} // namespace

TEST_F(PipeExchange, RequestsArriveAsExactLinesAndRepliesAreRead)
{
    CTressamoServer server(m_state);
    ASSERT_TRUE(server.Started()) << server.Output();
    // A tick count of 2^31 + 77 makes the tick in each reply-pipe name print as a negative number.
    SetTickCount(2147483648u + 77);

    std::int32_t period = -1;
    EXPECT_TRUE(cmdao_GetIniInt(u"INI_SERVER_SECTION", u"Cookie_Expire_Period", 30, period, nullptr));
    EXPECT_EQ(period, 45);
    std::u16string account;
    EXPECT_TRUE(cmdao_GetAccountByIndex(3, account));
    EXPECT_EQ(account, u"admin");
    bool inProgress = false;
    SYSTEMTIME time{};
    EXPECT_TRUE(cmdao_IsDatabaseBackupInProgress(inProgress, time));
    EXPECT_TRUE(inProgress);
    // 2011-06-15 was a Wednesday, so the parsed time also carries day of week 3, along with the
    // 500 ms.
    EXPECT_EQ((std::vector<int>{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds,
                                time.wDayOfWeek}),
              (std::vector<int>{2011, 6, 15, 10, 30, 45, 500, 3}));
    std::u16string sso;
    EXPECT_TRUE(cmdao_GetSSOConfig(sso));
    EXPECT_EQ(sso, u"/console\tsession");
    // The request is built by hand from the command and reply-pipe tokens. This path names its
    // pipe with tag 0203 instead of 0202, as the fifth record shows.
    brix::CCmdProtocol request;
    std::u16string replyPipe = BRIXCmdMgr_MakeReplyPipeName(u"CMDHO_GET_SSO_CFG");
    request.AppendToken(u"CMDHO_GET_SSO_CFG");
    request.AppendToken(replyPipe.c_str());
    std::u16string reply;
    EXPECT_TRUE(BRIXCmdMgr_SendCommandToTRESSA(request, replyPipe, reply));
    EXPECT_EQ(reply, sso);

    // One record per call above, in call order.
    ASSERT_EQ(server.Records(CTressamoServer::COMMAND_HANDLER).size(), 5u);
    // The ini request carries the section, the key and the default 30, and the line ends with a
    // tab after the default.
    EXPECT_EQ(ReceivedLine(server, 0, u"0202"), u"CMDHO_GET_INI_INT\t<pipe>\tINI_SERVER_SECTION\tCookie_Expire_Period\t30\t");
    EXPECT_EQ(ReceivedLine(server, 1, u"0202"), u"CMDHO_GET_ACCOUNT_BY_INDEX\t<pipe>\t3");
    EXPECT_EQ(ReceivedLine(server, 2, u"0202"), u"CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS\t<pipe>");
    EXPECT_EQ(ReceivedLine(server, 3, u"0202"), u"CMDHO_GET_SSO_CFG\t<pipe>");
    EXPECT_EQ(ReceivedLine(server, 4, u"0203"), u"CMDHO_GET_SSO_CFG\t<pipe>");
    // No terminating NUL on the wire.
    for (const std::string& record : server.Records(CTressamoServer::COMMAND_HANDLER))
        EXPECT_NE(Units(record).back(), u'\0');
}

TEST_F(PipeExchange, AnswersThatSayNoAndAnAbsentHandler)
{
    {
        // A server without state answers 0 for the account, so the call fails and clears the
        // output.
        CTressamoServer server;
        ASSERT_TRUE(server.Started()) << server.Output();
        // The exchange works, but the handler's answer is 0.
        std::u16string account = u"untouched";
        EXPECT_FALSE(cmdao_GetAccountByIndex(4, account));
        EXPECT_EQ(account, u"");
    }
    // The server is gone here, so nothing answers. The ini read fails and sets value to 0, while
    // the backup query fails and leaves both outputs as they were.
    std::int32_t value = -1;
    EXPECT_FALSE(cmdao_GetIniInt(u"INI_SERVER_SECTION", u"Cookie_Expire_Period", 30, value, u"plovscan.ini"));
    EXPECT_EQ(value, 0);
    bool inProgress = true;
    SYSTEMTIME time{};
    time.wYear = 1999;
    EXPECT_FALSE(cmdao_IsDatabaseBackupInProgress(inProgress, time));
    EXPECT_TRUE(inProgress);
    EXPECT_EQ(time.wYear, 1999);
}

TEST_F(PipeExchange, RepliesOfEveryShapeArriveWhole)
{
    struct Case {
        const char* name;
        CTressamoServer::State knobs;
        size_t replyUnits;  // of the letters a to z, over and over
    };
    // 512000 bytes are 256000 UTF-16 units, sent as 1024-byte pieces, and 600000 bytes arrive as
    // one message. "empty" connects and closes without data, giving an empty reply, and 6 bytes
    // sent after 200 ms are 3 units.
    const Case cases[] = {
        {"pieces of 1024 bytes filling the buffer once", {{"reply.bytes", "512000"}}, 256000},
        {"one message longer than the buffer", {{"reply.bytes", "600000"}, {"reply.oneMessage", "1"}}, 300000},
        {"connected and closed without writing", {{"reply.mode", "empty"}}, 0},
        {"late", {{"reply.bytes", "6"}, {"reply.delayMs", "200"}}, 3},
    };
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    for (const Case& c : cases) {
        server.SetState(c.knobs);
        std::u16string replyPipe = cmdao_MakeReplyPipeName(u"CMDHO_GET_SSO_CFG");
        // 3000 bytes of request.
        std::u16string line = u"CMDHO_GET_SSO_CFG\t" + replyPipe + u"\t";
        // Padding to 1500 units makes the request 3000 bytes, the length passed below. It reaches
        // the handler as messages of 1024, 1024 and 952 bytes.
        line.resize(1500, u'p');
        std::u16string reply = u"untouched";
        EXPECT_TRUE(cmdao_PipeSendAndRecv(line.c_str(), 3000, replyPipe.c_str(), reply)) << c.name;
        // The expected reply repeats a to z, so each case checks both the length and the order of
        // the units.
        std::u16string letters(c.replyUnits, u'\0');
        for (size_t i = 0; i < letters.size(); ++i)
            letters[i] = static_cast<char16_t>(u'a' + i % 26);
        // Comparing with EXPECT_TRUE prints only the reply's size on failure instead of up to
        // 300000 units.
        EXPECT_TRUE(reply == letters) << c.name << ": " << reply.size() << " units";
        EXPECT_EQ(server.MessageSizes(CTressamoServer::COMMAND_HANDLER).back(), "1024 1024 952") << c.name;
    }
}

TEST_F(PipeExchange, AClientWaitsForAFreeInstanceButNotForNobody)
{
    // With no server the open must fail at once with ERROR_FILE_NOT_FOUND rather than wait as it
    // would for a busy pipe.
    auto start = std::chrono::steady_clock::now();
    CPipeClient nobody;
    EXPECT_FALSE(nobody.Open(u"Quellmark TRESSA Command Handler Manager"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // At once: the wait for a busy pipe would take 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // With "hold" set the server occupies its instance until Release and marks this with "held".
    // The exchange on another thread must wait for it and then receive the "held" SSO value.
    CTressamoServer server(CTressamoServer::State{{"hold", "1"}, {"sso.config", "held"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    ASSERT_TRUE(server.WaitForMarker("held"));
    auto exchange = std::async(std::launch::async, [] {
        std::u16string replyPipe = BRIXCmdMgr_MakeReplyPipeName(u"CMDHO_GET_SSO_CFG");
        brix::CCmdProtocol request;
        request.AppendToken(u"CMDHO_GET_SSO_CFG");
        request.AppendToken(replyPipe.c_str());
        std::u16string reply;
        return BRIXCmdMgr_SendCommandToTRESSA(request, replyPipe, reply) ? reply : u"failed";
    });
    server.Release();
    EXPECT_EQ(exchange.get(), u"held");
}

TEST_F(PipeExchange, PipeServersTakeAtMost255InstancesAndRetryAHeldName)
{
    CPipeServer many;
    // Asking for 300 instances still succeeds. A further instance of the same name is then refused
    // with ERROR_PIPE_BUSY, so all allowed instances are taken.
    EXPECT_TRUE(many.Initial(300, u"Many", nullptr));
    EXPECT_EQ(CreateNamedPipe(u"\\\\.\\pipe\\Many", PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 255, 1024, 1024, 1000),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    // A name the stand-in serves is held by another process.
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    CPipeServer held;
    auto start = std::chrono::steady_clock::now();
    // The name is already held by the server process, so Initial retries for at least 500 ms,
    // fails, and logs its retry message to the log server.
    EXPECT_FALSE(held.Initial(u"Quellmark TRESSA Command Handler Manager", nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    std::u16string line = Units(server.Records(CTressamoServer::LOG_SERVER).back());
    EXPECT_NE(line.find(u"[CPipeServer::Initial] Retry 5 times. Still Failed!"), std::u16string::npos);
}

TEST_F(PipeExchange, ASilentHandlerFailsTheExchangeAfterTheBound)
{
    CTressamoServer server(CTressamoServer::State{{"reply.mode", "silent"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    // Bounds the wait for a reply at 300 ms for as long as bound lives.
    AddonTest::CReplyTimeout bound(300);
    std::u16string sso = u"untouched";
    EXPECT_FALSE(cmdao_GetSSOConfig(sso));
    // The failure is logged: at least two records arrive, and one of them must name the 300 ms
    // bound.
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 2));
    bool logged = false;
    for (const std::string& record : server.Records(CTressamoServer::LOG_SERVER))
        logged = logged || Units(record).find(u"[CPipeServer::FetchCmd] No reply within 300 ms!") != std::u16string::npos;
    EXPECT_TRUE(logged);
}
