// hv_agent outside test mode on the simulated driver, configured by the test
// manager with a File rule over a tree of the test's own: its baseline and
// scan for changes as agent events, the events and entities it answers to
// curl, its refusal to answer during a scan, and a baseline that survives
// kill -9, and the on-change poll of host and WQL sets. si.db is read beside
// the agent with the agent's own key.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "../AgentProcessSupport.h"
#include "AgentTestSupport.h"
#include "core/SqliteDatabase.h"
#include "rpc/integrity/Entities.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/keys/Fingerprint.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/Events.h"
#include "support/SimulatedDriver.h"
#include "support/SmallVolume.h"
#include "support/TestHttpServer.h"
#include "support/TestManager.h"

namespace {

using HvaTest::CAgentRun;
using HvaTest::CTestManager;

constexpr std::chrono::seconds WAIT(180);

// "code|MM:SS.mmm|count" with the count given.
bool IsReport(const std::string& data, int count)
{
    return std::regex_match(data, std::regex("[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\|" + std::to_string(count)));
}

class IntegrityAgent : public HvaTest::CAgentAppFixture {
protected:
    IntegrityAgent() = default;
    // On a work directory of the caller's, which must exist.
    explicit IntegrityAgent(const std::string& workDirectory) : m_agent(workDirectory, {"-d"}, std::string(), false) {}

    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        ASSERT_TRUE(m_driver.Ready());
        ASSERT_TRUE(m_agent.WaitUntilListening());
        // This application object reads the agent's databases.
        App().SetPaths(ZorAgent::CAgentPaths::Derive(wxString::FromUTF8(HvaTest::CAgentProcess::AgentProgram().c_str()),
                                                     wxString::FromUTF8(m_agent.Work("").c_str())));
    }

    // Activation against the test manager, which sends the configuration: a
    // File rule over the tree.
    void Activate() { Activate(false, TreeRule()); }
    std::string TreeRule() const
    {
        return "<IntegrityRule id=\"1\" name=\"Tree\" severity=\"2\"><FileSet base=\"" + m_tree.Path() +
               "\"><Attributes><Sha1/><Size/><LastModified/></Attributes></FileSet></IntegrityRule>";
    }
    // The same with a rule of id 1 of the caller's, on-change polling allowed
    // or not, and further attributes of the agent's configuration.
    void Activate(bool allowOnChange, const std::string& rule, const std::string& agentAttributes = std::string())
    {
        const std::string configuration =
            "<SecurityConfiguration><AgentConfiguration heartbeat=\"3600\" hvmUrls=\"https://127.0.0.1:" +
            std::to_string(m_manager.Port()) + "/\" systemIntegrityAllowOnChange=\"" +
            (allowOnChange ? "true" : "false") + "\" " + agentAttributes + "/><IntegrityRules>" + rule +
            "</IntegrityRules><HostFilters><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"1\"/>"
            "</IntegrityRuleAssignments></HostFilters></SecurityConfiguration>";
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(configuration));
        std::string log;
        ASSERT_EQ(m_agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(m_manager.Port()), log), 200)
            << log;
        ASSERT_TRUE(m_agent.WaitForContacts(m_manager, 1));
    }

    std::vector<std::string> Reports(int code)
    {
        return HvaTest::StoredEventData(m_agent.Work("hv_agent.db"), code);
    }
    testing::AssertionResult WaitForReports(int code, size_t count)
    {
        return m_agent.WaitFor(std::to_string(count) + " events " + std::to_string(code),
                               [&] { return Reports(code).size() >= count; }, WAIT);
    }

    // One request through cmd with curl as the local utility: the answer as
    // sent, and read into the message.
    std::string Cmd(const std::string& request, ZorRpc::CMessageResponse& message)
    {
        std::string answer;
        EXPECT_EQ(m_agent.Local("cmd", answer, "Content-Type: text/xml",
                                "<Message count=\"1\">" + request + "</Message>"),
                  200)
            << answer;
        EXPECT_EQ(message.FromXML(wxString::FromUTF8(answer.c_str())), 0) << answer;
        EXPECT_EQ(message.GetCount(), 1u) << answer;
        return answer;
    }
    // The integrity events answered (null for none); the response's message.
    std::string GetEvents(const std::string& range, std::unique_ptr<ZorRpc::CSqlIntegrityEvents>& events)
    {
        ZorRpc::CMessageResponse message;
        Cmd("<Request cmd=\"GetEvents\"><EventState type=\"integrity\" limit=\"100\" " + range + "/></Request>",
            message);
        if (message.GetCount() != 1)
            return "no answer";
        ZorRpc::CResponse& response = *message.Get(0);
        std::unique_ptr<ZorRpc::CEvents> answer(response.GetResponseEvents());
        events.reset(answer ? answer->GetSqlIntegrityEvents() : nullptr);
        return std::string(response.m_Message.utf8_str());
    }

    // A value of the agent's si.db, opened with the agent's key as the agent
    // unwraps it ("none" without a row).
    std::string Integrity(const char* sql)
    {
        if (!App().HasDatabaseKey()) {
            wxMemoryBuffer wrapped;
            EXPECT_TRUE(App().GetSettingBinary(ZorAgent::SETTING_WRAPPED_DATABASE_KEY, wrapped));
            size_t length = wrapped.GetDataLen();
            bool notAllSlots = false;
            unsigned char* key = ZorRpc::FingerprintUnwrap(static_cast<const unsigned char*>(wrapped.GetData()),
                                                           &length, &notAllSlots);
            if (!key)
                return "no key";
            wxMemoryBuffer unwrapped;
            unwrapped.AppendData(key, length);
            OPENSSL_clear_free(key, length);
            App().SetDatabaseKey(unwrapped);
        }
        ZorAgent::CSqliteDatabase database;
        if (!database.Open(ZorAgent::DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
            return "no database";
        wxSQLite3ResultSet rows = database.ExecuteQuery(sql);
        return rows.NextRow() ? std::string(rows.GetAsString(0).utf8_str()) : "none";
    }

    // Files (their names as content) in subfolders of the tree; their count
    // as find counts it.
    int MakeTree(int folders, int filesPerFolder)
    {
        for (int d = 0; d < folders; ++d) {
            const std::string folder = m_tree.File("d" + std::to_string(d));
            EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
            for (int f = 0; f < filesPerFolder; ++f)
                HvaTest::WriteFileBytes(folder + "/f" + std::to_string(f), folder + std::to_string(f));
        }
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram({"sh", "-c", "find '" + m_tree.Path() + "' -type f | wc -l"}, output), 0);
        return std::stoi(output);
    }

    HvaTest::CSimulatedDriver m_driver;
    HvaTest::CTempDir m_tree;
    CTestManager m_manager;
    CAgentRun m_agent{false};
};

TEST_F(IntegrityAgent, BaselineScanForChangesEventsAndEntitiesThroughCurl)
{
    const int files = MakeTree(3, 20);
    Activate();
    ASSERT_TRUE(WaitForReports(8000, 1));
    EXPECT_TRUE(IsReport(Reports(8000)[0], files)) << Reports(8000)[0];

    HvaTest::WriteFileBytes(m_tree.File("d0/f1"), "edited");
    HvaTest::WriteFileBytes(m_tree.File("d1/new"), "new");
    ASSERT_EQ(::unlink(m_tree.File("d2/f3").c_str()), 0);
    ZorRpc::CMessageResponse scan;
    Cmd("<Request cmd=\"ScanForChanges\"><ScanForChanges integrityRuleIDs=\"\"/></Request>", scan);
    ASSERT_EQ(scan.GetCount(), 1u);
    EXPECT_EQ(scan.Get(0)->m_Code, 0);
    ASSERT_TRUE(WaitForReports(8002, 1));
    EXPECT_TRUE(IsReport(Reports(8002)[0], 3)) << Reports(8002)[0];

    std::unique_ptr<ZorRpc::CSqlIntegrityEvents> events;
    EXPECT_EQ(GetEvents("", events), "");
    ASSERT_NE(events, nullptr);
    std::vector<int> changes;
    std::int64_t lastId = 0;
    for (const ZorRpc::CSqlIntegrityEvent* event : *events) {
        EXPECT_GT(event->GetIntegrityEventId(), lastId);
        lastId = event->GetIntegrityEventId();
        EXPECT_EQ(event->GetIntegrityRuleId(), 1);
        changes.push_back(event->GetChange());
    }
    // In key order, the deletion once the tree was walked.
    EXPECT_EQ(changes, (std::vector<int>{2, 1, 3}));

    ZorRpc::CMessageResponse message;
    const std::string answer =
        Cmd("<Request cmd=\"GetEntitys\"><EntityState lastEntityID=\"0\" limit=\"1000\"/></Request>", message);
    const size_t start = answer.find("<Entitys");
    const size_t end = answer.find("</Entitys>");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << answer;
    ZorRpc::CEntitys entities;
    ASSERT_EQ(entities.FromXML(wxString::FromUTF8(answer.substr(start, end + 10 - start).c_str())), 0) << answer;
    // Every record the manager has not confirmed: the superseded one of the
    // edited file and the retired one of the deleted file too.
    ASSERT_EQ(entities.GetCount(), static_cast<size_t>(files) + 2);
    std::string edited;
    for (const ZorRpc::CEntity* entity : entities) {
        EXPECT_TRUE(std::regex_match(std::string(entity->GetFastHash().utf8_str()), std::regex("[0-9A-F]{40}")));
        // The newest record of the edited file comes last.
        if (entity->GetKey() != wxString::FromUTF8(m_tree.File("d0/f1").c_str()))
            continue;
        for (const ZorRpc::CEntityAttribute* attribute : entity->m_Attributes) {
            if (attribute->GetName() == wxS("lastModified"))
                edited = std::string(attribute->GetValue().utf8_str());
        }
    }
    std::string seconds;
    ASSERT_EQ(HvaTest::RunProgram({"stat", "-c", "%.3Y", m_tree.File("d0/f1")}, seconds), 0);
    seconds.erase(seconds.find_last_not_of("\n") + 1);
    seconds.erase(seconds.find('.'), 1);
    EXPECT_EQ(edited, seconds);

    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

TEST_F(IntegrityAgent, ABaselineKilledMidwayResumesUnderItsScanId)
{
    const int files = MakeTree(20, 500);
    Activate();
    // Scanning: the manager's event query waits, one with a time range does not.
    std::unique_ptr<ZorRpc::CSqlIntegrityEvents> events;
    ASSERT_TRUE(m_agent.WaitFor("the baseline scan to be in progress",
                                [&] { return GetEvents("", events) == "Integrity scan in progress"; }, WAIT));
    EXPECT_EQ(events, nullptr);
    // (No event yet: the answer's list is empty.)
    EXPECT_EQ(GetEvents("fromTime=\"1\"", events), "");
    ASSERT_TRUE(m_agent.Process().Signal(SIGKILL));
    m_agent.Process().Wait();
    EXPECT_TRUE(Reports(8000).empty());
    const std::string scanId = Integrity("SELECT scanId FROM Scans WHERE endTime IS NULL;");
    ASSERT_NE(scanId, "none");

    m_agent.Restart();
    ASSERT_TRUE(m_agent.WaitUntilListening());
    ASSERT_TRUE(WaitForReports(8000, 1));
    EXPECT_TRUE(IsReport(Reports(8000)[0], files)) << Reports(8000)[0];
    EXPECT_EQ(Integrity("SELECT COUNT(*) FROM Scans;"), "1");
    EXPECT_EQ(Integrity("SELECT scanId FROM Scans WHERE endTime IS NOT NULL;"), scanId);
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

TEST_F(IntegrityAgent, TheOnChangePollReportsANewListenerThroughTheHostAndWqlSetsAlone)
{
    // The change monitor watches files; users are not polled by this rule.
    Activate(true, "<IntegrityRule id=\"1\" name=\"Polled\" severity=\"2\" allowOnChange=\"true\"><FileSet base=\"" +
                       m_tree.Path() + "\"/><PortSet/><UserSet onChange=\"false\"/><WQLSet namespace=\"root\\cimv2\" "
                       "wql=\"SELECT Caption FROM Win32_OperatingSystem\"/></IntegrityRule>");
    ASSERT_TRUE(WaitForReports(8000, 1));

    HvaTest::CLoopbackListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    ASSERT_TRUE(m_agent.WaitFor("the change event of the new listener", [&] {
        return Integrity(("SELECT COUNT(*) FROM IntegrityEvents WHERE change=1 AND key='" + key + "';").c_str()) == "1";
    }, WAIT));
    EXPECT_EQ(Integrity("SELECT group_concat(entityType) FROM (SELECT DISTINCT s.entityType FROM Subscans s JOIN Scans c "
                        "ON s.scanId=c.scanId WHERE c.incrementalScan=3 ORDER BY 1);"),
              "Port,Wql");
    // No other scan ran.
    EXPECT_EQ(Integrity("SELECT COUNT(*) FROM Scans WHERE incrementalScan NOT IN (0, 3);"), "0");
    EXPECT_TRUE(Reports(8002).empty());
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

// The agent's work directory on a tmpfs of the test's own.
class CWorkVolume {
protected:
    explicit CWorkVolume(std::uint64_t size) : m_volume(size), m_workOnVolume(m_volume.File("work"))
    {
        std::filesystem::create_directory(m_workOnVolume);
    }

    HvaTest::CSmallVolume m_volume;
    std::string m_workOnVolume;
};

// The volume comes first and goes last: the agent lives on it.
class IntegrityAgentOnSmallVolume : protected CWorkVolume, public IntegrityAgent {
protected:
    IntegrityAgentOnSmallVolume() : CWorkVolume(6 * 1024 * 1024), IntegrityAgent(m_workOnVolume) {}
    void SetUp() override
    {
        if (!m_volume.Mounted())
            GTEST_SKIP() << "the agent needs a tmpfs of the test's own";
        IntegrityAgent::SetUp();
    }
};

TEST_F(IntegrityAgentOnSmallVolume, ABaselineWithoutRoomInSiDbStopsCleanlyAndTheAgentAnswers)
{
    MakeTree(20, 100);
    // Room to activate, not for the baseline.
    m_volume.FillUntilFree(1536 * 1024);
    Activate(false, TreeRule(), "systemIntegrityFreeMbMin=\"1\"");
    ASSERT_TRUE(m_agent.WaitFor("si.db to run out of room", [&] {
        return m_agent.Process().Output().find("database or disk is full") != std::string::npos;
    }, WAIT));
    std::unique_ptr<ZorRpc::CSqlIntegrityEvents> events;
    ASSERT_TRUE(m_agent.WaitFor("the scan to stop", [&] {
        return GetEvents("", events) != "Integrity scan in progress";
    }, WAIT));

    std::string answer;
    EXPECT_EQ(m_agent.Local("GetHostInfo", answer), 200);
    // The scan waits for room: it was neither given up nor closed.
    EXPECT_EQ(Integrity("SELECT COUNT(*) FROM Scans WHERE endTime IS NULL;"), "1");
    const std::string& output = m_agent.Process().Output();
    // The agent event that says why; no thread ended on an exception: the
    // failure was handled where it happened.
    EXPECT_NE(output.find("3010|File scanner accessing si.db: database or disk is full"), std::string::npos) << output;
    EXPECT_EQ(output.find("|Thread '"), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot rollback"), std::string::npos) << output;
    EXPECT_EQ(output.find("Giving up"), std::string::npos) << output;
    std::printf("[baseline without room] %ju bytes free\n", static_cast<std::uintmax_t>(m_volume.FreeBytes()));
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

} // namespace
