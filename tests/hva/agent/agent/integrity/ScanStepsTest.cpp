// The scanner's step machine: the order of the steps by scan type, the
// scope of a scan, aborts, the commit interval, and keys whose database work
// fails, against a keyed si.db that another connection may hold locked.
#include <climits>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::FirstWord;
using HvaTest::Upper;
using ZorRpc::CSqlScan;

// A file scanner whose database work fails once at one key.
class CFailingOnceScanner : public ZorAgent::CFileIntegrityScanThread {
public:
    // m_failAt is the one key whose database work is made to fail.
    CFailingOnceScanner(ZorRpc::CSqlSubscan* subscan, const wxString& failAt)
        : CFileIntegrityScanThread(nullptr, subscan), m_failAt(failAt)
    {
    }

protected:
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override
    {
        // Attributes are gathered normally first, so the throw comes after a complete gather.
        CFileIntegrityScanThread::GatherAttributes(key, entities);
        if (key == m_failAt && !m_failed) {
            // m_failed is set before throwing, so a redo of the same key passes.
            m_failed = true;
            // Code 5 is SQLite's busy code, so the failure looks like a locked database.
            throw wxSQLite3Exception(5, wxS("database is locked"));
        }
    }

private:
    wxString m_failAt;
    bool m_failed = false;
};

// A file scanner whose sets get their records as real-time changes get
// theirs: one per set for a key, without gathering.
class CCreatingScanner : public ZorAgent::CFileIntegrityScanThread {
public:
    CCreatingScanner(ZorRpc::CSqlSubscan* subscan, const wxString& key)
        : CFileIntegrityScanThread(nullptr, subscan), m_key(key)
    {
    }
    // "severity whenScanned hash" of each record created.
    std::vector<std::string> m_created;

protected:
    // The set walk is replaced: one record is created for m_key in this set alone, with severity 4
    // for the set's rule and whenScanned 12345. The records are then committed, and each is
    // written into m_created as its severity, whether whenScanned is at least 12345 (1 or 0), and
    // its attribute hash in upper-case hex.
    bool MatchSet(const ZorRpc::XMLObjectList&, const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIntegrityRule&,
                  int) override
    {
        EntityInfoList entities;
        CreateEntities(m_key, {&set}, {{static_cast<int>(set.GetIntegrityRuleId()), 4}}, 12345, false, entities);
        CommitTransaction();
        for (const auto& info : entities) {
            m_created.push_back(std::to_string(info->entity.GetIntegrityRuleSeverity()) + " " +
                                std::to_string(info->entity.GetWhenScanned() >= 12345) + " " +
                                std::string(ZorRpc::toHexString(info->entity.GetAttributeHash(), true).utf8_str()));
        }
        return true;
    }

private:
    wxString m_key;
};

class ScanSteps : public HvaTest::CScannerFixture {
protected:
    // The step numbers that the scanner began, in order.
    static std::vector<int> Steps(const HvaTest::CLogCapture& log)
    {
        std::vector<int> steps;
        const wxString prefix = wxS("[SysI-File] Beginning step ");
        for (const wxString& text : log.Texts()) {
            long step = 0;
            if (text.StartsWith(prefix) && text.Mid(prefix.length()).ToLong(&step))
                steps.push_back(static_cast<int>(step));
        }
        return steps;
    }

    // Runs a subscan of the row to its end.
    std::unique_ptr<ZorAgent::CIntegrityScanThread> Run(ZorRpc::CSqlSubscan* row)
    {
        // The factory returns null for an unknown entity type; nothing runs then, and null is
        // returned. The caller owns the scanner.
        std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(ZorAgent::CreateIntegrityScanThread(nullptr, row));
        if (scanner)
            RunToEnd(*scanner);
        return scanner;
    }
};

TEST(StatementUse, LetsNothingOutWhenTheLibraryFinalizedTheStatementOfAFailedRow)
{
    HvaTest::CTempDir folder;
    wxSQLite3Database database;
    database.Open(wxString::FromUTF8(folder.File("use.db").c_str()));
    // The second row overflows: its step fails, and the library finalizes the statement.
    wxSQLite3Statement select = database.PrepareStatement("SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT ?1);");
    select.Bind(1, wxLongLong(LLONG_MIN));
    wxString failure;
    try {
        // The guard's destructor runs during unwinding, after the library has already finalized
        // the statement. The test requires that the original overflow exception is the one that
        // reaches the catch.
        ZorAgent::CStatementUse use(select);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        while (rows.NextRow()) {
        }
    } catch (const wxSQLite3Exception& e) {
        failure = e.GetMessage();
    }
    EXPECT_TRUE(failure.Contains(wxS("integer overflow"))) << failure;
}

TEST_F(ScanSteps, EachScanTypeRunsItsStepsInOrder)
{
    HvaTest::WriteFileBytes(Path("file"), "content");
    StoreSetRule(1, "FileSet", "<Attributes><Size/></Attributes>");
    const std::vector<int> full = {0, 100000, 200000, 300000, 400000, 999999999};
    for (const CSqlScan::_ScanType type : {CSqlScan::stRebuildBaseline, CSqlScan::stScanForChanges,
                                           CSqlScan::stOnChangePoll, CSqlScan::stRealtimeChanges}) {
        SCOPED_TRACE(type);
        // Step messages are logged only while the SysI-File trace mask is on.
        HvaTest::CTraceMasks trace({"SysI-File"});
        HvaTest::CLogCapture log;
        const bool finished = Scan(type);
        wxLog::FlushActive();
        EXPECT_TRUE(finished);
        // Real-time changes are processed in place of the walk.
        const std::vector<int> realtime = {0, 250000, 400000, 999999999};
        EXPECT_EQ(Steps(log), type == CSqlScan::stRealtimeChanges ? realtime : full);
    }
}

TEST_F(ScanSteps, AnUnknownStepAbortsTheSubscanAndDeletesItsRow)
{
    HvaTest::CLogCapture log;
    // 123 is not a step of the scanner, so the subscan is aborted: it is not finished, both
    // messages are logged, and its Subscans row is removed.
    const std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner =
        Run(NewSubscan(NewScan(CSqlScan::stScanForChanges), wxS("File"), 123));
    wxLog::FlushActive();

    ASSERT_TRUE(scanner);
    EXPECT_FALSE(scanner->IsFinished());
    EXPECT_TRUE(log.Contains(wxS("CIntegrityScanThread - unknown step number 123 for File integrity scan thread.")));
    EXPECT_TRUE(log.Contains(wxS("CIntegrityScanThread - aborting processing for the File integrity scan thread.")));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Subscans;"), "0");
}

TEST_F(ScanSteps, OnlyTheTypesBuiltGetAScanner)
{
    // The type names are matched regardless of case, as "file", "DIRECTORY" and "wql" show.
    const std::pair<const char*, const char*> built[] = {
        {"file", "CFileIntegrityScanThread"},
        {"DIRECTORY", "CDirectoryIntegrityScanThread"},
        {"registrykey", "CRegistryKeyIntegrityScanThread"},
        {"RegistryValue", "CRegistryValueIntegrityScanThread"},
        {"User", "CUserIntegrityScanThread"},
        {"Group", "CGroupIntegrityScanThread"},
        {"InstalledSoftware", "CInstalledSoftwareIntegrityScanThread"},
        {"Port", "CPortIntegrityScanThread"},
        {"Process", "CProcessIntegrityScanThread"},
        {"Service", "CServiceIntegrityScanThread"},
        {"wql", "CWqlIntegrityScanThread"},
    };
    for (const auto& type : built) {
        std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(
            ZorAgent::CreateIntegrityScanThread(nullptr, NewSubscan(1, wxString(type.first))));
        ASSERT_TRUE(scanner) << type.first;
        EXPECT_STREQ(scanner->GetName(), type.second);
    }
    HvaTest::CLogCapture log;
    // Since no scanner is made for an unknown type, the row stays with the caller and is freed
    // here.
    std::unique_ptr<ZorRpc::CSqlSubscan> row(NewSubscan(1, wxS("Bogus")));
    EXPECT_EQ(ZorAgent::CreateIntegrityScanThread(nullptr, row.get()), nullptr);
    EXPECT_TRUE(log.Contains(wxS("Unknown/unsupported integrity monitoring entity type: 'Bogus'")));
}

TEST_F(ScanSteps, TheCommitIntervalIsReadFromTheSettingsAndBounded)
{
    HvaTest::CSettings settings(Work().File("hv_agent.ini"));
    const struct {
        const char* value;
        std::uint32_t interval;
    } cases[] = {{nullptr, 3000}, {"60000", 3000}, {"30000", 30000}, {"250", 250}, {"-1", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        // Each case overwrites the value the previous case wrote.
        if (c.value)
            settings.Config().Write(wxS("SystemIntegrity/CommitIntervalMsec"), wxString(c.value));
        // A finished row: the scanner reads its scope and ends.
        const std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner =
            Run(NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("File"), 999999999));
        ASSERT_TRUE(scanner);
        EXPECT_TRUE(scanner->IsFinished());
        EXPECT_EQ(scanner->GetCommitInterval(), c.interval);
    }
}

TEST_F(ScanSteps, AScanForChangesOfListedSetsAndRulesTouchesNothingElse)
{
    ASSERT_EQ(::mkdir(Path("one").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("two").c_str(), 0755), 0);
    for (const char* name : {"one/a", "one/b", "two/a"})
        HvaTest::WriteFileBytes(Path(name), "before");
    StoreSetRule(1, "FileSet", "<Attributes><Sha1/></Attributes>", "", Path("one"));
    StoreSetRule(2, "FileSet", "<Attributes><Sha1/></Attributes>", "", Path("two"));
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    for (const char* name : {"one/a", "one/b", "two/a"})
        HvaTest::WriteFileBytes(Path(name), "after");

    // Set of rule 1 and rule 1: one/ alone is rescanned.
    const std::int64_t scanId = NewScan(CSqlScan::stScanForChanges);
    // Naming rule 1's set in ScanEntitySetIds and rule 1 in ScanIntegrityRuleIds limits the rescan
    // to the files under one/.
    m_database.ExecuteUpdate(wxString::Format(
        "INSERT INTO ScanEntitySetIds (scanId, entityType, entitySetId) SELECT %lld, 'File', entitySetId FROM "
        "FileSets WHERE integrityRuleId=1;",
        static_cast<long long>(scanId)));
    m_database.ExecuteUpdate(wxString::Format(
        "INSERT INTO ScanIntegrityRuleIds (scanId, integrityRuleId) VALUES (%lld, 1);", static_cast<long long>(scanId)));
    const std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner = Run(NewSubscan(scanId, wxS("File")));
    ASSERT_TRUE(scanner->IsFinished());

    EXPECT_EQ(Rows("SELECT change, key FROM IntegrityEvents ORDER BY key;"),
              (std::vector<std::string>{"2 " + Path("one/a"), "2 " + Path("one/b")}));
    // two/a changed on disk, but it still has its single baseline record and no event.
    EXPECT_EQ(Value(wxString::FromUTF8(("SELECT COUNT(*) FROM Entitys WHERE key='" + Path("two/a") + "';").c_str())),
              "1");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE supercededBy=0;"), "0");
}

TEST_F(ScanSteps, AKeyThatFailsSixTimesInARowIsGivenUpWithOneWarning)
{
    for (const char* name : {"k1", "k2", "k3"})
        HvaTest::WriteFileBytes(Path(name), name);
    StoreSetRule(1, "FileSet", "<Attributes><Sha1/></Attributes>");
    const std::int64_t scanId = NewScan(CSqlScan::stRebuildBaseline);
    {
        // This scanner stops after k1, leaving the subscan at the entity step with k1 gathered.
        HvaTest::CStoppingScanner first(NewSubscan(scanId, wxS("File")), wxString::FromUTF8(Path("k1").c_str()));
        RunToEnd(first);
    }
    ZorRpc::CSqlSubscan* row = new ZorRpc::CSqlSubscan();
    // The row is read back from si.db so the new scanner resumes where the first one stopped.
    row->SetSubscanId(m_database.ExecuteScalar("SELECT subscanId FROM Subscans;"));
    ASSERT_TRUE(row->SQLLoad(m_database, nullptr));
    ASSERT_EQ(row->GetScanStep(), ZorRpc::CSqlSubscan::ssScanEntities);

    // Another connection holds the write lock; the scanner waits only briefly.
    ZorAgent::CSqliteDatabase::SetBusyWaitLimits(10, 50);
    HvaTest::CLogCapture log;
    // An IMMEDIATE transaction takes the write lock on this connection, so every attempt the
    // scanner makes at k2 fails.
    m_database.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(ZorAgent::CreateIntegrityScanThread(nullptr, row));
    ASSERT_TRUE(scanner->start());
    const wxString failure = wxS("!3010!File scanner accessing si.db for ") + wxString::FromUTF8(Path("k2").c_str());
    // Scanner messages are flushed on each poll; without that, the count never rises.
    const bool sixFailures = HvaTest::WaitUntil([&] {
        wxLog::FlushActive();
        return log.Count(failure) >= 6;
    });
    // Committing releases the lock so the scanner can move on to k3 and finish before join.
    m_database.Commit();
    scanner->join();
    wxLog::FlushActive();
    // The usual limits are restored before any ASSERT that could end the test early.
    ZorAgent::CSqliteDatabase::SetBusyWaitLimits(3000, 120000);

    ASSERT_TRUE(sixFailures) << HvaTest::LogText(log);
    EXPECT_TRUE(scanner->IsFinished()) << HvaTest::LogText(log);
    EXPECT_EQ(log.Count(failure), 6u);
    EXPECT_EQ(log.Count(wxS("Giving up on File '")), 1u);
    EXPECT_TRUE(log.Contains(wxS("Giving up on File '") + wxString::FromUTF8(Path("k2").c_str()) +
                             wxS("' after 6 consecutive failures")));
    const auto baseline = HvaTest::CScannerFixture::Baseline();
    EXPECT_EQ(baseline.at(Path("k1")).at("sha1"), Upper(FirstWord({"sha1sum", Path("k1")})));
    // k2 was given up, so its record exists without a digest.
    EXPECT_EQ(baseline.at(Path("k2")).count("sha1"), 0u);
    EXPECT_EQ(baseline.at(Path("k3")).at("sha1"), Upper(FirstWord({"sha1sum", Path("k3")})));
}

TEST_F(ScanSteps, AFailedKeyRedoesTheKeysSinceTheLastCommit)
{
    // Nothing is committed within the pass: the failure at k3 takes k1 and k2 back too.
    HvaTest::CSettings settings(Work().File("hv_agent.ini"));
    // 30000 ms is within the bound, and no commit falls inside this short pass.
    settings.Config().Write(wxS("SystemIntegrity/CommitIntervalMsec"), 30000L);
    for (const char* name : {"k1", "k2", "k3", "k4"})
        HvaTest::WriteFileBytes(Path(name), name);
    StoreSetRule(1, "FileSet", "<Attributes><Sha1/><Size/></Attributes>");

    HvaTest::CLogCapture log;
    CFailingOnceScanner scanner(NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("File")),
                                wxString::FromUTF8(Path("k3").c_str()));
    RunToEnd(scanner);
    wxLog::FlushActive();

    EXPECT_TRUE(scanner.IsFinished());
    // One failure only: the redo of k3 (and of k1 and k2, which were taken back with it) succeeds.
    EXPECT_EQ(log.Count(wxS("!3010!File scanner accessing si.db for ")), 1u);
    const auto baseline = Baseline();
    for (const char* name : {"k1", "k2", "k3", "k4"}) {
        // Each record holds both attributes, sha1 and size, so none is left half-written after the
        // redo.
        EXPECT_EQ(baseline.at(Path(name)).size(), 2u) << name;
        EXPECT_EQ(baseline.at(Path(name)).at("sha1"), Upper(FirstWord({"sha1sum", Path(name)}))) << name;
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), "0");
}

TEST_F(ScanSteps, RecordsCreatedForAChangeGetTheEmptyDigestUntilGathered)
{
    HvaTest::WriteFileBytes(Path("changed"), "changed");
    StoreSetRule(1, "FileSet", "<Attributes><Sha1/></Attributes>");
    CCreatingScanner scanner(NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("File")),
                             wxString::FromUTF8(Path("changed").c_str()));
    RunToEnd(scanner);

    EXPECT_TRUE(scanner.IsFinished());
    // The created record has severity 4, a whenScanned of at least 12345, and the SHA-1 of no
    // bytes as its hash, because nothing was gathered yet.
    EXPECT_EQ(scanner.m_created, std::vector<std::string>{"4 1 DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"});
    // Exactly one record was stored, with that severity and with a hash set.
    EXPECT_EQ(Rows("SELECT integrityRuleSeverity, attributeHash IS NOT NULL FROM Entitys;"),
              std::vector<std::string>{"4 1"});
    // The key pass gathered the record afterwards.
    EXPECT_EQ(Baseline().at(Path("changed")).at("sha1"), Upper(FirstWord({"sha1sum", Path("changed")})));
}

} // namespace
