/*
 * Gives the client plug-in tests their sandbox and their ways to drive the built plug-in.
 * LinuxPath turns Windows path texts into sandbox paths, and Place uses it to copy built files in.
 * The registry setters all write HKEY_LOCAL_MACHINE values through one helper. SetUp must see the
 * log server started and puts the plug-in at PLUGIN_PATH before a test hosts it (Host) or runs an
 * entry (RunEntry). PluginLog and Traced then read what the plug-in wrote.
 */
#include "ClientPluginSupport.h"

#include <filesystem>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace ClientPluginTest {

namespace {

// Creates the key when it is missing. A failing ASSERT only returns from this helper, so the
// calling test keeps running with the failure recorded.
void SetValue(const char16_t* keyPath, const char16_t* name, DWORD type, const std::string& data)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, keyPath, KEY_ALL_ACCESS | OS::DEFAULT_REGISTRY_VIEW), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, data), ERROR_SUCCESS);
}

constexpr char16_t ANTIVIRUS_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion";
constexpr char16_t VANTOR_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor";

} // namespace

std::string LinuxPath(const std::u16string& windowsPath)
{
    std::string path;
    // On failure the test is marked failed with the Windows path in the message, and the text the
    // mapping left is returned anyway.
    EXPECT_EQ(MapWindowsPath(windowsPath, path), ERROR_SUCCESS) << Utf16ToUtf8(windowsPath);
    return path;
}

void Place(const std::string& builtFile, const std::u16string& windowsPath)
{
    const std::filesystem::path target = LinuxPath(windowsPath);
    // copy_file makes no folders. overwrite_existing lets a test place a file again at a path
    // SetUp already filled.
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(builtFile, target, std::filesystem::copy_options::overwrite_existing);
}

void SetApplicationPath(const std::u16string& folder)
{
    SetValue(ANTIVIRUS_KEY, u"Application Path", REG_SZ, RegStringData(folder));
}

void SetUninstallInProgress(DWORD type, const std::string& bytes)
{
    SetValue(VANTOR_KEY, u"UninstallInProgress", type, bytes);
}

void SetIpcTimeout(DWORD milliseconds)
{
    SetValue(VANTOR_KEY, u"TimeOutOfIPC", REG_DWORD, RegDwordData(milliseconds));
}

void SetLanguage(DWORD language)
{
    SetValue(u"SOFTWARE\\Quellmark\\Zelk Client", u"ZelkLangId", REG_DWORD, RegDwordData(language));
}

void CClientPlugin::SetUp()
{
    ASSERT_TRUE(m_logServer.Started()) << m_logServer.Output();
    Place(HVA_ZELK_CLIENT_PLUGIN, PLUGIN_PATH);
    // PluginLog reads the plug-in's log file from the Windows folder, so that folder has to exist.
    std::filesystem::create_directories(LinuxPath(GetWindowsDirectoryText()));
}

void CClientPlugin::StartManager(const HvaTest::CStandinProcess::State& state)
{
    m_manager = std::make_unique<HvaTest::CTressamoClient>(state);
    ASSERT_TRUE(m_manager->Started()) << m_manager->Output();
}

std::vector<std::string> CClientPlugin::Host(const std::vector<std::string>& messages, const std::string& folder)
{
    std::vector<std::string> arguments;
    if (!folder.empty())
        arguments = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    for (const std::string& argument :
         {HvaTest::CTressamoClient::Program(), std::string("host-plugin"), Utf16ToUtf8(PLUGIN_PATH)})
        arguments.push_back(argument);
    arguments.insert(arguments.end(), messages.begin(), messages.end());
    std::string output;
    const int status = HvaTest::RunProgram(arguments, output, "", 240000);
    std::vector<std::string> lines;
    // Splits on '\n' with no empty last line. For "a\nb\n" it yields "a" and "b"; start then
    // equals the size and the loop ends.
    for (size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(output.substr(start, end - start));
    }
    lines.push_back("exit " + std::to_string(status));
    return lines;
}

std::string CClientPlugin::RunEntry(const std::string& entry, const std::string& arguments, int& exitStatus)
{
    std::string output;
    // The runner gets one "<plug-in path>,<entry>" argument, followed by the entry's own
    // arguments.
    exitStatus = HvaTest::RunProgram({HVA_RUNDLL, Utf16ToUtf8(PLUGIN_PATH) + "," + entry, arguments}, output);
    return output;
}

std::string CClientPlugin::PluginLog() const
{
    return HvaTest::ReadFileBytes(LinuxPath(GetWindowsDirectoryText() + u"\\zelk_client_plugin_file_0.log"));
}

bool CClientPlugin::Traced(const std::u16string& text) const
{
    return VantorTest::Logged(m_logServer, text);
}

} // namespace ClientPluginTest
