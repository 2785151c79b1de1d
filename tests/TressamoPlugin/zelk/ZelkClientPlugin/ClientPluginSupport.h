// What the client plug-in's tests share: a sandbox with the built plug-in in
// the add-on's client folder, the server stand-in as log server, the client
// add-on manager stand-in, the antivirus client's registry values, and the
// plug-in hosted by the stand-in or run by the rundll-style runner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/EnvironmentVariable.h"
#include "support/PlatformRoot.h"
#include "support/TressamoClient.h"
#include "support/TressamoServer.h"

namespace ClientPluginTest {

constexpr const char16_t* CLIENT_FOLDER = u"C:\\Program Files\\Quellmark\\Zelk Client";
constexpr const char16_t* PLUGIN_PATH = u"C:\\Program Files\\Quellmark\\Zelk Client\\ZelkClientPlugin.dll";

// The Linux path of a Windows path text in the test's sandbox.
std::string LinuxPath(const std::u16string& windowsPath);
// Links (or copies) a built file to a Windows path of the sandbox.
void Place(const std::string& builtFile, const std::u16string& windowsPath);

// The antivirus client's values (HKEY_LOCAL_MACHINE, the 32-bit view).
void SetApplicationPath(const std::u16string& folder);
void SetUninstallInProgress(ZorPlatform::DWORD type, const std::string& bytes);
void SetIpcTimeout(ZorPlatform::DWORD milliseconds);
// The add-on key's "ZelkLangId" as a REG_DWORD.
void SetLanguage(ZorPlatform::DWORD language);

class CClientPlugin : public testing::Test {
protected:
    void SetUp() override;

    void StartManager(const HvaTest::CStandinProcess::State& state = {});
    // Runs the stand-in's host on the plug-in with the messages (hexadecimal),
    // in the folder when one is given: its output lines, the exit status
    // appended as "exit <status>".
    std::vector<std::string> Host(const std::vector<std::string>& messages, const std::string& folder = "");
    // The runner on an entry of the plug-in; its output (the box's line).
    std::string RunEntry(const std::string& entry, const std::string& arguments, int& exitStatus);

    // The plug-in's log file in the Windows folder.
    std::string PluginLog() const;
    bool Traced(const std::u16string& text) const;

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CEnvironmentVariable m_sleepsMoveTick{"HVA_SLEEP_MOVES_TICK", "1"};
    HvaTest::CTressamoServer m_logServer;
    std::unique_ptr<HvaTest::CTressamoClient> m_manager;
};

} // namespace ClientPluginTest
