// The log inspection thread in an agent of the test's own: its engine files,
// its start and stop, the engine's fatal errors, alerts stored within the
// database's size limit and the disk's free-space minimum, and the stored
// alerts as GetEvents answers them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "LogAnalysisTestSupport.h"
#include "core/AgentApp.h"
#include "core/SqliteDatabase.h"
#include "loganalysis/engine/LogCollector.h"
#include "rpc/base/Log.h"
#include "rpc/status/Events.h"
#include "support/LogCapture.h"
#include "support/PausingLog.h"
#include "support/SmallVolume.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorAgent;
using HvaTest::CPausingLog;
using HvaTest::CTestAlert;
using HvaTest::CTestLogInspectionThread;

// Bytes in a megabyte; it is used for volume sizes and to turn free bytes into the whole megabytes
// the reports show.
constexpr std::uint64_t MB = 1048576;
// These are the files the thread writes into the work directory for the engine; the tests check
// that they are created with mode 0600 and removed afterwards.
const char* const ENGINE_FILES[] = {"LAconf.xml", "LAdecoders.xml", "LArules.xml"};

// The collector's passes, counted; short.
std::atomic<int> s_passes{0};
// This is installed as the collector's sleep, so every collector loop that sleeps adds one to
// s_passes; tests wait on that count to know the collector is running.
void CountingSleep(CollectorSleep, std::uint32_t)
{
    ++s_passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// lstat is used so that a symbolic link reports its own mode, not its target's; only permission
// bits are kept, and a missing file gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A rule text the engine refuses: an option no rule has.
const std::string REFUSED_RULES = "<group name=\"bad,\"><rule id=\"10\" level=\"3\"><bogus>x</bogus></rule></group>";

// Every test runs with the collector timing swapped for CountingSleep and an empty auth.log in a
// temporary directory.
class LogInspectionThreadTest : public HvaTest::CLogInspectionFixture {
protected:
    void SetUp() override
    {
        HvaTest::CLogInspectionFixture::SetUp();
        // The global timing is saved before it is changed, and TearDown restores it before the
        // fixture's own teardown, so later tests get the normal timing.
        m_timing = g_LogCollectorTiming;
        g_LogCollectorTiming = LogCollectorTiming{1, 1, 65, CountingSleep};
        s_passes = 0;
        // An empty log file is created up front, so the localfile the sshd configuration names
        // already exists.
        HvaTest::WriteFileBytes(LogFile(), "");
    }
    void TearDown() override
    {
        g_LogCollectorTiming = m_timing;
        HvaTest::CLogInspectionFixture::TearDown();
    }

    std::string LogFile() const { return m_logs.File("auth.log"); }
    // Engine files are looked up under the agent's work directory, which a subclass can move onto
    // its own volume.
    std::string WorkFile(const std::string& name) { return std::string(App().GetWorkDirectory().utf8_str()) + "/" + name; }
    wxString DatabasePath()
    {
        wxString path;
        // This is the path reported in the 6011 and 6012 events, which the tests rebuild to
        // compare event texts.
        CSqliteDatabase::GetDatabaseFilename(DB_LOG_INSPECTION, path);
        return path;
    }
    void ConfigureRefusedRules()
    {
        // The decoder is valid, so the run fails only because of the refused rule text.
        Configure("<LogInspectionRules>" +
                  HvaTest::RuleElement(8, "bad", "", "10", HvaTest::Localfile(LogFile()), REFUSED_RULES) +
                  "</LogInspectionRules><LogInspectionDecoders>" +
                  HvaTest::DecoderElement(3, "<decoder name=\"d\"><prematch>^d</prematch></decoder>") +
                  "</LogInspectionDecoders>");
    }

    HvaTest::CTempDir m_logs;
    LogCollectorTiming m_timing{};
};

TEST_F(LogInspectionThreadTest, EngineFilesAreOwnerOnlyInTheWorkDirectoryUntilTheEngineHasReadThem)
{
    Configure(HvaTest::SshdLogInspection(LogFile()));
    HvaTest::CTraceMasks traces{"LCA"};
    // The thread is held as soon as it traces the engine's start, after the files are written but
    // before the engine reads them, so their mode and content can be checked.
    CPausingLog log(wxS("[LCA] VordakInit()"));
    // In test mode the engine is started and reset at once.
    App().SetTestMode(true);
    CTestLogInspectionThread thread;
    ASSERT_TRUE(thread.IsConfigured());
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(log.WaitReached());

    for (const char* name : ENGINE_FILES) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(WorkFile(name)), 0600u);
        // Not in the process's current directory.
        EXPECT_FALSE(Exists(name));
    }
    // The engine configuration includes LArules.xml and names the watched file with the same
    // localfile element used in the agent configuration.
    EXPECT_EQ(HvaTest::ReadFileBytes(WorkFile("LAconf.xml")),
              "<vordak_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n" +
                  HvaTest::Localfile(LogFile()) + "</vordak_config>");
    log.Release();
    thread.join();

    // After the release and the join, the engine has read its files and none of them is left
    // behind.
    for (const char* name : ENGINE_FILES)
        EXPECT_FALSE(Exists(WorkFile(name))) << name;
    EXPECT_EQ(log.Count(wxS("8102|")), 1u);
    // In test mode the engine is reset straight after it starts, so the collector never runs and
    // no recovery mark is written.
    EXPECT_EQ(s_passes, 0);
    EXPECT_EQ(App().GetSetting(wxS("LIrecovered")), wxString());
}

TEST_F(LogInspectionThreadTest, WithoutRulesOrDecodersTheThreadIsNotStarted)
{
    // The rule has no files and no rules and the decoder has no text; each one alone, like an
    // empty configuration, must leave the thread unconfigured.
    const std::string rules = "<LogInspectionRules>" + HvaTest::RuleElement(7, "r", "", "1", "", "") + "</LogInspectionRules>";
    const std::string decoders = "<LogInspectionDecoders>" + HvaTest::DecoderElement(3, "") + "</LogInspectionDecoders>";
    for (const std::string& content : {std::string(), rules, decoders}) {
        Configure(content);
        EXPECT_FALSE(CTestLogInspectionThread().IsConfigured()) << content;
    }
    Configure(rules + decoders);
    EXPECT_TRUE(CTestLogInspectionThread().IsConfigured());
}

// These are the points in a run at which StopThread is called; the two fatal cases reach the error
// at different stages.
enum class StopAt { NeverStarted, BeforeTheEngine, InTheCollector, AfterAFatalError, AfterAFatalErrorInTheCollector };

TEST_F(LogInspectionThreadTest, StopThreadEndsTheRunWhereverItIsAndNeverHangs)
{
    const struct {
        const char* name;
        StopAt when;
    } cases[] = {
        {"never started", StopAt::NeverStarted},
        {"before the engine", StopAt::BeforeTheEngine},
        {"in the collector", StopAt::InTheCollector},
        {"after a fatal error", StopAt::AfterAFatalError},
        // With nothing to watch the collector's start is fatal: the run
        // unwinds from where StopThread would wait.
        {"after a fatal error in the collector", StopAt::AfterAFatalErrorInTheCollector},
    };
    HvaTest::CTraceMasks traces{"LCA"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_passes = 0;
        // Refused rules fail before the engine starts; an sshd configuration with no file starts
        // the engine and then fails in the collector.
        if (c.when == StopAt::AfterAFatalError)
            ConfigureRefusedRules();
        else if (c.when == StopAt::AfterAFatalErrorInTheCollector)
            Configure(HvaTest::SshdLogInspection(""));
        else
            Configure(HvaTest::SshdLogInspection(LogFile()));
        // Before the engine: while the thread traces its start, after the
        // files were written; the engine's start then clears its own flag.
        CPausingLog log(c.when == StopAt::BeforeTheEngine ? wxS("[LCA] VordakInit()") : wxString());
        CTestLogInspectionThread thread;
        if (c.when != StopAt::NeverStarted) {
            ASSERT_TRUE(thread.start());
        }
        // Each case stops at its own point; the checks after the switch hold for all of them.
        switch (c.when) {
        case StopAt::NeverStarted:
            EXPECT_TRUE(thread.StopThread());
            break;
        case StopAt::BeforeTheEngine:
            ASSERT_TRUE(log.WaitReached());
            EXPECT_TRUE(thread.StopThread());
            log.Release();
            break;
        case StopAt::InTheCollector:
            ASSERT_TRUE(HvaTest::WaitUntil([] { return s_passes > 0; }));
            EXPECT_TRUE(thread.StopThread());
            // The engine was reset before the stop returned.
            EXPECT_EQ(g_EngineCollectorConfig, nullptr);
            break;
        case StopAt::AfterAFatalError:
        case StopAt::AfterAFatalErrorInTheCollector:
            // The thread is left to end on its own first, so StopThread is checked on a run that
            // is already over; the exit event must appear exactly once.
            ASSERT_TRUE(HvaTest::WaitUntil([&thread] { return !thread.isRunning(); }));
            EXPECT_TRUE(thread.StopThread());
            EXPECT_EQ(log.Count(wxS("5001|Thread 'CLogInspectionThread': Exit")), 1u);
            break;
        }
        ASSERT_TRUE(HvaTest::WaitUntil([&thread] { return !thread.isRunning(); }));
        if (c.when != StopAt::NeverStarted)
            thread.join();
        // Event 8102 appears once for each run whose engine started: the refused rules never get
        // that far, and a thread never started logs nothing.
        const bool engineStarted = c.when == StopAt::BeforeTheEngine || c.when == StopAt::InTheCollector ||
                                   c.when == StopAt::AfterAFatalErrorInTheCollector;
        EXPECT_EQ(log.Count(wxS("8102|")), engineStarted ? 1u : 0u);
        if (c.when == StopAt::BeforeTheEngine) {
            // A stop during the engine's start means the collector never ran.
            EXPECT_EQ(s_passes, 0);
        }
        for (const char* name : ENGINE_FILES)
            EXPECT_FALSE(Exists(WorkFile(name))) << name;
    }
}

TEST_F(LogInspectionThreadTest, ARefusedRuleFileIsFatalAndTheNextRunRecovers)
{
    ConfigureRefusedRules();
    {
        CPausingLog log;
        CTestLogInspectionThread thread;
        ASSERT_TRUE(thread.start());
        thread.join();
        // The events come in order: the engine's detail of the bad option, the load error for
        // LArules.xml, then the thread's exit.
        EXPECT_EQ(log.Texts(), (std::vector<wxString>{
                                   wxS("8101|HVA: Invalid option 'bogus' for rule '10'."),
                                   wxS("8100|HVA(1220): Error loading the rules: 'LArules.xml'."),
                                   wxS("5001|Thread 'CLogInspectionThread': Exit"),
                               }));
    }
    // The fatal run marks LIrecovered as true, and the next good run, here in test mode so it ends
    // at once, sets it back to false.
    EXPECT_EQ(App().GetSetting(wxS("LIrecovered")), wxS("true"));
    for (const char* name : ENGINE_FILES)
        EXPECT_FALSE(Exists(WorkFile(name))) << name;
    // The engine was left clean for the next run, which clears the mark.
    EXPECT_EQ(g_EngineCollectorConfig, nullptr);
    Configure(HvaTest::SshdLogInspection(LogFile()));
    App().SetTestMode(true);
    CPausingLog log;
    CTestLogInspectionThread thread;
    ASSERT_TRUE(thread.start());
    thread.join();
    EXPECT_EQ(log.Texts(), std::vector<wxString>{wxS("8102|")});
    EXPECT_EQ(App().GetSetting(wxS("LIrecovered")), wxS("false"));
}

TEST_F(LogInspectionThreadTest, ADatabaseThatDoesNotOpenEndsTheRunBeforeTheEngine)
{
    Configure(HvaTest::SshdLogInspection(LogFile()));
    // Installing a different key means the existing encrypted database no longer opens, so the run
    // ends with 3010 and never traces VordakInit or logs 8102.
    App().SetDatabaseKey(HvaTest::KeyBuffer("not the key of the file"));
    HvaTest::CTraceMasks traces{"LCA"};
    CPausingLog log;
    CTestLogInspectionThread thread;
    ASSERT_TRUE(thread.start());
    thread.join();
    EXPECT_EQ(log.Count(wxS("!3010!")), 1u);
    EXPECT_EQ(log.Count(wxS("VordakInit()")), 0u);
    EXPECT_EQ(log.Count(wxS("8102|")), 0u);
}

TEST_F(LogInspectionThreadTest, AHostPathLongerThanTheEngineTakesIsAnErrorNeverCut)
{
    // The directory fits the engine's 259 bytes, the names of its files do not.
    const std::string deep = m_logs.Path() + "/" + std::string(253 - m_logs.Path().size() - 1, 'w');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    Configure(HvaTest::SshdLogInspection(LogFile()));
    App().SetPaths(CAgentPaths::Derive(wxString::FromUTF8(deep + "/hv_agent"), wxString::FromUTF8(deep)));
    HvaTest::CLogCapture log;
    CTestLogInspectionThread thread;
    ASSERT_TRUE(thread.start());
    thread.join();
    // Two such errors are logged, and the engine never starts and no configuration file is
    // written: paths are refused, never cut short.
    EXPECT_EQ(log.Count(wxS("is longer than the engine takes (259 bytes).")), 2u);
    EXPECT_EQ(log.Count(wxS("8102|")), 0u);
    EXPECT_FALSE(Exists(deep + "/LAconf.xml"));
}

// The columns of a stored alert as text, "(null)" for none.
std::vector<std::string> Columns(std::int64_t id)
{
    // The database is opened directly, apart from the thread, and SELECT * gives the columns in
    // table order, with NULL shown as "(null)".
    std::vector<std::string> columns;
    CSqliteDatabase database;
    EXPECT_TRUE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE));
    wxSQLite3ResultSet row =
        database.ExecuteQuery(wxString::Format(wxS("SELECT * FROM LogInspectionEvents WHERE logInspectionEventId=%lld;"),
                                               static_cast<long long>(id)));
    if (row.NextRow()) {
        for (int i = 0; i < row.GetColumnCount(); ++i)
            columns.push_back(row.IsNull(i) ? "(null)" : std::string(row.GetAsString(i).utf8_str()));
    }
    row.Finalize();
    database.Close();
    return columns;
}

TEST_F(LogInspectionThreadTest, AlertsAreStoredWithTheirDecodedFields)
{
    // The attribute logInspectionStorageClip="4" is set; of the alerts below, the level-3 one is
    // not stored.
    Configure(HvaTest::SshdLogInspection(LogFile()), "logInspectionStorageClip=\"4\"");
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    HvaTest::CLogCapture log;
    CTestAlert decoded(5716, 5);
    decoded.At(1700000000)
        .Set(&EngineEvent::fullLog, "Mar  3 10:00:01 web1 sshd[1002]: Failed password for bob from 192.0.2.7")
        .Set(&EngineEvent::log, "Failed password for bob from 192.0.2.7")
        .Set(&EngineEvent::programName, "sshd")
        .Set(&EngineEvent::srcIp, "192.0.2.7")
        .Set(&EngineEvent::srcPort, "50200")
        .Set(&EngineEvent::dstIp, "192.0.2.1")
        .Set(&EngineEvent::dstPort, "22")
        .Set(&EngineEvent::protocol, "tcp")
        .Set(&EngineEvent::action, "deny")
        .Set(&EngineEvent::srcUser, "eve")
        .Set(&EngineEvent::dstUser, "bob")
        .Set(&EngineEvent::id, "4625")
        .Set(&EngineEvent::status, "failure")
        .Set(&EngineEvent::url, "/login")
        .Set(&EngineEvent::extraData, "extra")
        .Set(&EngineEvent::systemName, "WEB1")
        .SetRule(&EngineRule::group, "syslog,sshd,authentication_failed,")
        .SetRule(&EngineRule::description, "Password authentication failed.");
    // A correlation's earlier lines follow its own, and are taken once.
    CTestAlert correlated(5720, 10);
    correlated.At(1700000060).EarlierLines({"first earlier", "second earlier"});
    CTestAlert belowClip(5710, 3);
    // Rule id 424242 is not in SSHD_RULE_IDS, so the alert is dropped, and that produces the only
    // logged text.
    CTestAlert unmapped(424242, 9);
    for (CTestAlert* alert : {&decoded, &correlated, &belowClip, &unmapped})
        CTestLogInspectionThread::LogInspectionAlert(thread.get(), alert->Event());
    // A null event or a null thread is ignored, with no row stored and nothing logged.
    CTestLogInspectionThread::LogInspectionAlert(thread.get(), nullptr);
    CTestLogInspectionThread::LogInspectionAlert(nullptr, decoded.Event());
    EXPECT_EQ(correlated.Rule().lastEvents[0], nullptr);
    EXPECT_EQ(log.Texts(), std::vector<wxString>{wxS("Vordak id does not map to HVM id")});

    std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> rows = StoredAlerts();
    // Only the decoded alert and the correlated alert are stored.
    ASSERT_EQ(rows->GetCount(), 2u);
    // Every column of the table, in its order.
    EXPECT_EQ(Columns(1), (std::vector<std::string>{
                              "1", "1700000000000", "7", "5716", "5", "syslog,sshd,authentication_failed,", "web1",
                              "sshd", "Failed password for bob from 192.0.2.7", "/var/log/auth.log", "192.0.2.7",
                              "50200", "192.0.2.1", "22", "tcp", "deny", "eve", "bob", "4625", "failure", "(null)",
                              "/login", "extra", "WEB1",
                              "Mar  3 10:00:01 web1 sshd[1002]: Failed password for bob from 192.0.2.7",
                              "Password authentication failed."}));
    const ZorRpc::CSqlLogInspectionEvent* second = *(++rows->begin());
    EXPECT_EQ(second->GetRuleId(), 5720);
    EXPECT_EQ(second->GetRecorded(), 1700000060000);
    // Without a program name the column holds one blank.
    EXPECT_EQ(second->GetProgramName(), wxS(" "));
    EXPECT_EQ(second->GetFullLog(), wxS("line of the log\nfirst earlier\nsecond earlier"));
}

TEST_F(LogInspectionThreadTest, ADatabaseOverItsSizeLimitIsReportedOnceAndFreePagesAreUsed)
{
    wxFileConfig settings(wxEmptyString, wxEmptyString, wxString::FromUTF8(m_logs.File("hv_agent.ini")), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
    // The 1 MB limit is read from the global wxConfig while AlertTaker opens the database, and the
    // previous config is put back right after.
    settings.Write(wxS("LiDbMaxMb"), 1L);
    wxConfigBase* previous = wxConfigBase::Set(&settings);
    Configure(HvaTest::SshdLogInspection(LogFile()));
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    wxConfigBase::Set(previous);
    HvaTest::CLogCapture log;
    CTestAlert alert(5716, 5);
    alert.Set(&EngineEvent::fullLog, std::string(100000, 'x'));
    // Twenty alerts of 100000 bytes each run into the 1048576-byte limit after about ten rows, so
    // a band of 9 to 11 is accepted.
    for (int i = 0; i < 20; ++i)
        CTestLogInspectionThread::LogInspectionAlert(thread.get(), alert.Event());
    const size_t stored = StoredAlerts()->GetCount();
    EXPECT_GE(stored, 9u);
    EXPECT_LE(stored, 11u);
    // Event 6011 carries the path, the limit in bytes and 0; it is logged once even though several
    // alerts were refused.
    EXPECT_EQ(log.Texts(), std::vector<wxString>{wxS("6011|") + DatabasePath() + wxS("|1048576|0")});

    // Rows taken out leave free pages, which take alerts again.
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE));
    // Ids 1 to 3 are deleted, three rows in all; their freed pages let one more alert in, so the
    // count is stored - 3 + 1 = stored - 2, with no new report.
    database.ExecuteUpdate("DELETE FROM LogInspectionEvents WHERE logInspectionEventId <= 3;");
    database.Close();
    CTestLogInspectionThread::LogInspectionAlert(thread.get(), alert.Event());
    EXPECT_EQ(StoredAlerts()->GetCount(), stored - 2);
    EXPECT_EQ(log.Texts().size(), 1u);
}

TEST_F(LogInspectionThreadTest, AFullDatabaseIsSqliteCodeFullReportedOnce)
{
    Configure(HvaTest::SshdLogInspection(LogFile()), "", "", "systemIntegrityFreeMbMin=\"7\"");
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    const int pages = thread->GetDatabase()->ExecuteScalar("PRAGMA page_count;");
    // The file is capped at its current page count plus 30, so a few 40000-byte alerts fill it.
    thread->GetDatabase()->ExecuteQuery(wxString::Format(wxS("PRAGMA max_page_count = %d;"), pages + 30)).Finalize();
    HvaTest::CLogCapture log;
    CTestAlert alert(5716, 5);
    alert.Set(&EngineEvent::fullLog, std::string(40000, 'x'));
    for (int i = 0; i < 6; ++i)
        CTestLogInspectionThread::LogInspectionAlert(thread.get(), alert.Event());
    // A full database is reported as 6012 with free space 0 and the configured minimum of 7, once,
    // and some of the six alerts are dropped.
    EXPECT_EQ(log.Texts(), std::vector<wxString>{wxS("6012|") + DatabasePath() + wxS("|0|7")});
    EXPECT_LT(StoredAlerts()->GetCount(), 6u);
}

// The work directory on a small volume of its own.
class LogInspectionLowDisk : public LogInspectionThreadTest {
protected:
    // The agent's paths are moved onto the small volume, so free-space checks measure that volume.
    std::string OwnWorkDirectory() const override { return m_volume.Path(); }

    // Alerts until one is not stored; how many were.
    size_t StoredUntilDropped(HvaTest::CTestAlert& alert, CTestLogInspectionThread& thread)
    {
        // It returns the number of alerts stored before the first dropped one, or SIZE_MAX if all
        // 32 were stored.
        for (size_t i = 0; i < 32; ++i) {
            const size_t before = StoredAlerts()->GetCount();
            CTestLogInspectionThread::LogInspectionAlert(&thread, alert.Event());
            if (StoredAlerts()->GetCount() == before)
                return i;
        }
        return SIZE_MAX;
    }
    void SendAlerts(HvaTest::CTestAlert& alert, CTestLogInspectionThread& thread, int count)
    {
        for (int i = 0; i < count; ++i)
            CTestLogInspectionThread::LogInspectionAlert(&thread, alert.Event());
    }

    // A 16 MB volume that the test fills until only a few megabytes are free.
    HvaTest::CSmallVolume m_volume{16 * MB};
};

TEST_F(LogInspectionLowDisk, LowSpaceIsReportedOncePerMinimumAndStoringResumes)
{
    Configure(HvaTest::SshdLogInspection(LogFile()), "", "", "systemIntegrityFreeMbMin=\"5\"");
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    HvaTest::CLogCapture log;
    CTestAlert alert(5716, 5);
    // With 4 MB free against a 5 MB minimum, the low state is only seen at the next check.
    m_volume.FillUntilFree(4 * MB);
    // Space is looked at every eighth alert while it is not low.
    EXPECT_EQ(StoredUntilDropped(alert, *thread), 7u);
    const std::string freeMb = std::to_string(m_volume.FreeBytes() / MB);
    const wxString reported = wxS("6012|") + DatabasePath() + wxS("|") + freeMb + wxS("|5");
    EXPECT_EQ(log.Texts(), std::vector<wxString>{reported});
    // While it is low, at every alert.
    const size_t stored = StoredAlerts()->GetCount();
    // Once space is known to be low, every alert is checked, so all three are dropped until the
    // filler is removed.
    SendAlerts(alert, *thread, 3);
    EXPECT_EQ(StoredAlerts()->GetCount(), stored);
    m_volume.RemoveFiller();
    SendAlerts(alert, *thread, 1);
    EXPECT_EQ(StoredAlerts()->GetCount(), stored + 1);

    // Low again for the same minimum: dropped, not reported again.
    m_volume.FillUntilFree(4 * MB);
    // The same minimum is low again: alerts are dropped but not reported a second time, since the
    // report is tied to the minimum.
    EXPECT_EQ(StoredUntilDropped(alert, *thread), 7u);
    SendAlerts(alert, *thread, 8);
    m_volume.RemoveFiller();
    SendAlerts(alert, *thread, 1);
    EXPECT_EQ(log.Texts(), std::vector<wxString>{reported});

    // A new minimum is reported once more.
    Configure(HvaTest::SshdLogInspection(LogFile()), "", "", "systemIntegrityFreeMbMin=\"6\"");
    // A new configuration requires a new thread; the minimum of 6 is above the 5 MB left free, so
    // the low state is reported again.
    thread = AlertTaker();
    m_volume.FillUntilFree(5 * MB);
    EXPECT_EQ(StoredUntilDropped(alert, *thread), 7u);
    // The new configuration's own events (2000) come between.
    std::vector<wxString> texts;
    // The new configuration also logs its own 2000 events, so only the 6012 texts are compared.
    for (const wxString& text : log.Texts()) {
        if (text.StartsWith(wxS("6012|")))
            texts.push_back(text);
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], wxS("6012|") + DatabasePath() + wxS("|") + std::to_string(m_volume.FreeBytes() / MB) + wxS("|6"));
}

// Rows of the log inspection database written directly: id i recorded at i seconds.
void InsertRows(int count)
{
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE));
    // All rows go in one transaction through one prepared insert: row i gets id i, rule id i and
    // recorded time i * 1000 ms.
    database.Begin();
    ZorRpc::CSqlLogInspectionEvent row;
    ZorRpc::CSqlStatement insert(database, row.GetSQLInsertStatement());
    for (int i = 1; i <= count; ++i) {
        row.SetRecorded(static_cast<std::int64_t>(i) * 1000);
        row.SetRuleId(i);
        row.SQLInsert(insert);
    }
    insert.Finalize();
    database.Commit();
    database.Close();
}

// The ids GetEvents answers, in its order.
std::vector<std::int64_t> Ids(std::int64_t lastId, std::int64_t fromTime, std::int64_t toTime, int limit)
{
    int code = 0;
    wxString message;
    std::unique_ptr<ZorRpc::CEvents> events(
        CLogInspectionThread::GetEvents(nullptr, lastId, fromTime, toTime, limit, code, message));
    std::vector<std::int64_t> ids;
    if (!events) {
        ADD_FAILURE() << code << " " << message;
        return ids;
    }
    std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> rows(events->GetSqlLogInspectionEvents());
    for (const ZorRpc::CSqlLogInspectionEvent* row : *rows)
        ids.push_back(row->GetLogInspectionEventId());
    return ids;
}

std::vector<std::int64_t> Range(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> ids;
    // Both ends are included: Range(1, 1) is the single id 1.
    for (std::int64_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

TEST_F(LogInspectionThreadTest, GetEventsTrimsBehindTheAcknowledgedIdAndClampsItsLimit)
{
    InsertRows(20100);
    // A limit of 0 still returns one row, and 50000 is clamped to 20000.
    EXPECT_EQ(Ids(0, 0, 0, 0), Range(1, 1));
    EXPECT_EQ(Ids(0, 0, 0, 50000), Range(1, 20000));
    EXPECT_EQ(Ids(10, 0, 0, 3), Range(11, 13));
    // A time range gives its newest rows, in id order.
    EXPECT_EQ(Ids(0, 100000, 200000, 3), Range(198, 200));
    EXPECT_EQ(Ids(0, 0, 5000, 10), Range(1, 5));
    // From 19990000 ms there are 111 rows; the newest 100 are 20001 to 20100.
    EXPECT_EQ(Ids(0, 19990000, 0, 100), Range(20001, 20100));
    EXPECT_EQ(Ids(195, 100000, 200000, 100), Range(196, 200));
    // The manager has seen up to 2500: what lies 2000 and more below goes.
    EXPECT_EQ(Ids(2500, 0, 0, 2), Range(2501, 2502));
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE));
    EXPECT_EQ(database.ExecuteScalar("SELECT count(*) FROM LogInspectionEvents;"), 20100 - 500);
    EXPECT_EQ(database.ExecuteScalar("SELECT min(logInspectionEventId) FROM LogInspectionEvents;"), 501);
    database.Close();

    // A database that does not open is the answer's error.
    App().SetDatabaseKey(HvaTest::KeyBuffer("not the key of the file"));
    HvaTest::CLogCapture log;
    int code = 0;
    wxString message;
    // An error gives a null answer, with code 500 and a message for the caller.
    EXPECT_EQ(CLogInspectionThread::GetEvents(nullptr, 0, 0, 0, 10, code, message), nullptr);
    EXPECT_EQ(code, 500);
    EXPECT_EQ(message, wxS("Error opening log inspection database"));
}

// The names of this process's threads.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    // Linux lists each thread under /proc/self/task, and its comm file holds the name followed by
    // a newline, which is cut off.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = HvaTest::ReadFileBytes(task.path().string() + "/comm");
        names.push_back(name.substr(0, name.find('\n')));
    }
    return names;
}

bool LogInspectionThreadRuns()
{
    const std::vector<std::string> names = ThreadNames();
    // Linux keeps at most 15 characters of a thread name, so CLogInspectionThread shows up as
    // CLogInspectionT.
    return std::find(names.begin(), names.end(), "CLogInspectionT") != names.end();
}

TEST_F(LogInspectionThreadTest, TheAgentReplacesItsThreadAtEachConfigurationAndStopsItForActivation)
{
    // Broadcasts reach the agent from here on, so each Configure replaces the agent's own log
    // inspection thread.
    BroadcastToTheAgent();
    Configure(HvaTest::SshdLogInspection(LogFile()));
    ASSERT_TRUE(HvaTest::WaitUntil([] { return s_passes > 0; }));
    EXPECT_TRUE(LogInspectionThreadRuns());
    // Without log inspection no thread runs.
    Configure("");
    // The empty configuration removes log inspection, so no thread of that name is left running.
    EXPECT_FALSE(LogInspectionThreadRuns());
    Configure(HvaTest::SshdLogInspection(LogFile()));
    s_passes = 0;
    ASSERT_TRUE(HvaTest::WaitUntil([] { return s_passes > 0; }));

    // New credentials: the thread stops (and stays stopped) and the alerts go.
    InsertRows(30);
    // Activation stops the thread and keeps it stopped, and it clears the 30 stored rows, so
    // GetEvents returns nothing.
    EXPECT_TRUE(App().OnActivation());
    EXPECT_FALSE(LogInspectionThreadRuns());
    EXPECT_TRUE(Ids(0, 0, 0, 100).empty());
}

} // namespace
