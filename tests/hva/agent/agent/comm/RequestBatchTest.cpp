/*
 * Drives ProcessRequests, the handler of a manager's command batch, with XML messages built by
 * Batch. Most tests run it on an unserved connection and parse the written bytes back into a
 * CMessageResponse; a few post through a real CSessionServer instead. SetUp gives the application
 * its database key, upgraded schemas and credentials before any request runs. Check compares each
 * response's command, code and message with its case in request order. Other tests look at the
 * written XML, the log and the application's flags for what a command changed.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "../DatabaseTestSupport.h"
#include "SessionTestSupport.h"
#include "comm/RequestBatch.h"
#include "core/AgentLogWatcher.h"
#include "core/ConfigUpdateThread.h"
#include "core/SchemaUpgrade.h"
#include "core/SqliteDatabase.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/HostMetaData.h"
#include "rpc/base/Log.h"
#include "support/FixtureText.h"
#include "support/LogCapture.h"
#include "support/TestPKI.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// One expected response: the request XML to send, and the command, code and message its answer
// must carry.
struct CExpected {
    const char* request;
    const wchar_t* cmd;
    int code;
    const wchar_t* message;
};

class RequestBatch : public CCommandSessionFixture {
protected:
    void SetUp() override
    {
        CCommandSessionFixture::SetUp();
        App().SetDatabaseKey(KeyBuffer(TEST_KEY));
        ASSERT_TRUE(UpgradeSchemas(true, true));
        App().LoadCredentials(true);
    }

    // Runs a batch on a connection that is not served; false when the batch
    // ended without an answer.
    bool Run(const std::string& body, ZorRpc::CMessageResponse& answer, const wxString& peer = wxS("192.0.2.7"))
    {
        // The connection has no socket behind it, so only what ProcessRequests writes to out is
        // seen; peer is the address the handler takes as the manager's.
        CConnectionThread connection(nullptr, ZorPlatform::INVALID_SOCKET, peer);
        wxMemoryInputStream in(body.data(), body.size());
        wxMemoryOutputStream out;
        int status = 200;
        wxString text = wxS("OK");
        std::unique_ptr<wxInputStream> extra;
        // status and text start as 200 OK for the handler to change. A false return means the
        // batch ended with nothing to parse.
        if (!ProcessRequests(connection, wxString(), in, status, text, out, extra))
            return false;
        // The raw XML is kept so tests can search details that CMessageResponse does not hold, and
        // print it on failure.
        m_written = Bytes(out);
        return answer.FromXML(wxString::FromUTF8(m_written.c_str())) == 0;
    }

    void Check(const std::vector<CExpected>& cases)
    {
        std::vector<std::string> requests;
        for (const CExpected& c : cases)
            requests.push_back(c.request);
        ZorRpc::CMessageResponse answer;
        ASSERT_TRUE(Run(Batch(requests), answer));
        // There must be one response per request, and the loop matches them by position, so the
        // answer must keep request order.
        ASSERT_EQ(answer.GetCount(), cases.size()) << m_written;
        size_t i = 0;
        for (const ZorRpc::CResponse* response : answer) {
            const CExpected& c = cases[i++];
            SCOPED_TRACE(c.request);
            EXPECT_EQ(response->m_Command, c.cmd);
            EXPECT_EQ(response->m_Code, c.code);
            EXPECT_EQ(response->m_Message, c.message);
        }
    }

    // The XML written by the last Run that produced an answer.
    std::string m_written;
};

const wchar_t NEEDS_DATA[] = L"Command requires additional data";

} // namespace

TEST_F(RequestBatch, AMessageWithoutRequestsIsAnsweredByAnEmptyMessage)
{
    // An empty list writes nothing: the answer is a success without a body.
    CSessionServer server;
    CSessionClient manager(&ManagerIdentity());
    // The empty batch goes through a real server and client, so the HTTP status and body are
    // checked as the manager receives them.
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(manager.Status(), 200);
    EXPECT_EQ(manager.Body(), "");
}

TEST_F(RequestBatch, EachRequestIsAnsweredInOrderAndFailuresStayInTheirResponse)
{
    // A failing request only sets its own code and message, and the requests after it still run:
    // GetAgentStatus succeeds between two unrecognized commands. The GetEvents cases show that a
    // request without EventState needs data, while the capitalized type Integrity is refused.
    Check({
        {"<Request cmd=\"AmScheduledScanEnqueue\"/>", L"AmScheduledScanEnqueue", 404, L"Unrecognized command"},
        {"<Request cmd=\"GetAgentStatus\"/>", L"GetAgentStatus", 0, L""},
        {"<Request cmd=\"NoSuchThing\"/>", L"NoSuchThing", 404, L"Unrecognized command"},
        {"<Request cmd=\"ScanForChanges\"/>", L"ScanForChanges", 400, NEEDS_DATA},
        {"<Request cmd=\"GetEntitys\"/>", L"GetEntitys", 400, NEEDS_DATA},
        {"<Request cmd=\"GetEvents\"/>", L"GetEvents", 400, NEEDS_DATA},
        {"<Request cmd=\"GetEvents\"><EventState type=\"Integrity\"/></Request>", L"GetEvents", 400,
         L"Type value not recognized"},
        {"<Request cmd=\"CreateDiagnostic\"/>", L"CreateDiagnostic", 400, L"Size value out of range"},
        {"<Request cmd=\"CreateDiagnostic\"><CreateDiagnostic maximumUncompressedFileSize=\"-1\" items=\"LOGS\"/>"
         "</Request>",
         L"CreateDiagnostic", 400, L"Size value out of range"},
    });
}

// The work that other parts of the agent carry is answered from them.
TEST_F(RequestBatch, WorkOfOtherPartsIsAnsweredByThem)
{
    // Each request carries the element its command needs, so commands that got 400 in the previous
    // test answer 0 here.
    Check({
        // Integrity monitoring answers from si.db and takes scan requests.
        {"<Request cmd=\"ScanForChanges\"><ScanForChanges integrityRuleIDs=\"1,2\"/></Request>", L"ScanForChanges",
         0, L""},
        {"<Request cmd=\"RebuildBaseline\"/>", L"RebuildBaseline", 0, L""},
        {"<Request cmd=\"GetEntitys\"><EntityState lastEntityID=\"0\" limit=\"5\"/></Request>", L"GetEntitys", 0,
         L""},
        {"<Request cmd=\"GetEvents\"><EventState type=\"integrity\"/></Request>", L"GetEvents", 0, L""},
        // The log inspection and anti-malware events come from their own stores.
        {"<Request cmd=\"GetEvents\"><EventState type=\"loginspection\"/></Request>", L"GetEvents", 0, L""},
        {"<Request cmd=\"GetEvents\"><EventState type=\"antimalware\" limit=\"10\"/></Request>", L"GetEvents", 0,
         L""},
    });
}

TEST_F(RequestBatch, HostMetaDataQueriesAreAnsweredWithTheirDigestsAndFailedOnesLeftOut)
{
    // The variables give the getenvironment query values to read, with arg1 and arg3 set and arg2
    // absent.
    setenv("HVA_TEST_FIRST", "1", 1);
    setenv("HVA_TEST_THIRD", "3", 1);
    CLogCapture log;
    ZorRpc::CMessageResponse answer;
    ASSERT_TRUE(Run(Batch({"<Request cmd=\"GetHostMetaData\"><HostMetaDataQueries>"
                           "<HostMetaDataQuery id=\"1\" query=\"getenvironment\" arg1=\"HVA_TEST_FIRST\" "
                           "arg3=\"HVA_TEST_THIRD\"/>"
                           "<HostMetaDataQuery id=\"2\" query=\"getSomething\"/>"
                           "<HostMetaDataQuery id=\"3\" query=\"GetWmiData\" arg1=\"SELECT * FROM Win32_Process\"/>"
                           "<HostMetaDataQuery id=\"4\" query=\"getFileInfo\"/>"
                           "</HostMetaDataQueries></Request>",
                           "<Request cmd=\"GetHostMetaData\"/>"}),
                    answer));
    // Both requests are answered. Only query 1 yields a result, because the unknown query, the WMI
    // query with bad arguments and getFileInfo without arguments are left out of the results.
    ASSERT_EQ(answer.GetCount(), 2u) << m_written;
    EXPECT_EQ(answer.GetFirst()->m_Code, 0);
    ZorRpc::CHostMetaDataQueryResults results;
    ASSERT_TRUE(ReadHostMetaDataResults(m_written, results)) << m_written;
    ASSERT_EQ(results.GetCount(), 1u) << m_written;
    ZorRpc::CHostMetaDataQueryResult* result = results.GetFirst();
    EXPECT_EQ(result->GetID(), 1);
    EXPECT_EQ(result->GetCommandVersion(), 1);
    // The empty second argument keeps the third in place.
    EXPECT_EQ(result->m_HostMetaDatas.GetCount(), 2u);
    const wxString hash = result->GetHash();
    EXPECT_EQ(result->GetHashAlg(), wxS("SHA1"));
    // Recomputing the hash over the result must reproduce the hash that was sent.
    ASSERT_TRUE(result->ComputeHash());
    EXPECT_EQ(result->GetHash(), hash);
    // Without queries the request is answered without data.
    EXPECT_EQ(answer.GetLast()->m_Code, 0);
    EXPECT_NE(m_written.find("<Response code=\"0\" cmd=\"GetHostMetaData\" />"), std::string::npos) << m_written;
    // The unknown query and the bad WMI arguments each log one line.
    EXPECT_EQ(log.Count(wxS("GetHostMetaData() - unrecognized query 'getSomething' will be ignored")), 1u);
    EXPECT_EQ(log.Count(wxS("CAgentApp::GetHmdWmiData() - invalid arguments")), 1u);
    unsetenv("HVA_TEST_FIRST");
    unsetenv("HVA_TEST_THIRD");
}

TEST_F(RequestBatch, TheCapabilityListIsAnsweredAsTheFixtureHasIt)
{
    ZorRpc::CMessageResponse answer;
    ASSERT_TRUE(Run(Batch({"<Request cmd=\"GetHostMetaDataQueryCapabilities\"/>"}), answer));
    // The whole written answer must equal the fixture text, so any change to the capability list
    // needs the fixture changed too.
    EXPECT_EQ(wxString::FromUTF8(m_written), ReadFixtureText("host", "capabilities-answer.xml"));
}

TEST_F(RequestBatch, GetInterfacesAnswersTheHostsInterfacesAndMarksThemReported)
{
    // The changed flag is set first, so the test can see GetInterfaces clear it and mark the
    // interfaces as reported.
    App().SetInterfacesChanged(true);
    ZorRpc::CMessageResponse answer;
    ASSERT_TRUE(Run(Batch({"<Request cmd=\"GetInterfaces\"/>"}), answer));
    ASSERT_EQ(answer.GetCount(), 1u);
    EXPECT_EQ(answer.GetFirst()->m_Code, 0);
    EXPECT_NE(m_written.find("<Interfaces"), std::string::npos) << m_written;
    EXPECT_FALSE(App().GetInterfacesChanged());
    EXPECT_TRUE(App().GetInterfacesReported());
}

TEST_F(RequestBatch, ABodyThatIsNoMessageEndsTheBatchWithoutAnswer)
{
    CLogCapture log;
    // The bodies are an empty body, cut-off XML, a root other than Message, and a Message with a
    // count but no requests. Each logs one decoding error, four in all, and none is answered.
    for (const char* body : {"", "<Message", "<Other/>", "<Message count=\"11\"/>"}) {
        SCOPED_TRACE(body);
        ZorRpc::CMessageResponse answer;
        EXPECT_FALSE(Run(body, answer));
    }
    EXPECT_EQ(log.Count(wxS("Error decoding received XML")), 4u);
}

TEST_F(RequestBatch, DiagnosticItemsNameTheirParts)
{
    const struct {
        const wchar_t* items;
        unsigned parts;
    } cases[] = {
        {L"logs,,pcap", 0x0C},
        {L"drvr,PCAP", 0x88},
        {L"XYZW", 0},
        {L"DUMP,zelk,unknown,DrVr", 0x83},
        {L"PROC,SAPI,SYSI", 0x70},
        {L"", 0},
        {L",,,", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.items));
        EXPECT_EQ(DiagnosticParts(c.items), c.parts);
    }
}

namespace {

wxString DatabaseFile(int number)
{
    wxString file;
    // Fills in the file path for a database number; the return value is not checked.
    CSqliteDatabase::GetDatabaseFilename(number, file);
    return file;
}

void RunSql(int number, const char* sql)
{
    CSqliteDatabase database;
    // Opens the database by number in WAL journal mode, runs one statement and closes it before
    // the batch runs; the statement's result is not checked.
    ASSERT_TRUE(database.Open(number, WXSQLITE_JOURNALMODE_WAL));
    database.ExecuteUpdate(sql);
    database.Close();
}

void RemoveDatabase(int number)
{
    // The WAL and shared-memory files go with the main file, so a stale log cannot be replayed
    // into the database made next.
    for (const wchar_t* suffix : {L"", L"-wal", L"-shm"})
        wxRemoveFile(DatabaseFile(number) + suffix);
}

// The names of the databases described, in answer order.
std::vector<std::string> DescribedNames(const std::string& written)
{
    std::vector<std::string> names;
    // Each <Database element contributes the value of the first name attribute after it. 7 is the
    // length of the text ` name="`, so the value starts right after the opening quote.
    for (size_t at = written.find("<Database "); at != std::string::npos; at = written.find("<Database ", at + 1)) {
        const size_t name = written.find(" name=\"", at) + 7;
        names.push_back(written.substr(name, written.find('"', name) - name));
    }
    return names;
}

} // namespace

// One case per outcome: each database whose information row can be read is
// described; one without the table leaves its error in the response; one
// without a row, or one that does not open, is left out without an error.
TEST_F(RequestBatch, GetDatabasesDescribesEachDatabaseWhoseInformationCanBeRead)
{
    const std::vector<std::string> all = {"hv_agent", "si", "lca", "am"};
    struct Case {
        const char* fault;
        std::function<void()> make;
        std::vector<std::string> names;
        int code;
        const char* message;
    };
    // A missing table leaves am out, with code 550 and the SQLite message. An empty information
    // table in the main database leaves hv_agent out without an error. lca made under another key
    // cannot be opened and is left out.
    const Case cases[] = {
        {"none", [] {}, all, 0, ""},
        {"am.db has no information table", [] { RunSql(DB_ANTI_MALWARE, "DROP TABLE DatabaseInfo;"); },
         {"hv_agent", "si", "lca"}, 550, "no such table: DatabaseInfo"},
        {"the main database's information table is empty",
         [] { RunSql(DB_MAIN, "DELETE FROM DatabaseInfo;"); }, {"si", "lca", "am"}, 0, ""},
        {"lca.db is encrypted under another key",
         [] {
             RemoveDatabase(DB_LOG_INSPECTION);
             // lca is recreated under a different key with only a DatabaseInfo table, which the
             // agent's key cannot open.
             CPeekDatabase other(DatabaseFile(DB_LOG_INSPECTION), "another key");
             other.ExecuteUpdate("CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER);");
         },
         {"hv_agent", "si", "am"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // All four databases are removed and upgraded again, so no case's fault carries into the
        // next.
        for (int number : {DB_MAIN, DB_INTEGRITY, DB_LOG_INSPECTION, DB_ANTI_MALWARE})
            RemoveDatabase(number);
        ASSERT_TRUE(UpgradeSchemas(true, true));
        c.make();
        ZorRpc::CMessageResponse answer;
        ASSERT_TRUE(Run(Batch({"<Request cmd=\"GetDatabases\"/>"}), answer));
        EXPECT_EQ(DescribedNames(m_written), c.names) << m_written;
        const ZorRpc::CResponse* response = answer.GetFirst();
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->m_Code, c.code) << m_written;
        if (*c.message == '\0') {
            EXPECT_TRUE(response->m_Message.empty()) << response->m_Message;
        } else {
            EXPECT_NE(response->m_Message.Find(c.message), wxNOT_FOUND) << response->m_Message;
        }
    }
    // These checks read the answer of the last case, where hv_agent, si and am are described; two
    // of those carry schema versions 3 and 23.
    EXPECT_NE(m_written.find("<Database schemaVersion=\"3\" created=\""), std::string::npos) << m_written;
    EXPECT_NE(m_written.find("<Database schemaVersion=\"23\" created=\""), std::string::npos) << m_written;
}

TEST_F(RequestBatch, AgentEventsLeaveOnlyWithAnAnswerThatWasSent)
{
    CAgentLogWatcher watcher;
    // The watcher becomes the wx log target, so the LogMessage below is captured as an agent
    // event; the earlier target is restored at the end.
    wxLog* previous = wxLog::SetActiveTarget(&watcher);
    ZorRpc::LogMessage(L"5000|first event");
    // An answer that is never sent keeps its events.
    ZorRpc::CMessageResponse unsent;
    // The unserved Run writes the event into its answer, but nothing is sent, so the event must
    // still be there for the manager.
    ASSERT_TRUE(Run(Batch({"<Request cmd=\"GetAgentEvents\"/>"}), unsent));
    EXPECT_NE(m_written.find("first event"), std::string::npos) << m_written;

    CSessionServer server;
    CSessionClient manager(&ManagerIdentity());
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentEvents\"/>"})));
    EXPECT_EQ(manager.Status(), 200);
    EXPECT_NE(manager.Body().find("first event"), std::string::npos) << manager.Body();
    // The second post finds the event gone, because the first answer reached the manager.
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentEvents\"/>"})));
    EXPECT_EQ(manager.Body().find("first event"), std::string::npos) << manager.Body();
    // Disconnecting lets the server's connection threads end, and JoinAll waits for them before
    // the log target is restored.
    manager.Http().Disconnect();
    server.JoinAll();
    wxLog::SetActiveTarget(previous);
}

TEST_F(RequestBatch, ASecurityConfigurationGoesToTheConfigurationStore)
{
    CLogCapture log;
    ZorRpc::CMessageResponse answer;
    // Without the configuration the batch ends unanswered.
    EXPECT_FALSE(Run(Batch({"<Request cmd=\"SetSecurityConfiguration\"/>"}), answer));
    EXPECT_EQ(log.Count(wxS("Invalid SecurityConfiguration XML.")), 1u);

    const std::string refused = "<Request cmd=\"SetSecurityConfiguration\"><SignedSecurityConfiguration>QUJD"
                                "</SignedSecurityConfiguration></Request>";
    // Before the configuration thread runs, the request is answered with 400 and the store's
    // absence.
    Check({{refused.c_str(), L"SetSecurityConfiguration", 400, L"Configuration store not running"}});

    // In test mode the configuration thread starts and the application hands it out, so the same
    // payload now reaches the store.
    App().SetTestMode(true);
    ASSERT_TRUE(App().StartConfigThread());
    ZorAgent::CConfigUpdateThread* store = App().GetConfigUpdateThread();
    ASSERT_NE(store, nullptr);
    App().SetInterfacesReported(true);
    ZorRpc::CMessageResponse checked;
    // The store refuses the payload with 400 and a message. The following GetAgentStatus is still
    // answered, and the interfaces-reported flag stays set.
    ASSERT_TRUE(Run(Batch({refused, "<Request cmd=\"GetAgentStatus\"/>"}), checked));
    ASSERT_EQ(checked.GetCount(), 2u);
    EXPECT_EQ(checked.GetFirst()->m_Code, 400);
    EXPECT_FALSE(checked.GetFirst()->m_Message.empty());
    EXPECT_TRUE(App().GetInterfacesReported());
    // The test owns the store, so it stops the thread and deletes it here.
    store->Stop();
    delete store;
}

TEST_F(RequestBatch, AnSSLCredentialIsAnsweredWithoutItsSecrets)
{
    // The identifier names a real key file from the test PKI, so the good credential can be
    // opened.
    const std::string keyFile = CTestPKI::Get().ServerKeyFile();
    const std::string good = "<Request cmd=\"SetSSLCredential\"><SSLCredential id=\"7\" name=\"web\" "
                             "credentialType=\"PEM\" identifier=\"" + keyFile + "\" passphrase=\"secret words\"/>"
                             "</Request>";
    ZorRpc::CMessageResponse answer;
    // The second credential has an unknown type; the third has a lower-case type and a file that
    // does not exist.
    ASSERT_TRUE(Run(Batch({good,
                           "<Request cmd=\"SetSSLCredential\"><SSLCredential id=\"8\" credentialType=\"Bogus\"/>"
                           "</Request>",
                           "<Request cmd=\"SetSSLCredential\"><SSLCredential id=\"9\" credentialType=\"pem\" "
                           "identifier=\"/no/such/file.pem\"/></Request>"}),
                    answer));
    ASSERT_EQ(answer.GetCount(), 3u) << m_written;
    auto response = answer.begin();
    // The good credential is echoed with its name, identifier, id and type, and the passphrase
    // appears nowhere in the output.
    EXPECT_EQ((*response)->m_Code, 0);
    EXPECT_NE(m_written.find("<SSLCredential name=\"web\" identifier=\"" + keyFile + "\" id=\"7\" credentialType=\"PEM\" />"),
              std::string::npos) << m_written;
    EXPECT_EQ(m_written.find("secret words"), std::string::npos) << m_written;
    ++response;
    EXPECT_EQ((*response)->m_Code, 588);
    EXPECT_EQ((*response)->m_Message, wxS("UnsupportedCredentialType"));
    ++response;
    // The lower-case pem passes the type check and fails only when the file is opened.
    EXPECT_EQ((*response)->m_Code, 587);
    EXPECT_EQ((*response)->m_Message, wxS("UnableToOpenFile"));

    CLogCapture log;
    // Without an SSLCredential element the batch ends unanswered, and the reason is logged once.
    EXPECT_FALSE(Run(Batch({"<Request cmd=\"SetSSLCredential\"/>"}), answer));
    EXPECT_EQ(log.Count(wxS("No SSL credentials supplied with SetSSLCredential command.")), 1u);
}
