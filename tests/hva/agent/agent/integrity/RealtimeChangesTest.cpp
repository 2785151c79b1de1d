// Scans of real-time changes over change rows in a real si.db and a real
// tree: runs of updates condensed with their users, unchanged entities left
// alone, renames of files and of folders with everything below them, base
// changes queued as sets to scan, and rows that name no set or a malformed
// set list.
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "rpc/integrity/SqlScans.h"

namespace {

using HvaTest::CLogCapture;
using ZorRpc::CSqlScan;

// One ChangeDetails row: the change kind, the first and last times of the run, the old key of a
// rename, the user and the process. Empty strings here are stored as NULL by InsertChange.
struct CDetail {
    int change;
    long long first;
    long long last;
    std::string oldKey;
    std::string user;
    std::string process;
};

// Writes RealtimeChanges and ChangeDetails rows straight into si.db, as the monitor's cache would
// deliver them, then runs the real-time change scan over them against files in the fixture's tree.
class RealtimeChanges : public HvaTest::CScannerFixture {
protected:
    // A file rule over the tree whose sets are monitored on change.
    void StoreOnChangeRule(const std::string& setElement = "FileSet", const std::string& base = "")
    {
        // An empty base means the fixture tree itself. setElement is used both as the opening and
        // the closing tag, so the XML stays well formed for any set type.
        const std::string xml = "<IntegrityRule id=\"1\" name=\"Rule 1\" severity=\"2\" allowOnChange=\"true\"><" +
                                setElement + " base=\"" + (base.empty() ? m_tree.Path() : base) +
                                "\"><Attributes><Sha1/><Size/></Attributes></" + setElement + "></IntegrityRule>";
        // A well-formed rule raises no coded messages, so any event reported while storing it
        // fails the test.
        EXPECT_EQ(StoreRules(wxString::FromUTF8(xml.c_str())), std::vector<std::string>());
    }
    // group_concat joins the ids with commas, and the parentheses give the list form that scans
    // parse. For example, FileSets ids 3 and 5 give "(3,5)".
    std::string FileSetIds() { return "(" + Value("SELECT group_concat(entitySetId) FROM FileSets;") + ")"; }

    // A change row of the key with its details; setIds "null" for NULL.
    void InsertChange(const std::string& type, const std::string& key, const std::string& setIds,
                      const std::vector<CDetail>& details)
    {
        // The detail rows refer to this change row through GetLastRowId, so ExecuteUpdate must run
        // before the id is read.
        wxSQLite3Statement change = m_database.PrepareStatement(
            "INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) VALUES (?1, ?2, ?3);");
        change.Bind(1, wxString::FromUTF8(type.c_str()));
        change.Bind(2, wxString::FromUTF8(key.c_str()));
        // The text "null" binds SQL NULL, which keeps a missing set list apart from the empty
        // string tested as "no ids".
        if (setIds == "null")
            change.BindNull(3);
        else
            change.Bind(3, wxString::FromUTF8(setIds.c_str()));
        change.ExecuteUpdate();
        const wxLongLong id = m_database.GetLastRowId();
        // Positional columns: change row id, change kind, first, last, old key, user, process.
        // NULLIF turns empty text into NULL, so unused fields read back as "null" in EventRows.
        wxSQLite3Statement insert = m_database.PrepareStatement(
            "INSERT INTO ChangeDetails VALUES (?1, ?2, ?3, ?4, NULLIF(?5, ''), NULLIF(?6, ''), NULLIF(?7, ''));");
        for (const CDetail& detail : details) {
            // Reset lets the same prepared statement run once per detail with fresh bindings.
            insert.Reset();
            insert.Bind(1, id);
            insert.Bind(2, detail.change);
            insert.Bind(3, wxLongLong(detail.first));
            insert.Bind(4, wxLongLong(detail.last));
            insert.Bind(5, wxString::FromUTF8(detail.oldKey.c_str()));
            insert.Bind(6, wxString::FromUTF8(detail.user.c_str()));
            insert.Bind(7, wxString::FromUTF8(detail.process.c_str()));
            insert.ExecuteUpdate();
        }
    }
    // Folder renames pass "Directory", because the scan only picks up change rows whose entityType
    // matches.
    bool ScanRealtime(const wxString& type = wxS("File")) { return Scan(CSqlScan::stRealtimeChanges, type); }
    std::vector<std::string> EventRows()
    {
        return Rows("SELECT change, key, recorded, user, process FROM IntegrityEvents ORDER BY integrityEventId;");
    }
    // The two counts are joined without a separator. "00" means the scan consumed every change row
    // and every detail.
    std::string ChangeRows() { return Value("SELECT COUNT(*) FROM RealtimeChanges;") + Value("SELECT COUNT(*) FROM ChangeDetails;"); }
};

// Three update details by users A, B and A give one event recorded at the first detail's time, 1.
// Each user is listed once, joined by a newline, in either order.
TEST_F(RealtimeChanges, ARunOfUpdatesIsOneEventWithEveryUserAndTheRunsTimes)
{
    StoreOnChangeRule();
    HvaTest::WriteFileBytes(Path("f"), "one");
    // The baseline holds "one", so the rewrite to "two" is a real change in Sha1 and Size.
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    HvaTest::WriteFileBytes(Path("f"), "two");
    InsertChange("File", Path("f"), FileSetIds(), {{2, 1, 2, "", "A", ""}, {2, 3, 4, "", "B", ""}, {2, 5, 6, "", "A", ""}});
    ASSERT_TRUE(ScanRealtime());
    const std::vector<std::string> events = Rows("SELECT change, recorded, user FROM IntegrityEvents;");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0] == "2 1 A\nB" || events[0] == "2 1 B\nA") << events[0];
    EXPECT_EQ(ChangeRows(), "00");
    // The old record is superseded by exactly one current record.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE supercededBy ISNULL;"), "1");
}

// An update following a creation adds nothing, so one Created event is kept at time 10. With no
// user or process given, both read "null".
TEST_F(RealtimeChanges, CreatedThenAnUpdateThatSaysNothingMoreIsOneCreatedEvent)
{
    StoreOnChangeRule();
    HvaTest::WriteFileBytes(Path("new"), "n");
    InsertChange("File", Path("new"), FileSetIds(), {{1, 10, 10, "", "", ""}, {2, 11, 12, "", "", ""}});
    ASSERT_TRUE(ScanRealtime());
    EXPECT_EQ(EventRows(), std::vector<std::string>{"1 " + Path("new") + " 10 null null"});
}

// The content is unchanged, so no event is raised, no record is added and the baseline record is
// not superseded.
TEST_F(RealtimeChanges, AnUpdateThatChangedNothingMonitoredLeavesNoEventAndNoRecord)
{
    StoreOnChangeRule();
    HvaTest::WriteFileBytes(Path("same"), "same");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    const std::string records = Value("SELECT COUNT(*) FROM Entitys;");
    InsertChange("File", Path("same"), FileSetIds(), {{2, 20, 21, "", "", ""}});
    ASSERT_TRUE(ScanRealtime());
    EXPECT_EQ(EventRows(), std::vector<std::string>());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys;"), records);
    EXPECT_EQ(Value("SELECT supercededBy FROM Entitys;"), "null");
}

// Clearing Attributes and attributeHash leaves a record with nothing to compare against.
TEST_F(RealtimeChanges, ARecordWhoseAttributesWereNeverStoredIsNotReportedAsChanged)
{
    StoreOnChangeRule();
    HvaTest::WriteFileBytes(Path("bare"), "one");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    // As a baseline whose key pass stopped before it leaves it.
    m_database.ExecuteUpdate("DELETE FROM Attributes; UPDATE Entitys SET attributeHash=NULL;");
    HvaTest::WriteFileBytes(Path("bare"), "two");
    InsertChange("File", Path("bare"), FileSetIds(), {{2, 40, 41, "", "", ""}});
    ASSERT_TRUE(ScanRealtime());
    EXPECT_EQ(EventRows(), std::vector<std::string>());
    // Its successor holds the attributes as they are now.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE supercededBy ISNULL AND attributeHash NOTNULL;"), "1");
}

// The detail sits on the new key's row and names the old key. The event's wasEntity is the old
// record's id, and its key reads "old -> new".
TEST_F(RealtimeChanges, AFileRenamedIsOneRenamedEventFromItsOldRecord)
{
    StoreOnChangeRule();
    HvaTest::WriteFileBytes(Path("a.txt"), "content");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    const std::string oldId = Value("SELECT entityId FROM Entitys;");
    ASSERT_EQ(std::rename(Path("a.txt").c_str(), Path("b.txt").c_str()), 0);
    InsertChange("File", Path("b.txt"), FileSetIds(), {{4, 30, 30, Path("a.txt"), "", ""}});
    ASSERT_TRUE(ScanRealtime());
    EXPECT_EQ(Rows("SELECT change, wasEntity, key FROM IntegrityEvents;"),
              std::vector<std::string>{"4 " + oldId + " " + Path("a.txt") + " -> " + Path("b.txt")});
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE supercededBy ISNULL;"), std::vector<std::string>{Path("b.txt")});
}

// "ax%" and "aX_%" are siblings that a LIKE pattern built from "a_%" would also match if "_" and
// "%" acted as wildcards. Only files below a_% may move.
TEST_F(RealtimeChanges, AFolderRenamedMovesEveryFileBelowItTakingUnderscoreAndPercentLiterally)
{
    StoreOnChangeRule();
    for (const char* folder : {"a_%", "a_%/in", "ax%", "aX_%"})
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
    for (const char* file : {"a_%/f", "a_%/in/g", "ax%/h", "aX_%/i"})
        HvaTest::WriteFileBytes(Path(file), file);
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    ASSERT_EQ(std::rename(Path("a_%").c_str(), Path("moved").c_str()), 0);
    InsertChange("Directory", Path("moved"), FileSetIds(), {{4, 40, 40, Path("a_%"), "", ""}});
    ASSERT_TRUE(ScanRealtime(wxS("Directory")));
    const std::vector<std::string> events = Rows("SELECT change, key FROM IntegrityEvents ORDER BY key;");
    EXPECT_EQ(events, (std::vector<std::string>{"4 " + Path("a_%/f") + " -> " + Path("moved/f"),
                                                "4 " + Path("a_%/in/g") + " -> " + Path("moved/in/g")}));
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE supercededBy ISNULL ORDER BY key;"),
              (std::vector<std::string>{Path("aX_%/i"), Path("ax%/h"), Path("moved/f"), Path("moved/in/g")}));
    // The renamed records keep their attributes.
    EXPECT_EQ(Value(wxString::FromUTF8(("SELECT COUNT(*) FROM EntityAttributes WHERE key='" + Path("moved/f") +
                                        "' AND name='size';")
                                           .c_str())),
              "1");
}

// No baseline is taken, so each case's key has no records. Each case must delete its rows without
// events; only a malformed set list also logs a parse error.
TEST_F(RealtimeChanges, RowsThatLeadToNoRecordAreDeletedWithoutEvents)
{
    StoreOnChangeRule();
    const struct {
        const char* what;
        std::string setIds;
        int change;
        bool error;
    } cases[] = {
        {"a deletion of a key without records", FileSetIds(), 3, false},
        {"ids without parentheses", "3,5", 2, true},
        {"a text too short", "()", 2, true},
        {"no ids", "", 2, false},
    };
    // Each case checks that the tables are empty again, so no case leaves rows that the next one
    // would scan.
    for (const auto& c : cases) {
        CLogCapture log;
        HvaTest::WriteFileBytes(Path("x"), "x");
        InsertChange("File", Path("x"), c.setIds, {{c.change, 50, 50, "", "", ""}});
        ASSERT_TRUE(ScanRealtime()) << c.what;
        EXPECT_EQ(EventRows(), std::vector<std::string>()) << c.what;
        EXPECT_EQ(ChangeRows(), "00") << c.what;
        EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys;"), "0") << c.what;
        EXPECT_EQ(HvaTest::LogText(log).find("Error parsing entitySetIds in realtime change records for File " +
                                             Path("x")) != std::string::npos,
                  c.error)
            << c.what;
    }
}

// Change kind -1000000 on the base path queues the listed set ids for a later scan for changes. A
// NULL scanId means no scan has taken them yet.
TEST_F(RealtimeChanges, ABaseChangeQueuesItsSetsForAScanForChanges)
{
    StoreOnChangeRule();
    // Path("") is the tree's base itself, and the set list "(3,5)" names sets that are queued as
    // given.
    InsertChange("File", Path(""), "(3,5)", {{-1000000, 60, 60, "", "", ""}});
    ASSERT_TRUE(ScanRealtime());
    EXPECT_EQ(Rows("SELECT scanId, entityType, entitySetId FROM ScanEntitySetIds ORDER BY entitySetId;"),
              (std::vector<std::string>{"null File 3", "null File 5"}));
    EXPECT_EQ(EventRows(), std::vector<std::string>());
    EXPECT_EQ(ChangeRows(), "00");
}

} // namespace
