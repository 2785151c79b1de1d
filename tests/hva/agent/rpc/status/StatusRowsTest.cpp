// Event rows in real SQLite tables: the statement texts, inserting and loading
// through the lists, and the keys the database assigns.
#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include "StatusFixtures.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/base/Format.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/status/LogInspEvent.h"
#include "support/TempDir.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

// The tables as the agent creates them, columns in the order of the records.
const char* const LOG_INSPECTION_TABLE =
    "CREATE TABLE LogInspectionEvents (logInspectionEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER, "
    "logInspectionRuleId INTEGER, ruleId INTEGER, level INTEGER, groups TEXT, hostname TEXT, programName TEXT, "
    "log TEXT, location TEXT, sourceIP TEXT, sourcePort TEXT, destinationIP TEXT, destinationPort TEXT, protocol TEXT, "
    "action TEXT, sourceUser TEXT, destinationUser TEXT, id TEXT, status TEXT, command TEXT, url TEXT, data TEXT, "
    "systemName TEXT, fullLog TEXT, description TEXT)";
// eventId is an autoincrement key, so new events get their key from the database.
const char* const ANTI_MALWARE_TABLE =
    "CREATE TABLE AntiMalwareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER, "
    "recordTime INTEGER, malwareName TEXT, infectedFilePath TEXT, scanType INTEGER, scanResultAction1 INTEGER, "
    "scanResultAction2 INTEGER, errorCode INTEGER, quarantineFileId TEXT, quarantineFileSizeBytes INTEGER, "
    "scanAction1 INTEGER, scanAction2 INTEGER)";
const char* const INTEGRITY_EVENTS_TABLE =
    "CREATE TABLE IntegrityEvents (integrityEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER, "
    "status INTEGER, integrityRuleId INTEGER, change INTEGER, severity INTEGER, wasEntity INTEGER, isEntity INTEGER, "
    "user TEXT, process TEXT, entityType TEXT, key TEXT, description TEXT)";
// integrityRuleId is a plain primary key without AUTOINCREMENT, so a rule is stored under the id
// it already carries.
const char* const INTEGRITY_RULES_TABLE =
    "CREATE TABLE IntegrityRules (integrityRuleId INTEGER PRIMARY KEY, name TEXT, allowOnChange INTEGER, "
    "confidential INTEGER, hash TEXT, identifier TEXT, severity INTEGER, type INTEGER)";
// AgentEvents has no key column at all.
const char* const AGENT_EVENTS_TABLE =
    "CREATE TABLE AgentEvents (data TEXT, code INTEGER, severity INTEGER, time INTEGER, jTime INTEGER)";

// Each test gets a fresh database file in its own temporary directory, with all five tables
// created empty.
class StatusRows : public testing::Test {
protected:
    void SetUp() override
    {
        m_db.Open(wxString(m_dir.File("events.db")));
        for (const char* table : {LOG_INSPECTION_TABLE, ANTI_MALWARE_TABLE, INTEGRITY_EVENTS_TABLE, INTEGRITY_RULES_TABLE,
                                  AGENT_EVENTS_TABLE})
            m_db.ExecuteUpdate(table);
    }

    // The fixture's list goes into its table and comes back unchanged.
    template <typename List>
    void ExpectTableRoundTrip(const std::string& fixture)
    {
        List written;
        ExpectFixtureRoundTrip(written, fixture);
        // SQLInsert returns the number of rows written, one per item.
        EXPECT_EQ(written.SQLInsert(m_db), static_cast<int>(written.GetCount()));
        List loaded;
        // Since the table started empty, loading the whole table gives back exactly the rows just
        // inserted.
        ASSERT_TRUE(loaded.SQLLoad(m_db));
        EXPECT_EQ(Utf8(loaded.toString()), Utf8(ReadStatusFixture(fixture)));
    }

    CTempDir m_dir;
    wxSQLite3Database m_db;
};

} // namespace

TEST_F(StatusRows, StatementTexts)
{
    CSqlLogInspectionEvent logInspection;
    // The column order is fixed by the record, not by the table or the fixture, so the test pins
    // it.
    EXPECT_EQ(logInspection.GetSQLInsertStatement(),
              "INSERT INTO [LogInspectionEvents] (url,systemName,data,sourcePort,ruleId,destinationUser,destinationIP,"
              "programName,fullLog,sourceUser,status,command,sourceIP,log,groups,hostname,logInspectionEventId,location,"
              "destinationPort,logInspectionRuleId,action,recorded,description,level,id,protocol) "
              "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    // The update sets every column except the key, which moves to the WHERE clause.
    EXPECT_EQ(logInspection.GetSQLUpdateStatement(),
              "UPDATE [LogInspectionEvents] SET url=?,systemName=?,data=?,sourcePort=?,ruleId=?,destinationUser=?,"
              "destinationIP=?,programName=?,fullLog=?,sourceUser=?,status=?,command=?,sourceIP=?,log=?,groups=?,"
              "hostname=?,location=?,destinationPort=?,logInspectionRuleId=?,action=?,recorded=?,description=?,level=?,"
              "id=?,protocol=? WHERE [logInspectionEventId]=?;");
    // A single row is loaded by its key.
    EXPECT_EQ(logInspection.GetSQLLoadStatement(), "SELECT * FROM [LogInspectionEvents] WHERE logInspectionEventId=?;");

    CSqlAmEvent antiMalware;
    EXPECT_EQ(antiMalware.GetSQLInsertStatement(),
              "INSERT INTO [AntiMalwareEvents] (scanAction2,scanResultAction1,quarantineFileSizeBytes,scanType,"
              "amConfigId,errorCode,recordTime,eventId,malwareName,scanResultAction2,infectedFilePath,quarantineFileId,"
              "scanAction1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);");
    // Deletion is also by key.
    EXPECT_EQ(antiMalware.GetSQLDeleteStatement(), "DELETE FROM [AntiMalwareEvents] WHERE eventId=?;");
    EXPECT_EQ(CSqlAmEvents::ElementName(), wxString("AntiMalwareEvents"));
    EXPECT_EQ(antiMalware.AttrRecordTime(), "recordTime");

    CAgentEvent agentEvent;
    // The agent event insert has no key column, matching its table.
    EXPECT_EQ(agentEvent.GetSQLInsertStatement(), "INSERT INTO [AgentEvents] (severity,code,jTime,time,data) VALUES (?,?,?,?,?);");

    CSqlIntegrityEvent integrityEvent;
    EXPECT_EQ(integrityEvent.GetSQLInsertStatement(),
              "INSERT INTO [IntegrityEvents] (recorded,integrityRuleId,key,integrityEventId,severity,wasEntity,user,"
              "description,isEntity,change,entityType,process,status) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);");
    EXPECT_EQ(integrityEvent.GetSQLLoadStatement(), "SELECT * FROM [IntegrityEvents] WHERE integrityEventId=?;");

    CSqlIntegrityRule rule;
    EXPECT_EQ(rule.GetSQLInsertStatement(),
              "INSERT INTO [IntegrityRules] (hash,type,name,identifier,confidential,allowOnChange,integrityRuleId,severity) "
              "VALUES (?,?,?,?,?,?,?,?);");
    EXPECT_EQ(rule.GetSQLUpdateStatement(),
              "UPDATE [IntegrityRules] SET hash=?,type=?,name=?,identifier=?,confidential=?,allowOnChange=?,severity=? "
              "WHERE [integrityRuleId]=?;");
    EXPECT_EQ(rule.GetSQLDeleteStatement(), "DELETE FROM [IntegrityRules] WHERE integrityRuleId=?;");
}

TEST_F(StatusRows, AgentEventsHaveNoKey)
{
    // They are inserted and loaded as a list; single rows cannot be selected.
    CAgentEvent event;
    // With no key, no row can be addressed, so update, delete and load of a single row throw
    // instead of building a statement.
    EXPECT_THROW(event.GetSQLUpdateStatement(), wxSQLite3Exception);
    EXPECT_THROW(event.GetSQLDeleteStatement(), wxSQLite3Exception);
    EXPECT_THROW(event.SQLLoad(m_db, nullptr), wxSQLite3Exception);
}

TEST_F(StatusRows, ListsGoIntoTheirTablesAndComeBack)
{
    ExpectTableRoundTrip<CSqlLogInspectionEvents>("loginsp-events.xml");
    ExpectTableRoundTrip<CSqlAmEvents>("am-events.xml");
    ExpectTableRoundTrip<CAgentEvents>("agent-events.xml");
    ExpectTableRoundTrip<CSqlIntegrityEvents>("integrity-events.xml");
    ExpectTableRoundTrip<CSqlIntegrityRules>("integrity-rules.xml");

    // Keys above 32 bits survive the table.
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM AntiMalwareEvents WHERE eventId = 3000000000"), 1);
    CSqlAmEvent event;
    event.SetEventId(3000000000LL);
    // Loading one row selects it by the key set just before.
    ASSERT_TRUE(event.SQLLoad(m_db, nullptr));
    EXPECT_EQ(event.GetEventId(), 3000000000LL);
    // Negative values survive the round trip too.
    EXPECT_EQ(event.GetErrorCode(), -5);
    EXPECT_EQ(event.GetInfectedFilePath(), "C:\\Users\\a\\eicar.com");
    EXPECT_EQ(event.GetQuarantineFileSizeBytes(), 68);
    // A column loaded from the table counts as present.
    EXPECT_TRUE(event.HasScanAction1());
}

TEST_F(StatusRows, NewEventsTakeTheKeyTheDatabaseGives)
{
    CSqlLogInspectionEvent event;
    event.SetRecorded(1700000000000LL);
    event.SetLogInspectionRuleId(1002795);
    event.SetRuleId(5716);
    event.SetLevel(5);
    // A single space is stored and written as it is, not dropped like an empty text.
    event.SetProgramName(" ");
    event.SetFullLog("first\nsecond");
    event.SetID(u8"caf\u00e9");
    // The event has no key yet, and inserting it takes the key the database assigns.
    EXPECT_EQ(event.SQLInsert(m_db, nullptr), 1);
    std::int64_t first = event.GetLogInspectionEventId();
    EXPECT_GT(first, 0);
    EXPECT_EQ(event.SQLInsert(m_db, nullptr), 1);
    // Inserting the same object again adds a new row with the next key, so the key it already
    // holds does not collide.
    EXPECT_EQ(event.GetLogInspectionEventId(), first + 1);
    // The hostname was never set and is stored as NULL, not as an empty string. The id is stored
    // as UTF-8 text equal to 'café'.
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM LogInspectionEvents WHERE ruleId = 5716 AND id = 'café' "
                                 "AND hostname IS NULL"),
              2);

    CSqlLogInspectionEvent loaded;
    loaded.SetLogInspectionEventId(first);
    ASSERT_TRUE(loaded.SQLLoad(m_db, nullptr));
    // A loaded key counts as present, unlike one set through a setter.
    EXPECT_TRUE(loaded.HasLogInspectionEventId());
    EXPECT_EQ(loaded.GetFullLog(), "first\nsecond");
    EXPECT_EQ(loaded.GetID(), wxString(L"caf\u00e9"));
    EXPECT_FALSE(loaded.HasHostname());
    // The newline is written as "&#xA;", and the 64-bit key is formatted with %I64d. Unset columns
    // are left out.
    EXPECT_EQ(loaded.toString(),
              Format(L"<LogInspectionEvent ruleId=\"5716\" programName=\" \" fullLog=\"first&#xA;second\" "
                               L"logInspectionEventId=\"%I64d\" logInspectionRuleId=\"1002795\" recorded=\"1700000000000\" "
                               L"level=\"5\" id=\"caf\u00e9\" />\r\n",
                               first));
}

TEST_F(StatusRows, IntegrityEventsFillAllThirteenColumns)
{
    CSqlIntegrityEvent event;
    event.SetRecorded(1700000000000LL);
    event.SetStatus(-1);
    event.SetIntegrityRuleId(12);
    // edRenamed is stored in the change column as 4, as the query below checks.
    event.SetChange(CIntegrityEvent::edRenamed);
    event.SetSeverity(static_cast<CIntegrityEvent::ChangeSeverity>(2));
    event.SetWasEntity(5);
    event.SetIsEntity(6);
    event.SetUser("alice");
    event.SetProcess("mv");
    event.SetEntityType("File");
    event.SetKey("/a -> /b");
    event.SetDescription("renamed");
    ASSERT_EQ(event.SQLInsert(m_db, nullptr), 1);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM IntegrityEvents WHERE recorded IS NOT NULL AND status = -1 AND "
                                 "integrityRuleId = 12 AND change = 4 AND severity = 2 AND wasEntity = 5 AND isEntity = 6 "
                                 "AND user = 'alice' AND process = 'mv' AND entityType = 'File' AND key = '/a -> /b' "
                                 "AND description = 'renamed'"),
              1);

    CSqlIntegrityEvent loaded;
    loaded.SetIntegrityEventId(event.GetIntegrityEventId());
    ASSERT_TRUE(loaded.SQLLoad(m_db, nullptr));
    int parsed = 0;
    // Counts every attribute that AttributeWasParsed reports after the load; all 13 must count,
    // one per column.
    loaded.EnumAttributes(
        [](const XMLObject* object, const wchar_t*, _PrimitiveType, const void* field, void* user) {
            *static_cast<int*>(user) += object->AttributeWasParsed(field) ? 1 : 0;
            return true;
        },
        &parsed);
    EXPECT_EQ(parsed, 13);
    EXPECT_EQ(loaded.GetChange(), CIntegrityEvent::edRenamed);
    EXPECT_EQ(loaded.GetKey(), "/a -> /b");

    // Assignment carries the event's fields and the three texts.
    CSqlIntegrityEvent assigned;
    // Assignment must copy the key and every text, so both write the same output.
    assigned = loaded;
    EXPECT_EQ(assigned.toString(), loaded.toString());
}

TEST_F(StatusRows, IntegrityRulesAreKeyedByTheirOwnColumn)
{
    CSqlIntegrityRule rule;
    // The rule id and GetID are the same value, yet setting it does not make HasIntegrityRuleId
    // true.
    rule.SetIntegrityRuleId(7);
    EXPECT_EQ(rule.GetID(), 7);
    EXPECT_FALSE(rule.HasIntegrityRuleId());
    EXPECT_EQ(rule.AttrIntegrityRuleId(), "integrityRuleId");
    // AttrID names the rule's own column, not "id".
    EXPECT_EQ(rule.AttrID(), "integrityRuleId");
    // The key is written first, and the element has children, so it is not self-closing.
    EXPECT_TRUE(rule.toString().StartsWith("<IntegrityRule integrityRuleId=\"7\">"));

    // "id" is no longer registered; the lenient rule takes any letter case.
    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule id=\"5\" />")), 0);
    EXPECT_FALSE(rule.HasIntegrityRuleId());
    EXPECT_EQ(rule.GetIntegrityRuleId(), 0);
    // "IntegrityRuleID" is accepted in any letter case and sets the key to 9.
    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule IntegrityRuleID=\"9\" name=\"r\" />")), 0);
    EXPECT_TRUE(rule.HasIntegrityRuleId());
    EXPECT_EQ(rule.GetIntegrityRuleId(), 9);

    // The rule is stored under its own key, 9, which is then used for the update, the load and the
    // delete.
    ASSERT_EQ(rule.SQLInsert(m_db, nullptr), 1);
    rule.SetName("changed");
    EXPECT_EQ(rule.SQLUpdate(m_db, nullptr), 1);
    CSqlIntegrityRule loaded;
    loaded.SetIntegrityRuleId(9);
    ASSERT_TRUE(loaded.SQLLoad(m_db, nullptr));
    EXPECT_EQ(loaded.GetName(), "changed");
    rule.SetIDNull(true);
    // Setting the ID to null makes the rule id read as 0.
    EXPECT_EQ(rule.GetIntegrityRuleId(), 0);
    // Deleting through the loaded copy removes the one row with key 9.
    EXPECT_EQ(loaded.SQLDelete(m_db, nullptr), 1);
}
