// The installer program's sequence over a package's tables, made by the
// package tool: transforms applied in order, registry values, a service,
// features and custom actions installed and removed again, and a failing
// action that rolls everything back.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Installer.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/TestService.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CTestVendor;

namespace {

constexpr char PRODUCT[] = "{5A6B7C8D-1E2F-4A3B-8C4D-5E6F7A8B9C0D}";
constexpr char16_t PRODUCT_W[] = u"{5A6B7C8D-1E2F-4A3B-8C4D-5E6F7A8B9C0D}";
constexpr char SERVICE[] = "hva_installer_test_service";
constexpr char16_t KEY[] = u"SOFTWARE\\Quellmark\\Installer Test";

using Arguments = std::vector<std::string>;

class InstallerSequence : public testing::Test {
protected:
    void SetUp() override { CTestVendor::Get().Trust(); }
    // A product left installed leaves its service running.
    void TearDown() override { HvaTest::StopServiceProcess(SERVICE); }

    // The signed database of the tool's arguments, as a file of the work folder.
    std::string Signed(const std::string& name, const Arguments& arguments)
    {
        HvaTest::WriteFileBytes(m_work.File(name),
                                CTestVendor::Get().Sign(HvaTest::ToolDatabase(HVA_INSTALLER_DATABASE_TOOL, arguments)));
        return m_work.File(name);
    }

    // A package of the product with the test service and what else it is given.
    std::string Package(const Arguments& more)
    {
        Arguments arguments = {"ProductName=Installer Test", "ProductVersion=2.0.1", std::string("ProductCode=") + PRODUCT,
                               "--file", "test_service", "755", HVA_TEST_SERVICE,
                               "--service", SERVICE, "Installer Test Service", "3", "test_service", "161"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Signed("package.msi", arguments);
    }

    // The installer's result, from its log.
    DWORD Run(Arguments arguments)
    {
        arguments.insert(arguments.begin(), HVA_INSTALLER_PROGRAM);
        arguments.insert(arguments.end(), {"/q", "/l*v!", m_work.File("install.log")});
        std::string output;
        HvaTest::RunProgram(arguments, output);
        std::smatch result;
        const std::string log = Log();
        return std::regex_search(log, result, std::regex("MainEngineThread is returning (\\d+)"))
                   ? static_cast<DWORD>(std::stoul(result[1]))
                   : 0xFFFFFFFFu;
    }
    DWORD Install(const std::string& package, const Arguments& properties = {})
    {
        Arguments arguments = {"/I", package, "TARGETDIR=" + m_target.Path()};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        return Run(arguments);
    }
    DWORD Remove() { return Run({"/X", PRODUCT}); }

    std::string Log() const
    {
        const std::string bytes = HvaTest::ReadFileBytes(m_work.File("install.log"));
        return bytes.size() < 2 ? std::string() : Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
    }
    std::string Actions() const { return HvaTest::ReadFileBytes(PlatformPath("installer-test/actions")); }
    std::vector<std::string> TargetFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_target.Path()))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CTempDir m_work;
    HvaTest::CTempDir m_target;
};

// The value's text or DWORD in decimal; "-" when it is missing.
std::string Value(const std::u16string& name, REGSAM view)
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    DWORD number = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, KEY, KEY_READ | view) != ERROR_SUCCESS ||
        key.QueryValue(name, type, data) != ERROR_SUCCESS)
        return "-";
    return RegDwordFromData(type, data, number) ? std::to_string(number) : Utf16ToUtf8(RegStringFromData(data));
}

bool KeyExists(REGSAM view)
{
    CRegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, KEY, KEY_READ | view) == ERROR_SUCCESS;
}

SERVICE_STATUS_PROCESS ServiceStatus()
{
    SERVICE_STATUS_PROCESS status;
    QueryServiceStatusEx(SERVICE, status);
    return status;
}

bool ProcessGone(DWORD process)
{
    std::string state;
    return process == 0 || !std::filesystem::exists("/proc/" + std::to_string(process)) ||
           (HvaTest::ReadFileBytes("/proc/" + std::to_string(process) + "/stat").find(") Z ") != std::string::npos);
}

// Whether a process runs the program (also after its file was replaced).
bool ProgramRuns(const std::string& program)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const std::string executable = std::filesystem::read_symlink(entry.path() / "exe", error).string();
        if (!error && executable.compare(0, program.size(), program) == 0 && !ProcessGone(std::stoul(entry.path().filename().string())))
            return true;
    }
    return false;
}

} // namespace

// Each transform changes the package as the one before left it; one that is
// missing or not signed by a trusted publisher stops the installation first.
TEST_F(InstallerSequence, TransformsApplyInOrderAndOneThatCannotBeReadFails1624)
{
    const std::string package = Signed("mark.msi", {"MARK=package", "--registry", Utf16ToUtf8(KEY), "Mark", "[MARK]", "64"});
    const std::string first = Signed("first.mst", {"--transform", "MARK=first"});
    const std::string second = Signed("second.mst", {"--transform", "MARK=second"});
    HvaTest::WriteFileBytes(m_work.File("unsigned.mst"), HvaTest::ToolDatabase(HVA_INSTALLER_DATABASE_TOOL,
                                                                              {"--transform", "MARK=unsigned"}));
    const struct {
        std::string transforms;
        DWORD result;
        const char* mark;
    } cases[] = {
        {"", ERROR_SUCCESS, "package"},
        {first + ";" + second, ERROR_SUCCESS, "second"},
        {second + ";" + first + ";", ERROR_SUCCESS, "first"},
        {first + ";" + m_work.File("missing.mst"), 1624, "first"},
        {m_work.File("unsigned.mst"), 1624, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transforms);
        EXPECT_EQ(Install(package, {"TRANSFORMS=" + c.transforms}), c.result) << Log();
        EXPECT_EQ(Value(u"Mark", KEY_WOW64_64KEY), c.mark);
    }

    // A package without the tables that a transform leaves empty takes it;
    // rows for a table that the package lacks do not fit it.
    HvaTest::WriteFileBytes(m_work.File("plain.msi"),
                            CTestVendor::Get().Sign(HvaTest::InstallerDatabase({{"MARK", "plain"}}, {})));
    EXPECT_EQ(Install(m_work.File("plain.msi"), {"TRANSFORMS=" + second}), ERROR_SUCCESS) << Log();
    const std::string row = Signed("row.mst", {"--transform", "--registry", Utf16ToUtf8(KEY), "Mark", "row", "64"});
    EXPECT_EQ(Install(m_work.File("plain.msi"), {"TRANSFORMS=" + row}), 1624u) << Log();
    EXPECT_EQ(Value(u"Mark", KEY_WOW64_64KEY), "first");
}

// The service runs from the target folder, the values are in their views and
// the features answer; the removal takes them all away again.
TEST_F(InstallerSequence, ServiceRegistryAndFeaturesComeWithTheProductAndGoWithIt)
{
    const std::string package =
        Package({"--registry", Utf16ToUtf8(KEY), "InstallationFolder", "[TARGETDIR]", "64", "--registry",
                 Utf16ToUtf8(KEY), "Count", "#7", "32", "--feature", "MainApplication", "1", "--feature", "Extra", "2"});
    ASSERT_EQ(Install(package), ERROR_SUCCESS) << Log();

    const SERVICE_STATUS_PROCESS running = ServiceStatus();
    EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    QUERY_SERVICE_CONFIG config;
    ASSERT_EQ(QueryServiceConfig(SERVICE, config), ERROR_SUCCESS);
    EXPECT_EQ(config.binaryPathName, m_target.File("test_service"));
    EXPECT_EQ(config.dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(Value(u"InstallationFolder", KEY_WOW64_64KEY), m_target.Path() + "/");
    EXPECT_EQ(Value(u"InstallationFolder", KEY_WOW64_32KEY), "-");
    EXPECT_EQ(Value(u"Count", KEY_WOW64_32KEY), "7");
    EXPECT_EQ(MsiQueryFeatureStateW(PRODUCT_W, u"MainApplication"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(PRODUCT_W, u"Extra"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryFeatureStateW(PRODUCT_W, u"Unknown"), INSTALLSTATE_UNKNOWN);

    {
        // The callers' tests fail a removal before it changes anything.
        HvaTest::CEnvironmentVariable fail(INSTALLER_RESULT_VARIABLE, "1603");
        EXPECT_EQ(Remove(), ERROR_INSTALL_FAILURE) << Log();
        EXPECT_EQ(ServiceStatus().dwCurrentState, SERVICE_RUNNING);
        EXPECT_EQ(MsiQueryFeatureStateW(PRODUCT_W, u"MainApplication"), INSTALLSTATE_LOCAL);
    }
    ASSERT_EQ(Remove(), ERROR_SUCCESS) << Log();
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return ProcessGone(running.dwProcessId); }));
    EXPECT_EQ(QueryServiceConfig(SERVICE, config), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
    EXPECT_TRUE(TargetFiles().empty());
    EXPECT_EQ(MsiQueryFeatureStateW(PRODUCT_W, u"MainApplication"), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(std::filesystem::exists(InstalledPackagePath(PRODUCT)));
}

// Deferred actions see their formatted CustomActionData and run by their
// conditions: on install, on removal, or not at all once a transform took
// the action out of the sequence.
TEST_F(InstallerSequence, CustomActionsRunByConditionAndATransformSwitchesOneOff)
{
    const std::string package = Package({
        "Install=install;[TARGETDIR]", "Remove=remove", "Firewall=firewall",
        "--binary", "Actions", HVA_TEST_CUSTOM_ACTIONS,
        "--custom-action", "Install", "3073", "Actions", "RecordData", "6000", "NOT REMOVE",
        "--custom-action", "Firewall", "3073", "Actions", "RecordData", "6100", "NOT REMOVE",
        "--custom-action", "Remove", "3073", "Actions", "RecordData", "1500", "REMOVE=\"ALL\"",
    });
    const std::string off = Signed("off.mst", {"--transform", "--delete", "InstallExecuteSequence", "Firewall"});

    ASSERT_EQ(Install(package, {"TRANSFORMS=" + off}), ERROR_SUCCESS) << Log();
    EXPECT_EQ(Actions(), "install;" + m_target.Path() + "/\n");
    EXPECT_NE(Log().find("Recorded: install;" + m_target.Path() + "/"), std::string::npos) << Log();
    ASSERT_EQ(Remove(), ERROR_SUCCESS) << Log();
    EXPECT_EQ(Actions(), "install;" + m_target.Path() + "/\nremove\n");

    ASSERT_EQ(Install(package), ERROR_SUCCESS) << Log();
    EXPECT_EQ(Actions(), "install;" + m_target.Path() + "/\nremove\ninstall;" + m_target.Path() + "/\nfirewall\n");
}

// An action that fails after the files, values and service are in place
// fails the installation with 1603, and none of them stays; what was there
// before is back.
TEST_F(InstallerSequence, AFailingActionGives1603AndLeavesNothingBehind)
{
    HvaTest::WriteFileBytes(m_target.File("test_service"), "old program");
    HvaTest::WriteFileBytes(m_target.File("keep.txt"), "kept");
    ASSERT_EQ(RegSetKeyValue(HKEY_LOCAL_MACHINE, KEY, u"Mark", REG_SZ, RegStringData(u"before")), ERROR_SUCCESS);
    const std::string package = Package({
        "Fail=fail", "--registry", Utf16ToUtf8(KEY), "Mark", "after", "64",
        "--registry", Utf16ToUtf8(KEY), "New", "new", "64",
        "--binary", "Actions", HVA_TEST_CUSTOM_ACTIONS,
        "--custom-action", "Fail", "3073", "Actions", "RecordData", "6000", "",
    });

    EXPECT_EQ(Install(package), ERROR_INSTALL_FAILURE) << Log();
    EXPECT_EQ(Actions(), "fail\n");
    EXPECT_NE(Log().find("Action Fail failed; rolling back."), std::string::npos) << Log();
    QUERY_SERVICE_CONFIG config;
    EXPECT_EQ(QueryServiceConfig(SERVICE, config), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return !ProgramRuns(m_target.File("test_service")); }));
    EXPECT_EQ(Value(u"Mark", KEY_WOW64_64KEY), "before");
    EXPECT_EQ(Value(u"New", KEY_WOW64_64KEY), "-");
    EXPECT_EQ(TargetFiles(), (std::vector<std::string>{"keep.txt", "test_service"}));
    EXPECT_EQ(HvaTest::ReadFileBytes(m_target.File("test_service")), "old program");
    CInstalledProduct product;
    EXPECT_EQ(LoadInstalledProduct(PRODUCT, product), ERROR_UNKNOWN_PRODUCT);
}
