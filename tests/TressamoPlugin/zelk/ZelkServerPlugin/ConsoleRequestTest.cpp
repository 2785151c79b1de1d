// The console UI request in a network namespace of the test's own, where the
// stand-in's session service holds 127.0.0.1:4121 and the host is named
// "hva-console.example.test" with 192.0.2.10 on its loopback: relayed by the
// stand-in's add-on manager or handed to the plug-in loaded here, the reply
// byte for byte, what the session service received, and each way the reply
// is cut short or the session left empty.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginMessages.h"
#include "support/EnvironmentVariable.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace ServerPluginTest;
using ZorPlatform::Utf16ToUtf8;

namespace {

// Name handed to IsRerun and RerunCurrentTest: SetUp uses it to tell the outer run from the inner
// run. The outer run only starts the test again inside OWN_NETWORK_WRAPPER; the inner run makes
// the checks.
constexpr const char* OWN_NETWORK = "HVA_ZELK_CONSOLE_OWN_NETWORK";
const std::vector<std::string> OWN_NETWORK_WRAPPER = {
    "unshare", "--net", "--uts", "/bin/sh", "-c",
    "ip link set lo up && ip addr add 192.0.2.10/32 dev lo && hostname hva-console.example.test && exec \"$@\"",
    "sh"};

const std::u16string USER = u"zelkadmin";
const std::u16string PASSWORD = u"Pa$$w0rd";
// The account as the session service receives it: each "$" of the password is percent-encoded as
// %24, so "Pa$$w0rd" becomes "Pa%24%24w0rd".
const std::string ENCODED_ACCOUNT = "username=zelkadmin&password=Pa%24%24w0rd";
// The session the service hands back by default, set through the "session.answer" knob in
// ServiceState.
const std::u16string SESSION = u"SID-ANSWER";
const std::u16string PAGE_IN_FOLDER = u"Web_TRESSA\\Web_console\\HTML\\Addon\\vantor_redirect_ZELK.htm";
const std::u16string PAGE = CHostInstallation::SERVER_FOLDER + PAGE_IN_FOLDER;
// The host name the wrapper sets, up to its first dot; the reply carries it whenever the request
// names no acceptable host.
const std::u16string MACHINE = u"hva-console";

std::string ReplyWithHost(const std::u16string& host)
{
    // A reply as the plug-in writes it: message id 1604, the page's full path, a pair count of 2,
    // then the "__HOSTNAME__" pair. The count stays 2 here, so this is how a reply looks when it
    // stops before the session pair.
    return Integer(1604) + Text(PAGE) + Integer(2) + Text(u"__HOSTNAME__") + Text(host);
}

std::string Reply(const std::u16string& host, const std::u16string& session)
{
    return ReplyWithHost(host) + Text(u"__SESSION__") + Text(session);
}

std::string PluginLogFile()
{
    // The plug-in's log file in its add-on folder, read through its Linux path.
    return HvaTest::ReadFileBytes(CHostInstallation::LinuxPath(std::u16string(PLUGIN_FOLDER) + u"\\zelk_server_plugin_file_0.log"));
}

// The socket of the process that ss lists as connected to the peer.
bool SsShowsConnected(pid_t pid, const std::string& peer)
{
    std::string output;
    // Lists UDP sockets with numeric addresses and owning processes; if ss cannot run the result
    // is false, so the expectation fails instead of passing unchecked.
    if (HvaTest::RunProgram({"ss", "-uanp"}, output) != 0)
        return false;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string state, received, sent, local, remote;
        // The first five columns are the state, the two queue sizes, the local address and the
        // peer; a UDP socket connected to one peer shows as ESTAB.
        fields >> state >> received >> sent >> local >> remote;
        // The trailing comma stops a pid from matching a longer one: for pid 12, "pid=12," does
        // not occur in "pid=123,".
        if (state == "ESTAB" && remote == peer && line.find("pid=" + std::to_string(pid) + ",") != std::string::npos)
            return true;
    }
    return false;
}

class ConsoleRequest : public CServerPlugin {
protected:
    void SetUp() override
    {
        // With m_outer set, SetUp only reruns the test and skips CServerPlugin::SetUp, so m_server
        // is not set up; each test body therefore returns at once in the outer run.
        m_outer = !HvaTest::IsRerun(OWN_NETWORK);
        if (m_outer) {
            HvaTest::RerunCurrentTest(OWN_NETWORK_WRAPPER, OWN_NETWORK);
            return;
        }
        CServerPlugin::SetUp();
        // Each inner run starts with the account that ServiceState tells the session service to
        // expect.
        SetAccount(USER, PASSWORD);
    }

    // By default the session service listens and answers SESSION to the account of USER and
    // PASSWORD.
    CTressamoServer::State InitialState() const override { return ServiceState({}); }

    // Lays the given knobs over the base ones; a knob of the same name replaces the base value.
    // For example, {"session.mode", "silent"} adds the mode while the account and answer stay.
    static CTressamoServer::State ServiceState(const CTressamoServer::State& knobs)
    {
        CTressamoServer::State state = {{"session_service.listen", "1"}, {"session.user", Utf16ToUtf8(USER)},
                                        {"session.password", Utf16ToUtf8(PASSWORD)},
                                        {"session.answer", Utf16ToUtf8(SESSION)}};
        for (const auto& [knob, value] : knobs)
            state[knob] = value;
        return state;
    }

    // One record per request the session service received; the tests compare them or count them.
    std::vector<std::string> SessionRequests() const { return m_server->Records("session_service"); }

    bool m_outer = false;
    // Holds the reply and message files that the relay programs write and read.
    HvaTest::CTempDir m_dir;
};

class NoSessionService : public ConsoleRequest {
protected:
    // With no knobs at all, nothing asks the session service to listen, so the plug-in's session
    // request gets no answer.
    CTressamoServer::State InitialState() const override { return {}; }
};

} // namespace

TEST_F(ConsoleRequest, TheAddOnManagerRelaysTheRequestAndTheSessionComesBack)
{
    // Only the inner run, inside its own namespaces, makes the checks.
    if (m_outer)
        return;
    std::string output;
    // The plug-in is registered first so that the add-on manager can find it; the wait is for that
    // registration to arrive.
    ASSERT_EQ(RunEntry("RegisterWithVANTOR", "1.5,{G}", output), 0) << output;
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, 1));
    // session.hold makes the service keep its answer until Release, so the plug-in's socket can be
    // inspected while it waits.
    m_server->SetState(ServiceState({{"session.hold", "1"}}));

    const std::string replyFile = m_dir.File("reply");
    // Relays a UI request for the add-on with parameter page=main; the items after "--" are its
    // CGI environment, and the reply goes to replyFile.
    HvaTest::CChildProcess relay({CTressamoServer::Program(), "relay-ui", "TRESSA_ADDON_ZELK", replyFile, "page=main",
                                  "--", "SERVER_NAME=localhost", "HTTP_COOKIE=lang=en; session=SID-42; key=KEY/7",
                                  "HTTP_HOST=hva-console:8080", "REMOTE_ADDR=127.0.0.1"});
    // The marker shows the request reached the service; on failure the relay's output explains
    // why.
    ASSERT_TRUE(m_server->WaitForMarker("session_holding")) << relay.ReadAll(0);
    // The plug-in's socket takes only the service's answer.
    EXPECT_TRUE(SsShowsConnected(relay.Pid(), "127.0.0.1:4121"));
    m_server->Release();
    EXPECT_EQ(relay.Wait(), 0) << relay.ReadAll(0);

    // HTTP_HOST "hva-console:8080" names this machine, so the reply's host is "hva-console", the
    // port dropped.
    EXPECT_EQ(HvaTest::ReadFileBytes(replyFile), Reply(MACHINE, SESSION));
    // The cookie's session and key follow the account, the "/" of "KEY/7" encoded as %2F; the lang
    // cookie is not forwarded.
    EXPECT_EQ(SessionRequests(),
              std::vector<std::string>{ENCODED_ACCOUNT + "&sessionID=SID-42&sessionKey=KEY%2F7"});
    // The cookie's session and key reach the log masked.
    const std::string log = PluginLogFile();
    EXPECT_NE(log.find("[UI_NV_Request] CGI value [HTTP_COOKIE=lang=en; session=********; key=********]"),
              std::string::npos)
        << log;
    // Neither cookie value nor the password appears anywhere in the log.
    EXPECT_EQ(log.find("SID-42"), std::string::npos) << log;
    EXPECT_EQ(log.find("KEY/7"), std::string::npos) << log;
    EXPECT_EQ(log.find(Utf16ToUtf8(PASSWORD)), std::string::npos) << log;
}

TEST_F(ConsoleRequest, TheHostNameNamesThisMachineOrIsItsOwnName)
{
    if (m_outer)
        return;
    // HTTP_HOST, whatever the case of its name, wins over SERVER_NAME in either order. The host
    // keeps the case given and loses its port, and an IPv6 loopback keeps its brackets. An empty,
    // absent, foreign or malformed host gives MACHINE.
    struct {
        Pairs environment;
        std::u16string host;
    } const cases[] = {
        {{{u"SERVER_NAME", u"localhost"}, {u"HTTP_HOST", u"HVA-CONSOLE:8080"}}, u"HVA-CONSOLE"},
        {{{u"http_host", u"hva-console.EXAMPLE.test"}, {u"SERVER_NAME", u"localhost"}}, u"hva-console.EXAMPLE.test"},
        {{{u"SERVER_NAME", u"localhost:443"}}, u"localhost"},
        {{{u"SERVER_NAME", u"192.0.2.10:443"}}, u"192.0.2.10"},
        {{{u"HTTP_HOST", u"127.0.0.1"}}, u"127.0.0.1"},
        {{{u"HTTP_HOST", u"[::1]:8080"}}, u"[::1]"},
        {{{u"HTTP_HOST", u""}}, MACHINE},
        {{}, MACHINE},
        // Forged: names another machine, or is no plain host.
        {{{u"HTTP_HOST", u"attacker.example.com"}}, MACHINE},
        {{{u"HTTP_HOST", u"192.0.2.99"}}, MACHINE},
        {{{u"HTTP_HOST", u"hva-console:8080/x"}}, MACHINE},
        {{{u"HTTP_HOST", u"localhost:123456"}}, MACHINE},
        {{{u"HTTP_HOST", u"hva-console\"><script>"}}, MACHINE},
        {{{u"HTTP_HOST", u"[::2]:8080"}}, MACHINE},
        {{{u"HTTP_HOST", u"[::1"}}, MACHINE},
    };
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    for (const auto& c : cases) {
        // Cases are told apart by the first environment value, or "none" when the environment is
        // empty.
        const std::string label = c.environment.empty() ? "none" : Utf16ToUtf8(c.environment.front().second);
        EXPECT_EQ(plugin.Send(UIRequest({}, c.environment)), Reply(c.host, SESSION)) << label;
    }
    // No request here carries a cookie, so each of the 15 sends only the account.
    EXPECT_EQ(SessionRequests(), std::vector<std::string>(std::size(cases), ENCODED_ACCOUNT));
    // A refused host is logged by name.
    EXPECT_NE(PluginLogFile().find("[UI_NV_Request] The host 'attacker.example.com' does not name this machine: refused"),
              std::string::npos);
}

TEST_F(ConsoleRequest, AMissingSettingCutsTheReply)
{
    if (m_outer)
        return;
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    // One request, sent again after each change of setting below.
    const std::string request = UIRequest({{u"page", u"main"}}, {{u"HTTP_HOST", u"localhost"}});

    // The page's folder joins the server's with one "\\"; the page's path is cut to 259 characters.
    const std::u16string longFolder = u"C:\\" + std::u16string(240, u'f');
    struct {
        std::u16string folder;
        std::u16string page;
    } const pages[] = {
        {u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV", PAGE},
        {longFolder, (longFolder + u"\\" + PAGE_IN_FOLDER).substr(0, 259)},
    };
    for (const auto& c : pages) {
        CHostInstallation::SetLocalPath(c.folder);
        // Only the reply's start is compared: the message id, the page and the pair count.
        const std::string start = Integer(1604) + Text(c.page) + Integer(2);
        EXPECT_EQ(plugin.Send(request).substr(0, start.size()), start) << Utf16ToUtf8(c.folder);
    }
    // Back to the usual server folder before the account settings are changed.
    CHostInstallation::SetLocalPath(CHostInstallation::SERVER_FOLDER);
    // Baseline for counting the session requests sent from here on.
    const size_t sent = SessionRequests().size();

    // Without the password the reply stops after the host pair, with no session pair.
    DeleteRegistryValue(ACCOUNT_KEY, u"ZELKPASS");
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    SetAccount(USER, u"");
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    // Stored in the clear, it does not unprotect.
    SetRegistryText(ACCOUNT_KEY, u"ZELKPASS", PASSWORD);
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    // An empty user name cuts the reply as well, and so does a missing one below.
    SetAccount(u"", PASSWORD);
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    DeleteRegistryValue(ACCOUNT_KEY, u"ZELKUSER");
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    // A request longer than 259 characters is not sent.
    SetAccount(std::u16string(259 - ENCODED_ACCOUNT.size() + USER.size() + 1, u'u'), PASSWORD);
    EXPECT_EQ(plugin.Send(request), ReplyWithHost(u"localhost"));
    // None of the cut requests reached the service.
    EXPECT_EQ(SessionRequests().size(), sent);
    // 259 characters are.
    SetAccount(std::u16string(259 - ENCODED_ACCOUNT.size() + USER.size(), u'u'), PASSWORD);
    EXPECT_EQ(plugin.Send(request), Reply(u"localhost", u"DENIED"));
    EXPECT_EQ(SessionRequests().size(), sent + 1);

    // With no server folder the reply is the message id alone, with neither page nor pairs.
    CHostInstallation::SetLocalPath(u"");
    EXPECT_EQ(plugin.Send(request), Integer(1604));
    const std::string log = PluginLogFile();
    // Each failure above leaves its own line in the log, each matched exactly as written.
    for (const char* line : {"Could not obtain the ZELK password successfully.",
                             "Could not obtain  the ZELK User name successfully.",
                             "[UI_NVRequest] The session request is longer than 259 characters: not sent",
                             "Could not obtain the TRESSA Server path successfully."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ConsoleRequest, OnlyTheServicesAnswerIsTheSession)
{
    if (m_outer)
        return;
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const std::string request = UIRequest({}, {{u"HTTP_HOST", u"localhost"}});
    // Each service mode and the session the reply must carry. No answer or an empty one gives an
    // empty session, the otherport mode still yields SESSION, and a 1024-character answer comes
    // back whole.
    struct {
        const char* mode;
        std::u16string session;
    } const cases[] = {
        {"answer", SESSION},
        {"silent", u""},
        {"empty", u""},
        {"otherport", SESSION},
        {"long", std::u16string(1024, u'L')},
    };
    for (const auto& c : cases) {
        // A short receive time-out, so that a silent service does not hold the test.
        const bool silent = std::string(c.mode) == "silent";
        HvaTest::CEnvironmentVariable timeout("HVA_ZELK_SESSION_RECEIVE_TIMEOUT_MS", silent ? "500" : nullptr);
        // The mode is laid over the default knobs, so the account and answer stay set.
        m_server->SetState(ServiceState({{"session.mode", c.mode}}));
        EXPECT_EQ(plugin.Send(request), Reply(u"localhost", c.session)) << c.mode;
    }
    // Every mode gets exactly one session request, five in all.
    EXPECT_EQ(SessionRequests().size(), std::size(cases));
}

TEST_F(NoSessionService, AnAbsentServiceGivesAnEmptySession)
{
    if (m_outer)
        return;
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    // With no service the reply still has the session pair, its value empty, unlike the cut
    // replies, where the pair is missing.
    EXPECT_EQ(plugin.Send(UIRequest({}, {{u"SERVER_NAME", u"localhost"}})), Reply(u"localhost", u""));
}

TEST_F(ConsoleRequest, OtherMessagesGetAnEmptyReplyAndCutOnesLeaveTheHostRunning)
{
    if (m_outer)
        return;
    std::string output;
    // Registration lets the relay find the plug-in.
    ASSERT_EQ(RunEntry("RegisterWithVANTOR", "1.5,{G}", output), 0) << output;
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, 1));
    const std::string complete = UIRequest({{u"page", u"main"}}, {{u"HTTP_HOST", u"localhost"}});
    // Ids 1601 and 42 and an empty message get no bytes. A 1603 cut inside its pairs gives only
    // 1604. The full request short by three bytes keeps page and count. 1605 messages whose report
    // runs short get nothing. The complete request, sent last, must still get a full reply.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Integer(1601) + Text(u"ignored"), ""},
        {Integer(42), ""},
        {"", ""},
        {Integer(1603) + Text(ADDON_ID) + Integer(3) + Text(u"a"), Integer(1604)},
        {complete.substr(0, complete.size() - 3), Integer(1604) + Text(PAGE) + Integer(2)},
        {Integer(1605) + Text(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}") + Integer(100) + "abc", ""},
        {Integer(1605) + "\x09", ""},
        {complete, Reply(u"localhost", SESSION)},
    };
    // All messages go to a single relay run, as message and reply file pairs, so the last reply
    // shows the host outlived the cut ones.
    std::vector<std::string> arguments = {CTressamoServer::Program(), "relay", "TRESSA_ADDON_ZELK"};
    for (size_t i = 0; i < cases.size(); ++i) {
        HvaTest::WriteFileBytes(m_dir.File("message" + std::to_string(i)), cases[i].first);
        arguments.push_back(m_dir.File("message" + std::to_string(i)));
        arguments.push_back(m_dir.File("reply" + std::to_string(i)));
    }
    // One exit code covers the whole run.
    ASSERT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(HvaTest::ReadFileBytes(m_dir.File("reply" + std::to_string(i))), cases[i].second) << i;
}
