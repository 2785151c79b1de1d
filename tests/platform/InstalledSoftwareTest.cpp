// Installed software from a dpkg database, and the registry's Uninstall keys
// that show it.
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/InstalledSoftware.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

// 2024-01-15 12:00 UTC: the same date in every time zone of the test machines.
constexpr time_t LIST_TIME = 1705320000;

// The fixture database, its file lists dated LIST_TIME.
class CDpkgFixture {
public:
    // Copies the fixture database into a fresh temporary directory, then stamps every entry of its
    // info directory with LIST_TIME. Without the stamp, the list times would be those of the copy,
    // and the InstallDate and FileListTime checks would depend on when the test ran.
    CDpkgFixture()
    {
        // The temporary directory already exists, so the recursive copy puts the fixture's
        // contents inside it instead of creating a nested dpkg folder.
        std::filesystem::copy(std::string(HVA_FIXTURES_DIR) + "/dpkg", m_directory.Path(),
                              std::filesystem::copy_options::recursive);
        for (const auto& list : std::filesystem::directory_iterator(m_directory.File("info"))) {
            // The two entries are the access and modification times. Both are set to the same
            // value; the return value of utimensat is not checked.
            const timespec times[2] = {{LIST_TIME, 0}, {LIST_TIME, 0}};
            utimensat(AT_FDCWD, list.path().c_str(), times, 0);
        }
    }
    // The root of the copy, given both to CDpkgDatabase and to the software source.
    std::string Path() const { return m_directory.Path(); }

private:
    HvaTest::CTempDir m_directory;
};

// Joins each package as name:architecture in the given order, so one comparison checks order,
// names and architectures together, as in "libepsilon:i386".
std::vector<std::string> Names(const std::vector<CInstalledPackage>& packages)
{
    std::vector<std::string> names;
    for (const CInstalledPackage& package : packages)
        names.push_back(package.name + ":" + package.architecture);
    return names;
}

// Decodes registry string data (UTF-16) into UTF-8 so it can be compared with literals.
std::string Text(const std::string& data)
{
    return Utf16ToUtf8(RegStringFromData(data));
}

// Members are built in declaration order, so m_dpkg exists before m_source is given its path;
// reordering them would hand m_source a path from an unbuilt fixture. The Uninstall keys read in
// these tests come from the dpkg copy while m_source lives, and m_root gives each test its own
// platform root.
class InstalledSoftware : public ::testing::Test {
protected:
    HvaTest::CTempPlatformRoot m_root;
    CDpkgFixture m_dpkg;
    HvaTest::CInstalledSoftwareDirectory m_source{m_dpkg.Path()};
};

} // namespace

// Of the seven stanzas, only those whose Status ends in "installed" are kept: "one", "held" (the
// hold want-state still counts) and "last". "removed" is in config-files state, "half" is
// half-installed, and the unnamed stanza has no Package field.
TEST(DpkgStatus, InstalledPackagesAreKeptInTheFilesOrder)
{
    // Several edge cases are packed in here. A lower-case "version:" still fills the version. The
    // padded size "  42 " reads as 42. " Package: not-a-field" starts with a space, so it
    // continues Description instead of starting a record. CRLF line ends and runs of blank lines
    // are accepted, and the last stanza has no trailing newline.
    const char* text = "Package: one\nStatus: install ok installed\nversion: 1\nInstalled-Size:  42 \n"
                       "Description: x\n Package: not-a-field\n\n"
                       "Package: removed\nStatus: deinstall ok config-files\n\n"
                       "Package: half\nStatus: install reinstreq half-installed\n\n"
                       "Package: held\r\nStatus: hold ok installed\r\nInstalled-Size: lots\r\n\n\n\n"
                       "Status: install ok installed\n\n"
                       "Package: last\nStatus: install ok installed";
    const std::vector<CInstalledPackage> packages = ParseDpkgStatus(text);
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].name, "one");
    EXPECT_EQ(packages[0].version, "1");
    EXPECT_TRUE(packages[0].hasInstalledSize);
    EXPECT_EQ(packages[0].installedSizeKiB, 42u);
    EXPECT_EQ(packages[1].name, "held");
    // "lots" is not a number, so the size is marked absent instead of being read as zero.
    EXPECT_FALSE(packages[1].hasInstalledSize);
    EXPECT_EQ(packages[2].name, "last");
    // Empty input gives no packages, not an error.
    EXPECT_TRUE(ParseDpkgStatus("").empty());
}

TEST_F(InstalledSoftware, TheDatabaseGivesPackagesArchitecturesAndListTimes)
{
    // The second argument is the native architecture. A package of architecture "all" counts as
    // native too, as the beta-doc check shows.
    CDpkgDatabase database(m_dpkg.Path(), "amd64");
    std::vector<CInstalledPackage> packages;
    std::int64_t statusTime = 0;
    // On success statusTime is filled in; the test only checks that it moved from zero.
    ASSERT_EQ(database.ReadInstalled(packages, statusTime), ERROR_SUCCESS);
    EXPECT_NE(statusTime, 0);
    // Both instances of libepsilon are listed, one for each architecture, in the order the
    // database gives.
    EXPECT_EQ(Names(packages), (std::vector<std::string>{"alpha:amd64", "beta-doc:all", "delta:amd64",
                                                         "libepsilon:i386", "libepsilon:amd64"}));
    EXPECT_TRUE(database.IsNative(packages[0]));
    EXPECT_TRUE(database.IsNative(packages[1]));
    // An i386 package on an amd64 database is foreign.
    EXPECT_FALSE(database.IsNative(packages[3]));
    std::int64_t time = 0;
    // The time read back is LIST_TIME only because the fixture stamped the file lists.
    ASSERT_TRUE(database.FileListTime(packages[3], time));  // under its qualified name
    EXPECT_EQ(time, LIST_TIME);
    // delta has no file list in the fixture, so no time is found and false is returned.
    EXPECT_FALSE(database.FileListTime(packages[2], time));

    // A directory that does not exist makes ReadInstalled fail with ERROR_FILE_NOT_FOUND.
    CDpkgDatabase missing(m_dpkg.Path() + "/none");
    EXPECT_EQ(missing.ReadInstalled(packages, statusTime), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(InstalledSoftware, TheUninstallKeysShowNativeAndForeignPackages)
{
    // The native view lists each product name once, so libepsilon appears once despite its two
    // architectures. The WOW6432Node view lists only the foreign package. Its path is given in
    // mixed case to show that key names match without regard to case.
    const struct {
        const char16_t* key;
        std::vector<std::string> products;
    } views[] = {
        {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", {"alpha", "beta-doc", "delta", "libepsilon"}},
        {u"Software\\wow6432node\\Microsoft\\Windows\\CurrentVersion\\uninstall", {"libepsilon"}},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(Utf16ToUtf8(view.key));
        CRegistryKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, view.key, KEY_READ), ERROR_SUCCESS);
        std::vector<std::string> products;
        std::u16string name;
        // Subkeys are enumerated by index until EnumKey stops returning success.
        for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i)
            products.push_back(Utf16ToUtf8(name));
        EXPECT_EQ(products, view.products);
    }

    CRegistryKey alpha;
    // "ALPHA" opens the key of alpha, because subkey names match without regard to case.
    ASSERT_EQ(alpha.Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ALPHA",
                         KEY_READ),
              ERROR_SUCCESS);
    std::vector<std::string> values;
    std::u16string name;
    DWORD type = 0;
    std::string data;
    DWORD number = 0;
    // DWORD values are printed as numbers and all other values as decoded text. The expected list
    // below therefore also fixes the order of the values.
    for (DWORD i = 0; alpha.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i)
        values.push_back(Utf16ToUtf8(name) + "=" +
                         (RegDwordFromData(type, data, number) ? std::to_string(number) : Text(data)));
    // The Installed-Size in KiB; the date of the file list, in local time.
    char date[16];
    std::tm local{};
    time_t listTime = LIST_TIME;
    // The expected InstallDate is LIST_TIME formatted as YYYYMMDD in the machine's local time
    // zone, as the view does.
    std::strftime(date, sizeof date, "%Y%m%d", localtime_r(&listTime, &local));
    // EstimatedSize 2048 is the package's Installed-Size copied over in KiB. UninstallString names
    // the dpkg command for the package.
    EXPECT_EQ(values, (std::vector<std::string>{"DisplayName=alpha", "DisplayVersion=1.2-3",
                                                "Publisher=Ada Example <ada@example.org>", "EstimatedSize=2048",
                                                std::string("InstallDate=") + date,
                                                "UninstallString=dpkg --remove alpha"}));

    CRegistryKey beta;
    ASSERT_EQ(beta.Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\beta-doc",
                        KEY_READ),
              ERROR_SUCCESS);
    ASSERT_EQ(beta.QueryValue(u"Publisher", type, data), ERROR_SUCCESS);
    // A non-ASCII character in the maintainer field comes through the UTF-16 round trip as the
    // same UTF-8 bytes.
    EXPECT_EQ(Text(data), "B\xc3\xb6 Example <bo@example.org>");
    CRegistryKey delta;
    ASSERT_EQ(delta.Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\delta",
                         KEY_READ),
              ERROR_SUCCESS);
    // Values with nothing to show are left out instead of being written empty. delta has no file
    // list, so it has no InstallDate, and it has no Publisher either.
    EXPECT_EQ(delta.QueryValue(u"InstallDate", type, data), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(delta.QueryValue(u"Publisher", type, data), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(InstalledSoftware, TheUninstallKeysAreReadOnly)
{
    const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    CRegistryKey key;
    // Asking for write access on the view is refused outright; the key is not silently opened
    // read-only.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, uninstall, KEY_ALL_ACCESS), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A subkey cannot be created under the view.
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, uninstall + u"\\mine", KEY_READ), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only installed packages have keys; a name absent from the database is not found.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, uninstall + u"\\gamma", KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Product keys have no subkeys.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, uninstall + u"\\alpha\\deeper", KEY_READ),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    CRegistryKey parent;
    // CurrentVersion itself is an ordinary key, so it can be created with full access. The view's
    // restrictions still apply when it is reached through this handle.
    ASSERT_EQ(parent.Create(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // The view cannot be changed through its parent either: a relative delete is refused.
    EXPECT_EQ(parent.DeleteKey(u"Uninstall\\alpha"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CRegistryKey alpha;
    // Opening relative to the parent handle also reaches the view.
    ASSERT_EQ(alpha.Open(parent, u"Uninstall\\alpha", KEY_READ), ERROR_SUCCESS);
    // Values of a product key cannot be written.
    EXPECT_EQ(alpha.SetValue(u"x", REG_SZ, RegStringData(u"x")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The view lives on the Windows keys only.
    CRegistryKey elsewhere;
    EXPECT_EQ(elsewhere.Open(HKEY_CURRENT_USER, uninstall, KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HvaTest::CInstalledSoftwareDirectory gone(m_dpkg.Path() + "/none");
    // Another source that points at a missing directory makes the Uninstall key itself unfindable,
    // even while the fixture's m_source still lives.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, uninstall, KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
