// The stand-in's add-on manager hosting the registered plug-in from the
// sandbox's add-on folder: the entries it calls, the plug-in's own log file
// beside it, and the plug-in's lines at the stand-in's log server.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ServerPluginTestSupport.h"

using namespace ServerPluginTest;

namespace {

using PluginHost = CServerPlugin;

std::string PluginLogFile()
{
    std::ifstream file(CHostInstallation::LinuxPath(std::u16string(PLUGIN_FOLDER) + u"\\zelk_server_plugin_file_0.log"),
                       std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Whether the texts come in this order in the text.
bool InOrder(const std::string& text, const std::vector<std::string>& parts)
{
    size_t position = 0;
    for (const std::string& part : parts) {
        position = text.find(part, position);
        if (position == std::string::npos)
            return false;
        position += part.size();
    }
    return true;
}

} // namespace

TEST_F(PluginHost, TheManagerLoadsTheRegisteredPluginAndCallsItsEntries)
{
    std::string output;
    ASSERT_EQ(RunEntry("RegisterWithVANTOR", "1.5.2373,{G}", output), 0) << output;
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, 1));

    ASSERT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "host-plugin", "TRESSA_ADDON_ZELK"}, output), 0) << output;
    EXPECT_EQ(output, "VantorPlugin_Init: 0\nVantorPlugin_GetData: 0\nVantorPlugin_Deinit: 0\n");

    const std::string log = PluginLogFile();
    EXPECT_TRUE(InOrder(log, {"[RegisterWithVANTOR] cmdLine is \"1.5.2373,{G}\"", "<log4x_conf",
                              "[VantorPlugin_Init] >>>", "[VantorPlugin_GetData] >>>", "[VantorPlugin_Deinit] >>>"}))
        << log;
    EXPECT_NE(log.find("zelk_server_plugin_file"), std::string::npos) << log;

    // The set-up's steps at the log server, each line the plug-in's.
    const std::u16string host = u"[ZelkServerPlugin][tressamo_server]";
    for (const char16_t* step : {u"init_log4x returned: 0", u"register file-appender returned: 0",
                                 u"create domain: [zelk.server.plugin] returned: 0",
                                 u"create appender: [zelk_server_plugin_file] returned: 0",
                                 u"zelk log-configuration: [<log4x_conf"})
        EXPECT_TRUE(Logged(host + step)) << ZorPlatform::Utf16ToUtf8(step);
    // Unloading shuts the plug-in's log down: a second "init_log4x" line, its result.
    EXPECT_TRUE(HvaTest::WaitUntil([&] {
        size_t count = 0;
        for (const std::u16string& line : VantorTest::ReceivedLines(*m_server, CTressamoServer::LOG_SERVER))
            count += line.find(host + u"init_log4x returned: 0") != std::u16string::npos;
        return count == 2;
    }));
    for (const std::u16string& line : VantorTest::ReceivedLines(*m_server, CTressamoServer::LOG_SERVER)) {
        const std::u16string text = AddonTest::Tokens(line, 8).back();
        EXPECT_EQ(text.rfind(u"[ZelkServerPlugin][", 0), 0u) << ZorPlatform::Utf16ToUtf8(text);
    }
}

TEST_F(PluginHost, AnAddOnThatIsNotRegisteredIsNotLoaded)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "host-plugin", "TRESSA_ADDON_ZELK"}, output), 2) << output;
    EXPECT_EQ(HvaTest::RunProgram({CTressamoServer::Program(), "host-plugin", "../../etc"}, output), 2) << output;
}
