// The heartbeat's contact step against managers that cannot be reached and
// one that answers; the agent events that report the unreachable ones.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "../AgentProcessSupport.h"
#include "../DatabaseTestSupport.h"
#include "SessionTestSupport.h"
#include "comm/CommandTable.h"
#include "comm/HeartbeatThread.h"
#include "core/SchemaUpgrade.h"
#include "rpc/net/SSLContext.h"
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

namespace {

// A manager that takes the agent's connection and ends it: it closes it
// before any TLS, or, as a TLS client that does not trust the agent's
// certificate, answers the agent's handshake with an alert.
class CRefusingManager {
public:
    enum class EAnswer { Close, Alert };

    explicit CRefusingManager(EAnswer answer)
        : m_answer(answer), m_context(CTestPKI::Get().NewClientContext(true)), m_thread([this] { Serve(); })
    {
    }
    ~CRefusingManager()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_listener.Port()) + "/"; }
    int Connections() const { return m_connections; }

private:
    void Serve()
    {
        while (!m_stop) {
            const int socket = m_listener.Accept(50);
            if (socket < 0)
                continue;
            ++m_connections;
            if (m_answer == EAnswer::Alert) {
                SSL* ssl = SSL_new(m_context->Get());
                SSL_set_fd(ssl, socket);
                EXPECT_NE(SSL_connect(ssl), 1);
                SSL_free(ssl);
            }
            close(socket);
        }
    }

    EAnswer m_answer;
    CLoopbackListener m_listener;
    CContextPtr m_context;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

std::vector<int> Codes(const std::vector<std::string>& events)
{
    std::vector<int> codes;
    for (const std::string& event : events)
        codes.push_back(std::stoi(event));
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace

// Which URLs one heartbeat tries, whatever order it draws: after a refused
// connection or a manager that closed the connection it tries the next; a
// manager that answered the handshake with a TLS alert ends the attempt.
// Each attempt that reaches no manager ends with the event 4012.
TEST_F(Heartbeat, ARefusedOrClosedContactTriesTheNextUrlAndATlsAlertEndsTheAttempt)
{
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    App().LoadCredentials(true);
    using EAnswer = CRefusingManager::EAnswer;
    struct Case {
        const char* managers;
        std::vector<EAnswer> answers;
        bool withRefusedUrl;
        int connections;
        std::vector<int> events;
    };
    const Case cases[] = {
        {"two that close before TLS", {EAnswer::Close, EAnswer::Close}, false, 2, {4012}},
        {"two that answer with a TLS alert", {EAnswer::Alert, EAnswer::Alert}, false, 1, {4012}},
        {"one that refuses the connection and one that closes", {EAnswer::Close}, true, 1, {4011, 4012}},
    };
    CAgentEventCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.managers);
        std::vector<std::unique_ptr<CRefusingManager>> managers;
        std::string urls = c.withRefusedUrl ? "https://127.0.0.1:" + std::to_string(FreePort()) + "/" : "";
        for (EAnswer answer : c.answers) {
            managers.push_back(std::make_unique<CRefusingManager>(answer));
            urls += (urls.empty() ? "" : ",") + managers.back()->Url();
        }
        TakeAgentEvents();
        RunHeartbeat(urls);
        int connections = 0;
        for (const auto& manager : managers)
            connections += manager->Connections();
        EXPECT_EQ(connections, c.connections);
        EXPECT_EQ(Codes(TakeAgentEvents()), c.events);
    }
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
