#include "ClientMachine.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../common/AddonTestSupport.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/TextFiles.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/ComRegistration.h"
#include "support/TempDir.h"

using namespace ZorPlatform;
namespace fs = std::filesystem;

namespace ActivationTest {

// The client folder as the agent sees it, i.e. the Windows form of CLIENT_FOLDER_PATH under
// drives/c.
const std::u16string CLIENT_FOLDER = u"C:\\Program Files\\Quellmark\\Zelk Client";

namespace {

constexpr char CLIENT_FOLDER_PATH[] = "drives/c/Program Files/Quellmark/Zelk Client";

// view chooses the 64-bit or 32-bit registry view; a failed ASSERT only ends this helper, not the
// calling test.
void SetText(const std::u16string& key, REGSAM view, const std::u16string& name, const std::u16string& value)
{
    CRegistryKey opened;
    ASSERT_EQ(opened.Create(HKEY_LOCAL_MACHINE, key, KEY_SET_VALUE | view), ERROR_SUCCESS);
    ASSERT_EQ(opened.SetValue(name, REG_SZ, RegStringData(value)), ERROR_SUCCESS);
}

} // namespace

std::string ClientPath(const std::string& relative)
{
    // ClientPath("") gives the client folder itself, while any other name is appended after a '/'.
    return PlatformPath(std::string(CLIENT_FOLDER_PATH) + (relative.empty() ? "" : "/" + relative));
}

std::string ReportRecord(int messageId, int status, int error, const std::u16string& text)
{
    // The message is id, status and error followed by the text; the record puts the add-on's name
    // first, then the message's byte size as a 32-bit integer, then the message.
    const std::string message =
        AddonTest::Integer(messageId) + AddonTest::Integer(status) + AddonTest::Integer(error) + AddonTest::Text(text);
    return AddonTest::Text(u"TRESSA_ADDON_ZELK") + AddonTest::Integer(static_cast<std::int32_t>(message.size())) +
           message;
}

std::vector<std::string> InstallerLogLines(const std::string& path)
{
    const std::string bytes = HvaTest::ReadFileBytes(path);
    // The first two bytes are dropped before the UTF-16 decoding; a file shorter than two bytes is
    // decoded whole.
    std::string text = Utf16ToUtf8(AddonTest::Units(bytes.size() >= 2 ? bytes.substr(2) : bytes));
    // Removing CR lets CRLF lines split on LF alone.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return SplitLines(text);
}

// Keeps SLEEP_MOVES_TICK_VARIABLE at "1" for as long as the machine exists.
CClientMachine::CClientMachine() : m_sleepsMoveTick(SLEEP_MOVES_TICK_VARIABLE, "1")
{
    for (const char* folder : {"drives/c/Windows/system32", "drives/c/Windows/Temp", CLIENT_FOLDER_PATH})
        fs::create_directories(PlatformPath(folder));
    fs::create_symlink(HVA_RUNDLL, PlatformPath("drives/c/Windows/system32/rundll32.exe"));
    fs::create_symlink(HVA_INSTALLER_PROGRAM, PlatformPath("drives/c/Windows/system32/msiexec.exe"));
    fs::copy_file(HVA_ZELK_CLIENT_AGENT, ClientPath("ZelkClientAgent.dll"));
    SetText(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0, u"TMP", u"C:\\Windows\\Temp");
    // The firewall library must be registered before Rundll_FwAddException can record a rule.
    EXPECT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
    m_manager = std::make_unique<HvaTest::CTressamoClient>();
    EXPECT_TRUE(m_manager->Started()) << m_manager->Output();
}

void CClientMachine::SetInstallationFolder(const std::u16string& folder)
{
    SetText(u"SOFTWARE\\Quellmark\\Zelk Client", KEY_WOW64_64KEY, u"InstallationFolder", folder);
}

void CClientMachine::SetAntivirusValue(const std::u16string& name, const std::u16string& value)
{
    SetText(u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion", KEY_WOW64_32KEY, name, value);
}

void CClientMachine::InstallRealControl()
{
    fs::create_symlink(HVA_CONTROL_PROGRAM, ClientPath("hva_control.exe"));
}

void CClientMachine::InstallTestUtility(const std::string& knobs)
{
    // overwrite_existing lets InstallAgent run again within one test, as the looping tests do.
    fs::copy_file(HVA_CONTROL_UTILITY, ClientPath("hva_control.exe"), fs::copy_options::overwrite_existing);
    HvaTest::WriteFileBytes(ClientPath("utility-knobs"), knobs);
}

std::string CClientMachine::RunEntry(const std::string& entry, const std::string& commandLine,
                                     const std::vector<std::string>& launcher)
{
    // The launcher, such as the unshare wrapper, comes first and the entry host with its arguments
    // follows it.
    std::vector<std::string> command = launcher;
    command.insert(command.end(), {HVA_ENTRY_HOST, ClientPath("ZelkClientAgent.dll"), entry, commandLine});
    std::string output;
    // The host must exit with 0 whatever the entry returns; the entry's own result appears in the
    // output.
    EXPECT_EQ(HvaTest::RunProgram(command, output), 0) << output;
    return output;
}

int CClientMachine::RunCustomAction(const std::string& entry, const char* customActionData,
                                    std::vector<std::string>& log) const
{
    const std::string logFile = PlatformPath("custom-action.log");
    // Removing the old log makes the lines returned belong to this run alone.
    fs::remove(logFile);
    std::vector<std::string> command = {HVA_CUSTOM_ACTION_SERVER, logFile, ClientPath("ZelkClientAgent.dll"), entry};
    if (customActionData)
        command.push_back(std::string("CustomActionData=") + customActionData);
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(command, output), 0) << output;
    log = InstallerLogLines(logFile);
    // Returns -1 when the server prints nothing; the printed number is the action's result.
    return output.empty() ? -1 : std::stoi(output);
}

int CClientMachine::RunRundll(const std::u16string& module, const std::string& entry)
{
    std::string output;
    // Returns the runner's exit code; module and entry travel as the single argument
    // "module,entry".
    return HvaTest::RunProgram({HVA_RUNDLL, Utf16ToUtf8(module) + "," + entry}, output);
}

std::string CClientMachine::AgentLog()
{
    return HvaTest::ReadFileBytes(PlatformPath("drives/c/Windows/zelk_client_pagent_file_0.log"));
}

size_t CClientMachine::Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Counts non-overlapping matches: searching "aaa" for "aa" counts 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace ActivationTest
