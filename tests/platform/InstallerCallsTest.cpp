// The Windows Installer's calls of the add-on's installers against the real
// installer program: packages opened for their properties, installation with
// properties that reach the program through its pipe (hidden ones logged as
// asterisks), the installed products' information, related products and
// their removal.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
using HvaTest::CTestVendor;
namespace fs = std::filesystem;

namespace {

// Both packages share this upgrade code, so related-product enumeration finds both of them.
constexpr char UPGRADE_CODE[] = "{907FD7C4-1827-49FF-A186-F2EA067C4956}";
constexpr char PRODUCT_A[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char PRODUCT_B[] = "{AAAAAAAA-2222-3333-4444-555555555555}";
// The space and the double quote make this password test the command-line quoting. It is also
// searched for in the log and in every file later.
const std::string PASSWORD = "p@ss w\"rd-7Kq";
const std::string SA_PASSWORD = "Sa!Secret-93xZ";

// Doubles each double quote, the escape the installer command line expects inside a quoted value.
// For example, w"rd becomes w""rd.
std::string DoubledQuotes(const std::string& text)
{
    std::string doubled;
    for (char c : text)
        doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
    return doubled;
}

// The local date as date(1) gives it.
std::string Today()
{
    std::string output;
    HvaTest::RunProgram({"date", "+%Y%m%d"}, output);
    // Keeps the text up to the first newline. If there is no newline, find returns npos and the
    // whole output is kept.
    return output.substr(0, output.find('\n'));
}

class InstallerCalls : public testing::Test {
protected:
    void SetUp() override
    {
        // Trusts the test vendor's certificate, so the packages it signs pass verification.
        CTestVendor::Get().Trust();
        // The directories stand for C:\Windows\System32, C:\pkg and C:\Zelkora on the platform's
        // drive C.
        fs::create_directories(C("Windows/System32"));
        fs::create_directories(C("pkg"));
        fs::create_directories(C("Zelkora"));
        // The calls find the installer program as C:\Windows\System32\msiexec.exe. Removing this
        // link later makes installation fail with a service error.
        fs::create_symlink(HVA_INSTALLER_PROGRAM, C("Windows/System32/msiexec.exe"));
        WritePackage("a.msi", PRODUCT_A, "1.5.2373", "zelk_plugin.dll");
        WritePackage("b.msi", PRODUCT_B, "1.4.0", "old_plugin.dll");
    }

    // Maps a path relative to drive C onto the host, so that "C:\\pkg\\a.msi" in a call is the
    // file C("pkg/a.msi").
    static std::string C(const std::string& relative) { return PlatformPath("drives/c/" + relative); }

    static void WritePackage(const std::string& name, const std::string& productCode, const std::string& version,
                             const std::string& file)
    {
        // MsiHiddenProperties names the two password properties, which is why the log shows them
        // as asterisks.
        const HvaTest::PackageProperties properties = {{"ProductCode", productCode},
                                                       {"UpgradeCode", UPGRADE_CODE},
                                                       {"ProductName", "Zelk Server"},
                                                       {"ProductVersion", version},
                                                       {"MsiHiddenProperties", "ZELKPASSWD;SQLSAPASSWD"}};
        // Each file's content is "module " plus the version, so a test can tell which package
        // wrote a file.
        HvaTest::WriteFileBytes(
            C("pkg/" + name),
            CTestVendor::Get().Sign(HvaTest::InstallerDatabase(properties, {{file, 0644, "module " + version}})));
    }

    static UINT Install(const std::u16string& package)
    {
        // The backslash before the closing quote of TARGETDIR is literal; it does not escape the
        // quote, as the parser test shows. ZELKLOCALE is given an empty quoted value. Only the
        // first password needs its quotes doubled.
        const std::u16string commandLine = u"TARGETDIR=\"C:\\Zelkora\\\" ZELKPASSWD=\"" +
                                           Utf8ToUtf16(DoubledQuotes(PASSWORD)) + u"\" SQLSAPASSWD=\"" +
                                           Utf8ToUtf16(SA_PASSWORD) + u"\" ZELKLOCALE=\"\"";
        return MsiInstallProductW(package.c_str(), commandLine.c_str());
    }

    static std::string ProductInfo(const char* product, const char16_t* property, UINT& result)
    {
        // The buffer holds 64 UTF-16 units and is prefilled. On failure the returned text may be
        // the fill, so callers check result first.
        char16_t value[64] = u"untouched";
        DWORD size = 64;
        result = MsiGetProductInfoW(Utf8ToUtf16(product).c_str(), property, value, &size);
        return Utf16ToUtf8(value);
    }

    static std::string Log()
    {
        const std::string bytes = HvaTest::ReadFileBytes(C("Windows/zelk_setup.log"));
        // The first two bytes are the byte-order mark; the rest is UTF-16LE. A missing or shorter
        // file gives empty text.
        return bytes.size() < 2 ? std::string() : Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
    }

    HvaTest::CTempPlatformRoot m_root;
};

TEST(InstallerCommandLine, PropertiesAreReadAsTheInstallerReadsThem)
{
    struct Case {
        std::u16string line;
        bool valid;
        std::vector<std::pair<std::string, std::string>> properties;
    };
    // The valid lines show several rules. Runs of spaces separate properties, "" inside quotes is
    // one literal quote, a final backslash is literal, and an empty line gives no properties. The
    // invalid lines lack a name, lack an '=', leave a quote open, continue after a closing quote,
    // or put a bare word before a property.
    const Case cases[] = {
        {u"A=1  B=\"two words\" C=\"say \"\"hi\"\"\"", true, {{"A", "1"}, {"B", "two words"}, {"C", "say \"hi\""}}},
        {u" TARGETDIR=\"C:\\Zelkora\\\" ZELKLOCALE=\"\"", true, {{"TARGETDIR", "C:\\Zelkora\\"}, {"ZELKLOCALE", ""}}},
        {u"", true, {}},
        {u"=x", false, {}},
        {u"A", false, {}},
        {u"A=\"unclosed", false, {}},
        {u"A=\"x\"y", false, {}},
        {u"A B=1", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> properties;
        EXPECT_EQ(ParseInstallerProperties(c.line, properties), c.valid) << Utf16ToUtf8(c.line);
        // Properties are compared only for valid lines; the test expects nothing of them after a
        // failure.
        if (c.valid) {
            EXPECT_EQ(properties, c.properties) << Utf16ToUtf8(c.line);
        }
    }
}

TEST_F(InstallerCalls, OpensAPackageForItsProperties)
{
    MSIHANDLE package = 0;
    ASSERT_EQ(MsiOpenPackageExW(u"C:\\pkg\\a.msi", MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &package), ERROR_SUCCESS);
    char16_t value[64] = {};
    DWORD size = 64;
    EXPECT_EQ(MsiGetPropertyW(package, u"ProductCode", value, &size), ERROR_SUCCESS);
    EXPECT_EQ(Utf16ToUtf8(value), PRODUCT_A);
    // The size returned is the length without the terminating zero: a braced GUID is 36 characters
    // plus 2 braces, which gives 38.
    EXPECT_EQ(size, 38u);
    size = 38;  // no room for the NUL
    // On ERROR_MORE_DATA the size again reports the 38 units needed, not counting the zero.
    EXPECT_EQ(MsiGetPropertyW(package, u"ProductCode", value, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 38u);
    size = 64;
    // An unknown property is not an error: it reads as an empty value of size 0.
    EXPECT_EQ(MsiGetPropertyW(package, u"NoSuchProperty", value, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    // A name that contains quotes is refused with ERROR_INVALID_PARAMETER instead of being looked
    // up.
    EXPECT_EQ(MsiGetPropertyW(package, u"x' OR '1'='1", value, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiCloseHandle(package), ERROR_SUCCESS);
    // After closing, the handle is invalid both for reads and for a second close.
    EXPECT_EQ(MsiGetPropertyW(package, u"ProductCode", value, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiCloseHandle(package), ERROR_INVALID_HANDLE);

    HvaTest::WriteFileBytes(C("pkg/unsigned.msi"), HvaTest::InstallerDatabase("1.0"));
    // An unsigned package cannot be opened; only the failure is checked here, not its code.
    EXPECT_NE(MsiOpenPackageExW(u"C:\\pkg\\unsigned.msi", 0, &package), ERROR_SUCCESS);
    // A path without a drive is refused as an invalid parameter.
    EXPECT_EQ(MsiOpenPackageExW(u"pkg\\a.msi", 0, &package), ERROR_INVALID_PARAMETER);
}

TEST_F(InstallerCalls, InstallsKeepsAndRemovesRelatedProducts)
{
    // The call returns the UI level that was set before, which is the default at this point.
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NONE | INSTALLUILEVEL_HIDECANCEL, nullptr), INSTALLUILEVEL_DEFAULT);
    // The log goes to C:\Windows\zelk_setup.log, the file Log() reads. Each line is flushed so the
    // log can be read while work is in progress.
    EXPECT_EQ(MsiEnableLogW(0x1FDF, u"C:\\Windows\\zelk_setup.log", INSTALLLOGATTRIBUTES_FLUSHEACHLINE), ERROR_SUCCESS);
    EXPECT_EQ(Install(u"C:\\pkg\\a.msi"), ERROR_SUCCESS) << Log();
    // The file's content shows that it came from package a.
    EXPECT_EQ(HvaTest::ReadFileBytes(C("Zelkora/zelk_plugin.dll")), "module 1.5.2373");
    const std::string log = Log();
    // Hidden properties are logged as the same run of asterisks whatever their length. An empty
    // property is logged with empty quotes.
    EXPECT_NE(log.find("Adding ZELKPASSWD property. Its value is '**********'."), std::string::npos) << log;
    EXPECT_NE(log.find("Adding SQLSAPASSWD property. Its value is '**********'."), std::string::npos) << log;
    EXPECT_NE(log.find("Adding ZELKLOCALE property. Its value is ''."), std::string::npos) << log;
    EXPECT_EQ(log.find(PASSWORD), std::string::npos);
    EXPECT_EQ(log.find(SA_PASSWORD), std::string::npos);

    UINT result = 0;
    // InstallDate is today's local date in date(1)'s format.
    EXPECT_EQ(ProductInfo(PRODUCT_A, u"InstallDate", result), Today());
    EXPECT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(ProductInfo(PRODUCT_A, u"VersionString", result), "1.5.2373");
    // Product B is not installed yet, so it is an unknown product.
    ProductInfo(PRODUCT_B, u"InstallDate", result);
    EXPECT_EQ(result, ERROR_UNKNOWN_PRODUCT);
    // A property the installer does not know gives ERROR_UNKNOWN_PROPERTY.
    ProductInfo(PRODUCT_A, u"Passwords", result);
    EXPECT_EQ(result, ERROR_UNKNOWN_PROPERTY);

    // Package b has a different product code under the same upgrade code, so it is installed
    // beside A without replacing it.
    EXPECT_EQ(Install(u"C:\\pkg\\b.msi"), ERROR_SUCCESS) << Log();
    // The buffer has 39 units: the 38 of a product code and its terminating zero.
    char16_t product[39] = {};
    const std::u16string upgradeCode = Utf8ToUtf16(UPGRADE_CODE);
    // Related products come back by index, A at 0 and B at 1. ERROR_NO_MORE_ITEMS marks the end.
    EXPECT_EQ(MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product), ERROR_SUCCESS);
    EXPECT_EQ(Utf16ToUtf8(product), PRODUCT_A);
    EXPECT_EQ(MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 1, product), ERROR_SUCCESS);
    EXPECT_EQ(Utf16ToUtf8(product), PRODUCT_B);
    EXPECT_EQ(MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 2, product), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(MsiEnumRelatedProductsW(u"{00000000-0000-0000-0000-000000000000}", 0, 0, product), ERROR_NO_MORE_ITEMS);
    // An upgrade code that is not in GUID form is refused as an invalid parameter.
    EXPECT_EQ(MsiEnumRelatedProductsW(u"../x", 0, 0, product), ERROR_INVALID_PARAMETER);

    // Neither password in the records or anywhere under the platform root.
    for (const auto& entry : fs::recursive_directory_iterator(PlatformRoot())) {
        // Only regular files are read; directories and other entries are skipped.
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = HvaTest::ReadFileBytes(entry.path().string());
        for (const std::string& secret : {PASSWORD, SA_PASSWORD}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
            // The secrets are also searched for as UTF-16LE bytes, the form in which the log and
            // wide records would hold them.
            EXPECT_EQ(bytes.find(Utf16LeBytes(Utf8ToUtf16(secret))), std::string::npos) << entry.path();
        }
    }

    const std::u16string a = Utf8ToUtf16(PRODUCT_A);
    // Removing A deletes its file but leaves B's file in the same folder.
    EXPECT_EQ(MsiConfigureProductW(a.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(C("Zelkora/zelk_plugin.dll")));
    EXPECT_TRUE(fs::exists(C("Zelkora/old_plugin.dll")));
    // After the removal, index 0 now yields B.
    EXPECT_EQ(MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product), ERROR_SUCCESS);
    EXPECT_EQ(Utf16ToUtf8(product), PRODUCT_B);
    // Removing A a second time fails, because it is no longer known.
    EXPECT_EQ(MsiConfigureProductW(a.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), ERROR_UNKNOWN_PRODUCT);
    // The removal was logged to the same file as the installation.
    EXPECT_NE(Log().find("Removal completed successfully."), std::string::npos);
}

TEST_F(InstallerCalls, RefusesWhatItCannotPlaceOrRun)
{
    // A log path without a drive is refused.
    EXPECT_EQ(MsiEnableLogW(0xFDF, u"\\zelk_uninst.log", INSTALLLOGATTRIBUTES_FLUSHEACHLINE), ERROR_INVALID_PARAMETER);
    // The command line is parsed first; an open quote gives ERROR_INVALID_COMMAND_LINE.
    EXPECT_EQ(MsiInstallProductW(u"C:\\pkg\\a.msi", u"TARGETDIR=\"unclosed"), ERROR_INVALID_COMMAND_LINE);
    // A relative TARGETDIR parses but makes the installation fail.
    EXPECT_EQ(MsiInstallProductW(u"C:\\pkg\\a.msi", u"TARGETDIR=relative"), ERROR_INSTALL_FAILURE);
    // A package path without a drive cannot be opened.
    EXPECT_EQ(MsiInstallProductW(u"\\a.msi", u"TARGETDIR=C:\\Zelkora"), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    fs::remove(C("Windows/System32/msiexec.exe"));
    // Without msiexec.exe under System32 the installation cannot run, and the result is a service
    // failure.
    EXPECT_EQ(MsiInstallProductW(u"C:\\pkg\\a.msi", u"TARGETDIR=C:\\Zelkora"), ERROR_INSTALL_SERVICE_FAILURE);
    // None of the refused attempts registered a product.
    EXPECT_TRUE(InstalledProducts().empty());
}

} // namespace
