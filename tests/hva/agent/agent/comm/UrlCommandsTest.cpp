// The URL commands over real TLS sessions of the agent: diagnostic packages
// and the names that may reach them, driver log queries, scripts, manager
// certificates and credentials that do not pass, and an activation that fails.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../AgentProcessSupport.h"
#include "ConfigurationStoreSupport.h"
#include "SessionTestSupport.h"
#include "comm/CommandTable.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLContext.h"
#include "support/LogCapture.h"
#include "support/TestManager.h"

using namespace HvaTest;

namespace {

// lstat examines the path itself, so a symbolic link counts as present even when its target is
// missing. Any lstat failure, not only a missing path, reads as false.
bool FileExists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Diag builds paths inside the agent's diagnostic folder and WorkFile paths in the test's work
// folder. Tests use them to plant files both where GetDiagnostic looks and outside it.
class UrlCommands : public CCommandSessionFixture {
protected:
    // The folder name is converted to UTF-8 and joined with "/"; nothing is created here, so tests
    // that write into the folder call mkdir first.
    std::string Diag(const std::string& name) { return std::string(App().GetDiagFolder().utf8_str()) + "/" + name; }
    std::string WorkFile(const std::string& name) const { return Work().File(name); }
};

// The expected status text is compared whole, not as a prefix.
struct CTokenCase {
    const char* query;
    int status;
    const char* statusText;
};

} // namespace

TEST_F(UrlCommands, DiagnosticPackagesAreServedOnceAndOnlyByTheirToken)
{
    App().LoadCredentials(false);
    // The mkdir result is not checked, so a folder that already exists does not stop the test.
    mkdir(std::string(App().GetDiagFolder().utf8_str()).c_str(), 0700);
    // Planted files: a finished package, an unfinished .tmp file under the next token, a link in
    // the folder pointing outside it, and a zip in the work folder that a "..%2Fhv_agent" token
    // would reach if decoded separators were followed.
    WriteFileBytes(Diag("1700000000.zip"), "PK-package");
    WriteFileBytes(Diag("1700000001.tmp"), "left over");
    WriteFileBytes(WorkFile("secret.zip"), "outside");
    // The link has a token-shaped name and a .zip suffix, so only the file's kind can tell it
    // apart from a package; its case expects 404.
    ASSERT_EQ(symlink(WorkFile("secret.zip").c_str(), Diag("1700000002.zip").c_str()), 0);
    WriteFileBytes(WorkFile("hv_agent.zip"), "work file");

    // Refused tokens: none given, raw or percent-encoded separators, a number written only in
    // exponent form, and an empty value (400). Well-formed tokens naming a .tmp file, a link or
    // nothing get 404.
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
        // The transport must succeed even when the status is an error; streaming the query names
        // the failing case.
        ASSERT_TRUE(client.Get(server.Url(wxString(c.query)))) << c.query;
        EXPECT_EQ(client.Status(), c.status) << c.query;
        EXPECT_EQ(client.StatusText(), c.statusText) << c.query;
    }
    // The stale unfinished package went; a link was neither read nor removed,
    // nor was what it points to.
    EXPECT_FALSE(FileExists(Diag("1700000001.tmp")));
    EXPECT_TRUE(FileExists(Diag("1700000002.zip")));
    EXPECT_EQ(ReadFileBytes(WorkFile("secret.zip")), "outside");
    // The work folder's hv_agent.zip is unchanged, so the "..%2Fhv_agent" token did not reach
    // outside the diagnostic folder.
    EXPECT_EQ(ReadFileBytes(WorkFile("hv_agent.zip")), "work file");

    {
        CSessionClient client(&AgentIdentity());
        // The valid token is asked only after all the refused ones, so the package is still there
        // to be served.
        ASSERT_TRUE(client.Get(server.Url(wxS("GetDiagnostic?token=1700000000"))));
        EXPECT_EQ(client.Status(), 200);
        EXPECT_EQ(client.Body(), "PK-package");
        EXPECT_EQ(client.Header(wxS("Content-Type")), wxS("application/zip"));
    }
    // The package is checked for only after JoinAll has waited for the server's sessions, so its
    // removal after serving is seen once the serving session has ended.
    server.JoinAll();
    EXPECT_FALSE(FileExists(Diag("1700000000.zip")));
}

namespace {

// For a 400 status the body is not compared, so those entries leave it empty.
struct CLogQuery {
    std::string query;
    int status;
    std::string body;
};

// A log line of the event log: its date prefix, then kind, name and the
// record's first time (seconds) as the last field.
std::string EventLine(char kind, const std::string& name, std::int64_t seconds)
{
    // Seconds become microseconds and fill both last fields, e.g. EventLine('f', "a", 100) ends
    // "1, 100000000, 100000000\r\n".
    const std::string time = std::to_string(seconds * 1000000);
    return "2024/01/02, 03:04:05, " + std::string(1, kind) + ", " + name + ", 1, " + time + ", " + time + "\r\n";
}

} // namespace

TEST_F(UrlCommands, LogDataQueriesAreCheckedLimitedAndAnsweredOldestFirst)
{
    App().LoadCredentials(false);
    HvaTest::CTestConfigurationStore store(App());
    ASSERT_TRUE(store.Started());
    HvaTest::CTestLogReader reader(App());
    ASSERT_TRUE(reader.WaitForWriters());
    // "late" arrives late: older than the line before it.
    WriteFileBytes(std::string(App().GetDriverLogFilename(0).utf8_str()),
                   EventLine('f', "a", 100) + EventLine('f', "b", 101) + EventLine('d', "p", 5) +
                       EventLine('f', "c", 102) + EventLine('f', "late", 101) + EventLine('f', "d", 110));
    // Builds the expected body in the given order, without the date prefix and with "\n" line
    // ends; only "p" is of kind d. times.at throws on a name missing from the map.
    const auto answer = [](const std::vector<std::string>& names) {
        const std::map<std::string, std::int64_t> times = {{"a", 100}, {"b", 101}, {"c", 102},
                                                           {"late", 101}, {"d", 110}, {"p", 5}};
        std::string body;
        for (const std::string& name : names) {
            const std::string time = std::to_string(times.at(name) * 1000000);
            body += std::string(name == "p" ? "d" : "f") + ", " + name + ", 1, " + time + ", " + time + "\n";
        }
        return body;
    };
    // The first query answers the f lines in file order: "late" stays after "c" although its time
    // is earlier. max=2 answers 206 with the last two records, while max=2 with tn answers a, b, c
    // and late. An unknown driver or a start after the end is refused. driver=1 with 5 to 6
    // seconds answers only "p".
    const CLogQuery queries[] = {
        {"GetLogData", 200, answer({"a", "b", "c", "late", "d"})},
        {"GetLogData?max=2", 206, answer({"late", "d"})},
        {"GetLogData?max=2&tn", 206, answer({"a", "b", "c", "late"})},
        {"GetLogData?driver=2", 400, ""},
        {"GetLogData?start=200&end=100", 400, ""},
        {"GetLogData?driver=1&start=5&end=6", 200, answer({"p"})},
    };
    CSessionServer server;
    for (const CLogQuery& q : queries) {
        CSessionClient client(&AgentIdentity());
        // A refused query may fail at the transport; only a 200 case must get through, and its
        // status is checked either way.
        ASSERT_TRUE(client.Get(server.Url(wxString(q.query))) || q.status != 200) << q.query;
        EXPECT_EQ(client.Status(), q.status) << q.query;
        if (q.status != 400) {
            EXPECT_EQ(client.Body(), q.body) << q.query;
        }
    }
    server.JoinAll();
}

TEST_F(UrlCommands, ScriptsAreForTheLocalUtilityOnly)
{
    App().LoadCredentials(false);
    App().SetTestModeFlag(true);
    CSessionServer local;
    CSessionClient utility(&AgentIdentity());
    // With no script library in the paths, even the local client with the agent identity is
    // answered 404.
    utility.Post(local.Url(wxS("ExecuteScript")), "print('x')");
    EXPECT_EQ(utility.Status(), 404);
    EXPECT_EQ(utility.StatusText(), wxS("Not implemented"));

    CSessionServer remote(wxS("192.0.2.7"));
    // A client without an identity, on a server made with a given peer address, is refused with
    // 403 here and again once the library is set.
    CSessionClient stranger(nullptr);
    stranger.Post(remote.Url(wxS("ExecuteScript")), "print('x')");
    EXPECT_EQ(stranger.Status(), 403);

    // With the script library the utility's script runs; a stranger's still does not.
    ZorAgent::CAgentPaths paths = App().Paths();
    paths.scriptLibrary = wxS(HVA_SCRIPT_LIBRARY);
    App().SetPaths(paths);
    CSessionClient withLibrary(&AgentIdentity());
    withLibrary.Post(local.Url(wxS("ExecuteScript?who=me")), "print('x', arg.who)");
    EXPECT_EQ(withLibrary.Status(), 200);
    // The query argument reaches the script as arg.who, and print joins its values with a tab and
    // ends the line, so "x" and "me" give "x\tme\n".
    EXPECT_EQ(withLibrary.Body(), "x\tme\n");
    CSessionClient strangerWithLibrary(nullptr);
    strangerWithLibrary.Post(remote.Url(wxS("ExecuteScript")), "print('x')");
    EXPECT_EQ(strangerWithLibrary.Status(), 403);
    // The refusal carries no body, so nothing of a script's output comes back.
    EXPECT_EQ(strangerWithLibrary.Body(), "");
}

TEST_F(UrlCommands, ABadManagerCertificateLeavesTheOldOneInForce)
{
    App().LoadCredentials(true);
    const std::string manager = std::string(App().GetHVMCertificateFilename().utf8_str());
    // The certificate's bytes before the command, for a byte-exact comparison after the refusal.
    const std::string before = ReadFileBytes(manager);
    CSessionServer server(wxS("192.0.2.7"));
    CSessionClient client(&ManagerIdentity());
    client.Post(server.Url(wxS("SetHVMCert")), ReadFileBytes(CTestPKI::Get().NotACertificateFile()));
    EXPECT_EQ(client.Status(), 400);
    EXPECT_EQ(ReadFileBytes(manager), before);
    // No temporary file of the refused certificate is left beside the real one.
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
    // The test starts from the built-in default credentials, identified by their fingerprint.
    ASSERT_EQ(App().GetAgentCertificateHash(), ZorRpc::GetDefaultCredentialsFingerprint());
    App().Activate();
    ASSERT_TRUE(App().IsActivated());
    CSessionServer server(wxS("192.0.2.7"));
    CSessionClient client(&ManagerIdentity());
    // The agent presents its default certificate, which the client does not know.
    client.Http().GetContext()->SetVerify(SSL_VERIFY_NONE, nullptr);
    client.Post(server.Url(wxS("SetAgentCredentials")), ReadFileBytes(CTestPKI::Get().ForgedFile()));
    EXPECT_EQ(client.Status(), 400) << client.StatusText();
    // After the 400, activation is undone, the manager certificate file is gone and the agent
    // still holds the default credentials.
    EXPECT_FALSE(App().IsActivated());
    EXPECT_FALSE(FileExists(std::string(App().GetHVMCertificateFilename().utf8_str())));
    EXPECT_EQ(App().GetAgentCertificateHash(), ZorRpc::GetDefaultCredentialsFingerprint());
}

namespace {

// The block between the markers does not decode as a certificate. It is appended to valid input so
// that the first block parses and the failure comes from the second.
const std::string BROKEN_CERTIFICATE = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";

// A folder with a file in it, where a file is expected: it can be neither
// written nor replaced.
void MakeFolderAt(const std::string& path)
{
    // remove_all clears any earlier file or folder first, so create_directory does not meet a file
    // already at the path.
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    // The file inside keeps the folder non-empty, so removing it as an empty folder also fails.
    WriteFileBytes(path + "/inside", "x");
}

} // namespace

// The manager's certificate and credentials commands against faults that the
// test makes in the work directory or the body: each answers its own code.
TEST_F(UrlCommands, CertificateAndCredentialFailuresAnswerTheirCodes)
{
    const std::string manager = std::string(App().GetHVMCertificateFilename().utf8_str());
    const std::string credentials = std::string(App().GetAgentCertificateFilename().utf8_str());
    App().LoadCredentials(true);
    // The agent's own credentials with their key protected as the agent keeps
    // them, followed by a certificate block that does not decode.
    const std::string protectedCredentials = Work().File("protected.crt");
    {
        // The agent's private key is read without a password; the test frees it itself once the
        // protected credentials are written.
        EVP_PKEY* key = ZorRpc::GetPrivateKey(ReadFileBytes(AgentIdentity().keyFile), nullptr, nullptr);
        ASSERT_NE(key, nullptr);
        // Writes the agent's certificate and key in the protected form the agent keeps, so the
        // last case fails only on the broken block after them.
        EXPECT_TRUE(App().EncryptAgentCredentials(wxString(protectedCredentials), key, CTestPKI::Get().AgentCert()));
        EVP_PKEY_free(key);
    }
    // make puts this case's fault in place after the credentials are reloaded; text need only
    // begin the status text.
    struct Case {
        const char* fault;
        const char* command;
        std::function<void()> make;
        std::string body;
        int status;
        std::string text;  // the status text begins so
    };
    // The codes follow the step that fails: 550 writing the .tmp file, 551 a body that does not
    // load, 561 renaming the .tmp file over the real one, 570 and 571 loading the manager
    // certificate or the new credentials as trusted afterwards.
    const Case cases[] = {
        {"the manager certificate's temporary file cannot be written", "SetHVMCert",
         [&] { MakeFolderAt(manager + ".tmp"); }, ReadFileBytes(ManagerIdentity().certFile), 550, "Is a directory"},
        {"a manager certificate followed by one that does not decode", "SetHVMCert", [] {},
         ReadFileBytes(ManagerIdentity().certFile) + BROKEN_CERTIFICATE, 551, "error:"},
        {"the manager certificate cannot be replaced", "SetHVMCert", [&] { MakeFolderAt(manager); },
         ReadFileBytes(ManagerIdentity().certFile), 561, "Renaming '" + manager + ".tmp' to '" + manager + "': "},
        {"the credentials' temporary file cannot be written", "SetAgentCredentials",
         [&] { MakeFolderAt(credentials + ".tmp"); }, AgentIdentity().Credentials(), 550, "Is a directory"},
        {"credentials whose key belongs to another certificate", "SetAgentCredentials", [] {},
         ReadFileBytes(AgentIdentity().certFile) + ReadFileBytes(ManagerIdentity().keyFile), 551, "error:"},
        {"the credentials cannot be replaced", "SetAgentCredentials", [&] { MakeFolderAt(credentials); },
         AgentIdentity().Credentials(), 561, "Renaming '" + credentials + ".tmp' to '" + credentials + "': "},
        {"no manager certificate to trust beside the new credentials", "SetAgentCredentials",
         [&] { std::filesystem::remove(manager); }, AgentIdentity().Credentials(), 570,
         "LoadVerifyLocations error on '" + manager + "': "},
        {"new credentials followed by a certificate that does not decode", "SetAgentCredentials", [] {},
         ReadFileBytes(protectedCredentials) + BROKEN_CERTIFICATE, 571,
         "LoadVerifyLocations error on '" + credentials + "': "},
    };
    CSessionServer server(wxS("192.0.2.7"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // All four paths are cleared and the credentials reloaded before each case, so no fault or
        // missing file carries into the next case.
        for (const std::string& path : {manager, manager + ".tmp", credentials, credentials + ".tmp"})
            std::filesystem::remove_all(path);
        App().LoadCredentials(true);
        c.make();
        CSessionClient client(&ManagerIdentity());
        // Verification of the agent's certificate is off, so the client accepts whichever
        // certificate the agent presents.
        client.Http().GetContext()->SetVerify(SSL_VERIFY_NONE, nullptr);
        ASSERT_TRUE(client.Post(server.Url(wxString(c.command)), c.body));
        EXPECT_EQ(client.Status(), c.status) << client.StatusText();
        const std::string text(client.StatusText().utf8_str());
        // Only the prefix is compared, since texts such as "Renaming '…' to '…': " go on with the
        // system's reason for the failure.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << text;
        // A .tmp left as an ordinary file fails the case; a folder there is the planted fault
        // itself and is allowed.
        EXPECT_FALSE(FileExists(manager + ".tmp") && !std::filesystem::is_directory(manager + ".tmp"));
        EXPECT_FALSE(FileExists(credentials + ".tmp") && !std::filesystem::is_directory(credentials + ".tmp"));
    }
}

TEST_F(UrlCommands, ActivationWithoutAPortContactsTheManagerOnPort4119)
{
    App().LoadCredentials(false);
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    // Neither the request's result nor the status is checked; only the connection message in the
    // body matters.
    client.Get(server.Url(wxS("ActivateAgent?host=127.0.0.1")));
    EXPECT_NE(client.Body().find("Attempting to connect to https://127.0.0.1:4119/"), std::string::npos)
        << client.Body();
}

TEST_F(UrlCommands, AnActivationTargetThatIsNoHostOrPortIsRefusedBeforeAnythingIsLogged)
{
    App().LoadCredentials(false);
    CSessionServer server;
    // The capture is made before any request, so every log text the refused requests write is
    // seen.
    CLogCapture log;
    const struct {
        const char* query;
        const char* statusText;
    } cases[] = {
        {"host=evil.example%0D%0A5001%7Cforged&port=4120", "Host is not a DNS name or an IPv4 address"},
        {"host=evil.example%0A", "Host is not a DNS name or an IPv4 address"},
        {"host=two%20words", "Host is not a DNS name or an IPv4 address"},
        {"host=a..b", "Host is not a DNS name or an IPv4 address"},
        {"host=%5B%3A%3A1%5D", "Host is not a DNS name or an IPv4 address"},
        {"host=127.0.0.1&port=99999", "Port out of range"},
        {"host=127.0.0.1&port=0", "Port out of range"},
        {"host=127.0.0.1&port=-1", "Port out of range"},
        {"host=127.0.0.1&port=%2B4120", "Port out of range"},
        {"host=127.0.0.1&port=41x", "Port out of range"},
    };
    for (const auto& c : cases) {
        CSessionClient client(&AgentIdentity());
        client.Get(server.Url(wxString(std::string("ActivateAgent?") + c.query)));
        EXPECT_EQ(client.Status(), 400) << c.query;
        EXPECT_EQ(client.StatusText(), wxString(c.statusText)) << c.query;
        // An empty body shows that no activation output was produced for the refused target.
        EXPECT_TRUE(client.Body().empty()) << client.Body();
    }
    // Pending log messages are flushed so that the capture holds all of them before it is
    // searched.
    wxLog::FlushActive();
    // Nothing of the refused targets reached the log, and no activation began.
    for (const wxString& text : log.Texts()) {
        EXPECT_FALSE(text.Contains(wxS("evil")) || text.Contains(wxS("forged"))) << text;
        EXPECT_FALSE(text.Contains(wxS("Attempting to connect"))) << text;
    }
    EXPECT_FALSE(App().IsActivated());
}

TEST_F(UrlCommands, AnActivationThatFailsIsNotAnsweredWithSuccess)
{
    App().LoadCredentials(false);
    // No listener is started on the port from FreePort, so the activation's connection attempt is
    // expected to fail.
    const int closedPort = FreePort();
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    client.Get(server.Url(wxString::Format(wxS("ActivateAgent?host=127.0.0.1&port=%d"), closedPort)));
    EXPECT_EQ(client.Status(), 500);
    EXPECT_NE(client.Body().find("Attempting to connect to https://127.0.0.1:"), std::string::npos) << client.Body();
    // The body must carry both lines the failing activation writes, and the status must be 500.
    EXPECT_NE(client.Body().find("4011|hvm://127.0.0.1:"), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("4012|"), std::string::npos) << client.Body();
    EXPECT_FALSE(App().IsActivated());
}
