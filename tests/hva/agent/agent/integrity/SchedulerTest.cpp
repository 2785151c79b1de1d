// The integrity scheduler over real trees and a real si.db: baselines and
// scans for changes with their events, rule changes, aborted and failing
// scanners, low disk space, pending entity sets; and what the manager reads
// back (events, entities) and the reset of activation.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/memconf.h>
#include <wx/thread.h>

#include "SchedulerTestSupport.h"
#include "core/SqliteRoomGuard.h"
#include "rpc/integrity/Entities.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/status/Events.h"
#include "support/EnvironmentVariable.h"
#include "support/PausingLog.h"
#include "support/SmallVolume.h"

namespace {

using HvaTest::CLogCapture;
using HvaTest::CPausingLog;
using HvaTest::CTraceMasks;
using HvaTest::WaitUntil;
using ZorAgent::CSystemIntegrityThread;

// Bytes in one MiB. FreeMb divides by it, and the test volume is sized in it (8 MiB).
constexpr std::uint64_t MB = 1048576;

// "code|MM:SS.mmm|count" with the count given.
bool IsReport(const std::string& event, const std::string& code, int count)
{
    // regex_match must cover the whole text, so the count must match exactly. For code "8000" and
    // count 9, "8000|01:02.345|9" matches, but "8000|01:02.345|90" and "8000|00:00|0" (no
    // milliseconds) do not.
    return std::regex_match(event, std::regex(code + "\\|[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\|" + std::to_string(count)));
}

// The events of an answer as the manager reads them.
std::unique_ptr<ZorRpc::CSqlIntegrityEvents> Read(const ZorRpc::CEvents& answer)
{
    // Round-trips the answer through its XML, so the test sees only what a manager parsing the
    // text would see.
    ZorRpc::CEvents read;
    EXPECT_EQ(read.FromXML(answer.toString()), 0);
    std::unique_ptr<ZorRpc::CSqlIntegrityEvents> events(read.GetSqlIntegrityEvents());
    // An answer without integrity events becomes an empty list instead of null, so callers can
    // call GetCount directly.
    return events ? std::move(events) : std::make_unique<ZorRpc::CSqlIntegrityEvents>();
}

class Scheduler : public HvaTest::CSchedulerFixture {
protected:
    std::pair<int, std::string> FileRule(int id, const std::string& folder)
    {
        // The pair is what Configure takes: the rule id and a FileSet rule whose base is the named
        // folder under the tree.
        return {id, Rule(id, "FileSet", Path(folder))};
    }
    // No events, and the next one numbered 1.
    void RestartEvents()
    {
        m_database.ExecuteUpdate("DELETE FROM IntegrityEvents;");
        // Removing the AUTOINCREMENT counter makes the next insert get id 1. EventsForTheManager
        // depends on this: its event ids run 1..rows, matching firstId and lowestKept.
        m_database.ExecuteUpdate("DELETE FROM sqlite_sequence WHERE name='IntegrityEvents';");
    }
    // The newest scan's id.
    std::string NewestScan() { return Value("SELECT MAX(scanId) FROM Scans;"); }
};

TEST(SchedulerPool, FollowsThreadsPerCpuWithOneAtLeast)
{
    // wxThread::GetCPUCount gives -1 when the count is unknown. Clamping it to at least 1 keeps
    // the expected 2 × cpus positive.
    const std::uint64_t cpus = static_cast<std::uint64_t>(std::max(wxThread::GetCPUCount(), 1));
    const struct {
        const char* setting;
        std::uint64_t scanners;
    } cases[] = {{nullptr, 1}, {"2", 2 * cpus}, {"0", 1}, {"-3", 1}};
    for (const auto& c : cases) {
        // A fresh in-memory config for each case, so a value written for "2" cannot leak into the
        // absent case that follows.
        wxMemoryConfig settings;
        if (c.setting)
            settings.Write(wxS("SystemIntegrity/ThreadsPerCpu"), wxString(c.setting));
        // Set returns the config it replaces. Restoring it below, before `settings` is destroyed,
        // leaves no dangling global config for later tests.
        wxConfigBase* previous = wxConfigBase::Set(&settings);
        EXPECT_EQ(CSystemIntegrityThread().GetMaximumScanners(), c.scanners) << (c.setting ? c.setting : "absent");
        wxConfigBase::Set(previous);
    }
}

TEST_F(Scheduler, BaselinesAndScansForChangesAreReportedWithTheirCounts)
{
    CLogCapture log;
    MakeFiles("a", 4);
    MakeFiles("b", 3);
    MakeFiles("c", 2);
    // 4 + 3 + 2 files, so the baseline report must count 9.
    Configure({FileRule(3, "a"), FileRule(7, "b"), FileRule(9, "c")});
    // Every rule is new: a baseline of all of them.
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", 9)) << Events(log, "8000")[0];
    // A baseline of every rule stores no per-rule ids for its scan.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ScanIntegrityRuleIds;"), "0");

    // Empty pieces, 0 and negative ids are no rules.
    ASSERT_TRUE(App().StartIntegrityScan(1, wxS(",0,-4,3,,7")));
    ASSERT_TRUE(WaitForEvents(log, "8001", 1));
    EXPECT_TRUE(IsReport(Events(log, "8001")[0], "8001", 7)) << Events(log, "8001")[0];
    EXPECT_EQ(Rows("SELECT integrityRuleId FROM ScanIntegrityRuleIds WHERE scanId=" + NewestScan() +
                   " ORDER BY integrityRuleId;"),
              (std::vector<std::string>{"3", "7"}));

    // One edit, one new file and one removal. They are expected as changes 2, 1 and 3 in that
    // order, and the 8002 report counts 3.
    HvaTest::WriteFileBytes(Path("a/f0"), "edited");
    HvaTest::WriteFileBytes(Path("b/new"), "new");
    ASSERT_EQ(::unlink(Path("c/f1").c_str()), 0);
    ASSERT_TRUE(App().StartIntegrityScan(0, wxString()));
    ASSERT_TRUE(WaitForEvents(log, "8002", 1));
    EXPECT_TRUE(IsReport(Events(log, "8002")[0], "8002", 3)) << Events(log, "8002")[0];
    // Change 5 rows are filtered out so that only the three file changes remain to compare.
    EXPECT_EQ(Rows("SELECT change || ' ' || key FROM IntegrityEvents WHERE change<>5 ORDER BY integrityEventId;"),
              (std::vector<std::string>{"2 " + Path("a/f0"), "1 " + Path("b/new"), "3 " + Path("c/f1")}));
    // Only the newest five scans are kept.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(App().StartIntegrityScan(0, wxString()) && WaitForEvents(log, "8002", 2 + i));
    // Seven scans ran in total (baseline, rule scan, five scans for changes), yet only five rows
    // remain.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Scans;"), "5");
}

TEST_F(Scheduler, AScanWithoutSetRowsEndsAtOnceAndALeftSubscanOfATypeWithoutScannerIsDropped)
{
    CLogCapture log;
    // No rules are configured, so the scan has no set rows.
    ASSERT_TRUE(App().StartIntegrityScan(1, wxString()));
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    // Compared as an exact string: this empty report shows "00:00" with no milliseconds, which
    // IsReport's pattern would reject.
    EXPECT_EQ(Events(log, "8000")[0], "8000|00:00|0");

    // A subscan that a stop left behind, of a type no scanner takes, is
    // dropped; WQL sets have their scanner.
    delete NewSubscan(NewScan(ZorRpc::CSqlScan::stScanForChanges), wxS("Bogus"));
    Configure({{4, "<IntegrityRule id=\"4\" name=\"Rule 4\" severity=\"2\"><WQLSet namespace=\"root\\cimv2\" "
                   "wql=\"SELECT * FROM Win32_OperatingSystem\"/></IntegrityRule>"}});
    ASSERT_TRUE(WaitForEvents(log, "8000", 2));
    // The WQL rule yields a single record, so its baseline counts 1.
    EXPECT_TRUE(IsReport(Events(log, "8000")[1], "8000", 1)) << Events(log, "8000")[1];
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE entityType='Wql';"), "1");
    EXPECT_TRUE(log.Contains(wxS("Unable to create integrity scanner for subscan record")));
    // The unscannable subscan row must be gone, not left to be retried on every cycle.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Subscans WHERE entityType='Bogus';"), "0");
}

TEST_F(Scheduler, AnAbortedSubscanLeavesNothingToRetryAndItsScanIsReported)
{
    CLogCapture log;
    MakeFiles("a", 2);
    // A scan for changes that a stop left behind, its subscan at a step no scanner knows.
    const std::int64_t scanId = NewScan(ZorRpc::CSqlScan::stScanForChanges);
    // The subscan row is saved at step 123, which no File scanner knows.
    delete NewSubscan(scanId, wxS("File"), 123);
    Configure({FileRule(1, "a")});
    ASSERT_TRUE(WaitForEvents(log, "8002", 1));
    // The leftover scan still ends with a report, with nothing counted.
    EXPECT_TRUE(IsReport(Events(log, "8002")[0], "8002", 0)) << Events(log, "8002")[0];
    EXPECT_TRUE(log.Contains(wxS("unknown step number 123 for File integrity scan thread")));
    // A scanner that rejects its step is aborted outright, not counted as a failure to retry.
    EXPECT_FALSE(log.Contains(wxS("Retry #")));
    // The left-behind scan got an end time, so it is not resumed again.
    EXPECT_NE(Value("SELECT endTime FROM Scans WHERE scanId=" + std::to_string(scanId) + ";"), "null");
    // Then the rule's own baseline.
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    // Rule 1's two files are then baselined in a scan of their own.
    EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", 2)) << Events(log, "8000")[0];
}

TEST_F(Scheduler, AScannerThatAlwaysFailsIsRetriedFiveTimesThenTheScanCompletes)
{
    CLogCapture log;
    MakeFiles("a", 2);
    // No subscan row can be saved: every scanner ends at its first step.
    m_database.ExecuteUpdate("CREATE TRIGGER Refuse BEFORE UPDATE ON Subscans BEGIN SELECT RAISE(ABORT, 'refused'); "
                             "END;");
    Configure({FileRule(1, "a")});
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    std::vector<wxString> retries;
    for (const wxString& text : log.Texts()) {
        if (text.StartsWith(wxS("Retry #")))
            retries.push_back(text);
    }
    // Exactly five retries are logged before the scheduler gives up, and the last one names a
    // single failed thread.
    ASSERT_EQ(retries.size(), 5u);
    EXPECT_EQ(retries[4], wxS("Retry #5 for 1 failed integrity scan threads."));
    // The give-up message (code 2001) appears once, not once per retry.
    EXPECT_EQ(log.Count(wxS("!2001!At least one integrity scan thread has failed 5 times in a row.")), 1u);
    EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", 0)) << Events(log, "8000")[0];
    // Even after giving up, the scan is closed rather than left open.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Scans WHERE endTime IS NULL;"), "0");
}

// Free space in MiB of the work directory's disk, as df counts it.
std::int64_t FreeMb(const std::string& path)
{
    // Zero-initialised, so a failed statvfs yields 0 rather than garbage.
    struct statvfs status {};
    EXPECT_EQ(statvfs(path.c_str(), &status), 0);
    // f_bavail counts blocks free to unprivileged users, times the fragment size. Integer division
    // truncates: 2.5 MiB free reads as 2.
    return static_cast<std::int64_t>(status.f_bavail * status.f_frsize / MB);
}

TEST_F(Scheduler, LowDiskSpacePausesScanningAndEachMinimumIsReportedOnce)
{
    // Enables the SysI-File trace messages, whose "Beginning step" line is what CPausingLog holds
    // the scanner on.
    CTraceMasks traces{"SysI-File"};
    const char* const HELD = "[SysI-File] Beginning step";
    MakeFiles("a", 6);
    const std::int64_t free = FreeMb(Work().Path());
    // Minimums 100000 and 200000 MiB above the current free space, so either one makes the disk
    // read as short of space.
    const std::string high = std::to_string(free + 100000);
    const std::string higher = std::to_string(free + 200000);
    // Files and directories: with one scanner at a time, the directories'
    // scanner waits in the queue while the files' one is stopped.
    const std::pair<int, std::string> rule{
        1, "<IntegrityRule id=\"1\" name=\"Rule 1\" severity=\"2\"><FileSet base=\"" + Path("a") +
               "\"><Attributes><Sha1/></Attributes></FileSet><DirectorySet base=\"" + m_tree.Path() +
               "\"/></IntegrityRule>"};
    auto configure = [&](const std::string& minimum) {
        // On-change polling is turned off so that only this rule's scan runs while the minimum is
        // varied.
        Configure({rule}, "systemIntegrityAllowOnChange=\"false\" systemIntegrityFreeMbMin=\"" + minimum + "\"");
    };
    std::vector<std::string> reported;
    auto collect = [&](const CLogCapture& log) {
        // Gathers every 6012 (low disk space) report seen in a cycle's log.
        for (const std::string& event : Events(log, "6012"))
            reported.push_back(event);
    };
    // Each cycle's log stays the target below the next one until the
    // scheduler has stopped: its workers may still be logging into it.
    std::vector<std::unique_ptr<CPausingLog>> logs;
    // Scanning, with the scanner held at its next step, while the minimum
    // goes up and the scheduler looks at the disk.
    auto lowWhileScanning = [&](const std::string& minimum, bool reportExpected) {
        // A new pausing log for each cycle; it holds the scanner at its next "Beginning step"
        // message.
        logs.push_back(std::make_unique<CPausingLog>(wxString::FromUTF8(HELD)));
        CPausingLog& log = *logs.back();
        // The scheduler is created on the first cycle only. Later cycles reuse it, so the same
        // scan is paused and resumed.
        if (!m_scheduler)
            OwnScheduler();
        // A minimum of 1 MiB means space is available, so scanning starts (or resumes) and reaches
        // the held step.
        configure("1");
        ASSERT_TRUE(log.WaitReached());
        // Raising the minimum while the scanner is held makes the next disk check find too little
        // space.
        configure(minimum);
        // Scanning stops: the scanner leaves the list before it is joined.
        ASSERT_TRUE(WaitUntil([&] {
            // Each Awaken prods the scheduler to re-check the disk instead of waiting for its own
            // timer.
            m_scheduler->Awaken();
            return !m_scheduler->IsScanInProgress();
        }));
        if (reportExpected) {
            ASSERT_TRUE(WaitUntil([&] { return !Events(log, "6012").empty(); }));
        }
        // Releasing only after the scheduler has stopped lets the held scanner finish its step and
        // be joined.
        log.Release();
        collect(log);
    };

    lowWhileScanning(high, true);
    ASSERT_EQ(reported.size(), 1u);
    // A report reads "6012|<si.db path>|<free MiB>|<minimum>". The prefix pins the database path.
    const std::string prefix = "6012|" + std::string(File(ZorAgent::DB_INTEGRITY).utf8_str()) + "|";
    ASSERT_EQ(reported[0].compare(0, prefix.size(), prefix), 0) << reported[0];
    const std::int64_t freeReported = std::stoll(reported[0].substr(prefix.size()));
    // Free space can shift between the scheduler's reading and this one, so a 64 MiB tolerance is
    // allowed.
    EXPECT_LE(std::llabs(freeReported - FreeMb(Work().Path())), 64) << reported[0];
    EXPECT_EQ(reported[0].substr(reported[0].rfind('|') + 1), high);
    // The pause leaves the scan open rather than ending it.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Scans WHERE endTime IS NULL;"), "1");

    // Space back and short again under the same minimum: no second report.
    lowWhileScanning(high, false);
    EXPECT_EQ(reported.size(), 1u);
    // A new minimum is reported.
    lowWhileScanning(higher, true);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].substr(reported[1].rfind('|') + 1), higher);

    // Space back: the same scan resumes and completes.
    {
        CLogCapture log;
        // A minimum of 1 MiB again: the paused scan can go on.
        configure("1");
        EXPECT_TRUE(WaitUntil([&] {
            m_scheduler->Awaken();
            return !Events(log, "8000").empty();
        }, std::chrono::seconds(120)));
        // The scheduler is stopped while this log is still alive, since its workers may still be
        // writing to the log.
        ZorAgent::CAgentApp::ShutdownThread(m_scheduler.get());
        // Six files and the folder, each recorded once.
        ASSERT_EQ(Events(log, "8000").size(), 1u);
        // Six files plus the one folder. A count of 7 shows that nothing was recorded twice across
        // the pauses.
        EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", 7)) << Events(log, "8000")[0];
    }
    // A single scan row remains: the scan that was paused three times is the one that completed.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Scans;"), "1");
    // The logs are destroyed newest first, the reverse of their creation, and only now that the
    // scheduler is stopped.
    while (!logs.empty())
        logs.pop_back();
}

// si.db on a volume of the test's own.
class SchedulerOnSmallVolume : public Scheduler {
protected:
    // Puts the work directory, and with it si.db, on the small volume, so it can be filled on
    // purpose.
    std::string WorkDirectory() const override { return m_volume.Path(); }

    // Fills the volume until si.db has about the bytes left above the floor
    // that its writes must leave free.
    void LeaveRoomAboveFloor(std::uint64_t bytes)
    {
        const std::string database(File(ZorAgent::DB_INTEGRITY).utf8_str());
        // The floor is the free-byte level at which the guard leaves no room. For example, with
        // 5,000,000 bytes free and 4,000,000 of room, the floor is 1,000,000.
        const std::uint64_t floor = m_volume.FreeBytes() - ZorAgent::CSqliteRoomGuard::RoomAboveFloor(database);
        // In that example, with 64 KiB asked, the volume is filled until 1,065,536 bytes are free.
        m_volume.FillUntilFree(floor + bytes);
    }

    // An 8 MiB volume is small enough to fill quickly and large enough for 1000 small files'
    // records.
    HvaTest::CSmallVolume m_volume{8 * MB};
};

TEST_F(SchedulerOnSmallVolume, ABaselineWithoutRoomWaitsAtItsLastBatchAndGoesOnOnceRoomIsBack)
{
    // A thousand keys make many batches, so room runs out partway through, not before the first
    // batch or after the last.
    constexpr int FILES = 1000;
    CTraceMasks traces{"SysI-File"};
    // A batch for every key or few: room runs out between the batches of the key pass.
    HvaTest::CSettings settings(Work().File("hv_agent.ini"));
    // A commit interval of 0 commits a batch after every key or few. The settings file becomes the
    // current config for the whole test.
    settings.Config().Write(wxS("SystemIntegrity/CommitIntervalMsec"), 0L);
    MakeFiles("a", FILES);
    CPausingLog log(wxS("[SysI-File] Beginning step 300000"));
    CSystemIntegrityThread& scheduler = OwnScheduler();
    // A 1 MiB free-space minimum keeps the scheduler's own disk check from pausing the scan; only
    // the database writes run short.
    Configure({FileRule(1, "a")}, "systemIntegrityAllowOnChange=\"false\" systemIntegrityFreeMbMin=\"1\"");
    ASSERT_TRUE(log.WaitReached());
    // Room is taken away while the scanner is held, then it is released into the shortage.
    LeaveRoomAboveFloor(64 * 1024);
    log.Release();
    ASSERT_TRUE(WaitUntil([&] {
        // The wait needs both conditions: the full-disk message alone can appear before the
        // scanner has left the list.
        return log.Contains(wxS("database or disk is full")) && !scheduler.IsScanInProgress();
    }, std::chrono::seconds(60))) << HvaTest::LogText(log);

    // The scanner said why it stopped; no thread ended on the failure, none
    // was retried or given up: the scan waits, its batches stored whole or
    // not at all.
    EXPECT_EQ(log.Count(wxS("!3010!3010|File scanner accessing si.db: database or disk is full")), 1u)
        << HvaTest::LogText(log);
    EXPECT_FALSE(log.Contains(wxS("cannot rollback"))) << HvaTest::LogText(log);
    EXPECT_FALSE(log.Contains(wxS("|Thread '"))) << HvaTest::LogText(log);
    EXPECT_FALSE(log.Contains(wxS("Retry #"))) << HvaTest::LogText(log);
    EXPECT_TRUE(Events(log, "8000").empty());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Scans WHERE endTime IS NULL;"), "1");
    // Every File record has a hash exactly when its canonical key is at or before the saved
    // checkpoint. No half-stored batch lies beyond it, and no gap lies before it.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE entityType='File' AND (attributeHash IS NOT NULL) <> "
                    "(keyCanonical <= (SELECT IFNULL(checkpointInfo, '') FROM Subscans));"),
              "0");
    // No attribute row belongs to a record without a hash, so no batch stored attributes without
    // their record's hash.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Attributes JOIN Entitys USING (entityId) WHERE attributeHash IS NULL;"),
              "0");
    // The printout reports how far the baseline got before room ran out.
    std::printf("[baseline without room] stopped after %s of %d keys with %ju bytes free\n",
                Value("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NOT NULL;").c_str(), FILES,
                static_cast<std::uintmax_t>(m_volume.FreeBytes()));

    // With the filler removed, the waiting scan goes on from its checkpoint once awakened.
    m_volume.RemoveFiller();
    ASSERT_TRUE(WaitUntil([&] {
        scheduler.Awaken();
        return !Events(log, "8000").empty();
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", FILES)) << Events(log, "8000")[0];
    // After resuming, every record carries a hash.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), "0");

    HvaTest::WriteFileBytes(Path("a/f1"), "edited");
    HvaTest::WriteFileBytes(Path("a/f2"), "edited");
    ASSERT_EQ(::unlink(Path("a/f3").c_str()), 0);
    // Two edits and one removal are expected as three changes; the check below shows that no
    // thread gave up along the way.
    ASSERT_TRUE(scheduler.StartScan(false, wxString()));
    ASSERT_TRUE(WaitForEvents(log, "8002", 1));
    EXPECT_TRUE(IsReport(Events(log, "8002")[0], "8002", 3)) << Events(log, "8002")[0];
    EXPECT_FALSE(log.Contains(wxS("Giving up"))) << HvaTest::LogText(log);
    // Before the log and the settings go.
    ZorAgent::CAgentApp::ShutdownThread(m_scheduler.get());
}

TEST_F(Scheduler, RuleChangesReplaceOnlyChangedRulesAndBaselineThem)
{
    CLogCapture log;
    MakeFiles("a", 2);
    MakeFiles("b", 3);
    MakeFiles("c", 4);
    // Rule 2's base comes from this variable, which starts out naming folder b.
    HvaTest::CEnvironmentVariable base("HVA_SCHEDULER_BASE", Path("b"));
    const std::pair<int, std::string> variable{2, Rule(2, "FileSet", "${env.HVA_SCHEDULER_BASE}")};
    Configure({FileRule(1, "a"), variable});
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    // Rule 1's two files plus folder b's three.
    EXPECT_TRUE(IsReport(Events(log, "8000")[0], "8000", 5)) << Events(log, "8000")[0];
    const std::vector<std::string> rules = Rows("SELECT integrityRuleId, name FROM IntegrityRules ORDER BY 1;");

    // The same rules in another order: nothing is replaced, no baseline.
    Configure({variable, FileRule(1, "a")});
    ASSERT_TRUE(App().StartIntegrityScan(0, wxString()));
    ASSERT_TRUE(WaitForEvents(log, "8002", 1));
    EXPECT_EQ(Events(log, "8000").size(), 1u);
    EXPECT_EQ(Events(log, "8001").size(), 0u);
    EXPECT_EQ(Rows("SELECT integrityRuleId, name FROM IntegrityRules ORDER BY 1;"), rules);
    // No events at all: a rule replacement would have retired records and written change 5 events.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM IntegrityEvents;"), "0");

    // The variable behind rule 2's base now names another folder: its rows
    // are replaced, its records retired, and it alone gets a baseline.
    const std::string oldSet = Value("SELECT entitySetId FROM FileSets WHERE integrityRuleId=2;");
    // The rule text stays the same but its expanded base now differs, which must count as a
    // changed rule.
    setenv("HVA_SCHEDULER_BASE", Path("c").c_str(), 1);
    Configure({FileRule(1, "a"), variable});
    ASSERT_TRUE(WaitForEvents(log, "8001", 1));
    // Only rule 2 is baselined again, over c's four files.
    EXPECT_TRUE(IsReport(Events(log, "8001")[0], "8001", 4)) << Events(log, "8001")[0];
    EXPECT_NE(Value("SELECT entitySetId FROM FileSets WHERE integrityRuleId=2;"), oldSet);
    EXPECT_EQ(Value("SELECT directorySearchBase FROM FileSets WHERE integrityRuleId=2;"), Path("c"));
    // Rule 2's three old records are retired (supercededBy -1) while rule 1's two stay current.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId=2 AND supercededBy=-1;"), "3");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId=1 AND supercededBy IS NULL;"), "2");
    // Each retired record lies within the wasEntity..isEntity range of some change 5 event.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys e WHERE integrityRuleId=2 AND supercededBy=-1 AND EXISTS (SELECT 1 "
                    "FROM IntegrityEvents v WHERE change=5 AND e.entityId BETWEEN v.wasEntity AND v.isEntity);"),
              "3");
}

TEST_F(Scheduler, PendingEntitySetsGetAScanOfTheirOwnBesideTheManagersScope)
{
    CLogCapture log;
    MakeFiles("a", 2);
    MakeFiles("b", 2);
    Configure({FileRule(1, "a"), FileRule(2, "b")});
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    const std::string setA = Value("SELECT entitySetId FROM FileSets WHERE integrityRuleId=1;");
    // A row with a NULL scanId marks rule 1's set as pending, waiting for a scan.
    m_database.ExecuteUpdate(wxString::FromUTF8(
        ("INSERT INTO ScanEntitySetIds (scanId, entityType, entitySetId) VALUES (NULL, 'File', " + setA + ");")
            .c_str()));
    HvaTest::WriteFileBytes(Path("a/f0"), "edited");
    HvaTest::WriteFileBytes(Path("b/f0"), "edited");

    // The manager's scan of rule 2 finds the change in b; the pending set of
    // rule 1 is scanned next, on its own.
    ASSERT_TRUE(App().StartIntegrityScan(0, wxS("2")));
    // Two scans for changes, each finding one edit: rule 2's first, then the pending set on its
    // own.
    ASSERT_TRUE(WaitForEvents(log, "8002", 2));
    EXPECT_TRUE(IsReport(Events(log, "8002")[0], "8002", 1)) << Events(log, "8002")[0];
    EXPECT_TRUE(IsReport(Events(log, "8002")[1], "8002", 1)) << Events(log, "8002")[1];
    EXPECT_EQ(Rows("SELECT key FROM IntegrityEvents ORDER BY integrityEventId;"),
              (std::vector<std::string>{Path("b/f0"), Path("a/f0")}));
    // The pending row is consumed once its set has been scanned.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ScanEntitySetIds WHERE scanId IS NULL;"), "0");

    // A scan of every rule settles pending sets: changes anywhere are reported.
    m_database.ExecuteUpdate(wxString::FromUTF8(
        ("INSERT INTO ScanEntitySetIds (scanId, entityType, entitySetId) VALUES (NULL, 'File', " + setA + ");")
            .c_str()));
    HvaTest::WriteFileBytes(Path("b/f1"), "edited");
    ASSERT_TRUE(App().StartIntegrityScan(0, wxString()));
    // One more scan for changes only: the scan of every rule covers the pending set, so no extra
    // scan follows.
    ASSERT_TRUE(WaitForEvents(log, "8002", 3));
    // Only b/f1 counts. a/f0 was already taken into account by the earlier pending scan.
    EXPECT_TRUE(IsReport(Events(log, "8002")[2], "8002", 1)) << Events(log, "8002")[2];
    EXPECT_EQ(Value("SELECT key FROM IntegrityEvents ORDER BY integrityEventId DESC LIMIT 1;"), Path("b/f1"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ScanEntitySetIds WHERE scanId IS NULL;"), "0");
}

TEST_F(Scheduler, PollsAndRealtimeScansWithoutWorkEndAtOnceWithoutEvents)
{
    CLogCapture log;
    MakeFiles("a", 1);
    // On-change polling with no rule that allows it: one poll, then none.
    Configure({FileRule(1, "a")}, "systemIntegrityAllowOnChange=\"true\"");
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    ASSERT_TRUE(WaitUntil([&] { return Value("SELECT COUNT(*) FROM Scans WHERE incrementalScan=3;") == "1"; },
                          std::chrono::seconds(60)));
    // The poll scan (incrementalScan 3) closes without creating a subscan.
    EXPECT_NE(Value("SELECT endTime FROM Scans WHERE incrementalScan=3;"), "null");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Subscans s JOIN Scans c ON s.scanId=c.scanId WHERE c.incrementalScan=3;"),
              "0");
    // The poll adds no report to the baseline's one.
    EXPECT_EQ(Events(log, "800").size(), 1u);

    // In test mode a realtime scan creates no subscan.
    CSystemIntegrityThread& scheduler = OwnScheduler();
    // In test mode, a realtime scan (incrementalScan 2) is started by the pending change below but
    // runs no scanner.
    App().SetTestMode(true);
    m_database.ExecuteUpdate("INSERT INTO RealtimeChanges (entityType, keyCanonical) VALUES ('File', '/x');");
    scheduler.SetRealtimeChangesPending();
    ASSERT_TRUE(WaitUntil([&] { return Value("SELECT COUNT(*) FROM Scans WHERE incrementalScan=2;") == "1"; }));
    EXPECT_TRUE(WaitUntil([&] { return Value("SELECT endTime FROM Scans WHERE incrementalScan=2;") != "null"; }));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Subscans s JOIN Scans c ON s.scanId=c.scanId WHERE c.incrementalScan=2;"),
              "0");
    EXPECT_EQ(Events(log, "800").size(), 1u);
}

TEST_F(Scheduler, ReadoutIsRefusedDuringAScanExceptForATimeRange)
{
    CTraceMasks traces{"SysI-File"};
    MakeFiles("a", 2);
    CPausingLog log(wxS("[SysI-File] Beginning step"));
    Configure({FileRule(1, "a")});
    ASSERT_TRUE(log.WaitReached());
    ASSERT_TRUE(App().IsIntegrityScanInProgress());
    // The sentinel 77 shows that a refused readout leaves status untouched.
    int status = 77;
    wxString message;
    EXPECT_EQ(App().GetIntegrityEvents(nullptr, 0, 0, 0, 0, 100, status, message), nullptr);
    EXPECT_EQ(message, wxS("Integrity scan in progress"));
    EXPECT_EQ(App().GetIntegrityEntities(nullptr, 0, 100, status, message), nullptr);
    EXPECT_EQ(status, 77);
    // With a nonzero fourth argument the readout is answered even mid-scan. No events exist yet
    // while the baseline is held.
    std::unique_ptr<ZorRpc::CEvents> ranged(App().GetIntegrityEvents(nullptr, 0, 0, 1, 0, 100, status, message));
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(Read(*ranged)->GetCount(), 0u);
    log.Release();
    ASSERT_TRUE(WaitForEvents(log, "8000", 1));
    EXPECT_TRUE(WaitUntil([&] { return !App().IsIntegrityScanInProgress(); }));
    // After the scan, both records of rule 1 are readable.
    std::unique_ptr<ZorRpc::CEntitys> entities(App().GetIntegrityEntities(nullptr, 0, 100, status, message));
    ASSERT_NE(entities, nullptr);
    EXPECT_EQ(entities->GetCount(), 2u);
}

// Events of the given change, each naming its own id as both records.
void InsertEvents(ZorAgent::CSqliteDatabase& database, int count, int change = 2)
{
    // One transaction for all the inserts, so the 20010 rows of a case go in quickly. Each row i
    // has recorded 1000 × i and records i to i.
    database.Begin();
    wxSQLite3Statement insert = database.PrepareStatement(
        "INSERT INTO IntegrityEvents (recorded, status, integrityRuleId, change, severity, wasEntity, isEntity) "
        "VALUES (?1, -1, 1, ?2, 2, ?3, ?3);");
    for (int i = 1; i <= count; ++i) {
        insert.Bind(1, wxLongLong(1000LL * i));
        insert.Bind(2, change);
        insert.Bind(3, wxLongLong(i));
        insert.ExecuteUpdate();
        insert.Reset();
    }
    database.Commit();
}

TEST_F(Scheduler, EventsForTheManager)
{
    const struct {
        const char* what;
        int rows;
        const char* version;
        std::int64_t lastId;
        std::int64_t lastEntityId;
        int limit;
        size_t answered;
        std::int64_t firstId;
        std::int64_t lowestKept;
    } cases[] = {
        {"nothing purged at 1500", 2600, "", 1500, 0, 10, 10, 1501, 1},
        {"purged below 2500 - 2000", 2600, "", 2500, 0, 10, 10, 2501, 501},
        {"limit 0 is one", 30, "", 0, 0, 0, 1, 1, 1},
        {"at most 20000", 20010, "", 0, 0, 50000, 20000, 1, 1},
        {"up to the entities fetched", 30, "", 0, 12, 100, 12, 1, 1},
    };
    for (const auto& c : cases) {
        RestartEvents();
        InsertEvents(m_database, c.rows);
        App().SetHVMVersion(wxString::FromUTF8(c.version));
        int status = 0;
        wxString message;
        std::unique_ptr<ZorRpc::CEvents> answer(
            CSystemIntegrityThread::GetEvents(nullptr, c.lastId, c.lastEntityId, 0, 0, c.limit, status, message));
        ASSERT_NE(answer, nullptr) << c.what << ": " << message;
        const std::unique_ptr<ZorRpc::CSqlIntegrityEvents> events = Read(*answer);
        ASSERT_EQ(events->GetCount(), c.answered) << c.what;
        EXPECT_EQ(events->GetFirst()->GetIntegrityEventId(), c.firstId) << c.what;
        EXPECT_EQ(Value("SELECT MIN(integrityEventId) FROM IntegrityEvents;"), std::to_string(c.lowestKept))
            << c.what;
    }

    // Retired records (change 5): withheld from, and deleted for, managers
    // before 7.0.130.
    for (const char* version : {"", "HVM Manager (7.0.130)"}) {
        RestartEvents();
        InsertEvents(m_database, 3, 5);
        App().SetHVMVersion(wxString::FromUTF8(version));
        int status = 0;
        wxString message;
        std::unique_ptr<ZorRpc::CEvents> answer(
            CSystemIntegrityThread::GetEvents(nullptr, 0, 0, 0, 0, 100, status, message));
        ASSERT_NE(answer, nullptr);
        // An empty version stands for a manager that predates 7.0.130: its change 5 events are
        // both withheld and deleted.
        const size_t expected = *version ? 3u : 0u;
        EXPECT_EQ(Read(*answer)->GetCount(), expected) << version;
        EXPECT_EQ(Value("SELECT COUNT(*) FROM IntegrityEvents;"), std::to_string(expected)) << version;
    }
}

TEST_F(Scheduler, EntitiesForTheManager)
{
    // Rows: 1 is retired, 2 and 5 are current with hashes, 3 has no hash yet, and 4 is a
    // scan-start marker.
    m_database.ExecuteUpdate(
        "INSERT INTO Entitys (entityId, entityType, integrityRuleId, key, keyCanonical, whenScanned, attributeHash, "
        "supercededBy) VALUES (1, 'File', 1, '/old', '/old', 5, x'01', -1), (2, 'File', 1, '/f', '/f', 7, "
        "x'0A1B', NULL), (3, 'File', 1, '/unfinished', '/unfinished', 8, NULL, NULL), (4, '-ScanStart-', NULL, "
        "NULL, NULL, 9, NULL, NULL), (5, 'File', 1, '/g', '/g', 10, x'FF', NULL);");
    m_database.ExecuteUpdate("INSERT INTO Attributes (entityId, name, value, friendlyValue) VALUES (2, 'size', '3', "
                             "NULL), (2, 'created', '116444736000000000', NULL), (2, 'lastModified', "
                             "'116444736010000000', NULL), (2, 'owner', 'S-1-22-1-0', 'root');");
    int status = 0;
    wxString message;
    // Only 2 and 5 are answered: the unhashed record and the marker are skipped, and the retired
    // record at or below lastId 1 is purged.
    std::unique_ptr<ZorRpc::CEntitys> entities(CSystemIntegrityThread::GetEntities(nullptr, 1, 10, status, message));
    ASSERT_NE(entities, nullptr) << message;
    // The retired record the manager holds is purged with its attributes.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE entityId=1;"), "0");
    ASSERT_EQ(entities->GetCount(), 2u);
    const ZorRpc::CEntity& entity = **entities->begin();
    EXPECT_EQ(entity.GetId(), 2);
    EXPECT_EQ(entity.GetKey(), wxS("/f"));
    // whenScanned is passed on as the fingerprint time.
    EXPECT_EQ(entity.GetFingerprinted(), 7);
    // The hash blob x'0A1B' is given as upper-case hex.
    EXPECT_EQ(entity.GetFastHash(), wxS("0A1B"));
    std::vector<std::string> attributes;
    for (const ZorRpc::CEntityAttribute* attribute : entity.m_Attributes)
        attributes.push_back(std::string((attribute->GetName() + "=" + attribute->GetValue() + "/" +
                                          attribute->GetFriendlyValue()).utf8_str()));
    // FILETIMEs become Unix milliseconds: 116444736000000000 is the Unix epoch, giving 0, and
    // 10,000,000 ticks later is 1000 ms. Attributes come sorted by name, and the friendly value
    // follows the "/".
    EXPECT_EQ(attributes, (std::vector<std::string>{"created=0/", "lastModified=1000/", "owner=S-1-22-1-0/root",
                                                    "size=3/"}));
    entities.reset(CSystemIntegrityThread::GetEntities(nullptr, 0, 0, status, message));
    ASSERT_NE(entities, nullptr);
    // A limit of 0 still answers one record.
    EXPECT_EQ(entities->GetCount(), 1u);
}

// The threads of this process with the name (as the kernel keeps it: 15 characters).
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // Linux keeps at most 15 characters of a thread's name in comm, followed by a newline, so
        // the name is cut the same way before comparing.
        if (HvaTest::ReadFileBytes(task.path().string() + "/comm") == name.substr(0, 15) + "\n")
            ++count;
    }
    return count;
}

TEST_F(Scheduler, ActivationAndResetEmptyTheIntegrityDataAndRestartTheThread)
{
    // The reset goes back to the default credentials of the server's TLS context.
    ASSERT_TRUE(App().InitOpenSSL());
    const std::function<bool()> resets[] = {
        [this] { return App().OnActivation(); },
        [this] {
            int status = 0;
            wxString text;
            return App().ResetAgent(status, text);
        },
    };
    for (const auto& reset : resets) {
        // Each reset path runs on freshly seeded rows in every integrity table.
        m_database.ExecuteUpdate("INSERT INTO IntegrityRules (name) VALUES ('r');");
        m_database.ExecuteUpdate("INSERT INTO Entitys (entityType, key) VALUES ('File', '/f');");
        m_database.ExecuteUpdate("INSERT INTO Scans (startTime, incrementalScan) VALUES (1, 0);");
        m_database.ExecuteUpdate("INSERT INTO IntegrityEvents (recorded, change) VALUES (1, 1);");
        m_database.ExecuteUpdate("INSERT INTO RealtimeChanges (entityType, keyCanonical) VALUES ('File', '/f');");
        EXPECT_TRUE(reset());
        for (const char* table : {"IntegrityRules", "Entitys", "Scans", "IntegrityEvents"})
            EXPECT_EQ(Value(wxString::Format("SELECT COUNT(*) FROM %s;", table)), "0") << table;
        // RealtimeChanges survives a reset, so it is cleared by hand to let the next path start
        // from a single row.
        EXPECT_EQ(Value("SELECT COUNT(*) FROM RealtimeChanges;"), "1");
        m_database.ExecuteUpdate("DELETE FROM RealtimeChanges;");
        // The restart leaves exactly one integrity thread, not the old one beside a new one.
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("CSystemIntegrityThread") == 1; }));
    }
}

} // namespace
