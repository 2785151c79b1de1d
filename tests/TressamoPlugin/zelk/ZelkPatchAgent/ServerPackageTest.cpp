// The built server package installed by the patch host stand-in and removed
// by the registered uninstall command, in a mount namespace where every mount
// but the test's own directory is read-only: what the installation leaves,
// what a second run does, and that neither database password is written in
// the clear anywhere.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Environment.h"
#include "platform/InstallerProducts.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "platform/WipingString.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "support/RerunSelf.h"
#include "support/WaitUntil.h"
#include "zelk/common/ProtectedValue.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;
using HvaTest::CTressamoServer;
namespace fs = std::filesystem;

namespace {

// Marker that tells the two processes apart: without it, SetUp returns at once and each test body
// only reruns itself under RERUN_WRAPPER with the marker and returns. With it, both do the real
// work inside the new namespaces.
constexpr char READ_ONLY_MARKER[] = "HVA_ZELK_PACKAGE_RERUN";
// Mounts and the host name of the test's own.
const std::vector<std::string> RERUN_WRAPPER = {"unshare", "-m", "-u", "--propagation", "private"};
// The product LoadInstalledProduct looks up: the main test loads it, and each case's installed
// flag is compared with whether this load succeeds.
constexpr char PRODUCT_CODE[] = "{C6B2D9F4-5A3E-4F61-9B1D-2E7A8C4F0D35}";
const std::u16string SERVER = CHostInstallation::SERVER_FOLDER;
// SetUp unpacks the package here, RunPatchHost passes this Windows path as the package argument,
// and RemoveFromPackage deletes entries from it.
const std::u16string PACKAGE_FOLDER = SERVER + u"TEMP\\Vantor\\ZelkServerPlugin";
const std::u16string BRIX_FOLDER = SERVER + u"BrixManager";
const std::u16string ADDON_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\Zelkora";

std::string LinuxPath(const std::u16string& windowsPath)
{
    return CHostInstallation::LinuxPath(windowsPath);
}

// Creates the folder first, then copies the file or directory under its own name. The copy is
// recursive so directories arrive whole, and overwrite_existing lets one folder take several
// copies in turn.
void CopyInto(const std::string& file, const std::u16string& folder)
{
    fs::create_directories(LinuxPath(folder));
    fs::copy(file, LinuxPath(folder) + "/" + fs::path(file).filename().string(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Create on HKEY_LOCAL_MACHINE with full access, then one SetValue; both must return 0. A failing
// ASSERT here ends only this helper, and SetUp goes on with the failure recorded.
void SetNativeValue(const std::u16string& key, const std::u16string& name, DWORD type, const std::string& data)
{
    CRegistryKey opened;
    ASSERT_EQ(opened.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(opened.SetValue(name, type, data), 0u);
}

// Every mount but the folder read-only (the folder is a tmpfs of its own,
// large enough for the install's free-space minimum).
void MakeEverythingElseReadOnly(const std::string& folder)
{
    // The tmpfs is mounted first so it shows up in /proc/self/mounts under exactly this path and
    // is the one entry skipped below; mode 0700 and 4g as in the comment above.
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4g,mode=0700"), 0) << std::strerror(errno);
    // Collects the second field of every line, the mount point, and then remounts each one as a
    // read-only bind. The results of those remounts are ignored, so the probe below is what proves
    // the root took it.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::vector<std::string> points;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string point;
        fields >> device >> point;
        if (point != folder)
            points.push_back(point);
    }
    for (const std::string& point : points)
        ::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    // Creating a new file in /etc must fail; if the stream opens, the root file system was not
    // made read-only.
    std::ofstream probe("/etc/hva-package-probe");
    ASSERT_FALSE(probe.is_open()) << "the root file system is still writable";
}

// Overwrites the sql.exe that SetUp copied with the one from the sql-<version> folder under
// HVA_STANDINS_DIR; for example "10.0" reads sql-10.0/sql.exe. The SetupProgram cases use it.
void InstallSetupProgram(const char* version)
{
    fs::copy_file(std::string(HVA_STANDINS_DIR) + "/sql-" + version + "/sql.exe",
                  LinuxPath(SERVER + u"Admin\\Utility\\SQL\\sql.exe"), fs::copy_options::overwrite_existing);
}

// Skips the first two bytes of zelk_setup.log and decodes the rest from UTF-16LE to UTF-8. A file
// shorter than two bytes gives an empty string.
std::string InstallerLog()
{
    const std::string bytes = HvaTest::ReadFileBytes(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_setup.log"));
    return bytes.size() < 2 ? std::string() : Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
}

// One line per run of the setup program: the main test counts the lines and compares the text
// across a second run, and SetupProgram9_0 searches it for the install arguments.
std::string SqlRuns()
{
    return HvaTest::ReadFileBytes(PlatformPath("standins/sql_setup/runs"));
}

class ServerPackage : public testing::Test {
protected:
    // Builds the whole installation inside m_dir, only in the rerun. The mount step comes first so
    // that everything written after lands on the writable tmpfs. TMPDIR is then pointed at
    // m_dir/tmp, since /tmp is now read-only.
    void SetUp() override
    {
        if (!HvaTest::IsRerun(READ_ONLY_MARKER))
            return;
        ASSERT_NO_FATAL_FAILURE(MakeEverythingElseReadOnly(m_dir.Path()));
        m_root = std::make_unique<HvaTest::CPlatformRoot>(m_dir.Path() + "/platform");
        fs::create_directories(m_dir.Path() + "/platform");
        fs::create_directories(m_dir.Path() + "/tmp");
        m_temporary = std::make_unique<HvaTest::CEnvironmentVariable>("TMPDIR", m_dir.Path() + "/tmp");
        m_host = std::make_unique<CHostInstallation>();
        m_server = std::make_unique<CTressamoServer>();
        // The server must be running before anything registers with it; its output is shown on
        // failure.
        ASSERT_TRUE(m_server->Started()) << m_server->Output();
        AddonTest::ResetDebugLog();
        // The package signer trusted, the installer program in the system folder.
        fs::create_directories(PlatformPath("certstores/TrustedPublisher"));
        // Puts the package signer into the TrustedPublisher store; the InstallerFails case deletes
        // this file and expects the install to fail.
        fs::copy_file(HVA_PACKAGE_SIGNER, PlatformPath("certstores/TrustedPublisher/package-signer.pem"));
        fs::create_directories(LinuxPath(GetSystemDirectoryText()));
        fs::create_symlink(HVA_INSTALLER_PROGRAM, LinuxPath(GetSystemDirectoryText() + u"\\msiexec.exe"));
        // The Windows components of the database type, the Brix Manager, the setup program.
        fs::copy_file(HVA_MSI_DLL, LinuxPath(GetSystemDirectoryText() + u"\\msi.dll"));
        SetNativeValue(u"SOFTWARE\\Microsoft\\DataAccess", u"Version", REG_SZ, RegStringData(u"2.81.1117.0"));
        SetNativeValue(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v4.0", u"", REG_SZ, "");
        CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_1033_1",
                                        {{u"ID", u"TRESSA_ADDON_BRIX"}, {u"Platform", u"1"}, {u"Language", u"1033"},
                                         {u"Version", u"1.1.0"}, {u"Status", u"7"}});
        fs::create_directories(LinuxPath(SERVER + u"Admin\\Utility\\SQL"));
        fs::copy_file(HVA_SQL_SETUP, LinuxPath(SERVER + u"Admin\\Utility\\SQL\\sql.exe"));
        // The patch program beside the update library, the unpacked package.
        CopyInto(HVA_PATCH_HOST, BRIX_FOLDER);
        CopyInto(HVA_UPDATE_LIBRARY, BRIX_FOLDER);
        // Each entry of the built package is copied whole, so Client arrives as a folder that
        // RemoveFromPackage(u"Client") can delete.
        for (const auto& entry : fs::directory_iterator(HVA_SERVER_PACKAGE))
            CopyInto(entry.path().string(), PACKAGE_FOLDER);
    }

    // The patch host's output lines (standard error included).
    static std::vector<std::string> RunPatchHost(const std::vector<std::string>& arguments = {"1.5.2372", "1.5.2373"})
    {
        std::vector<std::string> command = {LinuxPath(BRIX_FOLDER + u"\\patch_host"), Utf16ToUtf8(PACKAGE_FOLDER),
                                            "TRESSA_ADDON_ZELK"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(command, output), 0) << output;
        return SplitLines(output);
    }


    // Files under the test's directory that hold the secret, as UTF-8 or UTF-16.
    std::vector<std::string> FilesHolding(const std::u16string& secret) const
    {
        std::vector<std::string> holders;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path())) {
            std::error_code ignored;
            if (!entry.is_regular_file(ignored))
                continue;
            const std::string bytes = HvaTest::ReadFileBytes(entry.path().string());
            if (bytes.find(Utf16ToUtf8(secret)) != std::string::npos || bytes.find(Utf16LeBytes(secret)) != std::string::npos)
                holders.push_back(entry.path().string());
        }
        return holders;
    }

    // The test's directory, which becomes the only writable mount. It is declared first, so it is
    // destroyed last, after the server, the host, TMPDIR and the platform root.
    HvaTest::CTempDir m_dir;
    std::unique_ptr<HvaTest::CPlatformRoot> m_root;
    std::unique_ptr<HvaTest::CEnvironmentVariable> m_temporary;
    std::unique_ptr<CHostInstallation> m_host;
    std::unique_ptr<CTressamoServer> m_server;
};

TEST_F(ServerPackage, InstallsFromThePackageAndRemovesWithTheRegisteredCommand)
{
    // The first process only starts the rerun and returns; every check below runs inside the
    // private namespaces.
    if (!HvaTest::IsRerun(READ_ONLY_MARKER)) {
        HvaTest::RerunCurrentTest(RERUN_WRAPPER, READ_ONLY_MARKER);
        return;
    }
    // Nine whole lines in this order; the three LastError lines must end right at the '='.
    const std::vector<std::string> expected = {"StartAction: 0", "StartItem: 1",   "CheckFileEx: 1",       "EndItem: 1",
                                               "IsRollbackEx: 0", "EndAction: 0", "LastErrorOccurred=", "LastErrorCode=",
                                               "LastErrorMsg="};
    EXPECT_EQ(RunPatchHost(), expected);

    // The instance, the product with its install date, the add-on's files,
    // the client package's three items, the registration.
    std::string stored;
    EXPECT_EQ(FindServiceName("MSSQL$ZELK", stored), ERROR_SUCCESS);
    CInstalledProduct product;
    ASSERT_EQ(LoadInstalledProduct(PRODUCT_CODE, product), ERROR_SUCCESS);
    EXPECT_EQ(product.productVersion, "1.5.2373");
    // Eight characters, and the same text must appear in the "was installed on" line after the
    // second run.
    EXPECT_EQ(product.installDate.size(), 8u);
    for (const char16_t* file : {u"\\zelk_plugin.dll", u"\\ZelkServerUninstall.exe", u"\\zelkinstall.ini", u"\\Client\\items.ini"})
        EXPECT_TRUE(fs::exists(LinuxPath(ADDON_FOLDER + file))) << Utf16ToUtf8(file);
    for (const char16_t* item : {u"190_1", u"527_1", u"528_5889"})
        EXPECT_TRUE(fs::is_directory(LinuxPath(SERVER + u"Download\\" + item))) << Utf16ToUtf8(item);
    // The record holds the version and the quoted uninstall command as UTF-16LE text.
    const std::string record = HvaTest::ReadFileBytes(PlatformPath("tressamo/vantor/TRESSA_ADDON_ZELK/record"));
    EXPECT_NE(record.find(Utf16LeBytes(u"1.5.2373")), std::string::npos);
    EXPECT_NE(record.find(Utf16LeBytes(u"\"" + ADDON_FOLDER + u"\\ZelkServerUninstall.exe\"")), std::string::npos);
    std::string output;
    // host-plugin loads the registered plug-in and calls its three entry points, each of which
    // must return 0.
    EXPECT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "host-plugin", "TRESSA_ADDON_ZELK"}, output), 0) << output;
    EXPECT_EQ(output, "VantorPlugin_Init: 0\nVantorPlugin_GetData: 0\nVantorPlugin_Deinit: 0\n");

    // A second run installs nothing and succeeds.
    const std::string runs = SqlRuns();
    EXPECT_EQ(SplitLines(runs).size(), 1u) << runs;
    EXPECT_EQ(RunPatchHost(), expected);
    EXPECT_EQ(SqlRuns(), runs);
    EXPECT_TRUE(VantorTest::Logged(*m_server, u"was installed on " + Utf8ToUtf16(product.installDate) + u" - skipping MSI install."));

    // Neither password in the clear: not in the installer log, its records
    // or anywhere under the platform root and the sandbox.
    CWipingU16String addonPassword;
    CWipingU16String adminPassword;
    ASSERT_EQ(ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, ZELK_PASSWORD_VALUE, addonPassword), ERROR_SUCCESS);
    ASSERT_EQ(ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, SQL_SA_PASSWORD_VALUE, adminPassword), ERROR_SUCCESS);
    // At least 16 characters, so the search below cannot pass or fail on a short string that other
    // files hold by chance.
    ASSERT_GE(addonPassword.size(), 16u);
    EXPECT_TRUE(FilesHolding(std::u16string(addonPassword.c_str())).empty());
    EXPECT_TRUE(FilesHolding(std::u16string(adminPassword.c_str())).empty());
    const std::string log = InstallerLog();
    // The installer log must show the property, with its value masked.
    EXPECT_NE(log.find("Adding ZELKPASSWD property. Its value is '**********'."), std::string::npos) << log;

    // The uninstall command removes it all again.
    ASSERT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "uninstall", "TRESSA_ADDON_ZELK"}, output), 0) << output;
    EXPECT_EQ(output, "exit code: 0\n");
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_NE(FindServiceName("MSSQL$ZELK", stored), ERROR_SUCCESS);
    // Polled with WaitUntil rather than checked once, since the folder may still exist when the
    // command returns.
    EXPECT_TRUE(HvaTest::WaitUntil([] { return !fs::exists(LinuxPath(ADDON_FOLDER)); }));
}

// One run of the patch host on a changed installation: the lines its output
// holds, a line it must not hold, whether the product is then installed, a
// debug-log line, and further checks.
struct CPackageCase {
    // Also the test-name suffix, so each name must be unique and a valid identifier.
    const char* name;
    // Runs before the patch host; it changes the installation or the server's replies.
    std::function<void(CTressamoServer&)> arrange;
    // Replaces RunPatchHost's default arguments entirely.
    std::vector<std::string> hostArguments;
    // Each must equal some whole output line, in any order.
    std::vector<std::string> lines;
    // A substring that must not occur anywhere in the output; empty skips the check.
    std::string absent;
    bool installed;
    // A line the server's debug log must hold; empty skips the check.
    std::u16string logged;
    // Further checks after the rest; null skips them.
    std::function<void()> check;
};

// Inherits SetUp, so each case gets a fresh installation in its own rerun.
class ServerPackageCases : public ServerPackage, public testing::WithParamInterface<CPackageCase> {};

TEST_P(ServerPackageCases, EachEdgeEndsWhereItShould)
{
    if (!HvaTest::IsRerun(READ_ONLY_MARKER)) {
        HvaTest::RerunCurrentTest(RERUN_WRAPPER, READ_ONLY_MARKER);
        return;
    }
    const CPackageCase& c = GetParam();
    c.arrange(*m_server);
    const std::vector<std::string> output = RunPatchHost(c.hostArguments);
    std::string joined;
    for (const std::string& line : output)
        joined += line + "\n";
    for (const std::string& line : c.lines)
        EXPECT_NE(std::find(output.begin(), output.end(), line), output.end()) << line << " in:\n" << joined;
    // For example, "StartItem" in NoLocalPath means that once StartAction fails, no StartItem line
    // may appear at all, whatever its result.
    if (!c.absent.empty()) {
        EXPECT_EQ(joined.find(c.absent), std::string::npos) << joined;
    }
    CInstalledProduct product;
    EXPECT_EQ(LoadInstalledProduct(PRODUCT_CODE, product) == ERROR_SUCCESS, c.installed);
    if (!c.logged.empty()) {
        EXPECT_TRUE(VantorTest::Logged(*m_server, c.logged)) << Utf16ToUtf8(c.logged);
    }
    if (c.check)
        c.check();
}

// remove_all deletes files and folders alike and does nothing for a name that is not there.
void RemoveFromPackage(const char16_t* name)
{
    fs::remove_all(LinuxPath(PACKAGE_FOLDER + u"\\" + name));
}

bool DownloadItem(const char16_t* item)
{
    return fs::is_directory(LinuxPath(SERVER + u"Download\\" + item));
}

const std::vector<std::string> VERSIONS = {"1.5.2372", "1.5.2373"};
// install-w prints this when EndItem fails; InstallWSucceeds requires its absence,
// InstallWEndItemFails its presence.
const std::u16string MESSAGE_BOX = u"Error: EndItem() returned FALSE";

// StartAction failures (NoLocalPath, SetupProgram10_0) stop before any item and leave no product.
// Failures after the product install (NoClientPackage, SecondItemFails, RegistrationRefused)
// report EndItem: 0 yet leave it installed. InstallerFails and the host-driven failures leave
// none.
const CPackageCase PACKAGE_CASES[] = {
    {"HostItemFailed", [](CTressamoServer&) {}, {"1.5.2372", "1.5.2373", "0", "0"}, {"EndItem: 0"}, "", false,
     u"[EndItem] StartItem failed - not continuing", nullptr},
    {"AutoRollback", [](CTressamoServer&) {}, {"1.5.2372", "1.5.2373", "2"}, {"EndItem: 1"}, "", false,
     u"[EndItem] auto-rollback", [] { EXPECT_FALSE(fs::exists(LinuxPath(ADDON_FOLDER + u"\\zelk_plugin.dll"))); }},
    {"NoSettingsFile", [](CTressamoServer&) { RemoveFromPackage(u"zelkinstall.ini"); }, VERSIONS, {"EndItem: 1"}, "", true,
     u"[StartAction] Locale: , LangID: 0x409, QuenfeldLanguageID: 1",
     [] { EXPECT_FALSE(fs::exists(LinuxPath(ADDON_FOLDER + u"\\zelkinstall.ini"))); }},
    {"NoLocalPath", [](CTressamoServer&) { CHostInstallation::SetLocalPath(u""); }, VERSIONS, {"StartAction: 1"},
     "StartItem", false, u"Could not obtain the TRESSA Server path successfully.", nullptr},
    {"SetupProgram9_0", [](CTressamoServer&) { InstallSetupProgram("9.0"); }, VERSIONS,
     {"StartAction: 0", "EndItem: 1"}, "", true, u"", [] { EXPECT_NE(SqlRuns().find("ADDLOCAL=SQL_Engine"), std::string::npos); }},
    {"SetupProgram10_0", [](CTressamoServer&) { InstallSetupProgram("10.0"); }, VERSIONS,
     {"StartAction: 1"}, "StartItem", false, u"[StartAction] Unsupported SQL.exe version:[10.0", nullptr},
    {"SetupProgram11_0", [](CTressamoServer&) { InstallSetupProgram("11.0"); }, VERSIONS,
     {"StartAction: 0", "EndItem: 1"}, "", true, u"", nullptr},
    {"NoComputerName", [](CTressamoServer&) { ASSERT_EQ(::sethostname("", 0), 0); }, VERSIONS, {"EndItem: 1"}, "", true,
     u"", [] {
         // With an empty host name, the installer log keeps the locale property but has no
         // computer-name property at all.
         const std::string log = InstallerLog();
         EXPECT_NE(log.find("Adding ZELKLOCALE property"), std::string::npos) << log;
         EXPECT_EQ(log.find("ZELKCOMPUTERNAME"), std::string::npos) << log;
     }},
    {"NoClientPackage", [](CTressamoServer&) { RemoveFromPackage(u"Client"); }, VERSIONS, {"EndItem: 0"}, "", true,
     u"[CopyAndDuplicateClientFiles] Copy of client files failed.", [] { EXPECT_FALSE(DownloadItem(u"190_1")); }},
    {"SecondItemFails",
     [](CTressamoServer&) {
         // The knobs file names item 527, the second of the three download items, to fail.
         fs::create_directories(PlatformPath("standins/qkupdate"));
         HvaTest::WriteFileBytes(PlatformPath("standins/qkupdate/knobs"), "fail-item=527\n");
     },
     VERSIONS, {"EndItem: 0"}, "", true, u"Duplicate failed with ", [] {
         // Only the failed item is missing; the items before and after it are still created.
         EXPECT_TRUE(DownloadItem(u"190_1"));
         EXPECT_FALSE(DownloadItem(u"527_1"));
         EXPECT_TRUE(DownloadItem(u"528_5889"));
     }},
    {"RegistrationRefused",
     [](CTressamoServer& server) { server.SetState({{"vantormgr_VANTOR_PLUGIN_REGISTER.reply.status", "5"}}); }, VERSIONS,
     {"EndItem: 0"}, "", true, u"[RegisterZelkServerPlugin] RegisterVantor returned 5", nullptr},
    {"InstallerFails",
     [](CTressamoServer&) { fs::remove(PlatformPath("certstores/TrustedPublisher/package-signer.pem")); }, VERSIONS,
     {"EndItem: 0", "LastErrorOccurred=1", "LastErrorCode=-2146762487"}, "", false, u"[EndItem] MsiOpenPackageEx(",
     nullptr},
    {"InstallWSucceeds", [](CTressamoServer&) {}, {"install-w", "1.5.2373"}, {"InstallW: done"},
     Utf16ToUtf8(MESSAGE_BOX), true, u"", nullptr},
    {"InstallWEndItemFails", [](CTressamoServer&) { RemoveFromPackage(u"Client"); }, {"install-w", "1.5.2373"},
     {Utf16ToUtf8(MESSAGE_BOX), "InstallW: done"}, "", true, u"", nullptr},
    {"InstallWStartActionFails", [](CTressamoServer&) { CHostInstallation::SetLocalPath(u""); }, {"install-w", "1.5.2373"},
     {"InstallW: done"}, Utf16ToUtf8(MESSAGE_BOX), false, u"", nullptr},
};

// The case's name becomes the parameter suffix, for example
// Runs/ServerPackageCases.EachEdgeEndsWhereItShould/HostItemFailed.
INSTANTIATE_TEST_SUITE_P(Runs, ServerPackageCases, testing::ValuesIn(PACKAGE_CASES),
                         [](const testing::TestParamInfo<CPackageCase>& info) { return info.param.name; });

} // namespace
