// The agent program run as the local utility and a manager see it: curl
// activates it against the test manager, which hands over its certificate,
// the agent's credentials and a signed configuration; the configured
// heartbeat comes back to the manager, which reads the configuration and
// resets the agent.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLCert.h"
#include "support/TempDir.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"

namespace {

using HvaTest::CTestManager;
using HvaTest::ReadFileBytes;

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

using HvaTest::CAgentRun;

// The fingerprint of the first certificate of a PEM file, as the agent writes it.
wxString Fingerprint(const std::string& path)
{
    ZorRpc::CSSLCert* certificate = ZorRpc::CSSLCert::Decode(wxString::FromUTF8(path));
    wxString fingerprint = certificate ? certificate->GetFingerprint() : wxString();
    ZorRpc::CSSLCert::Delete(certificate);
    return fingerprint;
}

std::string Configuration(int managerPort)
{
    return "<SecurityConfiguration>"
           "<AgentConfiguration heartbeat=\"1\" hvmUrls=\"https://127.0.0.1:" + std::to_string(managerPort) + "/\" />"
           "<SSLCredentials><SSLCredential name=\"web\" identifier=\"CN=web\" passphrase=\"pass-phrase-42\" id=\"4\" "
           "credentialType=\"1\" credential=\"S0VZTUFURVJJQUw=\" /></SSLCredentials>"
           "</SecurityConfiguration>";
}

const CTestManager::CExchange* FindExchange(const CTestManager::CContact& contact, const std::string& path)
{
    for (const CTestManager::CExchange& exchange : contact.exchanges) {
        if (exchange.path == path)
            return &exchange;
    }
    return nullptr;
}

} // namespace

TEST(ActivationTest, ActivatesHeartbeatsAndResetsEndToEnd)
{
    CTestManager manager;
    CAgentRun agent;
    ASSERT_TRUE(agent.WaitUntilListening());
    const wxString defaultFingerprint = ZorRpc::GetDefaultCredentialsFingerprint();
    EXPECT_EQ(Fingerprint(agent.Credentials()), defaultFingerprint);

    // The first configuration follows the credentials in the activation contact.
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(Configuration(manager.Port())));
    std::string log;
    int status = agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port()), log,
                             "X-HVA-Userdata-Group: web servers");
    EXPECT_EQ(status, 200) << log;
    EXPECT_NE(log.find("SSL handshake completed successfully - initiating command session."), std::string::npos) << log;
    EXPECT_NE(log.find("Received a 'SetAgentCredentials' command from the manager."), std::string::npos) << log;
    EXPECT_NE(log.find("Command session completed."), std::string::npos) << log;

    ASSERT_TRUE(agent.WaitForContacts(manager, 1));
    CTestManager::CContact activation = manager.Contacts()[0];
    EXPECT_TRUE(activation.activation);
    ASSERT_EQ(activation.exchanges.size(), 3u);
    for (const CTestManager::CExchange& exchange : activation.exchanges)
        EXPECT_EQ(exchange.status, 200) << exchange.path << ": " << exchange.statusText << " " << exchange.body;
    EXPECT_NE(activation.exchanges[2].body.find("code=\"0\""), std::string::npos) << activation.exchanges[2].body;
    // The local utility's user data goes on to the manager with every answer.
    EXPECT_EQ(activation.exchanges[0].headers["x-hva-userdata-group"], "web servers");

    // The agent holds the manager certificate and its new credentials, and
    // keeps the signed configuration.
    EXPECT_EQ(ReadFileBytes(agent.ManagerCertificate()), ReadFileBytes(CTestManager::ManagerCertificateFile()));
    EXPECT_EQ(Fingerprint(agent.Credentials()), ZorRpc::CSSLCert::New(HvaTest::CTestPKI::Get().AgentCert())->GetFingerprint());
    EXPECT_FALSE(FileExists(agent.Credentials() + ".tmp"));
    const std::string stored = ReadFileBytes(agent.Work("hv_agent.config"));
    EXPECT_NE(stored.find(CTestManager::SignConfiguration(Configuration(manager.Port())).substr(0, 64)),
              std::string::npos);

    // The configured heartbeat reaches the manager, which reads the
    // configuration (without its secrets) and resets the agent.
    // A heartbeat that comes before they are queued carries nothing; the
    // next ones carry them.
    manager.QueueRequest("GetConfiguration");
    manager.QueueRequest("ResetAgent");
    std::vector<CTestManager::CContact> contacts;
    auto contactWith = [&](const std::string& path) -> const CTestManager::CContact* {
        for (size_t i = 1; i < contacts.size(); ++i) {
            if (FindExchange(contacts[i], path))
                return &contacts[i];
        }
        return nullptr;
    };
    ASSERT_TRUE(agent.WaitFor("a heartbeat that takes the ResetAgent", [&] {
        contacts = manager.Contacts();
        return contactWith("ResetAgent") != nullptr;
    }));
    const CTestManager::CContact* heartbeat = contactWith("GetConfiguration");
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_TRUE(heartbeat->handshake);
    EXPECT_FALSE(heartbeat->activation);
    const CTestManager::CExchange* configuration = FindExchange(*heartbeat, "GetConfiguration");
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->status, 200);
    EXPECT_NE(configuration->body.find("heartbeat=\"1\""), std::string::npos) << configuration->body;
    EXPECT_NE(configuration->body.find("name=\"web\""), std::string::npos) << configuration->body;
    EXPECT_EQ(configuration->body.find("pass-phrase-42"), std::string::npos) << configuration->body;
    EXPECT_EQ(configuration->body.find("S0VZTUFURVJJQUw="), std::string::npos) << configuration->body;
    EXPECT_TRUE(heartbeat->exchanges.front().headers.count("x-hva-time"));
    const CTestManager::CExchange* reset = FindExchange(*contactWith("ResetAgent"), "ResetAgent");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->status, 200) << reset->statusText;

    // Back on the default credentials, without manager and configuration:
    // activation is allowed again.
    EXPECT_EQ(Fingerprint(agent.Credentials()), defaultFingerprint);
    EXPECT_FALSE(FileExists(agent.ManagerCertificate()));
    EXPECT_FALSE(FileExists(agent.Work("hv_agent.config")));
    std::string body;
    EXPECT_EQ(agent.Local("ActivateAgent", body), 200) << body;
    EXPECT_EQ(agent.Local("GetConfiguration", body), 200);
    EXPECT_EQ(body.find("heartbeat=\"1\""), std::string::npos) << body;
}

// The agent as the installed service starts it (no arguments: not in test
// mode, and without a filter driver here), activated and configured by its
// manager. The manager's ResetAgent, sent with curl, resets the agent's own
// state although the driver cannot take the empty configuration, and the
// driver that could not be reached is the event the manager finds next.
TEST(ActivationTest, AResetOfTheServiceWithoutADriverStillResetsTheAgent)
{
    HvaTest::CTempDir bin;
    HvaTest::CTempDir tools;
    const std::string program = bin.File("hv_agent");
    std::filesystem::copy_file(HvaTest::CAgentProcess::AgentProgram(), program);
    const std::uint16_t port = HvaTest::FreePort();
    HvaTest::WriteFileBytes(bin.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    HvaTest::WriteFileBytes(bin.File("hv_agent.crt"), ReadFileBytes(CTestManager::AgentCredentialsFile()));
    HvaTest::WriteFileBytes(bin.File("hv_agent_hvm.crt"), ReadFileBytes(CTestManager::ManagerCertificateFile()));
    HvaTest::CAgentProcess agent({}, program);
    ASSERT_TRUE(agent.WaitUntilListening(port));

    // curl as the manager; the status code, and the body in answer.
    auto asManager = [&](const std::string& path, const std::string& body, std::string& answer) {
        std::vector<std::string> command = {"curl", "-sk", "--cert", CTestManager::ManagerCertificateFile(),
                                            "--key", HvaTest::CTestPKI::Get().SelfSignedKeyFile(),
                                            "-o", tools.File("answer"), "-w", "%{http_code}"};
        if (!body.empty()) {
            HvaTest::WriteFileBytes(tools.File("request"), body);
            command.insert(command.end(), {"-H", "Content-Type: text/xml", "--data-binary", "@" + tools.File("request")});
        }
        command.push_back("https://127.0.0.1:" + std::to_string(port) + "/" + path);
        std::string output;
        HvaTest::RunProgram(command, output);
        answer = ReadFileBytes(tools.File("answer"));
        return std::atoi(output.c_str());
    };
    std::string answer;
    // Stored, although no driver takes it.
    EXPECT_EQ(asManager("cmd", CTestManager::SetSecurityConfigurationMessage("<SecurityConfiguration/>"), answer), 200);
    EXPECT_NE(answer.find("Update failed - check agent events for cause"), std::string::npos) << answer;
    EXPECT_TRUE(FileExists(bin.File("hv_agent.config")));

    EXPECT_EQ(asManager("ResetAgent", "", answer), 200) << answer;
    EXPECT_EQ(Fingerprint(bin.File("hv_agent.crt")), ZorRpc::GetDefaultCredentialsFingerprint());
    EXPECT_FALSE(FileExists(bin.File("hv_agent_hvm.crt")));
    EXPECT_FALSE(FileExists(bin.File("hv_agent.config")));

    // The service stop, a user's, tries to take the rules and the blacklist
    // out of the driver, and reports each request that finds it closed (1001).
    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_EQ(HvaTest::StoredEventCodes(bin.File("hv_agent.db")), (std::vector<int>{1000, 1001, 1001, 5003, 5006}));
}
