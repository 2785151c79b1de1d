// The client add-on SDK, the plug-in registration and Report of the built
// ZelkClientAgent, called by the host program in a process of its own,
// against the client's add-on manager stand-in in another process. The
// module's pauses move its (frozen) tick count instead of waiting; the
// server stand-in is the log server of the debug-log traces.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/TickCount.h"
#include "platform/WindowsPaths.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/HexBytes.h"
#include "support/PlatformRoot.h"
#include "support/TempDir.h"
#include "support/TressamoClient.h"
#include "support/TressamoServer.h"

using AddonTest::Integer;
using AddonTest::Text;
using HvaTest::CTressamoClient;
using HvaTest::CTressamoServer;
using HvaTest::FromHex;

namespace {

// The limit for each answer line from the host program.
constexpr int WAIT_MS = 120000;
// Contains spaces, which is why Register puts the folder last, where the host reads it to the end
// of the line.
const std::u16string CLIENT_FOLDER = u"C:\\Program Files\\Quellmark\\Zelk Client";
// Appears in the record both as the runner and at the head of the uninstall command.
const std::u16string RUNDLL = u"C:\\Windows\\system32\\rundll32.exe";

// The host program with the built module loaded, its log in the Windows
// folder, the SDK started and the module's clock stopped.
class CAgentHost {
public:
    // The module's path is the host's first argument; if the module or one of its functions is
    // missing, the host exits with status 2 and each Do gets "no answer to ...".
    CAgentHost() : m_process({HVA_ZELK_CLIENT_AGENT_HOST, HVA_ZELK_CLIENT_AGENT}) {}

    // One command line in, one answer line back; the host prefixes each answer with the command's
    // name.
    std::string Do(const std::string& command)
    {
        m_process.WriteInput(command + "\n");
        std::string line;
        // Only the first 40 characters of the command go into the failure text, which keeps the
        // half-megabyte report command out of messages.
        return m_process.ReadLine(line, WAIT_MS) ? line : "no answer to " + command.substr(0, 40);
    }

    // The module's tick count.
    long long Tick() { return std::stoll(Do("tick").substr(5)); }

private:
    // The host process, started at construction.
    HvaTest::CChildProcess m_process;
};

// Each search restarts one character past the last hit, so overlapping occurrences count: "aa" in
// "aaa" counts 2.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // An empty text gives 0, since the first find already yields npos.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ClientSdk : public testing::Test {
protected:
    // The order matters: the log server is up before the host starts, the log appender is attached
    // before the SDK is started so its lines are captured, and the clock is frozen before any test
    // command runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_logServer.Started()) << m_logServer.Output();
        m_host = std::make_unique<CAgentHost>();
        ASSERT_EQ(m_host->Do("log " + LogFile()), "log 0");
        ASSERT_EQ(m_host->Do("sdk"), "sdk 0");
        // Freezing answers with the tick count, which is not checked here.
        m_host->Do("freeze");
    }

    // A new manager replaces any earlier one; tests that never call this run with no manager at
    // all.
    void StartManager(const CTressamoClient::State& state = {})
    {
        m_manager = std::make_unique<CTressamoClient>(state);
        ASSERT_TRUE(m_manager->Started()) << m_manager->Output();
    }

    // The log file lies in the test's own platform root.
    std::string LogFile() const { return m_root.Directory().File("agent.log"); }
    // The lines of the module's log domain so far.
    std::string AgentLog() const { return HvaTest::ReadFileBytes(LogFile()); }

    bool Traced(const std::string& text) const
    {
        return VantorTest::Logged(m_logServer, ZorPlatform::Utf8ToUtf16(text));
    }

    // The tests read 6915 for Report and send, 6913 for register, 6914 for unregister and 6917 for
    // unload.
    std::vector<std::string> Requests(const std::string& commandId) const { return m_manager->Records(commandId); }

    // The command's answer and the milliseconds the module's clock moved.
    std::pair<std::string, long long> Timed(const std::string& command)
    {
        // The clock only moves when the module pauses, so the difference is the total of its
        // pauses: eight tries 20 s apart give 7 × 20000 = 140000.
        const long long before = m_host->Tick();
        const std::string answer = m_host->Do(command);
        return {answer, m_host->Tick() - before};
    }

    HvaTest::CTempPlatformRoot m_root;
    // Declared before m_logServer and m_host, so it is set before either process starts, and it is
    // undone after both are gone.
    HvaTest::CEnvironmentVariable m_sleepsMoveTick{ZorPlatform::SLEEP_MOVES_TICK_VARIABLE, "1"};
    CTressamoServer m_logServer;
    std::unique_ptr<CTressamoClient> m_manager;
    // Declared last, so it is destroyed first, before the manager and the log server it talks to.
    std::unique_ptr<CAgentHost> m_host;
};

// A data blob as the add-on manager receives it: the add-on id, the size and
// the bytes.
std::string SentBlob(const std::string& blob)
{
    // For the first report case, 40 bytes of id text, 4 of size and 22 of blob make 66.
    return Text(u"TRESSA_ADDON_ZELK") + Integer(static_cast<std::int32_t>(blob.size())) + blob;
}

TEST_F(ClientSdk, ReportSendsTheMessageAsTheServerPluginReadsIt)
{
    StartManager();
    struct {
        const char* command;
        const char* blob;
    } const cases[] = {
        {"report 1 1004 0 OK", "01000000 EC030000 00000000 06000000 4F004B000000"},
        {"report 2 1000 0 <null>", "02000000 E8030000 00000000 02000000 0000"},
        {"report 3 8 -10006 \xC3\xA9t\xC3\xA9", "03000000 08000000 EAD8FFFF 08000000 E9007400E9000000"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.command);
        // The count is taken before each row, so each report must add exactly one record.
        const size_t before = Requests("6915").size();
        EXPECT_EQ(m_host->Do(row.command), "report 0 0");
        const std::vector<std::string> requests = Requests("6915");
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), SentBlob(FromHex(row.blob)));
    }
    // The 22 bytes are 16 of fields and 6 of text, which is what the log's "Sending 22 bytes" line
    // reports.
    EXPECT_EQ(SentBlob(FromHex(cases[0].blob)).size(), 40u + 4 + 22);
    EXPECT_NE(AgentLog().find("Report() msg-id:[1], status:[1004], error:[0], szError:[OK]"), std::string::npos);
    EXPECT_NE(AgentLog().find("[Report] Sending 22 bytes to server plug-in."), std::string::npos);
}

TEST_F(ClientSdk, ReportReadsTheReplyCode)
{
    StartManager();
    struct {
        const char* reply;
        const char* answer;
    } const cases[] = {
        {"00000000", "report 0 0"},
        {"07000000ffff", "report 0 7"},
        // No reply blob: an invalid buffer (1); a cut one: out of range (0).
        {"", "report 1 -2"},
        {"0700", "report 0 -2"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reply);
        m_manager->SetState({{"reply", row.reply}});
        // Zero milliseconds means no retry pause for any reply form.
        EXPECT_EQ(Timed("report 1 1004 0 OK"), std::make_pair(std::string(row.answer), 0LL));
    }
    EXPECT_NE(AgentLog().find("VantorCNT_SendData() unable to parse returned-buffer ret[1], status[1004]"), std::string::npos);
    // One request for each of the four cases.
    EXPECT_EQ(Requests("6915").size(), 4u);
}

TEST_F(ClientSdk, ReportTriesEightTimesTwentySecondsApart)
{
    // No add-on manager.
    EXPECT_EQ(Timed("report 1 1004 0 OK"), std::make_pair(std::string("report -10006 -1"), 7 * 20000LL));
    const std::string log = AgentLog();
    EXPECT_EQ(Count(log, "VantorCNT_SendData() returned -10006 (attempt #"), 8u);
    EXPECT_NE(log.find("VantorCNT_SendData() returned -10006 (attempt #8)"), std::string::npos);
    EXPECT_NE(log.find("VantorCNT_SendData() finally time-out[-10006], status[1004]"), std::string::npos);
    EXPECT_TRUE(Traced("[VANTOR Client SDK][SendData] No corresponding receiving IPC channel is found. Client Brix "
                       "Manager (CNTVantorMgr) may not be running."));

    // The server's answer is a failure every time.
    StartManager({{"http_status", "404"}});
    EXPECT_EQ(Timed("report 1 1004 0 OK"), std::make_pair(std::string("report -20404 -1"), 7 * 20000LL));
    EXPECT_EQ(Requests("6915").size(), 8u);
}

TEST_F(ClientSdk, InvalidInputEndsTheReportsTriesAtOnce)
{
    StartManager();
    // 16 bytes of fields and 2 x 524281 of text: two bytes more than may be sent.
    const std::string text(524280, 'x');
    // Rejected before sending: no pause and a single attempt.
    EXPECT_EQ(Timed("report 1 1004 0 " + text), std::make_pair(std::string("report -10002 -1"), 0LL));
    EXPECT_EQ(Count(AgentLog(), "VantorCNT_SendData() returned -10002 (attempt #"), 1u);
    EXPECT_EQ(AgentLog().find("finally time-out"), std::string::npos);
    EXPECT_TRUE(Traced("[VANTOR Client SDK][SendData] The input binary buffer size 1048578 may have exceed the maximum of "
                       "1048576 bytes limit OR data to be sent is empty. Send data aborted."));
    // The rejection leaves the SDK usable, and this later report is the only request the manager
    // ever saw.
    EXPECT_EQ(m_host->Do("report 1 1004 0 after"), "report 0 0");
    ASSERT_EQ(Requests("6915").size(), 1u);
}

TEST_F(ClientSdk, SendDataHandsBackTheServersReply)
{
    StartManager();
    // One byte over 1048576 is refused with no reply and an empty hex field; exactly 1048576
    // passes.
    EXPECT_EQ(m_host->Do("send 1048577"), "send -10002 0 ");
    EXPECT_EQ(m_host->Do("send 1048576"), "send 0 4 00000000");
    const std::vector<std::string> requests = Requests("6915");
    ASSERT_EQ(requests.size(), 1u);
    std::string data(1048576, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    // EXPECT_TRUE keeps a failure from printing two megabyte-long strings.
    EXPECT_TRUE(requests[0] == SentBlob(data));

    struct {
        const char* httpStatus;
        const char* reply;
        const char* answer;
    } const cases[] = {
        {"200", "c0ffee", "send 0 3 c0ffee"},
        {"200", "", "send 0 0 "},
        {"404", "c0ffee", "send -20404 0 "},
        {"500", "", "send -20500 0 "},
        {"-1", "c0ffee", "send -10005 0 "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.httpStatus) + " " + row.reply);
        m_manager->SetState({{"http_status", row.httpStatus}, {"reply", row.reply}});
        EXPECT_EQ(m_host->Do("send 3"), row.answer);
    }
    // Answers that hold no server reply.
    for (const char* answer : {"empty", "short"}) {
        m_manager->SetState({{"answer", answer}});
        EXPECT_EQ(m_host->Do("send 3"), "send -10001 0 ");
    }
}

class ClientRegistration : public ClientSdk {
protected:
    static std::u16string InFolder(const std::u16string& name) { return CLIENT_FOLDER + u"\\" + name; }

    // The path is mapped from Windows form onto the test root; the file's contents do not matter,
    // only its presence, which decides the About command.
    static void InstallPlugin()
    {
        std::string path;
        ASSERT_EQ(ZorPlatform::MapWindowsPath(InFolder(u"ZelkClientPlugin.dll"), path), 0u);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "plug-in";
    }

    // Agent version 7.5.5535 and plug-in version 1.2.3, with the folder last so its spaces
    // survive.
    std::string Register() { return m_host->Do("register 7.5.5535 1.2.3 " + ZorPlatform::Utf16ToUtf8(CLIENT_FOLDER)); }

    // The record as the add-on manager receives it.
    static std::string Record(const std::u16string& aboutCommand)
    {
        // The plug-in version appears twice and the agent version not at all; the uninstall
        // command quotes the agent module's path after the runner.
        return Text(u"TRESSA_ADDON_ZELK") + Text(u"1.2.3") + Text(u"1.2.3") + Text(InFolder(u"ZelkClientPlugin.dll")) +
               Text(RUNDLL) + Text(aboutCommand) +
               Text(RUNDLL + u" \"" + InFolder(u"ZelkClientAgent.dll") + u"\",Uninstall") +
               Text(InFolder(u"ZelkClientResource.dll"));
    }
};

TEST_F(ClientRegistration, TheRecordNamesThePluginItsAboutAndUninstallCommands)
{
    StartManager();
    InstallPlugin();
    EXPECT_EQ(Register(), "register 0");
    // The About command uses forward slashes and turns the agent version 7.5.5535 into 7.5.0.5535.
    const std::u16string about = u"C:/Program Files/Quellmark/Zelk Client/ZelkClientPlugin.dll,About 7.5.0.5535";
    ASSERT_EQ(Requests("6913").size(), 1u);
    EXPECT_EQ(Requests("6913")[0], Record(about));
    EXPECT_TRUE(Traced("[VANTOR Client SDK][Register] Plug-in service registration has completed successfully"));
    EXPECT_NE(AgentLog().find("Calling VantorCNT_Register()"), std::string::npos);

    // Without the plug-in's file only the About command is empty.
    std::string path;
    ASSERT_EQ(ZorPlatform::MapWindowsPath(InFolder(u"ZelkClientPlugin.dll"), path), 0u);
    std::filesystem::remove(path);
    EXPECT_EQ(Register(), "register 0");
    ASSERT_EQ(Requests("6913").size(), 2u);
    EXPECT_EQ(Requests("6913")[1], Record(u""));
}

TEST_F(ClientRegistration, TheManagersStatusGivesTheResult)
{
    StartManager();
    InstallPlugin();
    struct {
        const char* command;
        const char* label;
        const char* state;
        const char* answer;
        const char* trace;
    } const cases[] = {
        {"register", "6913", "-50002", "register -10007",
         "[VANTOR Client SDK][Register] Plug-in service can not be registered. Since the host machine does not meet the "
         "minimum requirement for Brix client. Error status code from CNTVantorMgr: -50002"},
        {"register", "6913", "7", "register -10001",
         "[VANTOR Client SDK][Register] Plug-in service can not be registered. Error status code from CNTVantorMgr: 7"},
        {"unregister", "6914", "7", "unregister -10001",
         "[VANTOR Client SDK][UnRegister] Plug-in service can not be unregistered. Error status code from CNTVantorMgr: 7"},
        {"unregister", "6914", "-50002", "unregister -10001",
         "[VANTOR Client SDK][UnRegister] Plug-in service can not be unregistered. Error status code from CNTVantorMgr: "
         "-50002"},
        {"unload", "6917", "7", "unload -10001",
         "[VANTOR Client SDK][UnloadPLS] Plug-in DLL can not be unloaded. Error status code from CNTVantorMgr: 7"},
        {"unregister", "6914", "short", "unregister -10001",
         "[VANTOR Client SDK][UnRegister] The answer of CNTVantorMgr holds 2 bytes, no status code."},
        {"unload", "6917", "short", "unload -10001",
         "[VANTOR Client SDK][UnloadPLS] The answer of CNTVantorMgr holds 2 bytes, no status code."},
        {"register", "6913", "short", "register -10001",
         "[VANTOR Client SDK][Register] The answer of CNTVantorMgr holds 2 bytes, no status code."},
        {"unregister", "6914", "empty", "unregister 0", nullptr},
        {"unload", "6917", "0", "unload 0", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.command) + " " + row.state);
        const std::string state = row.state;
        // "short" and "empty" are answer forms, not statuses: for those the status is 0, and other
        // rows send their status in a normal reply.
        const bool isStatus = state != "short" && state != "empty";
        m_manager->SetState({{"status", isStatus ? state : "0"}, {"answer", isStatus ? "reply" : state}});
        const size_t before = Requests(row.label).size();
        // Register goes through the helper for its version and folder arguments.
        const std::string command = std::string(row.command) == "register" ? Register() : m_host->Do(row.command);
        EXPECT_EQ(command, row.answer);
        // No retry.
        EXPECT_EQ(Requests(row.label).size(), before + 1);
        if (row.trace) {
            EXPECT_TRUE(Traced(row.trace));
        }
    }
    // Unregister and unload send the add-on id alone.
    EXPECT_EQ(Requests("6914").back(), Text(u"TRESSA_ADDON_ZELK"));
    EXPECT_EQ(Requests("6917").back(), Text(u"TRESSA_ADDON_ZELK"));
    // -10001 as an unsigned 32-bit value is 0xFFFFD8EF.
    EXPECT_NE(AgentLog().find("VantorCNT_UnloadPLS() returned 0xFFFFD8EF"), std::string::npos);
}

TEST_F(ClientRegistration, AnUnansweredQueryFailsWithoutRetry)
{
    ZorPlatform::CRegistryKey key;
    // TimeOutOfIPC of 300 is written in the 32-bit view before the manager starts.
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor",
                         ZorPlatform::KEY_ALL_ACCESS | ZorPlatform::KEY_WOW64_32KEY),
              ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"TimeOutOfIPC", ZorPlatform::REG_DWORD, ZorPlatform::RegDwordData(300)), ZorPlatform::ERROR_SUCCESS);
    StartManager({{"answer", "none"}});
    // A query that is never answered gives -10003 with no pause and no retry.
    EXPECT_EQ(Timed("unregister"), std::make_pair(std::string("unregister -10003"), 0LL));
    EXPECT_TRUE(Traced("[VANTOR Client SDK][UnRegister] KIPC_SendData failed. RC[0x1000000C]"));
    m_manager->Release();
    EXPECT_EQ(Requests("6914").size(), 1u);
}

TEST_F(ClientRegistration, WithoutTheManagerRegistrationTriesTenTimesThirtySecondsApart)
{
    // No add-on manager.
    InstallPlugin();
    // Unlike Report, there is a pause after every one of the ten tries, including the last: 10 ×
    // 30000 ms.
    EXPECT_EQ(Timed("register 7.5.5535 1.2.3 C:\\Zelk"), std::make_pair(std::string("register -10006"), 10 * 30000LL));
    EXPECT_EQ(Timed("unregister"), std::make_pair(std::string("unregister -10006"), 10 * 30000LL));
    const std::string log = AgentLog();
    for (const std::string name : {"VantorCNT_Register", "VantorCNT_Unregister"}) {
        SCOPED_TRACE(name);
        // Each count is 10, running from 9 down to 0.
        EXPECT_EQ(Count(log, name + "() failed with -10006, retry-count left: "), 10u);
        EXPECT_NE(log.find(name + "() failed with -10006, retry-count left: 9"), std::string::npos);
        EXPECT_NE(log.find(name + "() failed with -10006, retry-count left: 0"), std::string::npos);
    }

    // One call, and its pause, with the single-try setting.
    ASSERT_EQ(m_host->Do("single 1"), "single 1");
    // The single-try setting leaves one try and its one pause of 30000 ms.
    EXPECT_EQ(Timed("register 7.5.5535 1.2.3 C:\\Zelk"), std::make_pair(std::string("register -10006"), 30000LL));
    // The log keeps growing, so the ten earlier lines plus this one make 11.
    EXPECT_EQ(Count(AgentLog(), "VantorCNT_Register() failed with -10006, retry-count left: "), 11u);
}

} // namespace
