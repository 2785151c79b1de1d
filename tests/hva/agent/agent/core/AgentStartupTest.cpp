// Start-up in process: the command line and the settings file, the database
// key, the peer verification that the manager certificate selects, and the
// interrupt signal while the agent stops.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <wx/cmdline.h>
#include <wx/fileconf.h>
#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "../AgentTestSupport.h"
#include "../DatabaseTestSupport.h"
#include "core/AgentLogWatcher.h"
#include "core/SchemaUpgrade.h"
#include "core/SqliteDatabase.h"
#include <sqlite3.h>
#include "rpc/net/SSLContext.h"
#include "support/LogCapture.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

class AgentStartupTest : public CAgentAppFixture {
protected:
    // Parses the arguments as the program's command line.
    bool ParseCommandLine(const wxString& arguments)
    {
        wxCmdLineParser parser;
        App().OnInitCmdLine(parser);
        parser.SetCmdLine(arguments + wxS(" -w ") + wxString(Work().Path()));
        if (parser.Parse(false) != 0)
            return false;
        return App().OnCmdLineParsed(parser);
    }
    // The paths that start-up derives: named after this test program.
    ZorAgent::CAgentPaths Derived() const
    {
        return ZorAgent::CAgentPaths::Derive(ZorAgent::GetExecutablePath(), wxString(Work().Path()));
    }
    std::string SettingsFile() const { return std::string(Derived().settingsFile.utf8_str()); }
    std::string ManagerCertificateFile() const { return std::string(Derived().managerCertificate.utf8_str()); }
    std::string CredentialsFile() const { return std::string(Derived().agentCredentials.utf8_str()); }
    void WriteSettings(const std::string& text) { WriteFileBytes(SettingsFile(), text); }
};

TEST_F(AgentStartupTest, ListenPortFromTheCommandLineOrTheSettings)
{
    struct Case {
        const char* settings;
        const wchar_t* arguments;
        int port;
        bool warned;
    };
    const Case cases[] = {
        {"", L"", 4118, false},
        {"ListenPort=4200\n", L"", 4200, false},
        {"ListenPort=4200\n", L"-p 4300", 4300, false},
        {"ListenPort=0\n", L"", 4118, true},
        {"ListenPort=70000\n", L"", 4118, true},
        {"", L"-p 1", 1, false},
        {"", L"-p 65535", 65535, false},
    };
    for (const Case& c : cases) {
        App().SetListenPort(ZorAgent::CAgentApp::DEFAULT_LISTEN_PORT);
        WriteSettings(c.settings);
        CLogCapture log;
        ASSERT_TRUE(ParseCommandLine(c.arguments)) << c.settings << c.arguments;
        EXPECT_EQ(App().GetListenPort(), c.port) << c.settings << c.arguments;
        EXPECT_EQ(log.Contains(wxS("ListenPort value out of range (1-65535).  Reverting to default value of 4118")),
                  c.warned)
            << c.settings << c.arguments;
    }
}

TEST_F(AgentStartupTest, APortOptionOutsideThePortRangeIsRefused)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"-p 0", L"The port 0 is out of range (1-65535)."},
        {L"-p 65536", L"The port 65536 is out of range (1-65535)."},
        {L"-p 70000", L"The port 70000 is out of range (1-65535)."},
        {L"-p -5", L"The port -5 is out of range (1-65535)."},
    };
    for (const auto& c : cases) {
        App().SetListenPort(ZorAgent::CAgentApp::DEFAULT_LISTEN_PORT);
        // Whatever the settings file says.
        WriteSettings("ListenPort=4200\n");
        CLogCapture log;
        EXPECT_FALSE(ParseCommandLine(c.first)) << c.first;
        EXPECT_TRUE(log.Contains(c.second)) << c.first;
        EXPECT_EQ(App().GetListenPort(), ZorAgent::CAgentApp::DEFAULT_LISTEN_PORT) << c.first;
    }
}

TEST_F(AgentStartupTest, SwitchesAndPaths)
{
    ASSERT_TRUE(ParseCommandLine(wxS("-t -d")));
    EXPECT_TRUE(App().IsTestMode());
    EXPECT_TRUE(App().IsDebug());
    EXPECT_EQ(App().GetWorkDirectory(), wxString(Work().Path()));
    EXPECT_TRUE(wxFileName::DirExists(App().GetDiagFolder()));
    EXPECT_EQ(App().Paths().payloadCompiler, App().GetBinaryDirectory() + wxS("/hvc"));
}

TEST_F(AgentStartupTest, CommSizeOnlyRaisesTheLimit)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"CommSize=512\n", 1048576}, {"CommSize=many\n", 1048576}, {"CommSize=4096\n", 4194304}};
    for (const auto& c : cases) {
        WriteSettings(c.first);
        ASSERT_TRUE(ParseCommandLine(wxEmptyString));
        App().LoadIniSettings();
        EXPECT_EQ(App().GetCommunicationSizeLimit(), c.second) << c.first;
    }
}

TEST_F(AgentStartupTest, TraceMasksContactTimesAndObsoleteKeys)
{
    WriteSettings("Trace=Appl Srvc\nLastAgentToMgr=1700000000\nLastMgrToAgent=1700000100\n"
                  "LastMgrVersion=HVM 7.5 (7.5.1234)\nInterfaces=x\nPacketCounters=1\nPayloadCounters=2\n");
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    App().LoadIniSettings();
    EXPECT_TRUE(wxLog::IsAllowedTraceMask(wxS("Appl")));
    EXPECT_TRUE(wxLog::IsAllowedTraceMask(wxS("Srvc")));
    wxLog::RemoveTraceMask(wxS("Appl"));
    wxLog::RemoveTraceMask(wxS("Srvc"));
    EXPECT_EQ(App().GetLastAgentToMgrComms(), 1700000000);
    EXPECT_EQ(App().GetLastMgrToAgentComms(), 1700000100);
    EXPECT_TRUE(App().IsHVMVersionAtLeast(7, 5, 1234));
    const std::string settings = ReadFileBytes(SettingsFile());
    EXPECT_EQ(settings.find("Interfaces"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("PacketCounters"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("PayloadCounters"), std::string::npos) << settings;

    App().SetLastAgentToMgrComms(1800000000);
    App().SaveIniSettings();
    EXPECT_NE(ReadFileBytes(SettingsFile()).find("LastAgentToMgr=1800000000"), std::string::npos);
}

TEST_F(AgentStartupTest, LegacyEventsMoveIntoTheMainDatabase)
{
    WriteSettings("Events=<AgentEvents><AgentEvent severity=\"3\" code=\"1008\" time=\"1700000000\" data=\"a\" />"
                  "<AgentEvent severity=\"2\" code=\"1009\" time=\"1700000005\" data=\"b\" /></AgentEvents>\n");
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    App().LoadIniSettings();
    wxSQLite3Database database;
    database.Open(App().Paths().mainDatabase);
    wxSQLite3ResultSet rows = database.ExecuteQuery("SELECT code, jTime FROM AgentEvents ORDER BY jTime;");
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt(0), 1008);
    EXPECT_EQ(rows.GetInt64(1).GetValue(), 1700000000000);
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt(0), 1009);
    EXPECT_EQ(rows.GetInt64(1).GetValue(), 1700000005000);
    EXPECT_FALSE(rows.NextRow());
    EXPECT_EQ(ReadFileBytes(SettingsFile()).find("Events"), std::string::npos);
}

TEST_F(AgentStartupTest, DatabaseKeyIsKeptWrappedAndAShortStoredValueIsReplaced)
{
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    wxMemoryBuffer tooShort;
    tooShort.AppendData("short", 5);
    ASSERT_TRUE(App().SetSettingBinary(ZorAgent::SETTING_WRAPPED_DATABASE_KEY, tooShort));

    ASSERT_TRUE(App().SetUpDatabaseKey());
    const wxMemoryBuffer key = App().GetDatabaseKey();
    const std::string keyText(static_cast<const char*>(key.GetData()), key.GetDataLen());
    EXPECT_EQ(keyText.size(), 32u);
    EXPECT_EQ(keyText.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string::npos);
    wxMemoryBuffer stored;
    ASSERT_TRUE(App().GetSettingBinary(ZorAgent::SETTING_WRAPPED_DATABASE_KEY, stored));
    EXPECT_GE(stored.GetDataLen(), 64u);
    EXPECT_EQ(std::string(static_cast<const char*>(stored.GetData()), stored.GetDataLen()).find(keyText),
              std::string::npos);

    // The next start unwraps the same key.
    ASSERT_TRUE(App().SetUpDatabaseKey());
    const wxMemoryBuffer again = App().GetDatabaseKey();
    EXPECT_EQ(std::string(static_cast<const char*>(again.GetData()), again.GetDataLen()), keyText);
}

TEST_F(AgentStartupTest, AManagerCertificateRequiresAPeerCertificate)
{
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    ASSERT_TRUE(App().InitOpenSSL());
    EXPECT_FALSE(App().IsActivated());
    EXPECT_EQ(SSL_CTX_get_verify_mode(App().GetSSLContext()->Get()), SSL_VERIFY_PEER);
    EXPECT_FALSE(App().GetAgentCertificateHash().empty());

    WriteFileBytes(ManagerCertificateFile(), ReadFileBytes(CTestPKI::Get().CaFile()));
    ASSERT_TRUE(App().LoadCertificates());
    EXPECT_TRUE(App().IsActivated());
    EXPECT_EQ(SSL_CTX_get_verify_mode(App().GetSSLContext()->Get()),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_FALSE(App().GetHVMCertificateHash().empty());

    ASSERT_TRUE(App().RevertToDefaultCredentials());
    EXPECT_FALSE(App().IsActivated());
    EXPECT_FALSE(wxFileName::FileExists(ManagerCertificateFile()));
    EXPECT_TRUE(App().GetHVMCertificateHash().empty());
}

TEST_F(AgentStartupTest, AnUnprotectedKeyIsRewrittenProtected)
{
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    const std::string plain = ReadFileBytes(CTestPKI::Get().SelfSignedFile()) +
                              ReadFileBytes(CTestPKI::Get().File("selfsigned.key"));
    WriteFileBytes(CredentialsFile(), plain);
    ASSERT_TRUE(App().InitOpenSSL());
    const std::string rewritten = ReadFileBytes(CredentialsFile());
    EXPECT_NE(rewritten.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(rewritten.find("-----BEGIN Zor PARAMETERS-----\nVersion: 1\n"), std::string::npos);
    EXPECT_EQ(rewritten.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    // Read back, it loads without another rewrite.
    ASSERT_TRUE(App().LoadCertificates());
    EXPECT_EQ(ReadFileBytes(CredentialsFile()), rewritten);
}

// A random source that gives nothing, as one whose entropy is gone.
int NoRandomBytes(unsigned char*, int) { return 0; }
int RandomStatusOk() { return 1; }

// OpenSSL 3 still offers its legacy random method hook, which is the one way
// to make the whole random source fail in a running process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void SetFailingRandomSource(bool failing)
{
    static const RAND_METHOD failingMethod = {nullptr, NoRandomBytes, nullptr, nullptr, NoRandomBytes, RandomStatusOk};
    RAND_set_rand_method(failing ? &failingMethod : nullptr);
}
#pragma GCC diagnostic pop

// Start-up faults made inside the test program, the start-up step that meets
// each, and the record and stored event that the manager then finds.
TEST_F(AgentStartupTest, StartUpFaultsInProcessBecomeRecordsAndEvents)
{
    ASSERT_TRUE(ParseCommandLine(wxEmptyString));
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    struct Case {
        const char* fault;
        std::function<void()> make;
        std::function<void()> step;
        std::function<void()> undo;
        unsigned code;
        const char* record;
        bool stored;
    };
    const Case cases[] = {
        {"SQLite already initialised when the agent configures it",
         [] {
             ZorAgent::CSqliteDatabase::ShutdownSQLite();
             sqlite3_initialize();
         },
         [this] { App().InitSQLite(); }, [] { ZorAgent::CSqliteDatabase::ShutdownSQLite(); }, 3010,
         "Error initializing SQLite: SQL logic error or missing database[1]: "
         "sqlite3_config(SQLITE_CONFIG_PAGECACHE) failed",
         false},
        // The server context is made first: OpenSSL makes none without random bytes.
        {"the random source fails while the agent protects its unprotected key",
         [this] {
             ASSERT_TRUE(App().InitOpenSSL());
             WriteFileBytes(CredentialsFile(), ReadFileBytes(CTestPKI::Get().SelfSignedFile()) +
                                                   ReadFileBytes(CTestPKI::Get().SelfSignedKeyFile()));
             SetFailingRandomSource(true);
         },
         [this] { EXPECT_TRUE(App().LoadCertificates()); }, [] { SetFailingRandomSource(false); }, 3008, "3008|",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const unsigned first = NextEventLogRecord();
        c.make();
        {
            CAgentEventCapture capture;
            c.step();
        }
        c.undo();
        EXPECT_TRUE(EventLogHasRecord(first, c.code, c.record));
        const std::vector<int> stored = StoredEventCodes(std::string(App().Paths().mainDatabase.utf8_str()));
        EXPECT_EQ(std::count(stored.begin(), stored.end(), static_cast<int>(c.code)), c.stored ? 1 : 0);
    }
    // The key that could not be protected was written as it came.
    EXPECT_NE(ReadFileBytes(CredentialsFile()).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST_F(AgentStartupTest, ASecondSignalWhileStoppingDoesNotTerminateAgain)
{
    wxLog::AddTraceMask(ZorAgent::AppTraceCategory);
    CLogCapture log;
    App().OnSignal(SIGINT);
    App().OnSignal(SIGTERM);
    wxLog::RemoveTraceMask(ZorAgent::AppTraceCategory);
    EXPECT_TRUE(App().IsTerminating());
    EXPECT_EQ(log.Count(wxS("Caught signal")), 1u);
    EXPECT_EQ(log.Count(wxS("CAgentApp::Terminate(bUserRequestedShutdown=1)")), 1u);
}

} // namespace
} // namespace HvaTest
