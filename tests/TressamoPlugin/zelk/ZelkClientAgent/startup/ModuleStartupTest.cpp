// The module loaded and unloaded by a test host without an installer
// handle: its set-up traces as the log server stand-in receives them, its
// log file in the Windows folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../../../TressamoPlugin/com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/DynamicLibraries.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;

namespace {

class ModuleStartup : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        std::filesystem::create_directories(WindowsFolder());
    }

    std::string WindowsFolder() const { return m_root.Directory().Path() + "/drives/c/Windows"; }

    // Whether the log server has a line that holds the text.
    bool Logged(const std::string& text) const { return VantorTest::Logged(m_server, Utf8ToUtf16(text)); }

    HvaTest::CTempPlatformRoot m_root;
    VantorTest::CTressamoServer m_server;
};

TEST_F(ModuleStartup, SetsUpItsLoggingWhenLoadedAndClosesItWhenUnloaded)
{
    const HMODULE module = LoadLibraryA(HVA_ZELK_CLIENT_AGENT);
    ASSERT_NE(module, nullptr);
    for (const char* trace :
         {"init_log4x returned: 0", "register file-appender returned: 0", "register dbgview-appender returned: 0",
          "create domain: [zelk.client.pagent] returned: 0", "register msi_record-appender returned: 0",
          "insert appender returned: [0]", "Package source: "})
        EXPECT_TRUE(Logged(trace)) << trace;
    const std::string configuration = "zelk log-configuration: [<log4x_conf>";
    ASSERT_TRUE(Logged(configuration));
    std::string dump;
    for (const std::u16string& line : VantorTest::ReceivedLines(m_server, VantorTest::CTressamoServer::LOG_SERVER))
        if (Utf16ToUtf8(line).find(configuration) != std::string::npos)
            dump = Utf16ToUtf8(line);
    // The three appenders, attached to the domain zelk.client.pagent.
    for (const char* part :
         {"<app name=\"zelk_client_pagent_output_debug_string\" type=\"outputdebugstring\">",
          "<app name=\"zelk_client_pagent_file\" type=\"file\">", ">C:\\Windows;10;1048576;1;<",
          "<app name=\"zelk_client_pagent_msi_record\" type=\"msi-record\">",
          "<dom name=\"pagent\" path=\"zelk.client\" apps=\"zelk_client_pagent_output_debug_string;"
          "zelk_client_pagent_file;zelk_client_pagent_msi_record\""})
        EXPECT_NE(dump.find(part), std::string::npos) << part << " in " << dump;

    // Without an installer handle the installer appender writes nothing, and
    // the other appenders still print.
    const auto deleteEntry = reinterpret_cast<UINT (*)(DWORD)>(GetProcAddress(module, "FwDelException"));
    ASSERT_NE(deleteEntry, nullptr);
    deleteEntry(0);
    const std::string logFile = WindowsFolder() + "/zelk_client_pagent_file_0.log";
    EXPECT_TRUE(HvaTest::WaitUntil([&] {
        std::ifstream in(logFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str().find("OS is Vista or greater") != std::string::npos;
    })) << logFile;
    for (const char* decorated : {"_EnableFirewall@8", "_GetOriginalFirewallEnabled@0", "_SetOriginalFirewallEnabled@4"})
        EXPECT_NE(GetProcAddress(module, decorated), nullptr) << decorated;

    // Unloading closes the library again, traced under the same text.
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(HvaTest::WaitUntil([&] {
        const auto lines = VantorTest::ReceivedLines(m_server, VantorTest::CTressamoServer::LOG_SERVER);
        return std::count_if(lines.begin(), lines.end(), [](const std::u16string& line) {
                   return line.find(u"init_log4x returned: 0") != std::u16string::npos;
               }) == 2;
    }));
}

} // namespace
