// A client's report end to end: Report of the built client agent, in a host
// process of its own, through the client's add-on manager stand-in, relayed
// to the server's add-on manager stand-in, which hands it to the registered
// server plug-in; the plug-in's reply block comes back as Report's reply code.
#include <string>

#include <gtest/gtest.h>

#include "PluginMessages.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/TressamoClient.h"

using namespace ServerPluginTest;

namespace {

constexpr int WAIT_MS = 120000;
const char* const CLIENT_GUID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

using ClientReport = CServerPlugin;

} // namespace

TEST_F(ClientReport, AReportRelayedToThePluginWritesTheStatusFileAndGetsItsReply)
{
    std::string output;
    ASSERT_EQ(RunEntry("RegisterWithVANTOR", "1.5,{G}", output), 0) << output;
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, 1));
    HvaTest::CTressamoClient client({{"6915.relay", CTressamoServer::Program()}, {"guid", CLIENT_GUID}});
    ASSERT_TRUE(client.Started()) << client.Output();

    // Report's retries move the host's clock instead of waiting.
    HvaTest::CEnvironmentVariable movingTick("HVA_SLEEP_MOVES_TICK", "1");
    HvaTest::CChildProcess host({HVA_ZELK_CLIENT_AGENT_HOST, HVA_ZELK_CLIENT_AGENT});
    std::string line;
    host.WriteInput("sdk\nreport 1 1004 0 Zelk Client MSI installation succeeded\nquit\n");
    ASSERT_TRUE(host.ReadLine(line, WAIT_MS));
    EXPECT_EQ(line, "sdk 0");
    ASSERT_TRUE(host.ReadLine(line, WAIT_MS));
    EXPECT_EQ(line, "report 0 0");

    EXPECT_EQ(client.Records("6915").size(), 1u);
    const std::string status = HvaTest::ReadFileBytes(CHostInstallation::LinuxPath(
        u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\Zelkora\\Client\\status\\" +
        ZorPlatform::Utf8ToUtf16(CLIENT_GUID) + u"_deploy.ini"));
    EXPECT_EQ(status, "[Status]\r\nState=1004\r\nLastErrorNum=0\r\nLastErrorText=Zelk Client MSI installation succeeded\r\n");
}
