// The agent's installer package as the build makes it: installed by the
// installer program into the client folder of a sandbox, in a network
// namespace of its own (the agent listens on its fixed port), with the
// custom actions taken out by a transform of the test (their peers are not
// here): the agent runs from the folder as the service "hv_agent", its
// programs find their library beside them, the folder is recorded for the
// client and the control utility, and the removal takes it all away.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/InstallerCalls.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/RerunSelf.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
namespace fs = std::filesystem;

namespace {

// Marks the second run of the test, the one RerunCurrentTest starts under unshare -n, so the agent
// gets its own network namespace.
constexpr char RERUN_MARKER[] = "HVA_AGENT_PACKAGE_NETNS";
constexpr char16_t UPGRADE_CODE[] = u"{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
constexpr char16_t CLIENT_FOLDER[] = u"C:\\Program Files\\Quellmark\\Zelk Client\\";
const std::string CLIENT_PACKAGE = std::string(HVA_BUILD_DIR) + "/packages/zelk_client";

// Runs the installer program quietly with a verbose log and returns the log as UTF-8. The log is
// read as UTF-16LE after its first two bytes, and anything shorter than two bytes gives an empty
// string. The outcome is judged from the log through Returned, not from the program's output.
std::string Installer(const std::vector<std::string>& arguments, const std::string& log)
{
    std::vector<std::string> command = {HVA_INSTALLER_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"/q", "/l*v", log});
    std::string output;
    HvaTest::RunProgram(command, output);
    const std::string bytes = HvaTest::ReadFileBytes(log);
    return bytes.size() < 2 ? std::string() : Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
}

// Returns the digits after "MainEngineThread is returning" in the log, or an empty string when
// that line is absent, so the assertion prints the log.
std::string Returned(const std::string& log)
{
    std::smatch result;
    return std::regex_search(log, result, std::regex("MainEngineThread is returning (\\d+)")) ? result[1].str() : "";
}

// Reads InstallationFolder from the 64-bit view of the key under HKEY_LOCAL_MACHINE, or returns
// "-" when the key or value is missing.
std::string FolderValue(const std::u16string& key)
{
    CRegistryKey opened;
    DWORD type = REG_NONE;
    std::string data;
    if (opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS ||
        opened.QueryValue(u"InstallationFolder", type, data) != ERROR_SUCCESS)
        return "-";
    return Utf16ToUtf8(RegStringFromData(data));
}

// The error_code overload of read_symlink does not throw: once the process is gone, its /proc exe
// link fails and the result is an empty path.
std::string ProgramOf(DWORD process)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(process) + "/exe", error).string();
}

} // namespace

TEST(AgentPackage, InstallsTheAgentAsAServiceOfTheClientFolderAndRemovesIt)
{
    // The first run only restarts itself in a new network namespace and returns; the rerun does
    // the actual work.
    if (!HvaTest::IsRerun(RERUN_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "-n"}, RERUN_MARKER);
    std::string output;
    // Loopback starts down in a new namespace; bringing it up lets the agent listen on its port.
    ASSERT_EQ(HvaTest::RunProgram({"ip", "link", "set", "lo", "up"}, output), 0) << output;
    HvaTest::CTempPlatformRoot root;
    HvaTest::CTempDir work;
    // The package signer's certificate goes into the TrustedPublisher store under the temporary
    // root, and the test vendor, which signs the transform below, is trusted.
    fs::create_directories(PlatformPath("certstores/TrustedPublisher"));
    fs::copy_file(std::string(HVA_BUILD_DIR) + "/packages/package-signer.pem",
                  PlatformPath("certstores/TrustedPublisher/package-signer.pem"));
    HvaTest::CTestVendor::Get().Trust();
    const std::string folder = PlatformPath("drives/c/Program Files/Quellmark/Zelk Client");
    fs::create_directories(folder);
    // The transform deletes six custom actions from InstallExecuteSequence, and the test vendor
    // signs it.
    HvaTest::WriteFileBytes(work.File("no-actions.mst"),
                            HvaTest::CTestVendor::Get().Sign(HvaTest::ToolDatabase(
                                HVA_INSTALLER_DATABASE_TOOL,
                                {"--transform", "--delete", "InstallExecuteSequence", "RegisterAndReportMSI", "--delete",
                                 "InstallExecuteSequence", "WaitForAgentInitMSI", "--delete", "InstallExecuteSequence",
                                 "ActivateMSI", "--delete", "InstallExecuteSequence", "FwAddException", "--delete",
                                 "InstallExecuteSequence", "UnloadClientPluginMSI", "--delete", "InstallExecuteSequence",
                                 "UnregisterZELKClientWithVantorMSI"})));

    // TRANSFORMS lists the package's language transform first and the test's transform second,
    // separated by ';'.
    const std::string installed =
        Installer({"/I", CLIENT_PACKAGE + "/Agent-Windows.x86_64.msi", "ALLUSERS=2", "REBOOT=ReallySuppress",
                   "TARGETDIR=" + Utf16ToUtf8(CLIENT_FOLDER),
                   "TRANSFORMS=" + CLIENT_PACKAGE + "/internat/1033/Agent-Windows.x86_64.1033.mst;" +
                       work.File("no-actions.mst")},
                  work.File("install.log"));
    ASSERT_EQ(Returned(installed), "0") << installed;

    for (const char* file : {"hv_agent.exe", "hva_control.exe", "hva_crashreport", "librpc.so"})
        EXPECT_TRUE(fs::exists(folder + "/" + file)) << file;
    SERVICE_STATUS_PROCESS status;
    ASSERT_EQ(QueryServiceStatusEx("hv_agent", status), ERROR_SUCCESS);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    const DWORD agent = status.dwProcessId;
    // The running service's program is the one in the client folder, not a copy elsewhere.
    EXPECT_EQ(ProgramOf(agent), folder + "/hv_agent.exe");
    std::string listing;
    ASSERT_EQ(HvaTest::RunProgram({"ldd", folder + "/hva_control.exe"}, listing), 0) << listing;
    // ldd must resolve librpc.so to the client folder, so the programs find their library beside
    // them.
    EXPECT_NE(listing.find("librpc.so => " + folder + "/librpc.so"), std::string::npos) << listing;
    EXPECT_EQ(FolderValue(u"SOFTWARE\\Quellmark\\Zelk Client"), Utf16ToUtf8(CLIENT_FOLDER));
    EXPECT_EQ(FolderValue(u"SOFTWARE\\Quellmark\\Halvane Agent"), Utf16ToUtf8(CLIENT_FOLDER));
    // 39 characters hold a braced GUID product code, 38 characters, plus the terminator.
    char16_t product[39] = {};
    ASSERT_EQ(MsiEnumRelatedProductsW(UPGRADE_CODE, 0, 0, product), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryFeatureStateW(product, u"ZelkFeature"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(product, u"MainApplication"), INSTALLSTATE_LOCAL);
    char16_t version[64] = {};
    DWORD size = 64;
    ASSERT_EQ(MsiGetProductInfoW(product, u"VersionString", version, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(version), u"7.5.0.5914");

    // The product is removed by the code found through the upgrade code. Afterwards the agent
    // process must end, the service must no longer exist, and the files, folder values and related
    // product must all be gone.
    const std::string removed = Installer({"/X", Utf16ToUtf8(product)}, work.File("remove.log"));
    ASSERT_EQ(Returned(removed), "0") << removed;
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return ProgramOf(agent).empty(); }));
    QUERY_SERVICE_CONFIG config;
    EXPECT_EQ(QueryServiceConfig("hv_agent", config), ERROR_SERVICE_DOES_NOT_EXIST);
    for (const char* file : {"hv_agent.exe", "hva_control.exe", "hva_crashreport", "librpc.so"})
        EXPECT_FALSE(fs::exists(folder + "/" + file)) << file;
    EXPECT_EQ(FolderValue(u"SOFTWARE\\Quellmark\\Zelk Client"), "-");
    EXPECT_EQ(FolderValue(u"SOFTWARE\\Quellmark\\Halvane Agent"), "-");
    EXPECT_EQ(MsiEnumRelatedProductsW(UPGRADE_CODE, 0, 0, product), ERROR_NO_MORE_ITEMS);
}
