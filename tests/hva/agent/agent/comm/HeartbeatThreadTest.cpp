// The heartbeat's contact step against managers that cannot be reached and
// one that answers; the agent events that report the unreachable ones.
#include <string>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "comm/CommandTable.h"
#include "comm/HeartbeatThread.h"
#include "support/LogCapture.h"
#include "support/TestManager.h"

using namespace HvaTest;

namespace {

class Heartbeat : public CCommandSessionFixture {
protected:
    // Runs one heartbeat contact to the URLs and waits for its end.
    void RunHeartbeat(const std::string& urls)
    {
        ZorAgent::CHeartbeatThread heartbeat(nullptr);
        heartbeat.SetUrlList(wxString::FromUTF8(urls));
        ASSERT_TRUE(heartbeat.start());
        heartbeat.join();
        wxLog::FlushActive();
    }
};

} // namespace

TEST_F(Heartbeat, UnreachableManagersAreReportedWhenNoneAnswers)
{
    App().LoadCredentials(true);
    const std::string refused = "https://127.0.0.1:" + std::to_string(FreePort()) + "/";
    CLogCapture log;
    RunHeartbeat("https//no-host," + refused);
    EXPECT_EQ(log.Count(wxS("^4010|https//no-host")), 1u);
    EXPECT_EQ(log.Count(wxS("^4011|hvm://127.0.0.1:")), 1u);
    EXPECT_EQ(log.Count(wxS("4012|")), 1u);
    EXPECT_EQ(App().GetLastAgentToMgrComms(), 0);

    // The same failures again: only the summary event.
    log.Clear();
    RunHeartbeat(refused);
    EXPECT_EQ(log.Count(wxS("4011|")), 0u);
    EXPECT_EQ(log.Count(wxS("4012|")), 1u);
}

TEST_F(Heartbeat, AManagerThatAnswersRunsTheSessionAndIsRecordedAsContacted)
{
    // The agent as the test manager activated it.
    WriteFileBytes(std::string(App().GetAgentCertificateFilename().utf8_str()),
                  ReadFileBytes(CTestManager::AgentCredentialsFile()));
    WriteFileBytes(std::string(App().GetHVMCertificateFilename().utf8_str()),
                  ReadFileBytes(CTestManager::ManagerCertificateFile()));
    ASSERT_TRUE(App().InitOpenSSL());
    CTestManager manager;
    manager.SetActivated(true);
    manager.QueueRequest("GetHostInfo");
    const std::string refused = "https://127.0.0.1:" + std::to_string(FreePort()) + "/";
    // Whatever order the shuffle picks, the answering manager is reached.
    RunHeartbeat(refused + ",https://127.0.0.1:" + std::to_string(manager.Port()) + "/");
    ASSERT_TRUE(manager.WaitForContacts(1, 60000));
    CTestManager::CContact contact = manager.Contacts()[0];
    EXPECT_TRUE(contact.handshake);
    ASSERT_EQ(contact.exchanges.size(), 1u);
    EXPECT_EQ(contact.exchanges[0].status, 200);
    EXPECT_NE(contact.exchanges[0].body.find("Hostname: "), std::string::npos);
    EXPECT_EQ(contact.exchanges[0].headers.count("x-hva-listenport"), 1u);
    EXPECT_GT(App().GetLastAgentToMgrComms(), 0);
}
