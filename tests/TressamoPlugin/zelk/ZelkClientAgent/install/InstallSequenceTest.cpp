// The client's install sequence of the built ZelkClientAgent, run by the
// patch host as the antivirus client's patch program runs it, in a sandbox
// platform root with the installer program, the add-on manager stand-in (its
// report bytes as it received them), the XML parser and the firewall. The
// module's pauses move its clock instead of waiting.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../common/AddonTestSupport.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/InstallerProducts.h"
#include "platform/MsXml.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/TextFiles.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "platform/WindowsPaths.h"
#include "platform/WindowsVersion.h"
#include "support/ChildProcess.h"
#include "support/ComRegistration.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/TressamoClient.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using AddonTest::Integer;
using AddonTest::Text;
namespace fs = std::filesystem;

namespace {

// The antivirus client's folder: its Application Path, the patch host and the update library point
// here, and the package is unpacked below it.
const std::u16string ANTIVIRUS_FOLDER = u"C:\\Program Files\\Quellmark\\GantrelNTCorp";
const std::u16string PACKAGE_FOLDER = ANTIVIRUS_FOLDER + u"\\Temp\\ZelkClient";
const std::u16string CLIENT_FOLDER = u"C:\\Program Files\\Quellmark\\Zelk Client";
const std::u16string CLIENT_KEY = u"SOFTWARE\\Quellmark\\Zelk Client";
constexpr char PRODUCT_CODE[] = "{5E0C3A1B-2D4F-4B6A-9C8D-7E6F5A4B3C2D}";
constexpr char UPGRADE_CODE[] = "{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
constexpr char AGENT_VERSION[] = "7.5.5535";
const std::u16string SUCCEEDED = u"Zelk Client MSI installation succeeded";
const std::u16string COPY_FAILED = u"Copying of Zelk files failed - Zelk Client installation not continuing";
const std::u16string ALREADY_RUNNING = u"Another patch.exe running - Zelk Client installation not continuing";

// Maps a Windows path to its file in the sandbox; a failed mapping is recorded and an empty path
// returned.
std::string LinuxPath(const std::u16string& windowsPath)
{
    std::string path;
    EXPECT_EQ(MapWindowsPath(windowsPath, path), ERROR_SUCCESS);
    return path;
}

bool ExistsAt(const std::u16string& windowsPath)
{
    return fs::exists(LinuxPath(windowsPath));
}

void WriteAt(const std::u16string& windowsPath, const std::string& bytes)
{
    const std::string path = LinuxPath(windowsPath);
    fs::create_directories(fs::path(path).parent_path());
    HvaTest::WriteFileBytes(path, bytes);
}

void CopyTo(const std::string& file, const std::u16string& windowsPath)
{
    const std::string path = LinuxPath(windowsPath);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(file, path, fs::copy_options::overwrite_existing);
}

// A signed transform that sets a property.
std::string Transform(const std::string& property)
{
    // Built by the database tool with --transform and signed by the test vendor, which the machine
    // trusts.
    return HvaTest::CTestVendor::Get().Sign(HvaTest::ToolDatabase(HVA_INSTALLER_DATABASE_TOOL, {"--transform", property}));
}

// The simulated machine's uname machine name.
void SimulateMachine(const std::string& machine)
{
    fs::create_directories(PlatformPath("windows"));
    ASSERT_EQ(WriteFileFlushed(PlatformPath("windows/machine"), machine + "\n"), 0);
}

// A report as the add-on manager receives it: the add-on id, the blob's size
// and the message {id, status, error, text}.
struct CReport {
    std::int32_t messageId;
    std::int32_t status;
    std::int32_t error;
    std::u16string text;
};

std::string ReceivedBytes(const CReport& report)
{
    // The blob is built first because its byte size goes between the add-on id and the blob
    // itself.
    const std::string blob =
        Integer(report.messageId) + Integer(report.status) + Integer(report.error) + Text(report.text);
    return Text(u"TRESSA_ADDON_ZELK") + Integer(static_cast<std::int32_t>(blob.size())) + blob;
}

std::vector<std::string> ReceivedBytes(const std::vector<CReport>& reports)
{
    std::vector<std::string> bytes;
    for (const CReport& report : reports)
        bytes.push_back(ReceivedBytes(report));
    return bytes;
}

// The text of a UTF-16LE log with its byte-order mark.
std::string Utf16Log(const std::string& path)
{
    // A missing file reads as empty; the first two bytes, the byte-order mark, are dropped, and
    // anything shorter gives empty text.
    const std::string bytes = fs::exists(path) ? HvaTest::ReadFileBytes(path) : std::string();
    return bytes.size() < 2 ? std::string() : Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
}

std::string RegistryText(const std::u16string& name)
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    if (key.Open(HKEY_LOCAL_MACHINE, CLIENT_KEY, KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS ||
        key.QueryValue(name, type, data) != ERROR_SUCCESS)
        return "<none>";
    return type == REG_SZ ? Utf16ToUtf8(RegStringFromData(data)) + " (" + std::to_string(data.size()) + " bytes)"
                          : "type " + std::to_string(type);
}

// The antivirus client's machine with the add-on's client package unpacked
// and its patch program beside the update library.
class CClientMachine {
public:
    // Trusts the test vendor so signed packages install, links the installer program in as
    // msiexec.exe, registers the XML parser and firewall library, writes the antivirus Application
    // Path with a trailing separator, copies the patch host and update library into that folder
    // and unpacks the package.
    explicit CClientMachine(const HvaTest::CStandinProcess::State& managerState = {}) : m_manager(managerState)
    {
        HvaTest::CTestVendor::Get().Trust();
        fs::create_directories(LinuxPath(GetSystemDirectoryText()));
        fs::create_symlink(HVA_INSTALLER_PROGRAM, LinuxPath(GetSystemDirectoryText() + u"\\msiexec.exe"));
        EXPECT_EQ(RegisterInprocServer(CLSID_DOMDocument30, HVA_MSXML_LIBRARY), S_OK);
        EXPECT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
        CRegistryKey key;
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion",
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY),
                  ERROR_SUCCESS);
        EXPECT_EQ(key.SetValue(u"Application Path", REG_SZ, RegStringData(ANTIVIRUS_FOLDER + u"\\")), ERROR_SUCCESS);
        CopyTo(HVA_PATCH_HOST, ANTIVIRUS_FOLDER + u"\\patch_host");
        CopyTo(HVA_UPDATE_LIBRARY, ANTIVIRUS_FOLDER + u"\\QKUpdate.dll");
        UnpackPackage();
    }

    bool Started() { return m_manager.Started(); }
    std::string ManagerOutput() { return m_manager.Output(); }
    HvaTest::CTressamoClient& Manager() { return m_manager; }

    static std::u16string InPackage(const std::u16string& name) { return PACKAGE_FOLDER + u"\\" + name; }
    static std::u16string InClientFolder(const std::u16string& name) { return CLIENT_FOLDER + u"\\" + name; }

    // The patch host's output lines.
    std::vector<std::string> RunPatchHost(const std::vector<std::string>& arguments = {"1.5.2372", "1.5.2373"})
    {
        std::vector<std::string> command = {LinuxPath(ANTIVIRUS_FOLDER + u"\\patch_host"), "--client",
                                            Utf16ToUtf8(PACKAGE_FOLDER)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(command, output, "", 120000), 0) << output;
        return SplitLines(output);
    }

    // The records the manager kept for message 6915, compared against ReceivedBytes.
    std::vector<std::string> Reports() const { return m_manager.Records("6915"); }
    std::string AgentLog() const { return HvaTest::ReadFileBytes(LinuxPath(u"C:\\Windows\\zelk_client_pagent_file_0.log")); }
    std::string InstallerLog() const { return Utf16Log(LinuxPath(u"C:\\Windows\\zelk_agent.log")); }

private:
    void UnpackPackage()
    {
        CopyTo(HVA_ZELK_CLIENT_AGENT, InPackage(u"ZelkClientAgent.dll"));
        WriteAt(InPackage(u"ZelkClientPlugin.dll"), "plug-in");
        WriteAt(InPackage(u"zelkinstall.ini"), "[Locale]\r\nlanguageId=1033\r\nlocale=en_US\r\n");
        // hv_agent.exe is written to a temporary folder only so the tool can pack it with mode
        // 755; the folder goes when this function returns.
        HvaTest::CTempDir work;
        HvaTest::WriteFileBytes(work.File("hv_agent.exe"), "agent");
        WriteAt(InPackage(u"Agent-Windows.x86_64.msi"),
                HvaTest::CTestVendor::Get().Sign(HvaTest::ToolDatabase(
                    HVA_INSTALLER_DATABASE_TOOL,
                    {"ProductName=Halvane Agent", std::string("ProductCode=") + PRODUCT_CODE,
                     std::string("UpgradeCode=") + UPGRADE_CODE, std::string("ProductVersion=") + AGENT_VERSION, "--file",
                     "hv_agent.exe", "755", work.File("hv_agent.exe")})));
        // The custom transform the sequence is expected to apply after the language transform.
        WriteAt(InPackage(u"zelk-client-ignorefw.mst"), Transform("IGNOREFW=1"));
        WriteAt(InPackage(u"internat\\1033\\zelk.mo"), "messages");
        // Folder 1033 matches languageId in zelkinstall.ini.
        WriteAt(InPackage(u"internat\\1033\\Agent-Windows.x86_64.1033.mst"), Transform("LANGUAGE=1033"));
        WriteAt(InPackage(u"internat\\1033\\ZelkClientResource.dll"), "resources");
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CEnvironmentVariable m_sleepsMoveTick{SLEEP_MOVES_TICK_VARIABLE, "1"};
    // Declared last, so it is constructed after m_root and m_sleepsMoveTick and runs inside the
    // sandbox root, and it is destroyed first.
    HvaTest::CTressamoClient m_manager;
};

// The two outcomes differ only in EndItem: 1 when the sequence completed, 0 when it stopped.
const std::vector<std::string> SEQUENCE_ENDED = {"StartAction: 0", "StartItem: 1", "CheckFileEx: 1", "EndItem: 1",
                                                 "IsRollbackEx: 0", "EndAction: 0"};
const std::vector<std::string> SEQUENCE_STOPPED = {"StartAction: 0", "StartItem: 1", "CheckFileEx: 1", "EndItem: 0",
                                                   "IsRollbackEx: 0", "EndAction: 0"};

struct CCase {
    const char* name;
    // Changes the machine before the patch host runs.
    std::function<void(CClientMachine&)> arrange;
    std::vector<std::string> arguments;
    std::vector<std::string> output;
    std::vector<CReport> reports;
    // Whether the agent package was installed, the plug-in copied and registered.
    bool installed;
    bool copied;
    bool registered;
};

const std::vector<std::string> VERSIONS = {"1.5.2372", "1.5.2373"};

std::function<void(CClientMachine&)> InstallerResult(const char* result)
{
    // Sets the exit code the installer program returns for this row.
    return [result](CClientMachine&) { setenv("HVA_INSTALLER_RESULT", result, 1); };
}

TEST(ClientInstallSequence, ReportsEachOutcomeOfTheSequence)
{
    // A successful run sends two reports: 3 with status 1002, then 1 with status 1004 and the
    // success text.
    const std::vector<CReport> succeeded = {{3, 1002, 0, u""}, {1, 1004, 0, SUCCEEDED}};
    // Option 2 ends the sequence with no report and nothing done; update flag 0 fails at
    // StartItem; 3010 succeeds with a reboot text, 1641 with the plain one; 1603 fails as status
    // 13; a refused registration leaves the agent installed and copied; a missing resource library
    // stops after the install.
    const CCase cases[] = {
        {"installs", nullptr, VERSIONS, SEQUENCE_ENDED, succeeded, true, true, true},
        {"auto-rollback option", nullptr, {"1.5.2372", "1.5.2373", "2"}, SEQUENCE_ENDED, {}, false, false, false},
        {"update flag 0",
         nullptr,
         {"1.5.2372", "1.5.2373", "0", "0"},
         SEQUENCE_STOPPED,
         {{1, 1, 0, u"StartItem failed - Zelk Client installation not continuing"}},
         false, false, false},
        {"Windows 4.0", [](CClientMachine&) { ASSERT_EQ(SetWindowsVersion(4, 0, 1381), 0); }, VERSIONS, SEQUENCE_STOPPED,
         {{1, 2, 1, u"Windows 2000 or higher is required."}}, false, false, false},
        {"no MSXML",
         [](CClientMachine&) {
             ASSERT_EQ(UnregisterInprocServer(CLSID_DOMDocument30), S_OK);
         },
         VERSIONS, SEQUENCE_STOPPED,
         {{1, 2, 2, u"Unable to load MSXML. Ensure that MSXML 3.0 or higher is installed and functioning correctly."}},
         false, false, false},
        {"unsupported architecture",
         [](CClientMachine&) { SimulateMachine("aarch64"); },
         VERSIONS, SEQUENCE_STOPPED,
         {{1, 9, 12,
           u"Unsupported hardware platform - Zelk Client installation not continuing. Error code contains "
           u"SYSTEM_INFO.wProcessorArchitecture"}},
         false, false, false},
        {"already installed",
         [](CClientMachine&) {
             // The package's own product already installed: the install is skipped, yet copying,
             // registration and the success reports still happen.
             CInstalledProduct product;
             product.productCode = PRODUCT_CODE;
             product.upgradeCode = UPGRADE_CODE;
             product.productName = "Halvane Agent";
             product.productVersion = AGENT_VERSION;
             product.installDate = "20261201";
             ASSERT_EQ(KeepInstalledProduct(product), ERROR_SUCCESS);
         },
         VERSIONS, SEQUENCE_ENDED, succeeded, false, true, true},
        {"installer result 3010", InstallerResult("3010"), VERSIONS, SEQUENCE_ENDED,
         {{3, 1002, 0, u""}, {1, 1004, 3010, u"Zelk Client MSI installation succeeded, but reboot required."}}, true, true,
         true},
        {"installer result 1641", InstallerResult("1641"), VERSIONS, SEQUENCE_ENDED,
         {{3, 1002, 0, u""}, {1, 1004, 1641, SUCCEEDED}}, true, true, true},
        {"installer result 1603", InstallerResult("1603"), VERSIONS, SEQUENCE_STOPPED,
         {{1, 13, 1603, u"Zelk Client MSI installation failed"}}, false, false, false},
        {"registration refused",
         [](CClientMachine& machine) { machine.Manager().SetState({{"6913.status", "-50002"}}); },
         VERSIONS, SEQUENCE_STOPPED,
         {{1, 8, -10007, u"Registration of Zelk Client failed - Zelk Client installation not continuing"}}, true, true,
         true},
        {"no resource library",
         [](CClientMachine&) { fs::remove(LinuxPath(CClientMachine::InPackage(u"internat\\1033\\ZelkClientResource.dll"))); },
         VERSIONS, SEQUENCE_STOPPED, {{1, 3, 2, COPY_FAILED}}, true, false, false},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Created with no value before the row's arrange, so a result set by InstallerResult
        // applies to that row alone.
        HvaTest::CEnvironmentVariable installerResult("HVA_INSTALLER_RESULT", nullptr);
        CClientMachine machine;
        // Stops the row, printing the manager's output, when the add-on manager did not start.
        ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
        if (row.arrange) {
            // Stops the row when an ASSERT inside arrange failed, rather than running the patch
            // host on a half-made machine.
            ASSERT_NO_FATAL_FAILURE(row.arrange(machine));
        }
        EXPECT_EQ(machine.RunPatchHost(row.arguments), row.output);
        EXPECT_EQ(machine.Reports(), ReceivedBytes(row.reports));
        EXPECT_EQ(ExistsAt(CClientMachine::InClientFolder(u"hv_agent.exe")), row.installed);
        // The three files are expected to be copied together or not at all.
        for (const char16_t* file : {u"ZelkClientAgent.dll", u"ZelkClientPlugin.dll", u"ZelkClientResource.dll"})
            EXPECT_EQ(ExistsAt(CClientMachine::InClientFolder(file)), row.copied) << Utf16ToUtf8(file);
        // Exactly one 6913 registration record when registered, none otherwise.
        EXPECT_EQ(machine.Manager().Records("6913").size(), row.registered ? 1u : 0u);
    }
}

TEST(ClientInstallSequence, AnAutoRollbackTouchesNothing)
{
    CClientMachine machine;
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    // Option 3 also ends the sequence, but writes no version, creates no client folder and logs an
    // auto-rollback in EndItem.
    EXPECT_EQ(machine.RunPatchHost({"1.5.2372", "1.5.2373", "3"}), SEQUENCE_ENDED);
    EXPECT_EQ(RegistryText(u"LastVersionFrom"), "<none>");
    EXPECT_FALSE(ExistsAt(CLIENT_FOLDER));
    EXPECT_NE(machine.AgentLog().find("[EndItem] auto-rollback"), std::string::npos);
    // The mutex was given back: a second run goes through.
    EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_ENDED);
}

TEST(ClientInstallSequence, InstallsStagesAndRegisters)
{
    CClientMachine machine;
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_ENDED) << machine.InstallerLog();

    // 128 bytes for an eight-character version: the stored data is 64 UTF-16 units, the
    // 63-character limit plus a terminator, not the text alone.
    EXPECT_EQ(RegistryText(u"LastVersionFrom"), "1.5.2372 (128 bytes)");
    EXPECT_EQ(RegistryText(u"LastVersionTo"), "1.5.2373 (128 bytes)");
    // type 4 is REG_DWORD.
    EXPECT_EQ(RegistryText(u"ZelkLangId"), "type 4");
    for (const char16_t* file :
         {u"internat\\en\\zelk.mo", u"zelkinstall.ini", u"temp\\Agent-Windows.x86_64.msi", u"temp\\zelk-client-ignorefw.mst",
          u"temp\\internat\\1033\\Agent-Windows.x86_64.1033.mst"})
        EXPECT_TRUE(ExistsAt(CClientMachine::InClientFolder(file))) << Utf16ToUtf8(file);

    CInstalledProduct product;
    ASSERT_EQ(LoadInstalledProduct(PRODUCT_CODE, product), ERROR_SUCCESS);
    const std::string installerLog = machine.InstallerLog();
    // The installer log must show ALLUSERS 2, REBOOT suppressed and TARGETDIR set to the client
    // folder.
    for (const std::string& property : std::vector<std::string>{
             "ALLUSERS property. Its value is '2'", "REBOOT property. Its value is 'ReallySuppress'",
          "TARGETDIR property. Its value is '" + Utf16ToUtf8(CLIENT_FOLDER) + "'"})
        EXPECT_NE(installerLog.find(property), std::string::npos) << property;

    // The unload came first; the registration names the package's version.
    EXPECT_EQ(machine.Manager().Records("6917").size(), 1u);
    const std::vector<std::string> registrations = machine.Manager().Records("6913");
    ASSERT_EQ(registrations.size(), 1u);
    // The to version appears twice in a row.
    EXPECT_NE(registrations[0].find(Text(u"1.5.2373") + Text(u"1.5.2373")), std::string::npos);
    // AGENT_VERSION 7.5.5535 is reported as 7.5.0.5535, a 0 inserted as its third part.
    EXPECT_NE(registrations[0].find(Utf16LeBytes(u",About 7.5.0.5535")), std::string::npos);

    CFirewallState firewall;
    ASSERT_EQ(ReadFirewallState(firewall), S_OK);
    // One rule, for hv_agent.exe in the client folder.
    ASSERT_EQ(firewall.rules.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(firewall.rules[0].applicationName), Utf16ToUtf8(CClientMachine::InClientFolder(u"hv_agent.exe")));
    EXPECT_NE(machine.AgentLog().find("[EndItem] New ServerPlugin or Server is disconnected"), std::string::npos);
}

TEST(ClientInstallSequence, OnlyTheListedCustomTransformFollowsTheLanguageTransform)
{
    CClientMachine machine;
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    // An extra transform in the package folder that nothing lists, so it must not be applied.
    WriteAt(CClientMachine::InPackage(u"zelk-client-other.mst"), Transform("OTHER=1"));
    EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_ENDED);
    // The language transform first, then zelk-client-ignorefw.mst, joined by ";".
    const std::string expected = "TRANSFORMS property. Its value is '" +
                                 Utf16ToUtf8(PACKAGE_FOLDER + u"\\internat\\1033\\Agent-Windows.x86_64.1033.mst;" +
                                             PACKAGE_FOLDER + u"\\zelk-client-ignorefw.mst") +
                                 "'";
    const std::string log = machine.InstallerLog();
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("Applied the transform '" + Utf16ToUtf8(PACKAGE_FOLDER) + "\\zelk-client-ignorefw.mst'"),
              std::string::npos);
    EXPECT_EQ(log.find("zelk-client-other.mst"), std::string::npos);
}

TEST(ClientInstallSequence, AReplyWithoutCodeLeavesTheFirewallAlone)
{
    // The manager answers 6915 with an empty reply.
    CClientMachine machine(HvaTest::CStandinProcess::State{{"6915.reply", ""}});
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_ENDED);
    EXPECT_EQ(machine.Reports(), ReceivedBytes({{3, 1002, 0, u""}, {1, 1004, 0, SUCCEEDED}}));
    EXPECT_NE(machine.AgentLog().find("[EndItem] It's old ServerPlugin that we were talking to."), std::string::npos);
    CFirewallState firewall;
    ASSERT_EQ(ReadFirewallState(firewall), S_OK);
    // All three profiles and the current profile are still on, and no
    // WindowsFirewallDisabledByInstaller value is written.
    EXPECT_TRUE(firewall.profileEnabled[0] && firewall.profileEnabled[1] && firewall.profileEnabled[2]);
    EXPECT_TRUE(firewall.currentProfileEnabled);
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, CLIENT_KEY, KEY_READ | KEY_WOW64_32KEY) == ERROR_SUCCESS &&
                 key.QueryValue(u"WindowsFirewallDisabledByInstaller", type, data) == ERROR_SUCCESS);
}

TEST(ClientInstallSequence, ASecondSequenceDuringTheFirstStops)
{
    CClientMachine machine;
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    // The first sequence's installation waits for the installer's mutex.
    HvaTest::CEnvironmentVariable installerWait("HVA_INSTALLER_MUTEX_WAIT_MS", "300000");
    CNamedMutex installerMutex;
    ASSERT_EQ(installerMutex.Open(INSTALLER_MUTEX_NAME), ERROR_SUCCESS);
    ASSERT_EQ(installerMutex.Acquire(0), WAIT_OBJECT_0);
    HvaTest::CChildProcess first({LinuxPath(ANTIVIRUS_FOLDER + u"\\patch_host"), "--client", Utf16ToUtf8(PACKAGE_FOLDER),
                                  "1.5.2372", "1.5.2373"});
    // Once the installer log shows the TRANSFORMS property the first sequence is inside its
    // installation, so the second run overlaps it.
    EXPECT_TRUE(HvaTest::WaitUntil(
        [&] { return machine.InstallerLog().find("Adding TRANSFORMS property") != std::string::npos; }));

    // The second run stops at once with status 6, error 183 and the already-running text.
    EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_STOPPED);
    EXPECT_EQ(machine.Reports(), ReceivedBytes({{1, 6, 183, ALREADY_RUNNING}}));
    EXPECT_NE(machine.AgentLog().find("[EndItem] Another patch.exe is running."), std::string::npos);

    ASSERT_EQ(installerMutex.Release(), ERROR_SUCCESS);
    std::string line;
    std::vector<std::string> lines;
    // Collects the first host's lines until it ends, with a 120000 ms limit per read.
    while (first.ReadLine(line, 120000))
        lines.push_back(line);
    EXPECT_EQ(lines, SEQUENCE_ENDED);
    // Three reports: the second run's one and the first run's two.
    EXPECT_EQ(machine.Reports().size(), 3u);
}

// The sequence's mutex open in this process while the patch host runs: the
// sequence stops whether or not the mutex is owned, and runs once the handle
// is closed, though the mutex's file stays.
TEST(ClientInstallSequence, AnExistingSequenceMutexStopsItOwnedOrNot)
{
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "owned" : "not owned");
        CClientMachine machine;
        ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
        CNamedMutex other;
        // The name the sequence uses for its own mutex, opened here first.
        ASSERT_EQ(other.Open("ZELKCLIENT_MUTEX"), ERROR_SUCCESS);
        if (owned) {
            ASSERT_EQ(other.Acquire(0), WAIT_OBJECT_0);
        }
        EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_STOPPED);
        EXPECT_EQ(machine.Reports(), ReceivedBytes({{1, 6, 183, ALREADY_RUNNING}}));
        EXPECT_NE(machine.AgentLog().find("[EndItem] Another patch.exe is running."), std::string::npos);

        if (owned) {
            ASSERT_EQ(other.Release(), ERROR_SUCCESS);
        }
        // Closing this process's handle lets the next run through.
        other.Close();
        EXPECT_EQ(machine.RunPatchHost(), SEQUENCE_ENDED);
        // Again three: one from the stopped run and two from the completed one.
        EXPECT_EQ(machine.Reports().size(), 3u);
    }
}

TEST(ClientInstallSequence, InstallWRunsTheSequenceWithFixedVersions)
{
    CClientMachine machine;
    ASSERT_TRUE(machine.Started()) << machine.ManagerOutput();
    // install-w takes no version arguments, yet still writes 1.5.2372 as LastVersionFrom.
    EXPECT_EQ(machine.RunPatchHost({"install-w"}), std::vector<std::string>{"InstallW: 0"});
    EXPECT_EQ(machine.Reports(), ReceivedBytes({{3, 1002, 0, u""}, {1, 1004, 0, SUCCEEDED}}));
    EXPECT_EQ(RegistryText(u"LastVersionFrom"), "1.5.2372 (128 bytes)");
    EXPECT_NE(machine.AgentLog().find("The Zip file name is ZelkClientPlugin_x86_64.zip"), std::string::npos);

    SimulateMachine("aarch64");
    // On aarch64 install-w answers 300 instead of 0.
    EXPECT_EQ(machine.RunPatchHost({"install-w"}), std::vector<std::string>{"InstallW: 300"});
}

} // namespace
