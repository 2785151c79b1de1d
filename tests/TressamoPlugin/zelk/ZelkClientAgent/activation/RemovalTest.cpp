// The removal of the agent from a client by the installed ZelkClientAgent, as
// the client add-on manager runs the registered uninstall command: the
// agent's installer products (signed test packages installed with the
// installer stand-in), the registration and the report at the client add-on
// manager stand-in, the plug-in files and the add-on's key, and the copy of
// the module that deletes the client folder from a private temporary folder.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "../SelfCopyCheck.h"
#include "ClientMachine.h"
#include "platform/Environment.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/Registry.h"
#include "platform/ShellFileOperations.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"

using namespace ZorPlatform;
using ActivationTest::CClientMachine;
using ActivationTest::ClientPath;
using ActivationTest::CLIENT_FOLDER;
using ActivationTest::ReportRecord;
using HvaTest::CTestVendor;
namespace fs = std::filesystem;

namespace {

// Both test products carry this upgrade code, which makes them one family: the removal test
// expects the module to find and remove each of them.
constexpr char UPGRADE_CODE[] = "{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
constexpr char PRODUCT_FIRST[] = "{2B3C4D5E-0000-4000-8000-000000000001}";
constexpr char PRODUCT_SECOND[] = "{2B3C4D5E-0000-4000-8000-000000000002}";
// Marks the rerun copy of the mount test. The first run reruns the test under unshare with private
// mount propagation, so that the tmpfs mount stays inside that copy's own namespace.
constexpr char MOUNT_MARKER[] = "HVA_ZELK_REMOVAL_MOUNT_RERUN";
// SetUp writes each file with its own name as its content. The success tests expect every one of
// them gone; the refusal and failure tests expect every one still present.
const std::vector<std::string> PLUGIN_FILES = {"ZelkClientPlugin.dll", "ZelkClientResource.dll", "zelkinstall.ini"};
constexpr char16_t CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\Zelk Client";
constexpr char PACKAGE_FAILED[] = "Unable to open package - Zelk Client removal not continuing";

// Each test gets a fresh client machine and work folder. SetUp trusts the test vendor, lays down
// the plug-in files and writes the client key's installation folder and language value.
class Removal : public testing::Test {
protected:
    void SetUp() override
    {
        CTestVendor::Get().Trust();
        for (const std::string& file : PLUGIN_FILES)
            HvaTest::WriteFileBytes(ClientPath(file), file);
        CClientMachine::SetInstallationFolder(CLIENT_FOLDER);
        CRegistryKey key;
        // The key is created in the 32-bit view, and ClientKeyExists opens that same view.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, CLIENT_KEY, KEY_SET_VALUE | KEY_WOW64_32KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"ZelkLangId", REG_DWORD, RegDwordData(1033)), ERROR_SUCCESS);
    }

    // A product of the agent's family that installs the agent's program with
    // the agent's feature.
    void InstallProduct(const std::string& code, const std::string& packageName)
    {
        // The program's content names its package, so the two products install programs that
        // differ.
        const std::string program = m_work.File("hv_agent.exe");
        HvaTest::WriteFileBytes(program, "agent " + packageName);
        // The package goes under drives/c, so the installer call below can name it as
        // "C:\<name>.msi". It is signed by the vendor that SetUp trusted.
        const std::string package = PlatformPath("drives/c/" + packageName + ".msi");
        HvaTest::WriteFileBytes(package, CTestVendor::Get().Sign(HvaTest::ToolDatabase(
                                             HVA_INSTALLER_DATABASE_TOOL,
                                             {"ProductCode=" + code, std::string("UpgradeCode=") + UPGRADE_CODE, "--file",
                                              "hv_agent.exe", "755", program, "--feature", "ZelkFeature", "1"})));
        const std::u16string packageText = u"C:\\" + Utf8ToUtf16(packageName) + u".msi";
        // TARGETDIR is the client folder, so each product installs into the folder that the
        // removal later deletes.
        const std::u16string commandLine = u"TARGETDIR=\"" + CLIENT_FOLDER + u"\"";
        ASSERT_EQ(MsiInstallProductW(packageText.c_str(), commandLine.c_str()), ERROR_SUCCESS);
    }

    // Runs the installed module's "Uninstall" entry through the runner, the way the registered
    // uninstall command does, and returns the runner's status.
    static int Uninstall() { return CClientMachine::RunRundll(CLIENT_FOLDER + u"\\ZelkClientAgent.dll", "Uninstall"); }

    // Lists every entry of the platform's C:\Windows\Temp. An empty list shows that the removal
    // never made its copy of the module.
    static std::vector<std::string> PrivateFolders()
    {
        std::vector<std::string> folders;
        for (const auto& entry : fs::directory_iterator(PlatformPath("drives/c/Windows/Temp")))
            folders.push_back(entry.path().string());
        return folders;
    }

    static bool ClientKeyExists()
    {
        CRegistryKey key;
        return key.Open(HKEY_LOCAL_MACHINE, CLIENT_KEY, KEY_READ | KEY_WOW64_32KEY) == ERROR_SUCCESS;
    }

    static std::vector<std::string> FirewallPrograms()
    {
        CFirewallState state;
        // EXPECT rather than ASSERT, so a failed read still returns whatever rules were read,
        // possibly none.
        EXPECT_EQ(ReadFirewallState(state), S_OK);
        std::vector<std::string> programs;
        for (const auto& rule : state.rules)
            programs.push_back(Utf16ToUtf8(rule.applicationName));
        return programs;
    }

    // The whole removal's end: files, key, report, the copy and its run.
    void ExpectRemoved()
    {
        for (const std::string& file : PLUGIN_FILES)
            EXPECT_FALSE(fs::exists(ClientPath(file))) << file;
        EXPECT_FALSE(ClientKeyExists());
        // Exactly one report: message 2, status 1000, error 0.
        EXPECT_EQ(m_machine.Records("6915"),
                  std::vector<std::string>{ReportRecord(2, 1000, 0, u"Zelk Client removed.")});
        EXPECT_TRUE(FirewallPrograms().empty());

        // The copy in an owner-only folder of its own, both in the ledger.
        const std::vector<std::string> folders = PrivateFolders();
        // If the check fails, the test stops here, before folders[0] is read below.
        ASSERT_NO_FATAL_FAILURE(ClientAgentTest::CheckSelfCopy(folders));

        // The copy's run deletes the client folder; the restart takes the copy.
        EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(fs::symlink_status(ClientPath())); }));
        EXPECT_EQ(SimulateRestart(), 0);
        EXPECT_FALSE(fs::exists(folders[0]));
    }

    CClientMachine m_machine;
    HvaTest::CTempDir m_work;
};

// The firewall rule is added first, so the removal has a rule to take away. With no product
// installed, the module unregisters itself once and logs no product removal.
TEST_F(Removal, WithoutAProductTheClientIsStillUnregisteredAndRemoved)
{
    ASSERT_EQ(CClientMachine::RunRundll(CLIENT_FOLDER + u"\\ZelkClientAgent.dll", "Rundll_FwAddException"), 0);
    ASSERT_EQ(FirewallPrograms().size(), 1u);
    EXPECT_EQ(Uninstall(), 0);
    EXPECT_EQ(m_machine.Records("6914").size(), 1u);
    ExpectRemoved();
    EXPECT_EQ(CClientMachine::Count(CClientMachine::AgentLog(), "[UninstallZelk] Uninstalling product"), 0u);
}

// Each product's GUID must appear in the agent log. The feature-state line must appear twice, once
// for each product.
TEST_F(Removal, EveryRelatedProductIsRemovedAndTheirFeatureSparesTheUnregistration)
{
    InstallProduct(PRODUCT_FIRST, "first");
    InstallProduct(PRODUCT_SECOND, "second");
    EXPECT_EQ(Uninstall(), 0);
    EXPECT_TRUE(InstalledProducts().empty());
    const std::string log = CClientMachine::AgentLog();
    for (const char* product : {PRODUCT_FIRST, PRODUCT_SECOND})
        EXPECT_NE(log.find(std::string("[UninstallZelk] Uninstalling product with GUID ") + product), std::string::npos);
    EXPECT_EQ(CClientMachine::Count(log, "[UninstallZelk] ZelkFeature has MSI state 3"), 2u);
    // The product's own removal unregisters; this one does not ask again.
    EXPECT_TRUE(m_machine.Records("6914").empty());
    ExpectRemoved();
}

// The failure variable is set only after the product install and the firewall rule, so both of
// those succeed. Only the removal's installer call returns 1603.
TEST_F(Removal, AFailedProductRemovalStopsWithItsReportAndPutsTheRuleBack)
{
    InstallProduct(PRODUCT_FIRST, "first");
    ASSERT_EQ(CClientMachine::RunRundll(CLIENT_FOLDER + u"\\ZelkClientAgent.dll", "Rundll_FwAddException"), 0);
    HvaTest::CEnvironmentVariable failing("HVA_INSTALLER_RESULT", "1603");
    EXPECT_EQ(Uninstall(), 0);
    // The report has status 11 and carries the installer's 1603 as its error.
    EXPECT_EQ(m_machine.Records("6915"), std::vector<std::string>{ReportRecord(2, 11, 1603, Utf8ToUtf16(PACKAGE_FAILED))});
    // Nothing after the failed product is undone or removed: the product, files, key and rule
    // stay, no unregistration is sent, and no copy is made.
    EXPECT_EQ(InstalledProducts().size(), 1u);
    for (const std::string& file : PLUGIN_FILES)
        EXPECT_TRUE(fs::exists(ClientPath(file))) << file;
    EXPECT_TRUE(ClientKeyExists());
    EXPECT_TRUE(m_machine.Records("6914").empty());
    EXPECT_TRUE(PrivateFolders().empty());
    EXPECT_EQ(FirewallPrograms(), std::vector<std::string>{Utf16ToUtf8(CLIENT_FOLDER) + "\\hv_agent.exe"});
    const std::string log = CClientMachine::AgentLog();
    // 0x643 is 1603 in hexadecimal.
    EXPECT_NE(log.find("[UninstallZelk] Zelk removal failed with error 0x643"), std::string::npos);
    EXPECT_NE(log.find("[UninstallW] Uninstallation failed err = -10001"), std::string::npos);
}

TEST_F(Removal, ARefusedUnregistrationStopsWithItsReport)
{
    // The client SDK answers a refusal of the add-on manager with its own code.
    m_machine.Manager().SetState({{"6914.status", "-50002"}});
    EXPECT_EQ(Uninstall(), 0);
    EXPECT_EQ(m_machine.Records("6915"),
              std::vector<std::string>{ReportRecord(2, 10, VANTOR_CNT_ERR_REQUEST,
                                                    u"Unregistration of Zelk Client failed - Zelk Client removal not "
                                                    u"continuing")});
    // A refused unregistration leaves the files and the key, and no copy is made.
    for (const std::string& file : PLUGIN_FILES)
        EXPECT_TRUE(fs::exists(ClientPath(file))) << file;
    EXPECT_TRUE(ClientKeyExists());
    EXPECT_TRUE(PrivateFolders().empty());
}

// Mounting a tmpfs on a subfolder of the client folder keeps that subfolder, and so the client
// folder, from being deleted. The log must show tries 1 through 5, each exactly once, and no
// sixth.
TEST_F(Removal, AFolderThatCannotGoIsTriedFiveTimes)
{
    if (!HvaTest::IsRerun(MOUNT_MARKER)) {
        HvaTest::RerunCurrentTest({"unshare", "-m", "--propagation", "private"}, MOUNT_MARKER);
        return;
    }
    fs::create_directories(ClientPath("busy"));
    ASSERT_EQ(::mount("tmpfs", ClientPath("busy").c_str(), "tmpfs", 0, "size=1m"), 0);
    // This calls the UninstallZelkClient entry directly, not Uninstall.
    EXPECT_EQ(CClientMachine::RunRundll(CLIENT_FOLDER + u"\\ZelkClientAgent.dll", "UninstallZelkClient"), 0);
    const std::string log = CClientMachine::AgentLog();
    // Each try's line ends with its number, which the loop below appends as 1 to 5.
    const std::string failed = "Delete of " + Utf16ToUtf8(CLIENT_FOLDER) + " failed with err = 0x1f on try: ";
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(CClientMachine::Count(log, failed + std::to_string(attempt)), 1u) << attempt;
    EXPECT_EQ(CClientMachine::Count(log, failed + "6"), 0u);
    // What could go went; the mount point stays with its folder.
    EXPECT_TRUE(fs::exists(ClientPath("busy")));
    EXPECT_FALSE(fs::exists(ClientPath("ZelkClientAgent.dll")));
    // MNT_DETACH unmounts even while the mount is busy, so the test's temporary root can be
    // cleaned up afterwards.
    ASSERT_EQ(::umount2(ClientPath("busy").c_str(), MNT_DETACH), 0);
}

} // namespace
