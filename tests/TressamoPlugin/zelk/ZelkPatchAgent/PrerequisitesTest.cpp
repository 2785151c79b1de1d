// The prerequisite checks on drives that are tmpfs volumes of chosen sizes,
// mounted in a private mount namespace (each test runs again under
// "unshare -m"): the free-space rows with the available MB as df reports
// them, the Brix Manager's version, and the components of both database types.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "PatchAgentTestSupport.h"
#include "platform/Services.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/RerunSelf.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/ZelkPatchAgent/Prerequisites.h"
#include "zelk/ZelkPatchAgent/SqlInstance.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;
using namespace PatchAgentTest;

namespace {

// Environment variable that marks the run inside the private mount namespace; until it is set,
// SetUp builds nothing and each test only starts that rerun.
const char* const OWN_MOUNTS = "HVA_TEST_OWN_MOUNTS";
// Install folder on drive D:, which MountDrives mounts as its own tmpfs.
const char16_t* const INSTALL_FOLDER = u"D:\\Tressamo\\Addon\\Zelkora\\";

// Each component line starts with CRLF, so the header plus any lines in check order gives the full
// report; NO_SYSTEM_FOLDER has no leading CRLF and follows the header directly.
const std::u16string HEADER = u"Unable to proceed. The following system components must be installed or upgraded:\r\n";
const std::u16string INSTALLER_45 = u"\r\nWindows Installer. Version 4.5 or higher is required.";
const std::u16string INSTALLER_31 = u"\r\nWindows Installer. Version 3.1 or higher is required.";
const std::u16string DOTNET_SP2 = u"\r\nMicrosoft .NET Framework. Version 2.0 SP2 or higher is required.";
const std::u16string DOTNET_20 = u"\r\nMicrosoft .NET Framework. Version 2.0 or higher is required.";
const std::u16string MDAC = u"\r\nMicrosoft Data Access Components (MDAC). Version 2.81 or higher is required.";
const std::u16string NO_SYSTEM_FOLDER = u"Unable to proceed. The system directory could not be located.";

// The text as the report records it (without its final full stop).
std::u16string Recorded(const std::u16string& text)
{
    // Only an ASCII '.' is dropped, which covers these English texts; HEADER alone ends in '\n'
    // and so stays unchanged.
    return text.back() == u'.' ? text.substr(0, text.size() - 1) : text;
}

void SetNativeValue(const std::u16string& key, const std::u16string& name, DWORD type, const std::string& data)
{
    CRegistryKey opened;
    // Create opens or makes the key in the 64-bit registry view, while the component record is
    // read in the 32-bit view.
    ASSERT_EQ(opened.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | KEY_WOW64_64KEY), 0u);
    // An empty name only makes sure the key exists, which is all the framework policy keys need.
    if (!name.empty()) {
        ASSERT_EQ(opened.SetValue(name, type, data), 0u);
    }
}

// The bytes available on the volume as df reports them, in MB.
unsigned long AvailableMegabytes(const std::string& path)
{
    // df prints a heading line and then the byte count; sscanf fails on the heading and leaves
    // available as it was, so the last number read wins, and a failed popen gives 0.
    FILE* df = popen(("df -B1 --output=avail '" + path + "'").c_str(), "r");
    char line[256];
    unsigned long long available = 0;
    while (df && fgets(line, sizeof line, df))
        std::sscanf(line, "%llu", &available);
    if (df)
        pclose(df);
    // Shifting by 20 turns bytes into whole MB, rounding down, e.g. 1,048,576,000 bytes gives
    // 1000.
    return static_cast<unsigned long>(available >> 20);
}

class Prerequisites : public CPatchAgentFixture {
protected:
    void SetUp() override
    {
        // The outer run returns here, so it mounts nothing and creates no fixture state of its
        // own.
        if (!HvaTest::IsRerun(OWN_MOUNTS))
            return;
        CPatchAgentFixture::SetUp();
        PatchAgentState().installFolder = INSTALL_FOLDER;
        // Program files go on E: and temporary files on F:, so the three checked folders each sit
        // on their own drive.
        SetNativeValue(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", REG_SZ,
                       RegStringData(u"E:\\Program Files"));
        SetTemporaryFolder(u"F:\\Temp");
    }

    void TearDown() override
    {
        // Detaching works even while the mount is in use; the cases loop calls this itself and
        // then clears m_mounts, so gtest's own call does not detach those folders again.
        for (const std::string& mount : m_mounts)
            ::umount2(mount.c_str(), MNT_DETACH);
    }

    // Runs the test body again in a mount namespace of its own.
    bool Rerun()
    {
        // Inside the rerun the body goes on; in the outer run the same test starts again under
        // "unshare -m" and the caller returns at once, so the tmpfs mounts stay out of the host's
        // namespace.
        if (HvaTest::IsRerun(OWN_MOUNTS))
            return false;
        HvaTest::RerunCurrentTest({"unshare", "-m"}, OWN_MOUNTS);
        return true;
    }

    void MountDrive(char16_t letter, const char* size)
    {
        const std::string folder = DriveFolder(letter);
        std::filesystem::create_directories(folder);
        // The size option caps the tmpfs and so sets the free space the checks see; a failing
        // ASSERT here leaves only MountDrive, not the test.
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()), 0)
            << folder << ": " << std::strerror(errno);
        m_mounts.push_back(folder);
    }

    // Drives with the folders of the install, the programs and the temporary files.
    void MountDrives(const char* d, const char* e, const char* f)
    {
        MountDrive(u'd', d);
        MountDrive(u'e', e);
        MountDrive(u'f', f);
        // The folders are made after mounting so they lie on the tmpfs; made before, the mount
        // would hide them.
        for (const char16_t* folder : {INSTALL_FOLDER, u"E:\\Program Files", u"F:\\Temp"})
            std::filesystem::create_directories(CHostInstallation::LinuxPath(folder));
    }

    // Every component present, msi.dll of the version.
    static void InstallComponents(const char* msi)
    {
        const std::string system = CHostInstallation::LinuxPath(GetSystemDirectoryText());
        std::filesystem::create_directories(system);
        // The fixture file copied as msi.dll sets the installer version the checks find, e.g.
        // "msi_3_1" gives the 4.5 line for Sql2008R2.
        std::filesystem::copy_file(std::string(HVA_MSI_FIXTURES) + "/" + msi, system + "/msi.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        // Version 2.81.1117.0 meets the 2.81 minimum, and a v4.0 policy key satisfies the
        // framework check of Sql2008R2, the fixture's default type.
        SetNativeValue(u"SOFTWARE\\Microsoft\\DataAccess", u"Version", REG_SZ, RegStringData(u"2.81.1117.0"));
        SetNativeValue(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v4.0", u"", REG_SZ, "");
    }

    static void SetTemporaryFolder(const std::u16string& folder)
    {
        SetNativeValue(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", u"TMP", REG_EXPAND_SZ,
                       RegStringData(folder));
    }

    std::vector<std::string> m_mounts;
};

} // namespace

TEST_F(Prerequisites, EachDriveBelowItsMinimumIsReportedWithTheMegabytesAvailable)
{
    if (Rerun())
        return;
    // Each case puts one drive just under its minimum: D at 1500m against 1536 MB for the install
    // folder, E at 1000m against 1024 for program files, F at 250m against 256 for temporary
    // files.
    struct Case {
        const char* d;
        const char* e;
        const char* f;
        const char16_t* folder;
        const char* minimum;
    } cases[] = {
        {"1500m", "2g", "2g", INSTALL_FOLDER, "1536"},
        {"2g", "1000m", "2g", u"E:\\Program Files", "1024"},
        {"2g", "2g", "250m", u"F:\\Temp\\", "256"},
    };
    InstallComponents("msi_4_5");
    for (const Case& c : cases) {
        MountDrives(c.d, c.e, c.f);
        EXPECT_EQ(CheckPrereqs(), 0);
        const std::string path = CHostInstallation::LinuxPath(c.folder);
        // The expected text takes the available MB from df on the same tmpfs, and the drive from
        // the folder's first two characters, e.g. "F:\Temp\" gives "F:".
        const std::u16string expected = u"Unable to proceed. A minimum of " + Utf8ToUtf16(c.minimum) +
                                        u" MB of free disk space is required and only " +
                                        Utf8ToUtf16(std::to_string(AvailableMegabytes(path))) +
                                        u" MB is available on drive " + std::u16string(c.folder, 2);
        EXPECT_EQ(ComponentValue(u"LastErrorMsg"), expected);
        EXPECT_EQ(ComponentValue(u"LastErrorCode"), u"1");
        // Unmounting and clearing the list lets the next case mount fresh drives of its own sizes.
        TearDown();
        m_mounts.clear();
    }
    MountDrives("2g", "2g", "2g");
    // With all three drives at 2g every minimum is met and the check passes with 1.
    EXPECT_EQ(CheckPrereqs(), 1);
}

TEST_F(Prerequisites, FoldersOnOneDriveAreTestedOnlyForTheInstallMinimum)
{
    if (Rerun())
        return;
    SetNativeValue(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", REG_SZ,
                   RegStringData(u"D:\\Program Files"));
    SetTemporaryFolder(u"D:\\Temp");
    InstallComponents("msi_4_5");
    // One 1600m drive holds all three folders; 1600 meets the 1536 install minimum but not the
    // 2816 that adding the 1024 and 256 minimums would need, so the pass shows only the install
    // minimum is tested.
    MountDrive(u'd', "1600m");
    std::filesystem::create_directories(CHostInstallation::LinuxPath(INSTALL_FOLDER));
    EXPECT_EQ(CheckPrereqs(), 1);
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), u"");
}

TEST_F(Prerequisites, AnInstalledInstanceSkipsTheProgramFilesDriveAndTheComponents)
{
    if (Rerun())
        return;
    // No components are installed and E has only 100m, so the check fails until the service
    // exists.
    MountDrives("2g", "100m", "2g");
    EXPECT_EQ(CheckPrereqs(), 0);
    // Once the service exists, the same drives and missing components pass.
    ASSERT_EQ(CreateService(ZELK_SQL_SERVICE, SERVICE_AUTO_START), 0u);
    EXPECT_EQ(CheckPrereqs(), 1);
}

TEST_F(Prerequisites, TheBrixManagerMustBeRecentUnlessTheCheckIsSkipped)
{
    if (Rerun())
        return;
    MountDrives("2g", "2g", "2g");
    InstallComponents("msi_4_5");
    const std::u16string tooOld =
        u"Unable to proceed. The Tressamo add-on manager (Brix Manager) must be version 1.0.3151 or greater";
    // A version below 1.0.3151 is refused unless the skip value is present; a text that is no
    // version, like "version one", also passes.
    struct Case {
        const char16_t* version;
        bool skip;
        const char16_t* message;
    } cases[] = {
        {u"1.0.3150", false, tooOld.c_str()},
        {u"1.0.3150", true, u""},
        {u"0.9.9999", false, tooOld.c_str()},
        {u"1.0.3151", false, u""},
        {u"1.1.0", false, u""},
        {u"2.0.0", false, u""},
        {u"version one", false, u""},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same component variant, so only that case's version is present.
        CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_1033_1",
                                        {{u"ID", u"TRESSA_ADDON_BRIX"}, {u"Platform", u"1"}, {u"Language", u"1033"},
                                         {u"Version", c.version}, {u"Status", u"7"}});
        CRegistryKey tressamo;
        ASSERT_EQ(tressamo.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo", KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0u);
        // Only the value's presence matters here; it holds an empty text.
        if (c.skip)
            ASSERT_EQ(tressamo.SetValue(u"nozelkbrixversioncheck", REG_SZ, RegStringData(u"")), 0u);
        else
            tressamo.DeleteValue(u"nozelkbrixversioncheck");
        // Clearing the report first means an expected empty message shows that this case recorded
        // nothing.
        ASSERT_EQ(VantorSrv_SetLastError(u"", 0, 0), 0);
        // A case expecting a message must fail the check with 0; one expecting none must pass with
        // 1.
        EXPECT_EQ(CheckPrereqs(), c.message[0] ? 0 : 1) << Utf16ToUtf8(c.version);
        EXPECT_EQ(ComponentValue(u"LastErrorMsg"), c.message) << Utf16ToUtf8(c.version);
    }
}

TEST_F(Prerequisites, MissingComponentsAreReportedTogetherInOneText)
{
    if (Rerun())
        return;
    MountDrives("2g", "2g", "2g");
    // With msi 4.5, the MDAC value and the v4.0 key Sql2008R2 passes; v2.0 needs service pack 2,
    // so SP 1 gives the framework line; msi 3.1 fails Sql2008R2 but passes Sql2005; each missing
    // part adds its line in installer, framework, MDAC order, and Unknown gives the bare header.
    struct Case {
        SqlSetupType type;
        const char* msi;
        bool mdac;
        std::vector<std::u16string> dotNetKeys;
        DWORD servicePack;
        std::u16string message;
    } cases[] = {
        {SqlSetupType::Sql2008R2, "msi_4_5", true, {u"v4.0"}, 0, u""},
        {SqlSetupType::Sql2008R2, "msi_4_5", true, {u"v2.0"}, 2, u""},
        {SqlSetupType::Sql2008R2, "msi_4_5", true, {u"v2.0"}, 1, Recorded(HEADER + DOTNET_SP2)},
        {SqlSetupType::Sql2008R2, "msi_3_1", false, {u"v2.0"}, 0, Recorded(HEADER + INSTALLER_45 + DOTNET_SP2 + MDAC)},
        {SqlSetupType::Sql2005, "msi_3_1", true, {u"v2.0"}, 0, u""},
        {SqlSetupType::Sql2005, "unversioned", false, {}, 0, Recorded(HEADER + INSTALLER_31 + DOTNET_20 + MDAC)},
        {SqlSetupType::Unknown, "msi_4_5", true, {u"v4.0"}, 0, Recorded(HEADER)},
    };
    const std::string system = CHostInstallation::LinuxPath(GetSystemDirectoryText());
    for (const Case& c : cases) {
        PatchAgentState().databaseType = c.type;
        // Removing the system folder each case lets copy_file, which here has no overwrite option,
        // write msi.dll again without throwing.
        std::filesystem::remove_all(CHostInstallation::LinuxPath(u"C:\\Windows"));
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DataAccess");
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\.NETFramework");
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\NET Framework Setup");
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(std::string(HVA_MSI_FIXTURES) + "/" + c.msi, system + "/msi.dll");
        if (c.mdac)
            SetNativeValue(u"SOFTWARE\\Microsoft\\DataAccess", u"Version", REG_SZ, RegStringData(u"2.81.1117.0"));
        for (const std::u16string& key : c.dotNetKeys)
            SetNativeValue(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\" + key, u"", REG_SZ, "");
        // The SP value is written only when non-zero, so a case with 0 has no service pack value
        // at all.
        if (c.servicePack)
            SetNativeValue(u"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", u"SP", REG_DWORD,
                           RegDwordData(c.servicePack));
        ASSERT_EQ(VantorSrv_SetLastError(u"", 0, 0), 0);
        EXPECT_EQ(CheckPrereqs(), c.message.empty() ? 1 : 0) << c.msi;
        EXPECT_EQ(ComponentValue(u"LastErrorMsg"), c.message) << c.msi;
    }
    // With the system folder gone, the report carries its text after the header instead of any
    // component line.
    std::filesystem::remove_all(CHostInstallation::LinuxPath(u"C:\\Windows"));
    PatchAgentState().databaseType = SqlSetupType::Sql2008R2;
    EXPECT_EQ(MissingComponentsForType2(), PREREQ_NO_SYSTEM_FOLDER);
    EXPECT_EQ(CheckPrereqs(), 0);
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), Recorded(HEADER + NO_SYSTEM_FOLDER));
}
