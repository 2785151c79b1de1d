// The URL commands over real TLS sessions of the agent: diagnostic packages
// and the names that may reach them, driver log queries, scripts, manager
// certificates and credentials that do not pass, and an activation that fails.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "comm/CommandTable.h"
#include "rpc/keys/DefaultCredentials.h"
#include "support/TestManager.h"

using namespace HvaTest;

namespace {

bool FileExists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

class UrlCommands : public CCommandSessionFixture {
protected:
    std::string Diag(const std::string& name) { return std::string(App().GetDiagFolder().utf8_str()) + "/" + name; }
    std::string WorkFile(const std::string& name) const { return Work().File(name); }
};

struct CTokenCase {
    const char* query;
    int status;
    const char* statusText;
};

} // namespace

TEST_F(UrlCommands, DiagnosticPackagesAreServedOnceAndOnlyByTheirToken)
{
    App().LoadCredentials(false);
    mkdir(std::string(App().GetDiagFolder().utf8_str()).c_str(), 0700);
    WriteFileBytes(Diag("1700000000.zip"), "PK-package");
    WriteFileBytes(Diag("1700000001.tmp"), "left over");
    WriteFileBytes(WorkFile("secret.zip"), "outside");
    ASSERT_EQ(symlink(WorkFile("secret.zip").c_str(), Diag("1700000002.zip").c_str()), 0);
    WriteFileBytes(WorkFile("hv_agent.zip"), "work file");

    const CTokenCase cases[] = {
        {"GetDiagnostic", 400, "token argument required"},
        {"GetDiagnostic?token=../secret", 400, "Invalid token"},
        {"GetDiagnostic?token=..%2Fhv_agent", 400, "Invalid token"},
        {"GetDiagnostic?token=%2Ftmp%2Fx", 400, "Invalid token"},
        {"GetDiagnostic?token=17e8", 400, "Invalid token"},
        {"GetDiagnostic?token=", 400, "Invalid token"},
        {"GetDiagnostic?token=1700000001", 404, "Not Found"},
        {"GetDiagnostic?token=1700000002", 404, "Not Found"},
        {"GetDiagnostic?token=1700000009", 404, "Not Found"},
    };
    CSessionServer server;
    for (const CTokenCase& c : cases) {
        CSessionClient client(&AgentIdentity());
        ASSERT_TRUE(client.Get(server.Url(wxString(c.query)))) << c.query;
        EXPECT_EQ(client.Status(), c.status) << c.query;
        EXPECT_EQ(client.StatusText(), c.statusText) << c.query;
    }
    // The stale unfinished package went; a link was neither read nor removed,
    // nor was what it points to.
    EXPECT_FALSE(FileExists(Diag("1700000001.tmp")));
    EXPECT_TRUE(FileExists(Diag("1700000002.zip")));
    EXPECT_EQ(ReadFileBytes(WorkFile("secret.zip")), "outside");
    EXPECT_EQ(ReadFileBytes(WorkFile("hv_agent.zip")), "work file");

    {
        CSessionClient client(&AgentIdentity());
        ASSERT_TRUE(client.Get(server.Url(wxS("GetDiagnostic?token=1700000000"))));
        EXPECT_EQ(client.Status(), 200);
        EXPECT_EQ(client.Body(), "PK-package");
        EXPECT_EQ(client.Header(wxS("Content-Type")), wxS("application/zip"));
    }
    server.JoinAll();
    EXPECT_FALSE(FileExists(Diag("1700000000.zip")));
}

namespace {

struct CLogQuery {
    std::string query;
    int status;
    std::string body;
};

} // namespace

TEST_F(UrlCommands, LogDataQueriesAreCheckedLimitedAndAnsweredOldestFirst)
{
    App().LoadCredentials(false);
    struct CRecord {
        std::int64_t time;
        const char* text;
    };
    // Record 4 arrives late: older than the record before it.
    const std::vector<CRecord> records = {{100, "a"}, {101, "b"}, {102, "c"}, {101, "late"}, {110, "d"}};
    std::vector<std::string> asked;
    App().SetLogDataSource([&](int kind, std::int64_t from, std::int64_t to, const wxString&,
                               ZorAgent::CAgentApp::LogDataCallback callback, void* context) {
        asked.push_back(std::to_string(kind) + ":" + std::to_string(from) + ":" + std::to_string(to));
        for (const CRecord& record : records) {
            if (!callback(context, record.time, 5, record.text))
                break;
        }
        return true;
    });
    const CLogQuery queries[] = {
        {"GetLogData", 200, "a\nb\nc\nlate\nd\n"},
        {"GetLogData?max=2", 206, "late\nd\n"},
        {"GetLogData?max=2&tn", 206, "a\nb\nc\nlate\n"},
        {"GetLogData?driver=2", 400, ""},
        {"GetLogData?start=200&end=100", 400, ""},
        {"GetLogData?driver=1&start=5&end=6", 200, "a\nb\nc\nlate\nd\n"},
    };
    CSessionServer server;
    for (const CLogQuery& q : queries) {
        CSessionClient client(&AgentIdentity());
        ASSERT_TRUE(client.Get(server.Url(wxString(q.query))) || q.status != 200) << q.query;
        EXPECT_EQ(client.Status(), q.status) << q.query;
        if (q.status != 400) {
            EXPECT_EQ(client.Body(), q.body) << q.query;
        }
    }
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3], "1:5:6");
}

TEST_F(UrlCommands, ScriptsAreForTheLocalUtilityOnly)
{
    App().LoadCredentials(false);
    App().SetTestModeFlag(true);
    CSessionServer local;
    CSessionClient utility(&AgentIdentity());
    utility.Post(local.Url(wxS("ExecuteScript")), "print('x')");
    EXPECT_EQ(utility.Status(), 404);
    EXPECT_EQ(utility.StatusText(), wxS("Not implemented"));

    CSessionServer remote(wxS("192.0.2.7"));
    CSessionClient stranger(nullptr);
    stranger.Post(remote.Url(wxS("ExecuteScript")), "print('x')");
    EXPECT_EQ(stranger.Status(), 403);
}

TEST_F(UrlCommands, ABadManagerCertificateLeavesTheOldOneInForce)
{
    App().LoadCredentials(true);
    const std::string manager = std::string(App().GetHVMCertificateFilename().utf8_str());
    const std::string before = ReadFileBytes(manager);
    CSessionServer server(wxS("192.0.2.7"));
    CSessionClient client(&ManagerIdentity());
    client.Post(server.Url(wxS("SetHVMCert")), ReadFileBytes(CTestPKI::Get().NotACertificateFile()));
    EXPECT_EQ(client.Status(), 400);
    EXPECT_EQ(ReadFileBytes(manager), before);
    EXPECT_FALSE(FileExists(manager + ".tmp"));
    EXPECT_TRUE(App().IsActivated());
    // The session goes on with the manager certificate still trusted.
    CSessionClient again(&ManagerIdentity());
    ASSERT_TRUE(again.Get(server.Url(wxS("GetHostInfo"))));
    EXPECT_EQ(again.Status(), 200);
    EXPECT_NE(again.Body().find("Hostname: "), std::string::npos);
}

TEST_F(UrlCommands, BadCredentialsOnDefaultCredentialsUndoTheActivation)
{
    ASSERT_TRUE(App().InitOpenSSL());
    ASSERT_EQ(App().GetAgentCertificateHash(), ZorRpc::GetDefaultCredentialsFingerprint());
    App().Activate();
    ASSERT_TRUE(App().IsActivated());
    CSessionServer server(wxS("192.0.2.7"));
    CSessionClient client(&ManagerIdentity());
    // The agent presents its default certificate, which the client does not know.
    client.Http().GetContext()->SetVerify(SSL_VERIFY_NONE, nullptr);
    client.Post(server.Url(wxS("SetAgentCredentials")), ReadFileBytes(CTestPKI::Get().ForgedFile()));
    EXPECT_EQ(client.Status(), 400) << client.StatusText();
    EXPECT_FALSE(App().IsActivated());
    EXPECT_FALSE(FileExists(std::string(App().GetHVMCertificateFilename().utf8_str())));
    EXPECT_EQ(App().GetAgentCertificateHash(), ZorRpc::GetDefaultCredentialsFingerprint());
}

TEST_F(UrlCommands, AnActivationThatFailsIsNotAnsweredWithSuccess)
{
    App().LoadCredentials(false);
    const int closedPort = FreePort();
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    client.Get(server.Url(wxString::Format(wxS("ActivateAgent?host=127.0.0.1&port=%d"), closedPort)));
    EXPECT_EQ(client.Status(), 500);
    EXPECT_NE(client.Body().find("Attempting to connect to https://127.0.0.1:"), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("4011|hvm://127.0.0.1:"), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("4012|"), std::string::npos) << client.Body();
    EXPECT_FALSE(App().IsActivated());
}
