// The staged client package installed by the antivirus client's patch
// program (the patch host stand-in) and removed by the rundll runner, end to
// end: the built agent becomes the installed service, listens on its port,
// is activated by the test manager on the manager's default port and
// reported to the client's add-on manager stand-in. It runs in a network
// namespace of its own, since the agent's port is fixed, on a sandbox
// platform root with the simulated driver; the module's waits move its clock.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "../../common/AddonTestSupport.h"
#include "../SelfCopyCheck.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/MsXml.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "platform/WindowsPaths.h"
#include "support/ChildProcess.h"
#include "support/ComRegistration.h"
#include "support/EnvironmentVariable.h"
#include "support/HostInstallation.h"
#include "support/InstallerLogText.h"
#include "support/PlatformRoot.h"
#include "support/RerunSelf.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/TressamoClient.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using AddonTest::Integer;
using AddonTest::Text;
using HvaTest::CHostInstallation;
namespace fs = std::filesystem;

namespace {

constexpr char OWN_NETWORK[] = "HVA_ZELK_CLIENT_PACKAGE_OWN_NETWORK";

constexpr int MANAGER_PORT = 4120;
constexpr int AGENT_PORT = 4118;
// The whole test, and each program it runs or waits for, on a loaded machine.
constexpr int TEST_WAIT_MS = 900000;
constexpr int PROGRAM_WAIT_MS = 300000;
constexpr char AGENT_SERVICE[] = "hv_agent";
constexpr char CLIENT_GUID[] = "{0B8E5D7A-4C21-4E9F-A3D6-7F12C45E9B80}";
constexpr char16_t ANTIVIRUS_CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion";
constexpr char16_t CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\Zelk Client";
constexpr char16_t AGENT_UPGRADE_CODE[] = u"{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
// The version that the package registers as the plug-in's.
constexpr char16_t PLUGIN_VERSION[] = u"1.5.2373";
const std::u16string ANTIVIRUS_FOLDER = u"C:\\Program Files\\Quellmark\\GantrelNTCorp";
const std::u16string PACKAGE_FOLDER = ANTIVIRUS_FOLDER + u"\\Download\\ZelkClientPlugin";
const std::u16string CLIENT_FOLDER = u"C:\\Program Files\\Quellmark\\Zelk Client";
const std::u16string TEMP_FOLDER = u"C:\\Windows\\Temp";

std::string LinuxPath(const std::u16string& windowsPath)
{
    return CHostInstallation::LinuxPath(windowsPath);
}

std::string InClientFolder(const std::u16string& relative)
{
    return LinuxPath(CLIENT_FOLDER + u"\\" + relative);
}

void CopyInto(const std::string& file, const std::u16string& folder)
{
    fs::create_directories(LinuxPath(folder));
    fs::copy(file, LinuxPath(folder) + "/" + fs::path(file).filename().string(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void SetText(const std::u16string& key, REGSAM view, const std::u16string& name, const std::u16string& value)
{
    CRegistryKey opened;
    ASSERT_EQ(opened.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view), 0u);
    ASSERT_EQ(opened.SetValue(name, REG_SZ, RegStringData(value)), 0u);
}

bool KeyExists(const std::u16string& key, REGSAM view)
{
    CRegistryKey opened;
    return opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ | view) == ERROR_SUCCESS;
}

void LinkIntoSystemFolder(const std::string& program, const std::u16string& name)
{
    fs::create_directories(LinuxPath(GetSystemDirectoryText()));
    fs::create_symlink(program, LinuxPath(GetSystemDirectoryText() + u"\\" + name));
}

// A report as the add-on manager receives it for the server plug-in: the
// add-on id, the blob's size and the blob of message id, status, error and text.
std::string Report(std::int32_t message, std::int32_t status, std::int32_t error, const std::u16string& text)
{
    const std::string blob = Integer(message) + Integer(status) + Integer(error) + Text(text);
    return Text(u"TRESSA_ADDON_ZELK") + Integer(static_cast<std::int32_t>(blob.size())) + blob;
}

std::string ListeningOnAgentPort()
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({"ss", "-ltnH", "sport = :" + std::to_string(AGENT_PORT)}, output), 0) << output;
    return output;
}

// The process of the agent's service record; 0 when it names none that runs
// a program of the sandbox.
long AgentProcess()
{
    SERVICE_STATUS_PROCESS status;
    if (QueryServiceStatusEx(AGENT_SERVICE, status) != ERROR_SUCCESS || status.dwCurrentState != SERVICE_RUNNING)
        return 0;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(status.dwProcessId) + "/exe", error);
    return !error && program.string().rfind(PlatformPath("drives/"), 0) == 0 ? static_cast<long>(status.dwProcessId)
                                                                             : 0;
}

std::string CommandLineOf(long process)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({"ps", "-o", "args=", "-p", std::to_string(process)}, output), 0) << output;
    return output.substr(0, output.find('\n'));
}

size_t FirewallRulesFor(const std::u16string& program)
{
    CFirewallState state;
    EXPECT_EQ(ReadFirewallState(state), S_OK);
    return std::count_if(state.rules.begin(), state.rules.end(),
                         [&](const CFirewallRule& rule) { return rule.applicationName == program; });
}

// The folders that the removal's copy of the module went to.
std::vector<std::string> CopyFolders()
{
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(LinuxPath(TEMP_FOLDER))) {
        if (entry.is_directory() && entry.path().filename().string().rfind("ZelkClientAgent-", 0) == 0)
            folders.push_back(entry.path().string());
    }
    return folders;
}

class ClientPackage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HvaTest::IsRerun(OWN_NETWORK))
            return;
        m_root = std::make_unique<HvaTest::CPlatformRoot>(m_dir.Path());
        // The agent runs on the driver, the firewall and the XML parser are
        // the stand-in classes.
        m_driver = std::make_unique<HvaTest::CSimulatedDriver>();
        ASSERT_TRUE(m_driver->Ready());
        ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
        ASSERT_EQ(RegisterInprocServer(CLSID_DOMDocument40, HVA_MSXML_LIBRARY), S_OK);
        // The package signer trusted; the installer and the runner in the system folder.
        fs::create_directories(PlatformPath("certstores/TrustedPublisher"));
        fs::copy_file(HVA_PACKAGE_SIGNER, PlatformPath("certstores/TrustedPublisher/package-signer.pem"));
        LinkIntoSystemFolder(HVA_INSTALLER_PROGRAM, u"msiexec.exe");
        LinkIntoSystemFolder(HVA_RUNDLL, u"rundll32.exe");
        fs::create_directories(LinuxPath(TEMP_FOLDER));
        SetText(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0, u"TMP", TEMP_FOLDER);
        // The antivirus client: its folder with the patch program and the
        // update library, its key, the unpacked package, its add-on manager.
        SetText(ANTIVIRUS_CLIENT_KEY, KEY_WOW64_32KEY, u"Application Path", ANTIVIRUS_FOLDER);
        SetText(ANTIVIRUS_CLIENT_KEY, KEY_WOW64_32KEY, u"Server", u"127.0.0.1");
        SetText(ANTIVIRUS_CLIENT_KEY, KEY_WOW64_32KEY, u"GUID", Utf8ToUtf16(CLIENT_GUID));
        CopyInto(HVA_PATCH_HOST, ANTIVIRUS_FOLDER);
        CopyInto(HVA_UPDATE_LIBRARY, ANTIVIRUS_FOLDER);
        for (const auto& entry : fs::directory_iterator(HVA_CLIENT_PACKAGE))
            CopyInto(entry.path().string(), PACKAGE_FOLDER);
        m_addonManager = std::make_unique<HvaTest::CTressamoClient>();
        ASSERT_TRUE(m_addonManager->Started()) << m_addonManager->Output();
        m_manager = std::make_unique<HvaTest::CTestManager>(MANAGER_PORT);
    }

    void TearDown() override
    {
        // An agent left running by a failed check would outlive the test.
        if (!m_root)
            return;
        if (const long process = AgentProcess())
            ::kill(static_cast<pid_t>(process), SIGTERM);
        HvaTest::WaitUntil([] { return AgentProcess() == 0; });
    }

    static std::vector<std::string> RunPatchHost()
    {
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram({LinuxPath(ANTIVIRUS_FOLDER + u"\\patch_host"), "--client",
                                       Utf16ToUtf8(PACKAGE_FOLDER), "1.5.2372", "1.5.2373"},
                                      output, "", PROGRAM_WAIT_MS),
                  0)
            << output;
        return SplitLines(output);
    }

    static std::string InstallerLog()
    {
        return HvaTest::InstallerLogText(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_agent.log"));
    }

    // The module's own log, which also has the lines of the custom actions
    // that do not write to the installer's log.
    static std::string ModuleLog()
    {
        return HvaTest::ReadFileBytes(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_client_pagent_file_0.log"));
    }

    std::vector<std::string> Reports() const { return m_addonManager->Records("6915"); }

    HvaTest::CTempDir m_dir;
    std::unique_ptr<HvaTest::CPlatformRoot> m_root;
    HvaTest::CEnvironmentVariable m_sleepsMoveTick{SLEEP_MOVES_TICK_VARIABLE, "1"};
    std::unique_ptr<HvaTest::CSimulatedDriver> m_driver;
    std::unique_ptr<HvaTest::CTressamoClient> m_addonManager;
    std::unique_ptr<HvaTest::CTestManager> m_manager;
};

TEST_F(ClientPackage, InstallsActivatesAndReportsTheAgentThenRemovesIt)
{
    if (!HvaTest::IsRerun(OWN_NETWORK)) {
        HvaTest::RerunCurrentTest(HvaTest::OwnNetworkWrapper(), OWN_NETWORK, TEST_WAIT_MS);
        return;
    }
    const std::vector<std::string> expected = {"StartAction: 0", "StartItem: 1", "CheckFileEx: 1",
                                               "EndItem: 1",     "IsRollbackEx: 0", "EndAction: 0"};
    EXPECT_EQ(RunPatchHost(), expected);

    // The agent runs from the client folder as the service and listens.
    const long agent = AgentProcess();
    ASSERT_NE(agent, 0);
    EXPECT_EQ(CommandLineOf(agent), InClientFolder(u"hv_agent.exe"));
    EXPECT_NE(ListeningOnAgentPort(), "");

    // The manager on its default port activated it with the client's GUID.
    ASSERT_TRUE(m_manager->WaitForContacts(1, PROGRAM_WAIT_MS));
    HvaTest::CTestManager::CContact activation = m_manager->Contacts()[0];
    EXPECT_TRUE(activation.activation);
    ASSERT_FALSE(activation.exchanges.empty());
    EXPECT_EQ(activation.exchanges[0].headers["x-hva-userdata-zelkguid"], CLIENT_GUID);
    EXPECT_TRUE(fs::exists(InClientFolder(u"hv_agent_hvm.crt")));
    EXPECT_NE(ModuleLog().find("WaitForAgentInitMSI() - port 4118 is in the LISTEN state, assuming success"),
              std::string::npos)
        << ModuleLog();
    EXPECT_NE(InstallerLog().find("ActivateW() returned 0"), std::string::npos) << InstallerLog();
    EXPECT_NE(InstallerLog().find("Activation output: "), std::string::npos) << InstallerLog();

    // The firewall rule, the plug-in, its resource and language files, the
    // files kept for a later installation.
    EXPECT_EQ(FirewallRulesFor(CLIENT_FOLDER + u"\\hv_agent.exe"), 1u);
    for (const auto& entry : fs::directory_iterator(HVA_CLIENT_PACKAGE)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ZelkClient", 0) == 0 && entry.path().extension() == ".dll") {
            EXPECT_TRUE(fs::exists(InClientFolder(Utf8ToUtf16(name)))) << name;
        }
    }
    for (const char16_t* file : {u"ZelkClientResource.dll", u"zelkinstall.ini", u"temp\\Agent-Windows.x86_64.msi",
                                 u"temp\\zelk-client-ignorefw.mst",
                                 u"temp\\internat\\1033\\Agent-Windows.x86_64.1033.mst"})
        EXPECT_TRUE(fs::exists(InClientFolder(file))) << Utf16ToUtf8(file);
    bool languageFiles = false;
    for (const auto& entry : fs::directory_iterator(InClientFolder(u"internat\\en")))
        languageFiles = languageFiles || entry.path().extension() == ".mo";
    EXPECT_TRUE(languageFiles);

    // The add-on manager got the registration and the three reports, in order.
    ASSERT_FALSE(m_addonManager->Records("6913").empty());
    EXPECT_NE(m_addonManager->Records("6913").back().find(Utf16LeBytes(CLIENT_FOLDER + u"\\ZelkClientAgent.dll")),
              std::string::npos);
    const std::vector<std::string> installReports = {
        Report(1, 1000, 0, PLUGIN_VERSION), Report(3, 1002, 0, u""),
        Report(1, 1004, 0, u"Zelk Client MSI installation succeeded")};
    EXPECT_EQ(Reports(), installReports);

    // The registered removal: the runner's entry, then its copy's.
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({HVA_RUNDLL, Utf16ToUtf8(CLIENT_FOLDER + u"\\ZelkClientAgent.dll,Uninstall")},
                                  output, "", PROGRAM_WAIT_MS),
              0)
        << output;
    EXPECT_TRUE(HvaTest::WaitUntil([agent] { return ::kill(static_cast<pid_t>(agent), 0) != 0; }));
    EXPECT_EQ(AgentProcess(), 0);
    EXPECT_EQ(ListeningOnAgentPort(), "");
    EXPECT_TRUE(RelatedProducts(AGENT_UPGRADE_CODE).empty());
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_EQ(FirewallRulesFor(CLIENT_FOLDER + u"\\hv_agent.exe"), 0u);
    EXPECT_FALSE(KeyExists(CLIENT_KEY, KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyExists(CLIENT_KEY, KEY_WOW64_64KEY));
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), installReports.size() + 1);
    EXPECT_EQ(reports.back(), Report(2, 1000, 0, u"Zelk Client removed."));

    // The copy in an owner-only folder of its own, both in the ledger; the
    // copy's run deletes the client folder.
    ASSERT_NO_FATAL_FAILURE(ClientAgentTest::CheckSelfCopy(CopyFolders()));
    EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(LinuxPath(CLIENT_FOLDER)); }));
}

// The client plug-in of the installed package, hosted by the add-on manager
// stand-in from the client folder as its registration names it: the removal
// message on a client without the antivirus client's "Application Path" is
// allowed at once and starts the registered removal, which completes.
TEST_F(ClientPackage, ThePluginsRemovalMessageRemovesTheInstalledAgent)
{
    if (!HvaTest::IsRerun(OWN_NETWORK)) {
        HvaTest::RerunCurrentTest(HvaTest::OwnNetworkWrapper(), OWN_NETWORK, TEST_WAIT_MS);
        return;
    }
    RunPatchHost();
    const long agent = AgentProcess();
    ASSERT_NE(agent, 0);
    const std::u16string plugin = CLIENT_FOLDER + u"\\ZelkClientPlugin.dll";
    ASSERT_TRUE(fs::exists(LinuxPath(plugin)));
    ASSERT_FALSE(m_addonManager->Records("6913").empty());
    EXPECT_NE(m_addonManager->Records("6913").back().find(Utf16LeBytes(plugin)), std::string::npos);
    CRegistryKey antivirusClient;
    ASSERT_EQ(antivirusClient.Open(HKEY_LOCAL_MACHINE, ANTIVIRUS_CLIENT_KEY, KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0u);
    ASSERT_EQ(antivirusClient.DeleteValue(u"Application Path"), 0u);
    const size_t installReports = Reports().size();

    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({HvaTest::CTressamoClient::Program(), "host-plugin", Utf16ToUtf8(plugin), "01"}, output,
                                  "", PROGRAM_WAIT_MS),
              0)
        << output;
    EXPECT_EQ(output, "VantorPlugin_Init: 0\nVantorPlugin_GetData: 0\nVantorPlugin_SetData: 0 0 null\n"
                      "VantorPlugin_Deinit: 0\n");
    EXPECT_TRUE(m_addonManager->Records("6916").empty());

    // The removal runs on after the plug-in returned, and reports.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return Reports().size() == installReports + 1; }, std::chrono::milliseconds(PROGRAM_WAIT_MS)));
    EXPECT_EQ(Reports().back(), Report(2, 1000, 0, u"Zelk Client removed."));
    EXPECT_TRUE(HvaTest::WaitUntil([agent] { return ::kill(static_cast<pid_t>(agent), 0) != 0; }));
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(LinuxPath(CLIENT_FOLDER)); }));
    const std::string pluginLog =
        HvaTest::ReadFileBytes(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_client_plugin_file_0.log"));
    EXPECT_NE(pluginLog.find("[Uninstall] running 'rundll32.exe \"" + Utf16ToUtf8(CLIENT_FOLDER) +
                             "\\ZelkClientAgent.dll\",Uninstall'"),
              std::string::npos)
        << pluginLog;
}

// The client plug-in's RunMsiW beside the unpacked package installs the
// agent package (its custom actions run, the firewall's with its
// CustomActionData) and reports the installation.
TEST_F(ClientPackage, ThePluginsRunMsiInstallsTheAgentPackageBesideIt)
{
    if (!HvaTest::IsRerun(OWN_NETWORK)) {
        HvaTest::RerunCurrentTest(HvaTest::OwnNetworkWrapper(), OWN_NETWORK, TEST_WAIT_MS);
        return;
    }
    // As the install sequence leaves the client: its key and its folder,
    // which the installer stand-in installs into.
    SetText(CLIENT_KEY, KEY_WOW64_32KEY, u"LastVersionFrom", u"1.5.2372");
    fs::create_directories(LinuxPath(CLIENT_FOLDER));
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({HVA_RUNDLL, Utf16ToUtf8(PACKAGE_FOLDER + u"\\ZelkClientPlugin.dll,RunMsi")}, output, "",
                                  PROGRAM_WAIT_MS),
              0)
        << output;

    const std::string pluginLog =
        HvaTest::ReadFileBytes(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_client_plugin_file_0.log"));
    const long agent = AgentProcess();
    ASSERT_NE(agent, 0) << output << InstallerLog() << pluginLog;
    EXPECT_EQ(CommandLineOf(agent), InClientFolder(u"hv_agent.exe"));
    EXPECT_EQ(RelatedProducts(AGENT_UPGRADE_CODE).size(), 1u);
    CFirewallState firewall;
    ASSERT_EQ(ReadFirewallState(firewall), S_OK);
    const auto rule = std::find_if(firewall.rules.begin(), firewall.rules.end(), [](const CFirewallRule& entry) {
        return entry.applicationName == CLIENT_FOLDER + u"\\hv_agent.exe";
    });
    ASSERT_NE(rule, firewall.rules.end());
    EXPECT_EQ(rule->name, u"Halvane Agent");
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports().back(), Report(1, 1004, 0, u"Zelk Client MSI installation succeeded"));
    EXPECT_NE(pluginLog.find("[InstallHVA] MsiInstallProduct returned 0"), std::string::npos) << pluginLog;
}

} // namespace
