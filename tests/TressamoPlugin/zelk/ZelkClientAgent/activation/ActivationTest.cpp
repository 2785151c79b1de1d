// The activation, port wait and registration entries of the installed
// ZelkClientAgent, run as the agent's package and the runner run them: the
// registration and its report at the client add-on manager stand-in, the
// port wait against the TCP table of a network namespace of the test's own,
// and the activation with the real control utility or a utility whose
// outcome the test chooses.
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ClientMachine.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "support/EnvironmentVariable.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"
#include "support/TestPKI.h"
#include "support/WaitUntil.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"

using namespace ZorPlatform;
using ActivationTest::CClientMachine;
using ActivationTest::ClientPath;
using ActivationTest::CLIENT_FOLDER;
using ActivationTest::ReportRecord;
namespace fs = std::filesystem;

namespace {

// Marks the rerun that InPrivateNetwork starts, so the rerun can tell it already runs inside its
// own network namespace.
constexpr char NETWORK_MARKER[] = "HVA_ZELK_ACTIVATION_NETNS_RERUN";
constexpr char SERVER[] = "192.0.2.7";
// The client GUID the antivirus client records; the utility receives it as the separate argument
// ZelkGUID:GUID.
constexpr char GUID[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
// Printed by ActivateW, followed by a return of 200, whenever Server or GUID is missing or is not
// a plain value; the agent log carries it after "ActivateW() - ".
constexpr char NO_SERVER[] = "Unable to lookup Tressamo server address or client GUID.";
// Text of the report sent with status 8 when the add-on manager refuses the registration.
constexpr char REGISTRATION_FAILED[] = "Registration of Zelk Client failed - Zelk Client installation not continuing";

// Reruns the test in a network namespace of its own with its loopback up;
// true in the rerun.
bool InPrivateNetwork()
{
    // Inside the rerun the test body goes on with the checks.
    if (HvaTest::IsRerun(NETWORK_MARKER))
        return true;
    // The outer run returns false so its caller skips the body, and the checks run only in the
    // wrapped rerun.
    HvaTest::RerunCurrentTest(HvaTest::OwnNetworkWrapper(), NETWORK_MARKER);
    return false;
}

// True when any line contains part as a substring; an empty list gives false.
bool Has(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// The exact line the entry host prints after an entry, e.g. Returned("ActivateW", 1000) gives
// "ActivateW returned 1000\n"; RunEntry output is compared with it whole.
std::string Returned(const std::string& entry, int result)
{
    return entry + " returned " + std::to_string(result) + "\n";
}

// A TCP socket bound to 127.0.0.1 at the port (0: any).
int BoundSocket(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets port 4118 be bound again while a connection left by an earlier test still
    // holds it in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind is reported with errno, but the socket is still returned.
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
    return socket;
}

// Reads back the port the kernel chose after BoundSocket(0).
std::uint16_t LocalPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class Activation : public testing::Test {
protected:
    // An installed agent and an antivirus client that knows its server.
    void InstallAgent(const std::string& utilityKnobs)
    {
        CClientMachine::SetInstallationFolder(CLIENT_FOLDER);
        CClientMachine::SetAntivirusValue(u"Server", Utf8ToUtf16(SERVER));
        CClientMachine::SetAntivirusValue(u"GUID", Utf8ToUtf16(GUID));
        CClientMachine::InstallTestUtility(utilityKnobs);
    }

    static std::vector<std::string> UtilityArguments()
    {
        // The arguments the test utility recorded, one per line.
        return SplitLines(HvaTest::ReadFileBytes(ClientPath("utility-arguments")));
    }
    // The recorded-arguments file is taken as proof that the utility was started.
    static bool UtilityRan() { return fs::exists(ClientPath("utility-arguments")); }

    CClientMachine m_machine;
};

// ---- Registration ----

struct CRegistrationCase {
    // Becomes the test name suffix through the name generator at INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // nullptr runs the action without any CustomActionData property, which differs from passing an
    // empty text.
    const char* customActionData;
    // The installer result the action must return: 0 on success, 1603 on failure.
    unsigned result;
    // The report's text when one is sent.
    std::u16string reported;
    // A substring that at least one installer log line must contain.
    std::string logged;
};

class Registration : public Activation, public testing::WithParamInterface<CRegistrationCase> {};

TEST_P(Registration, CustomActionDataRegistersAndReports)
{
    const CRegistrationCase& c = GetParam();
    std::vector<std::string> log;
    // The result is parsed from the custom action server's output and compared as an int.
    EXPECT_EQ(m_machine.RunCustomAction("RegisterAndReportMSI", c.customActionData, log), static_cast<int>(c.result));
    EXPECT_TRUE(Has(log, c.logged)) << c.logged;
    // Without a report, neither the registration record (6913) nor the report record (6915) may
    // reach the manager.
    if (c.reported.empty()) {
        EXPECT_TRUE(m_machine.Records("6913").empty());
        EXPECT_TRUE(m_machine.Records("6915").empty());
        return;
    }
    ASSERT_EQ(m_machine.Records("6913").size(), 1u);
    ASSERT_EQ(m_machine.Records("6915").size(), 1u);
    // Message 1 with status 1000 and error 0, carrying the plug-in version as its text.
    EXPECT_EQ(m_machine.Records("6915")[0], ReportRecord(1, 1000, 0, c.reported));
}

const std::string VERSION_70(70, '7');

// Only three fields separated by ';' register; two fields, an empty text and a missing property
// all fail with 1603 and send nothing.
const CRegistrationCase REGISTRATION_CASES[] = {
    {"ThreeFields", "1.5.2373;7.5.5535;C:\\x", 0, u"1.5.2373",
     "RegisterAndReport(szVersion=1.5.2373, szMsiVersion=7.5.5535, szTargetDir=C:\\x"},
    {"TwoFields", "1.5.2373;7.5.5535", 1603, u"", "RegisterAndReportMSIW()"},
    {"EmptyText", "", 1603, u"", "RegisterAndReportMSIW() - invalid data format"},
    {"NoCustomActionData", nullptr, 1603, u"", "RegisterAndReportMSIW() - invalid data format"},
    {"LongPluginVersion", "7777777777777777777777777777777777777777777777777777777777777777777777;7.5;C:\\x", 0,
     std::u16string(63, u'7'), "RegisterAndReport(szVersion=" + std::string(63, '7') + ", szMsiVersion=7.5,"},
};

// Names the cases after their name field, e.g.
// Table/Registration.CustomActionDataRegistersAndReports/ThreeFields.
INSTANTIATE_TEST_SUITE_P(Table, Registration, testing::ValuesIn(REGISTRATION_CASES),
                         [](const testing::TestParamInfo<CRegistrationCase>& info) { return info.param.name; });

TEST_F(Activation, ARegistrationCarriesTheFieldsOfItsData)
{
    std::vector<std::string> log;
    ASSERT_EQ(m_machine.RunCustomAction("RegisterAndReportMSI", "1.5.2373;7.5.5535;C:\\x", log), 0);
    EXPECT_TRUE(Has(log, "RegisterAndReportMSI() - CustomActionData property contains '1.5.2373;7.5.5535;C:\\x'"));
    // The plug-in's path and its version as the registration record carries them.
    const std::string record = m_machine.Records("6913").at(0);
    // The record holds UTF-16LE text, so both the target folder joined with
    // "\ZelkClientPlugin.dll" and the version are searched for as raw UTF-16LE bytes.
    EXPECT_NE(record.find(Utf16LeBytes(u"C:\\x\\ZelkClientPlugin.dll")), std::string::npos);
    EXPECT_NE(record.find(Utf16LeBytes(u"1.5.2373")), std::string::npos);
}

TEST_F(Activation, ARefusedRegistrationIsReportedAndTheActionStillSucceeds)
{
    // The client SDK answers a refusal of the add-on manager with its own code.
    m_machine.Manager().SetState({{"6913.status", "-50002"}});
    std::vector<std::string> log;
    EXPECT_EQ(m_machine.RunCustomAction("RegisterAndReportMSI", "1.5.2373;7.5.5535;C:\\x", log), 0);
    // The refusal still ends in a report (status 8, error VANTOR_CNT_ERR_REFUSED), while the
    // action returns 0.
    EXPECT_TRUE(Has(log, "Registration failed err = -10007"));
    ASSERT_EQ(m_machine.Records("6915").size(), 1u);
    EXPECT_EQ(m_machine.Records("6915")[0],
              ReportRecord(1, 8, VANTOR_CNT_ERR_REFUSED, Utf8ToUtf16(REGISTRATION_FAILED)));
}

TEST_F(Activation, TheRundllFormTakesTheCommandLineAsItsData)
{
    // A text with three fields registers and reports exactly as the custom action does; one
    // without any ';' returns 1603.
    EXPECT_EQ(m_machine.RunEntry("RegisterAndReportMSIW", "1.5.2373;7.5.5535;C:\\x"),
              Returned("RegisterAndReportMSIW", 0));
    ASSERT_EQ(m_machine.Records("6915").size(), 1u);
    EXPECT_EQ(m_machine.Records("6915")[0], ReportRecord(1, 1000, 0, u"1.5.2373"));
    EXPECT_EQ(m_machine.RunEntry("RegisterAndReportMSIW", "no separator"), Returned("RegisterAndReportMSIW", 1603));
}

// ---- The port wait ----

TEST_F(Activation, APortListeningAtOnceEndsTheWaitWithoutAPause)
{
    // Checks the port against the TCP table of a namespace that holds only the test's sockets.
    if (!InPrivateNetwork())
        return;
    const int listener = BoundSocket(4118);
    ASSERT_EQ(::listen(listener, 1), 0);
    // A port already listening makes the very first check succeed, so the log shows no sleep.
    EXPECT_EQ(m_machine.RunEntry("WaitForAgentInitMSIW"), Returned("WaitForAgentInitMSIW", 0));
    const std::string log = CClientMachine::AgentLog();
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - port 4118 is in the LISTEN state, assuming success"),
              1u);
    EXPECT_EQ(CClientMachine::Count(log, "Sleeping for 10s"), 0u);

    // As a custom action it has no installer log of its own.
    std::vector<std::string> installerLog;
    EXPECT_EQ(m_machine.RunCustomAction("WaitForAgentInitMSI", nullptr, installerLog), 0);
    // The agent's own log prefix must not turn up in the installer log.
    EXPECT_FALSE(Has(installerLog, "ZelkClientAgent ["));
    ::close(listener);
}

TEST_F(Activation, OnlyAConnectionFromThePortKeepsTheWaitGoingUntilItGivesUp)
{
    if (!InPrivateNetwork())
        return;
    // The listener gets any port; the client is bound to 4118, so that port shows up only as the
    // local end of an established connection and never in the LISTEN state.
    const int listener = BoundSocket(0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = BoundSocket(4118);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(LocalPort(listener));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);

    // The wait tries 120 times: each check logs the port's state, the first 119 are followed by a
    // 10-second sleep, and after the last one the wait gives up with 1603.
    EXPECT_EQ(m_machine.RunEntry("WaitForAgentInitMSIW"), Returned("WaitForAgentInitMSIW", 1603));
    const std::string log = CClientMachine::AgentLog();
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - port 4118 is in state 5"), 120u);
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - port 4118 is not in the LISTEN state. Sleeping for "
                                         "10s and then retrying"),
              119u);
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - giving up"), 1u);
    ::close(client);
    ::close(listener);
}

TEST_F(Activation, AnUnreadableTcpTableFailsAtOnce)
{
    // The host's own view of its network's tables is covered by an empty
    // folder (ERROR_PATH_NOT_FOUND): a mount namespace of its own keeps that
    // from anyone else.
    const std::string output =
        m_machine.RunEntry("WaitForAgentInitMSIW", "",
                           {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc/$$/net && exec \"$@\"", "sh"});
    // The failed table read ends the wait at once, with no retry and no sleep.
    EXPECT_EQ(output, Returned("WaitForAgentInitMSIW", 1603));
    const std::string log = CClientMachine::AgentLog();
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - GetTcpTable() call failed with error code 0x3"), 1u);
    EXPECT_EQ(CClientMachine::Count(log, "WaitForAgentInitMSI() - giving up"), 1u);
    EXPECT_EQ(CClientMachine::Count(log, "Sleeping for 10s"), 0u);
}

// ---- ActivateW ----

TEST_F(Activation, AnActivatedAgentIsLeftAloneAndNothingIsStarted)
{
    // An existing hv_agent_hvm.crt in the client folder makes ActivateW return 1000 before it
    // starts anything.
    InstallAgent("certificate=1\n");
    HvaTest::WriteFileBytes(ClientPath("hv_agent_hvm.crt"), "certificate");
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 1000));
    EXPECT_FALSE(UtilityRan());
    EXPECT_NE(CClientMachine::AgentLog().find("ActivateW() - agent already activated"), std::string::npos);
}

TEST_F(Activation, WithoutTheUtilityOrItsFolderNothingIsStarted)
{
    // No folder recorded.
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 100));
    // A folder without the utility.
    CClientMachine::SetInstallationFolder(CLIENT_FOLDER);
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 100));
    // A folder that is no absolute path counts as none.
    CClientMachine::InstallTestUtility("");
    // The test utility exists, but a relative folder is treated as no folder at all.
    CClientMachine::SetInstallationFolder(u"Program Files\\Quellmark\\Zelk Client");
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 100));
    EXPECT_EQ(CClientMachine::Count(CClientMachine::AgentLog(), "ActivateW() - Failed to locate hva_control.exe."), 3u);
    EXPECT_FALSE(UtilityRan());
}

TEST_F(Activation, AServerOrGuidThatIsMissingOrNoPlainValueIsRefused)
{
    InstallAgent("certificate=1\n");
    const struct {
        const char16_t* name;
        std::u16string value;
    } cases[] = {
        {u"Server", u""},
        {u"Server", u"manager\" -c /tmp/x"},
        {u"Server", u"two words"},
        {u"Server", u"host/path"},
        {u"Server", u"-flag"},
        {u"GUID", u""},
        {u"GUID", u"{6F9619FF} x:y"},
        {u"GUID", std::u16string(65, u'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.value));
        // Each case starts from valid values again, so exactly one value is spoiled at a time.
        InstallAgent("certificate=1\n");
        CClientMachine::SetAntivirusValue(c.name, c.value);
        EXPECT_EQ(m_machine.RunEntry("ActivateW"), std::string(NO_SERVER) + "\n" + Returned("ActivateW", 200));
        EXPECT_FALSE(UtilityRan());
    }
    // One log line per refused case, eight in all.
    EXPECT_EQ(CClientMachine::Count(CClientMachine::AgentLog(), std::string("ActivateW() - ") + NO_SERVER),
              std::size(cases));
}

TEST_F(Activation, TheUtilityGetsTheServerAndGuidAsArgumentsOfTheirOwn)
{
    const struct {
        const char* knobs;
        int result;
    } cases[] = {
        {"certificate=1\n", 0},
        {"", 300},
        {"exit=7\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        // Removing the certificate file keeps every case from starting with the agent already
        // looking activated.
        fs::remove(ClientPath("hv_agent_hvm.crt"));
        InstallAgent(c.knobs);
        // The utility's own exit code becomes ActivateW's result: 0 with the certificate knob, 300
        // with no knobs, 7 with exit=7.
        EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", c.result));
        // The server and the GUID arrive as two arguments of their own after -a, not joined into
        // one.
        EXPECT_EQ(UtilityArguments(),
                  (std::vector<std::string>{"-a", std::string("hvm://") + SERVER + "/", std::string("ZelkGUID:") + GUID}));
    }
    const std::string log = CClientMachine::AgentLog();
    const std::string utility = Utf16ToUtf8(CLIENT_FOLDER) + "\\hva_control.exe";
    EXPECT_NE(log.find("ActivateW() - running '" + utility + "' with args -a hvm://" + SERVER + "/ ZelkGUID:" + GUID),
              std::string::npos);
    // The launched command line puts the utility's path in quotes.
    EXPECT_NE(log.find("[LaunchApplication] szCommand: \"" + utility + "\" -a hvm://"), std::string::npos);
}

TEST_F(Activation, AUtilityThatDoesNotEndIsStoppedWithWhatItStarted)
{
    // Shortens the agent's wait for the launched utility to 500 ms for this test only.
    HvaTest::CEnvironmentVariable deadline("HVA_ZELK_LAUNCH_WAIT_MS", "500");
    InstallAgent("hang=1\n");
    // Running out of time gives 258, and the child the hanging utility started must be stopped as
    // well.
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 258));
    const std::string child = HvaTest::ReadFileBytes(ClientPath("utility-child"));
    ASSERT_FALSE(child.empty());
    const pid_t pid = std::stoi(child);
    // Gone, or a zombie left for its new parent to reap.
    EXPECT_TRUE(HvaTest::WaitUntil([pid] {
        const std::string stat = HvaTest::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
        // /proc/<pid>/stat reads "pid (comm) state ...", so ") Z " finds a zombie; an empty read
        // means the process is gone.
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    }));
    EXPECT_NE(CClientMachine::AgentLog().find("did not end in time and was stopped"), std::string::npos);
}

TEST_F(Activation, AUtilityThatCannotRunGivesTheSystemError)
{
    InstallAgent("");
    // Without execute permission the launch fails, and its system error 5 becomes ActivateW's
    // result.
    fs::permissions(ClientPath("hva_control.exe"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(m_machine.RunEntry("ActivateW"), Returned("ActivateW", 5));
    EXPECT_NE(CClientMachine::AgentLog().find("CreateProcess C:\\Program Files\\Quellmark\\Zelk Client\\hva_control.exe "
                                              "failed! err = 5"),
              std::string::npos);
}

TEST_F(Activation, TheRealUtilityWithoutARunningAgentGivesOne)
{
    // Inside its own network no agent can answer the real control utility.
    if (!InPrivateNetwork())
        return;
    // The agent's credentials where the utility looks for them.
    HvaTest::CTempDir agentFolder;
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    // The utility finds the agent's certificate and key together in hv_agent.crt inside the folder
    // recorded for the agent.
    HvaTest::WriteFileBytes(agentFolder.File("hv_agent.crt"),
                            HvaTest::ReadFileBytes(pki.AgentCertFile()) + HvaTest::ReadFileBytes(pki.AgentKeyFile()));
    CRegistryKey agentKey;
    ASSERT_EQ(agentKey.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent", KEY_SET_VALUE), ERROR_SUCCESS);
    ASSERT_EQ(agentKey.SetValue(u"InstallationFolder", REG_SZ, RegStringData(Utf8ToUtf16(agentFolder.Path()))),
              ERROR_SUCCESS);
    CClientMachine::SetInstallationFolder(CLIENT_FOLDER);
    CClientMachine::SetAntivirusValue(u"Server", Utf8ToUtf16(SERVER));
    CClientMachine::SetAntivirusValue(u"GUID", Utf8ToUtf16(GUID));
    CClientMachine::InstallRealControl();

    const std::string output = m_machine.RunEntry("ActivateW");
    EXPECT_NE(output.find("Unable to connect to the agent on the local machine."), std::string::npos) << output;
    // The real utility's exit code 1 is passed through unchanged.
    EXPECT_NE(output.find(Returned("ActivateW", 1)), std::string::npos) << output;
}

// ---- ActivateMSI ----

TEST_F(Activation, TheUtilitysOutputGoesThroughAPrivateFileIntoTheInstallerLog)
{
    InstallAgent("print=activation line\n");
    std::vector<std::string> log;
    // The server prints the action's result on its own standard output, which
    // the action has given back.
    EXPECT_EQ(m_machine.RunCustomAction("ActivateMSI", nullptr, log), 0);
    EXPECT_TRUE(Has(log, "ActivateMSI() running"));
    EXPECT_TRUE(Has(log, "ActivateW() returned 300"));
    EXPECT_TRUE(Has(log, "Activation output: activation line"));
    // Both forms of the utility's printed line reach the installer log behind "Activation output:
    // ".
    EXPECT_TRUE(Has(log, "Activation output: error:activation line"));

    // The file was new, owner-only, of a name nobody could guess, and is gone.
    const std::vector<std::string> stdoutFile = SplitLines(HvaTest::ReadFileBytes(ClientPath("utility-stdout")));
    ASSERT_EQ(stdoutFile.size(), 1u);
    const std::string& file = stdoutFile[0];
    const size_t slash = file.rfind('/');
    ASSERT_NE(slash, std::string::npos) << file;
    EXPECT_EQ(fs::path(file.substr(0, slash)), fs::canonical(PlatformPath("drives/c/Windows/Temp")));
    // The name is ZEL with 16 hex digits and .tmp, and the mode is 600.
    EXPECT_TRUE(std::regex_match(file.substr(slash + 1), std::regex(R"(ZEL[0-9a-f]{16}\.tmp 600)"))) << file;
    // After the action the temporary folder is empty again.
    EXPECT_TRUE(fs::is_empty(PlatformPath("drives/c/Windows/Temp")));
}

TEST_F(Activation, AFailedActivationDoesNotFailThePackage)
{
    InstallAgent("");
    CClientMachine::SetAntivirusValue(u"Server", u"");
    // The activation fails with 200, but the package-level entry still returns 0 and passes the
    // message on as activation output.
    EXPECT_EQ(m_machine.RunEntry("ActivateMSIW"), Returned("ActivateMSIW", 0));
    const std::string log = CClientMachine::AgentLog();
    EXPECT_NE(log.find("ActivateW() returned 200"), std::string::npos);
    EXPECT_NE(log.find(std::string("Activation output: ") + NO_SERVER), std::string::npos);
}

TEST_F(Activation, WithoutATemporaryFolderTheActionFails)
{
    InstallAgent("");
    CRegistryKey environment;
    ASSERT_EQ(environment.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                               KEY_SET_VALUE),
              ERROR_SUCCESS);
    // Without TMP in the session environment GetTempPath fails (0xcb), so the action returns 1603
    // before it starts the utility.
    ASSERT_EQ(environment.DeleteValue(u"TMP"), ERROR_SUCCESS);
    std::vector<std::string> log;
    EXPECT_EQ(m_machine.RunCustomAction("ActivateMSI", nullptr, log), 1603);
    EXPECT_TRUE(Has(log, "ActivateMSI() - GetTempPath() failed with error 0xcb"));
    EXPECT_FALSE(UtilityRan());
}

// ---- The runner ----

TEST_F(Activation, TheRunnerTakesAnEntryWithoutAWideForm)
{
    CClientMachine::SetInstallationFolder(CLIENT_FOLDER);
    // Rundll_FwAddException has no wide form, and the runner calls it under its plain name.
    ASSERT_EQ(CClientMachine::RunRundll(CLIENT_FOLDER + u"\\ZelkClientAgent.dll", "Rundll_FwAddException"), 0);
    CFirewallState state;
    ASSERT_EQ(ReadFirewallState(state), S_OK);
    ASSERT_EQ(state.rules.size(), 1u);
    // The firewall rule names hv_agent.exe inside the recorded installation folder.
    EXPECT_EQ(Utf16ToUtf8(state.rules[0].applicationName), Utf16ToUtf8(CLIENT_FOLDER) + "\\hv_agent.exe");
}

} // namespace
