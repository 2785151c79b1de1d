// The server uninstaller as the add-on manager runs it: the registered
// uninstall command, run by the antivirus server stand-in, removes the
// related installer products and the database instance, copies itself into a
// private folder under the server's TEMP folder scheduled for deletion at
// restart, and its copy deletes the add-on folder.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Environment.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/NetworkConfiguration.h"
#include "platform/Services.h"
#include "platform/ShellFileOperations.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/HostInstallation.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/RerunSelf.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;
using HvaTest::CTestVendor;
using HvaTest::CTressamoServer;
namespace fs = std::filesystem;

namespace {

constexpr char UPGRADE_CODE[] = "{907FD7C4-1827-49FF-A186-F2EA067C4956}";
constexpr char PRODUCT_OLD[] = "{1A2B3C4D-0000-4000-8000-000000000001}";
constexpr char PRODUCT_NEW[] = "{1A2B3C4D-0000-4000-8000-000000000002}";
const std::u16string ADDON_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\Zelkora\\";
const std::u16string SQL_SETUP = u"Admin\\Utility\\SQL\\sql.exe";
constexpr char SQL_SERVICE[] = "MSSQL$ZELK";
constexpr char RETRY_MARKER[] = "HVA_ZELK_UNINSTALL_RETRY_RERUN";

std::string Addon(const std::u16string& relative = u"")
{
    return CHostInstallation::LinuxPath(ADDON_FOLDER + relative);
}

std::string Server(const std::u16string& relative)
{
    return CHostInstallation::LinuxPath(CHostInstallation::SERVER_FOLDER + relative);
}

std::string SqlRuns()
{
    return HvaTest::ReadFileBytes(PlatformPath("standins/sql_setup/runs"));
}

class ServerUninstall : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        m_server = std::make_unique<CTressamoServer>();
        ASSERT_TRUE(m_server->Started()) << m_server->Output();
        CTestVendor::Get().Trust();
        fs::create_directories(PlatformPath("drives/c/Windows/System32"));
        fs::create_symlink(HVA_INSTALLER_PROGRAM, PlatformPath("drives/c/Windows/System32/msiexec.exe"));
        fs::create_directories(Addon());
        fs::copy_file(HVA_ZELK_UNINSTALL, Addon(u"ZelkServerUninstall.exe"));
        fs::copy_file(HVA_ZELK_PLUGIN, Addon(u"zelk_plugin.dll"));
        fs::create_directories(fs::path(Server(SQL_SETUP)).parent_path());
        fs::copy_file(HVA_SQL_SETUP, Server(SQL_SETUP));
        ASSERT_EQ(CreateService(SQL_SERVICE, 2), ERROR_SUCCESS);
        InstallProduct(PRODUCT_OLD, "old.dll");
        InstallProduct(PRODUCT_NEW, "new.dll");
        HvaTest::WriteFileBytes(m_outside.File("kept"), "outside");
        fs::create_symlink(m_outside.File("kept"), Addon(u"link"));
    }

    // A setup program left running past the wait is ended here.
    void TearDown() override
    {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const fs::path program = fs::read_symlink(entry.path() / "exe", error);
            if (!error && program == fs::path(Server(SQL_SETUP)))
                ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
    }

    static void InstallProduct(const std::string& code, const std::string& file)
    {
        const HvaTest::PackageProperties properties = {{"ProductCode", code}, {"UpgradeCode", UPGRADE_CODE}};
        const std::string package = PlatformPath("drives/c/" + file + ".msi");
        HvaTest::WriteFileBytes(package, CTestVendor::Get().Sign(HvaTest::InstallerDatabase(properties, {{file, 0644, "x"}})));
        const std::u16string packageText = u"C:\\" + Utf8ToUtf16(file) + u".msi";
        const std::u16string commandLine = u"TARGETDIR=\"" + ADDON_FOLDER + u"\"";
        ASSERT_EQ(MsiInstallProductW(packageText.c_str(), commandLine.c_str()), ERROR_SUCCESS);
    }

    // The uninstaller run directly, from the add-on folder: its exit status
    // (a setup program it leaves running keeps its output open).
    static int RunUninstaller(const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> command = {Addon(u"ZelkServerUninstall.exe")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        HvaTest::CChildProcess uninstaller(command);
        return uninstaller.Wait();
    }

    // The registration that the server plug-in makes, with its uninstall command.
    void Register()
    {
        std::string output;
        ASSERT_EQ(HvaTest::RunProgram({HVA_RUNDLL, Utf16ToUtf8(ADDON_FOLDER) + "zelk_plugin.dll,RegisterWithVANTOR",
                                       "1.5.2373,{G}"},
                                      output),
                  0)
            << output;
    }

    bool Logged(const std::u16string& text) const { return VantorTest::Logged(*m_server, text); }
    bool LoggedNow(const std::u16string& text) const
    {
        for (const std::u16string& line : VantorTest::AllLoggedLines(*m_server)) {
            if (line.find(text) != std::u16string::npos)
                return true;
        }
        return false;
    }

    static std::vector<std::string> PrivateFolders()
    {
        std::vector<std::string> folders;
        for (const auto& entry : fs::directory_iterator(Server(u"TEMP")))
            folders.push_back(entry.path().string());
        return folders;
    }

    static bool ServiceExists()
    {
        std::string stored;
        return FindServiceName(SQL_SERVICE, stored) == ERROR_SUCCESS;
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CEnvironmentVariable m_sqlWait {"HVA_ZELK_SQL_REMOVE_WAIT_MS", nullptr};
    CHostInstallation m_host;
    HvaTest::CTempDir m_outside;
    std::unique_ptr<CTressamoServer> m_server;
};

TEST_F(ServerUninstall, TheRegisteredCommandRemovesEverythingInTwoRuns)
{
    Register();
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "uninstall", "TRESSA_ADDON_ZELK"}, output), 0) << output;
    EXPECT_EQ(output, "exit code: 0\n");

    // Both related products, then the instance with the removal form.
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_FALSE(fs::exists(Addon(u"old.dll")));
    EXPECT_FALSE(ServiceExists());
    EXPECT_NE(SqlRuns().find("/ACTION=Uninstall"), std::string::npos) << SqlRuns();
    EXPECT_TRUE(Logged(u"[UninstallZelk] Uninstalling product with GUID " + Utf8ToUtf16(PRODUCT_OLD)));
    EXPECT_TRUE(Logged(u"[UninstallZelk] Uninstalling product with GUID " + Utf8ToUtf16(PRODUCT_NEW)));
    EXPECT_TRUE(Logged(u"[UninstallZelk] SQL instance removal success."));

    // The copy in an owner-only folder of its own under TEMP, both in the ledger.
    const std::vector<std::string> folders = PrivateFolders();
    ASSERT_EQ(folders.size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(folders[0].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const std::string copy = folders[0] + "/ZelkServerUninstall.exe";
    EXPECT_TRUE(fs::exists(copy));
    CNetConfigState state;
    ASSERT_EQ(ReadNetConfigState(state), 0);
    EXPECT_EQ(state.rebootDeletes, (std::vector<std::string>{copy, folders[0]}));
    EXPECT_TRUE(Logged(u"ZelkServerUninstall.exe\"  RM-LAST-FILE"));

    // The copy's run deletes the add-on folder; the link inside leaves its file.
    EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(fs::symlink_status(Addon())); }));
    EXPECT_EQ(HvaTest::ReadFileBytes(m_outside.File("kept")), "outside");

    EXPECT_EQ(SimulateRestart(), 0);
    EXPECT_FALSE(fs::exists(folders[0]));
}

TEST_F(ServerUninstall, ADeleteThatFailsTwiceIsTriedAgain)
{
    if (!HvaTest::IsRerun(RETRY_MARKER)) {
        HvaTest::RerunCurrentTest({"unshare", "-m", "--propagation", "private"}, RETRY_MARKER);
        return;
    }
    // A mount inside the folder keeps the delete from ending until it goes.
    HvaTest::CEnvironmentVariable pause("HVA_ZELK_DELETE_RETRY_MS", "1000");
    fs::create_directories(Addon(u"busy"));
    ASSERT_EQ(::mount("tmpfs", Addon(u"busy").c_str(), "tmpfs", 0, "size=1m"), 0);
    HvaTest::CChildProcess uninstaller({Addon(u"ZelkServerUninstall.exe"), "RM-LAST-FILE"});
    const std::u16string failed =
        u"Delete of " + ADDON_FOLDER.substr(0, ADDON_FOLDER.size() - 1) + u" failed with err = 0x1f on try: ";
    // A failed try is told after its pause, as the next one begins: whether
    // the third finds the mount still there depends on this thread's speed,
    // but a try after the mount went ends the run.
    ASSERT_TRUE(Logged(failed + u"1"));
    ASSERT_TRUE(Logged(failed + u"2"));
    ASSERT_EQ(::umount2(Addon(u"busy").c_str(), MNT_DETACH), 0);
    EXPECT_EQ(uninstaller.Wait(), 0);
    EXPECT_FALSE(fs::exists(Addon()));
}

struct CUninstallCase {
    const char* name;
    std::vector<std::string> arguments;
    // Changes the installation before the run.
    std::function<void()> arrange;
    int exitStatus;
    bool productsRemoved;
    bool setupRun;
    std::u16string logged;
};

class ServerUninstallCases : public ServerUninstall, public testing::WithParamInterface<CUninstallCase> {};

TEST_P(ServerUninstallCases, OnlyWhatItCanReachIsRemoved)
{
    const CUninstallCase& c = GetParam();
    c.arrange();
    EXPECT_EQ(RunUninstaller(c.arguments), c.exitStatus);
    EXPECT_TRUE(LoggedNow(c.logged)) << Utf16ToUtf8(c.logged);
    EXPECT_EQ(InstalledProducts().empty(), c.productsRemoved);
    EXPECT_EQ(SqlRuns().empty(), !c.setupRun) << SqlRuns();
    // A full removal's second run deletes the add-on folder; any other run
    // leaves it and makes no copy.
    if (c.productsRemoved) {
        EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(fs::symlink_status(Addon())); }));
    } else {
        EXPECT_TRUE(fs::exists(Addon(u"ZelkServerUninstall.exe")));
        EXPECT_TRUE(PrivateFolders().empty());
    }
}

void SetKnob(const std::string& line)
{
    fs::create_directories(PlatformPath("standins/sql_setup"));
    HvaTest::WriteFileBytes(PlatformPath("standins/sql_setup/knobs"), line + "\n");
}

const CUninstallCase UNINSTALL_CASES[] = {
    {"KeywordInLowerCase", {"rm-last-file"}, [] {}, 0, false, false, u"[GetInstallPaths] >>"},
    {"NoServerFolder", {}, [] { CHostInstallation::SetLocalPath(u""); }, 3, false, false,
     u"[ZelkServerUninstall] GetInstallPathFailed failed. err = 3"},
    {"NoInstance", {}, [] { DeleteService(SQL_SERVICE); }, 0, true, false, u"SQL instance removal success."},
    {"UnreadableVersion", {}, [] { HvaTest::WriteFileBytes(Server(SQL_SETUP), "no version"); }, 0, true, false,
     u"[InstallOrRemoveSqlInstance] GenSQLInstallCommand return "},
    {"SetupFails", {}, [] { SetKnob("exit=0x80070005"); }, 0, true, true, u"sql.exe' returned -2147024891"},
    {"SetupHangsPastTheWait", {}, [] { SetKnob("hang=1"); setenv("HVA_ZELK_SQL_REMOVE_WAIT_MS", "500", 1); }, 0, true,
     true, u"sql.exe' returned 259"},
};

INSTANTIATE_TEST_SUITE_P(Runs, ServerUninstallCases, testing::ValuesIn(UNINSTALL_CASES),
                         [](const testing::TestParamInfo<CUninstallCase>& info) { return info.param.name; });

} // namespace
