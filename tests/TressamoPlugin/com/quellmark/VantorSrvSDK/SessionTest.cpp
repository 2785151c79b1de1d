// Deploying and notification sessions against the add-on manager of the
// antivirus server stand-in, over the real pipe transport: the lines the
// manager receives, byte for byte, and each failure with its code and the
// debug-log line that the stand-in's log server records.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VantorTestSupport.h"
#include "com/quellmark/VantorSrvSDK/ClientNotificationSession.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"

using namespace VantorTest;
using ZorPlatform::Utf16LeBytes;

namespace {

// A is a GUID without braces in lower case and B one in braces in upper case; both are accepted as
// clients and are sent exactly as written, as the first test's expected add-client line shows.
const char16_t* const A = u"a1b2c3d4-0000-1111-2222-333344445555";
const char16_t* const B = u"{B1B2C3D4-0000-1111-2222-333344445555}";
// BRACED_ALL is not taken for ALL_CLIENTS_GUID: the third all-clients case expects it to be sent
// next to A like any other client.
const char16_t* const BRACED_ALL = u"{00000000-0000-0000-0000-000000000000}";
const char* const QF_INFO = "vantormgr_notify_get_qf_info.reply.text";

class VantorSessions : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
    }

    // The manager's lines from the index on, each request id checked (the
    // command, then the tick count and thread id as decimals) and replaced by "<id>".
    std::vector<std::u16string> ManagerLines(size_t from = 0)
    {
        std::vector<std::u16string> lines;
        std::vector<std::string> records = m_server.Records(VANTOR_MANAGER);
        // Starting at from lets a test that runs several sessions see only the latest session's
        // lines, from a record count taken before it.
        for (size_t i = from; i < records.size(); ++i) {
            std::vector<std::u16string> tokens = AddonTest::Tokens(AddonTest::Units(records[i]), 3);
            // The request id must begin with the command's own text and continue with nothing but
            // digits and '-', which is what lets it be replaced by <id> in the expected lines.
            EXPECT_EQ(tokens.at(1).substr(0, tokens[0].size()), tokens[0]);
            EXPECT_EQ(tokens[1].find_first_not_of(u"-0123456789", tokens[0].size()), std::u16string::npos);
            // A line with only a command and an id, such as vantormgr_notify_session_run, has two
            // tokens and gets no trailing tab.
            std::u16string line = tokens[0] + u"\t<id>" + (tokens.size() > 2 ? u"\t" + tokens[2] : u"");
            // Byte for byte: the line is the UTF-16LE of its tokens, nothing else.
            std::u16string sent = tokens[0] + u"\t" + tokens[1] + (tokens.size() > 2 ? u"\t" + tokens[2] : u"");
            // Comparing the raw record with the UTF-16LE of the tokens rejoined by single tabs
            // catches any extra byte, terminator or other separator in what was sent.
            EXPECT_EQ(records[i], Utf16LeBytes(sent));
            lines.push_back(line);
        }
        return lines;
    }

    // The update information reply: QFID 5, platform 1, language ENU, version 2.0 and package size
    // 1000, which reappear as QFID=5&Platform=1&Language=ENU&Version=2.0 and as the size field
    // 1000 in the add-client line.
    CTressamoServer::State m_state = {{QF_INFO, "5\t1\tENU\t2.0\t1000"}};
    // Declared after m_state because members are built in declaration order and the server is
    // started from that state; tests change it later through SetState.
    CTressamoServer m_server{m_state};
};

// Builds the expected add-client line: the uri, the size, the number of clients, then each client
// in the given order with duplicates kept; {A, B, A} gives a count of 3 followed by A, B and A.
std::u16string AddClientLine(const std::u16string& uri, const std::u16string& size, const std::vector<std::u16string>& clients)
{
    std::u16string line = u"vantormgr_notify_add_client\t<id>\t" + uri + u"\t" + size + u"\t" +
                          ZorPlatform::Utf8ToUtf16(std::to_string(clients.size()));
    for (const std::u16string& client : clients)
        line += u"\t" + client;
    return line;
}

} // namespace

// A deploying close sends three lines in order: the update information request for the add-on id,
// the add-client line built from its reply, and the run; adding A twice sends A twice.
TEST_F(VantorSessions, ADeployingCloseSendsTheUpdateInformationTheClientsAndTheRun)
{
    VantorSessionHandle session = VantorSrv_CreateDeployingSession(u"ZelkAddon");
    ASSERT_NE(session, 0u);
    for (const char16_t* guid : {A, B, A})
        EXPECT_EQ(VantorSrv_AddClientInDeployingSession(session, guid), 0u);
    EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), 0u);

    const std::u16string uri = u"/VANTOR?SvcID=ZelkAddon&Cmd=DoInstall&QFID=5&Platform=1&Language=ENU&Version=2.0";
    EXPECT_EQ(ManagerLines(), (std::vector<std::u16string>{
                                  u"vantormgr_notify_get_qf_info\t<id>\tZelkAddon",
                                  AddClientLine(uri, u"1000", {A, B, A}),
                                  u"vantormgr_notify_session_run\t<id>",
                              }));
    // The log names the session by its id.
    std::u16string id = ZorPlatform::Utf8ToUtf16(std::to_string(session));
    // The creation log line carries the handle as a decimal session id; the later line shows the
    // URI and package size exactly as they were sent.
    EXPECT_TRUE(Logged(m_server, u"[VantorSrv_CreateDeployingSession] session(" + id + u") created, current set size("));
    EXPECT_TRUE(Logged(m_server, u"URI[" + uri + u"], PackageSize[1000]"));

    // The first close removed the session, so a second close is refused with
    // VANTOR_ERR_CNS_SESSION_NOT_FOUND and sends nothing more: the manager still holds three
    // lines.
    EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), VANTOR_ERR_CNS_SESSION_NOT_FOUND);
    EXPECT_TRUE(Logged(m_server, u"[VantorSrv_CloseDeployingSessionAndSendCommand] return: VANTOR_ERR_CNS_SESSION_NOT_FOUND"));
    EXPECT_EQ(ManagerLines().size(), 3u);
}

// ALL_CLIENTS_GUID anywhere in the added list, whether first or between others, replaces the whole
// list with itself alone, while BRACED_ALL is sent like any other client.
TEST_F(VantorSessions, TheAllClientsGuidStandsForEveryClientUnlessBraced)
{
    struct Case {
        std::vector<const char16_t*> added;
        std::vector<std::u16string> sent;
    };
    const Case cases[] = {
        {{ALL_CLIENTS_GUID, A}, {ALL_CLIENTS_GUID}},
        {{A, ALL_CLIENTS_GUID, B}, {ALL_CLIENTS_GUID}},
        {{BRACED_ALL, A}, {BRACED_ALL, A}},
    };
    for (const Case& c : cases) {
        // Each case counts the records first, so ManagerLines sees only this session's lines.
        size_t before = m_server.Records(VANTOR_MANAGER).size();
        // A notification session with no blob and 7 bytes to download; it asks for no update
        // information, so its close sends only the add-client and run lines.
        VantorSessionHandle session = VantorSrv_CreateNotificationSessionBinary(u"Zelk", nullptr, 0, 7);
        ASSERT_NE(session, 0u);
        for (const char16_t* guid : c.added)
            EXPECT_EQ(VantorSrv_AddClientInNotificationSession(session, guid), 0u);
        EXPECT_EQ(VantorSrv_CloseNotificationSessionAndSendCommand(session), 0u);
        std::vector<std::u16string> lines = ManagerLines(before);
        ASSERT_EQ(lines.size(), 2u);
        // With no blob, Data is empty and DataSize is 0, and the 7 goes into the size field.
        EXPECT_EQ(lines[0], AddClientLine(u"/VANTOR?SvcID=Zelk&Cmd=DoRequestBinary&Data=&DataSize=0", u"7", c.sent));
    }
}

// The blob travels in the URI as base64 with '+', '/' and '=' percent-escaped: {1, 2, 3} gives
// AQID, and {0xFB, 0xFF} gives +/8=, sent as %2B%2F8%3D; DataSize is the byte count, not the
// length of the text.
TEST_F(VantorSessions, ANotificationCarriesItsBlobFormEncoded)
{
    struct Case {
        std::vector<ZorPlatform::BYTE> blob;
        std::u16string extra;
    };
    const Case cases[] = {
        {{1, 2, 3}, u"Data=AQID&DataSize=3"},
        {{0xFB, 0xFF}, u"Data=%2B%2F8%3D&DataSize=2"},
    };
    for (const Case& c : cases) {
        size_t before = m_server.Records(VANTOR_MANAGER).size();
        VantorSessionHandle session =
            VantorSrv_CreateNotificationSessionBinary(u"Zelk.Notify-1", c.blob.data(), static_cast<std::int32_t>(c.blob.size()), 4096);
        ASSERT_NE(session, 0u);
        EXPECT_EQ(VantorSrv_AddClientInNotificationSession(session, A), 0u);
        EXPECT_EQ(VantorSrv_CloseNotificationSessionAndSendCommand(session), 0u);
        EXPECT_EQ(ManagerLines(before).at(0),
                  AddClientLine(u"/VANTOR?SvcID=Zelk.Notify-1&Cmd=DoRequestBinary&" + c.extra, u"4096", {A}));
    }
}

// The platform close reads server.ini from the host installation: the version after the first
// comma of Product.5 becomes a number that, with QFID, language and platform, picks an Info
// section whose Version and Build are joined, as in 2.0.1100.
TEST_F(VantorSessions, ThePlatformCloseSendsThePlatformTheReplacedUpdateAndTheIndexedBuild)
{
    HvaTest::CHostInstallation host;
    host.WriteServerFile(u"Download\\server.ini", "[All_Product]\r\n"
                                                  "Product.5=x,2.0,y\r\n"
                                                  "[Info_5_20000_ENU_5889]\r\n"
                                                  "Version=2.0\r\nBuild=1100\r\nPath=pkg.msi,300\r\nUpdate_Path=agent.exe,20\r\n"
                                                  "[Info_5_20000_ENU_1]\r\n"
                                                  "Version=2.0\r\nBuild=1000\r\n"
                                                  "[Info_7_0_ENU_5889]\r\n"
                                                  "Version=3.1\r\nBuild=7\r\n");
    struct Case {
        std::int32_t platform;
        std::int32_t replacement;  // 0: none
        std::u16string extra;
    };
    // Platform 1 sends Platform=5889 and the build of the _5889 section, platform 0 sends the
    // reply's Platform=1 and the build of the _1 section, and a replacement QFID of 7 picks
    // Info_7_0_ENU_5889 and its version 3.1.7.
    const Case cases[] = {
        {1, 0, u"QFID=5&Platform=5889&Language=ENU&Version=2.0.1100"},
        {0, 0, u"QFID=5&Platform=1&Language=ENU&Version=2.0.1000"},
        {1, 7, u"QFID=7&Platform=5889&Language=ENU&Version=3.1.7"},
    };
    for (const Case& c : cases) {
        size_t before = m_server.Records(VANTOR_MANAGER).size();
        VantorSessionHandle session = VantorSrv_CreateDeployingSession(u"ZelkAddon");
        EXPECT_EQ(VantorSrv_AddClientInDeployingSession(session, A), 0u);
        if (c.replacement) {
            EXPECT_EQ(VantorSrv_ReplaceClientQFIDForDeployingSession(session, c.replacement), 0u);
        }
        EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommandByPlatform(session, c.platform), 0u);
        // The add-client line is the second line of each close, after the update information
        // request, and it carries 0 as its size.
        EXPECT_EQ(ManagerLines(before).at(1), AddClientLine(u"/VANTOR?SvcID=ZelkAddon&Cmd=DoInstall&" + c.extra, u"0", {A}));
    }
    // The log records the version parse, with 2.0 after the first comma and 0 after its dot giving
    // 20000, and a total of 320 made of Update_Path's 20 and Path's 300.
    EXPECT_TRUE(Logged(m_server, u"pFirstComma+1=[2.0], pDot+1=[0], nVer=[20000]"));
    EXPECT_TRUE(Logged(m_server, u"return, PatchAgent size = [20], Package size = [300], Total = [320]"));
}

// Every call in the table runs while the array is built, in order and before any result is
// checked, so the sessions are still open for each case that uses them.
TEST_F(VantorSessions, ArgumentsAreRefusedWithTheirCodesAndNothingOfThemIsSent)
{
    VantorSessionHandle session = VantorSrv_CreateDeployingSession(u"ZelkAddon");
    VantorSessionHandle notification = VantorSrv_CreateNotificationSessionBinary(u"Zelk", nullptr, 0, 0);
    // A handle the test assumes was not issued, used to reach the not-found path.
    const VantorSessionHandle madeUp = 0x7FFF1234u;
    struct Case {
        const char* name;
        unsigned result;
        unsigned expected;
        std::u16string logged;  // empty: the function logs no failure
    };
    // The expected codes match the log names: 1 for a null session, 2 for an unknown one, 3 for a
    // null GUID, 10 for a bad QFID and 11 for a malformed GUID; a live handle with bit 32 set is
    // still not found.
    const Case cases[] = {
        {"null deploying add", VantorSrv_AddClientInDeployingSession(0, A), 1,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_SESSION_IS_NULL"},
        {"unknown deploying add", VantorSrv_AddClientInDeployingSession(madeUp, A), 2,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_SESSION_NOT_FOUND"},
        {"handle beyond 32 bits", VantorSrv_AddClientInDeployingSession(session | (VantorSessionHandle{1} << 32), A), 2,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_SESSION_NOT_FOUND"},
        {"null GUID", VantorSrv_AddClientInDeployingSession(session, nullptr), 3,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_GUID_IS_NULL"},
        {"GUID with a TAB", VantorSrv_AddClientInDeployingSession(session, u"a1b2c3d4-0000-1111-2222-33334444555\t"), 11,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_GUID_INVALID"},
        {"GUID with one brace", VantorSrv_AddClientInDeployingSession(session, u"{a1b2c3d4-0000-1111-2222-333344445555"), 11,
         u"[VantorSrv_AddClientInDeployingSession] return: VANTOR_ERR_CNS_GUID_INVALID"},
        {"GUID not hexadecimal", VantorSrv_AddClientInNotificationSession(notification, u"g1b2c3d4-0000-1111-2222-333344445555"),
         11, u"[VantorSrv_AddClientInNotificationSession] return: VANTOR_ERR_CNS_GUID_INVALID"},
        {"empty GUID", VantorSrv_AddClientInNotificationSession(notification, u""), 11,
         u"[VantorSrv_AddClientInNotificationSession] return: VANTOR_ERR_CNS_GUID_INVALID"},
        {"notification null GUID", VantorSrv_AddClientInNotificationSession(notification, nullptr), 3, u""},
        {"null notification add", VantorSrv_AddClientInNotificationSession(0, A), 1,
         u"[VantorSrv_AddClientInNotificationSession] return: VANTOR_ERR_CNS_SESSION_IS_NULL"},
        {"QFID 0", VantorSrv_ReplaceClientQFIDForDeployingSession(session, 0), 10,
         u"[VantorSrv_ReplaceClientQFIDForDeployingSession] return: VANTOR_ERR_CNS_QFID_INVALID (0)"},
        {"QFID -3", VantorSrv_ReplaceClientQFIDForDeployingSession(session, -3), 10,
         u"[VantorSrv_ReplaceClientQFIDForDeployingSession] return: VANTOR_ERR_CNS_QFID_INVALID (-3)"},
        {"null QFID session", VantorSrv_ReplaceClientQFIDForDeployingSession(0, 4), 1,
         u"[VantorSrv_ReplaceClientQFIDForDeployingSession] return: VANTOR_ERR_CNS_SESSION_IS_NULL"},
        {"null close", VantorSrv_CloseDeployingSessionAndSendCommand(0), 1,
         u"[VantorSrv_CloseDeployingSessionAndSendCommand] return: VANTOR_ERR_CNS_SESSION_IS_NULL"},
        {"unknown platform close", VantorSrv_CloseDeployingSessionAndSendCommandByPlatform(madeUp, 1), 2,
         u"[VantorSrv_CloseDeployingSessionAndSendCommandByPlatform] return: VANTOR_ERR_CNS_SESSION_NOT_FOUND"},
        {"unknown notification close", VantorSrv_CloseNotificationSessionAndSendCommand(madeUp), 2,
         u"[VantorSrv_CloseNotificationSessionAndSendCommand] return: VANTOR_ERR_CNS_SESSION_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
        // An empty logged text skips the log check; it is used for the notification add with a
        // null GUID, which returns 3 without writing a log line.
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(m_server, c.logged)) << c.name;
        }
    }
    // Add-on ids that are empty or null, or that hold '&', a tab or a space, create no session of
    // either kind and return 0.
    for (const char16_t* id : {u"", u"Zelk&Cmd=Uninstall", u"Zelk\tx", u"Zelk Addon", static_cast<const char16_t*>(nullptr)}) {
        EXPECT_EQ(VantorSrv_CreateDeployingSession(id), 0u);
        EXPECT_EQ(VantorSrv_CreateNotificationSessionBinary(id, nullptr, 0, 0), 0u);
    }
    // The id limit is 64 characters: 65 are refused and 64 accepted.
    EXPECT_EQ(VantorSrv_CreateDeployingSession(std::u16string(65, u'z').c_str()), 0u);
    EXPECT_NE(VantorSrv_CreateDeployingSession(std::u16string(64, u'z').c_str()), 0u);
    // Neither the refused calls nor the creations have sent anything to the manager.
    EXPECT_TRUE(m_server.Records(VANTOR_MANAGER).empty());

    // What was refused never reaches the manager.
    EXPECT_EQ(VantorSrv_CloseNotificationSessionAndSendCommand(notification), 0u);
    // Each add to the notification session was refused, so its add-client line has a count of 0
    // and no clients.
    EXPECT_EQ(ManagerLines().at(0), AddClientLine(u"/VANTOR?SvcID=Zelk&Cmd=DoRequestBinary&Data=&DataSize=0", u"0", {}));
    // AllLoggedLines waits until each log-pipe instance has recorded its marker, so the absence
    // check below sees every line written before it; Logged waits only for a match and cannot show
    // that a line is missing.
    std::vector<std::u16string> logged = AllLoggedLines(m_server);
    for (const std::u16string& line : logged)
        EXPECT_EQ(line.find(u"[VantorSrv_AddClientInNotificationSession] return: VANTOR_ERR_CNS_GUID_IS_NULL"), std::u16string::npos);
}

// Five hundred notification sessions, each with an id that is non-zero and within 32 bits; the ids
// of the closes at i = 0, 100, 200, 300 and 400 must not come back in later creations for the set
// to reach 500.
TEST_F(VantorSessions, IdsAreNonZeroAndNeverIssuedTwice)
{
    std::set<VantorSessionHandle> ids;
    for (int i = 0; i < 500; ++i) {
        VantorSessionHandle session = VantorSrv_CreateNotificationSessionBinary(u"Zelk", nullptr, 0, 0);
        EXPECT_NE(session, 0u);
        EXPECT_LE(session, VantorSessionHandle{UINT32_MAX});
        ids.insert(session);
        // A few closes show that ids of closed sessions stay spent; each is a
        // round trip to the manager, so not many.
        if (i % 100 == 0) {
            EXPECT_EQ(VantorSrv_CloseNotificationSessionAndSendCommand(session), 0u);
        }
    }
    EXPECT_EQ(ids.size(), 500u);
}

// Each case changes the manager's replies, and a deploying close must give the case's code and log
// lines; only the two cases that fail at the update information exchange keep the session, so the
// second close gives 0 for them and 2 for the rest.
TEST_F(VantorSessions, ManagerFailuresGiveTheirCodesAndLogLines)
{
    const std::u16string close = u"[VantorSrv_CloseDeployingSessionAndSendCommand] return: ";
    const std::u16string send = u"[CClientNotificationSession::SendDataToBackendAndRun] return: ";
    struct Case {
        const char* name;
        CTressamoServer::State knobs;
        unsigned expected;
        std::vector<std::u16string> logged;
        bool staysOpen;
        // The manager stays silent: the exchanges of the close run under a
        // shorter reply bound, still generous for those that are answered.
        bool silent = false;
    };
    // A reply.text key sets what the manager answers to that command, and reply.mode makes it stay
    // silent, cut its reply off or answer with nothing; a lower-case ok to add-client, for
    // example, gives 5.
    const Case cases[] = {
        {"empty QFID", {{QF_INFO, "\t1\tENU\t2.0\t1000"}}, 9, {close + u"VANTOR_ERR_CNS_GET_QF_INFO_RETURN_FAIL"}, true},
        {"update information silent", {{"vantormgr_notify_get_qf_info.reply.mode", "silent"}}, 4,
         {close + u"VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL"}, true, true},
        {"ok in lower case", {{"vantormgr_notify_add_client.reply.text", "ok"}}, 5,
         {send + u"VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL", close + u"VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL"}, false},
        {"add-client reply cut off", {{"vantormgr_notify_add_client.reply.mode", "cut"}}, 4,
         {send + u"VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL", close + u"VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL"}, false},
        {"add-client silent past the bound", {{"vantormgr_notify_add_client.reply.mode", "silent"}}, 4,
         {send + u"VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL"}, false, true},
        {"run silent", {{"vantormgr_notify_session_run.reply.mode", "silent"}}, 6,
         {u"return: VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL", close + u"VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL"}, false, true},
        {"run cut off", {{"vantormgr_notify_session_run.reply.mode", "cut"}}, 6,
         {u"return: VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL"}, false},
        {"run refused", {{"vantormgr_notify_session_run.reply.text", "NO"}}, 7,
         {u"return: VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL", close + u"VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL"}, false},
        {"run answered with nothing", {{"vantormgr_notify_session_run.reply.mode", "empty"}}, 7,
         {u"return: VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL"}, false},
    };
    for (const Case& c : cases) {
        // The knobs are laid over a copy of the fixture's state, so the update information reply
        // stays in place unless a case replaces it.
        CTressamoServer::State state = m_state;
        for (const auto& [key, value] : c.knobs)
            state[key] = value;
        m_server.SetState(state);
        std::optional<AddonTest::CReplyTimeout> bound;
        // The shorter bound holds only while bound holds it, and only silent cases set it.
        if (c.silent)
            bound.emplace(5000);
        VantorSessionHandle session = VantorSrv_CreateDeployingSession(u"ZelkAddon");
        EXPECT_EQ(VantorSrv_AddClientInDeployingSession(session, A), 0u);
        EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), c.expected) << c.name;
        for (const std::u16string& line : c.logged)
            EXPECT_TRUE(Logged(m_server, line)) << c.name << ": " << ZorPlatform::Utf16ToUtf8(line);
        // Restoring the replies and ending the bound before the second close lets a session that
        // stayed open close normally.
        m_server.SetState(m_state);
        bound.reset();
        // A session that stays open closes later; one that went is unknown.
        EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), c.staysOpen ? 0u : 2u) << c.name;
    }
}

TEST(VantorSessionsWithoutManager, ACloseWithoutTheManagerKeepsTheSessionForALaterClose)
{
    VantorSessionHandle session = 0;
    {
        CTressamoServer server(CTressamoServer::State{{"vantor_manager.listen", "0"}});
        ASSERT_TRUE(server.Started()) << server.Output();
        AddonTest::ResetDebugLog();
        session = VantorSrv_CreateDeployingSession(u"ZelkAddon");
        EXPECT_EQ(VantorSrv_AddClientInDeployingSession(session, A), 0u);
        EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL);
        EXPECT_TRUE(Logged(server, u"[VantorSrv_CloseDeployingSessionAndSendCommand] return: VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL"));
        EXPECT_TRUE(server.Records(VANTOR_MANAGER).empty());
    }
    CTressamoServer server(CTressamoServer::State{{QF_INFO, "5\t1\tENU\t2.0\t1000"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    AddonTest::ResetDebugLog();
    EXPECT_EQ(VantorSrv_CloseDeployingSessionAndSendCommand(session), 0u);
    EXPECT_EQ(server.Records(VANTOR_MANAGER).size(), 3u);
}
