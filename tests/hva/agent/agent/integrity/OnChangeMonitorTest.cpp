// The real-time change monitor in an agent outside test mode, with the
// scheduler that starts it: file and directory sets monitored on change over
// a real tree, back-off 1000/11000 ms (an hour where a change must stay
// cached), process checks every second. Ten writes are one cached change
// whose detail ends at the last write; writes, renames and moves become
// integrity events through the change cache and scans of real-time changes;
// the base of a set goes and comes back; the work directory never feeds
// back; processes started and ended are seen; what is cached when the
// monitor stops reaches the next scheduler; and the watch limit is reported
// once.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/memconf.h>

#include "SchedulerTestSupport.h"
#include "integrity/SystemIntegrityOnChangeThread.h"
#include "platform/DirectoryChanges.h"
#include "rpc/base/Helpers.h"
#include "support/ChildProcess.h"

namespace {

using HvaTest::CChildProcess;
using HvaTest::CLogCapture;
using HvaTest::CTraceMasks;
using HvaTest::WaitUntil;

const char* const ON_CHANGE_AGENT = "systemIntegrityAllowOnChange=\"true\" systemIntegrityOnchangeBackoffMinMS=\"1000\" "
                                    "systemIntegrityOnchangeBackoffMaxMS=\"11000\"";
// A back-off under which nothing settles while a test runs.
const char* const SETTLING_NEVER_AGENT = "systemIntegrityAllowOnChange=\"true\" "
                                         "systemIntegrityOnchangeBackoffMinMS=\"3600000\" "
                                         "systemIntegrityOnchangeBackoffMaxMS=\"3600000\"";

class OnChangeMonitor : public HvaTest::CSchedulerFixture {
protected:
    void SetUp() override
    {
        CSchedulerFixture::SetUp();
        m_settings.Write(wxS("OnChange/ProcessCheckFrequency"), 1L);
        m_settings.Write(wxS("OnChange/UseMemoryDb"), 0L);
        m_previousSettings = wxConfigBase::Set(&m_settings);
    }
    void TearDown() override
    {
        CSchedulerFixture::TearDown();
        wxConfigBase::Set(m_previousSettings);
        ZorPlatform::CDirectoryChanges::SetWatchCap(0);
    }

    static std::string OnChangeRule(int id, const std::string& sets)
    {
        return "<IntegrityRule id=\"" + std::to_string(id) + "\" name=\"Rule " + std::to_string(id) +
               "\" severity=\"2\" allowOnChange=\"true\">" + sets + "</IntegrityRule>";
    }
    static std::string FileAndDirectorySets(const std::string& base)
    {
        return "<FileSet base=\"" + base + "\"><Attributes><Sha1/><Size/></Attributes></FileSet><DirectorySet base=\"" +
               base + "\"><Attributes><LastModified/></Attributes></DirectorySet>";
    }
    // Configures the rules and waits for the baseline and the monitor's watches.
    void StartMonitoring(const CLogCapture& log, const std::vector<std::pair<int, std::string>>& rules,
                         size_t watches, const char* agentAttributes = ON_CHANGE_AGENT)
    {
        Configure(rules, agentAttributes);
        ASSERT_TRUE(WaitForEvents(log, "8000", 1));
        ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] Monitoring ") >= watches; },
                              std::chrono::seconds(120)));
    }
    static size_t Traces(const CLogCapture& log, const std::string& start)
    {
        size_t count = 0;
        for (const wxString& text : log.Texts())
            count += std::string(text.utf8_str()).compare(0, start.size(), start) == 0 ? 1 : 0;
        return count;
    }
    // The events of the change kind for the key, as "change key user process".
    std::vector<std::string> EventsFor(int change, const std::string& key)
    {
        return Rows(wxString::FromUTF8(("SELECT change, key, user, process FROM IntegrityEvents WHERE change=" +
                                        std::to_string(change) + " AND key=" + Quoted(key) + ";")
                                           .c_str()));
    }
    bool WaitForEvent(int change, const std::string& key)
    {
        return WaitUntil([&] { return !EventsFor(change, key).empty(); }, std::chrono::seconds(120));
    }
    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
    static void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

    wxMemoryConfig m_settings;
    wxConfigBase* m_previousSettings = nullptr;
};

TEST_F(OnChangeMonitor, WritesRenamesAndMovesBecomeOneEventEach)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    MakeFiles("w", 1);
    MakeFiles("outside", 1);
    ASSERT_EQ(::mkdir(Path("w/d_%").c_str(), 0700), 0);
    HvaTest::WriteFileBytes(Path("w/d_%/x"), "x");
    HvaTest::WriteFileBytes(Path("w/a.txt"), "a");
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(Path("w")))}}, 2);

    // Ten writes within the back-off: one change with one detail reaches si.db.
    for (int i = 0; i < 10; ++i)
        Append(Path("w/a.txt"), std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] Moved ") > 0; }));
    EXPECT_EQ(Traces(log, "[SysI-OnChange] Moved 1 change records for 1 entities into the main database."), 1u);
    ASSERT_TRUE(WaitForEvent(2, Path("w/a.txt")));
    EXPECT_EQ(EventsFor(2, Path("w/a.txt")).size(), 1u);

    // A rename: one Renamed event from the old record.
    ASSERT_EQ(std::rename(Path("w/a.txt").c_str(), Path("w/b.txt").c_str()), 0);
    EXPECT_TRUE(WaitForEvent(4, Path("w/a.txt") + " -> " + Path("w/b.txt")));

    // A folder renamed: every file below it, "_" and "%" taken literally.
    ASSERT_EQ(std::rename(Path("w/d_%").c_str(), Path("w/e").c_str()), 0);
    EXPECT_TRUE(WaitForEvent(4, Path("w/d_%/x") + " -> " + Path("w/e/x")));

    // Out of the watched tree and into it.
    ASSERT_EQ(std::rename(Path("w/b.txt").c_str(), Path("outside/b.txt").c_str()), 0);
    ASSERT_EQ(std::rename(Path("outside/f0").c_str(), Path("w/in.txt").c_str()), 0);
    ASSERT_TRUE(WaitForEvent(3, Path("w/b.txt")));
    ASSERT_TRUE(WaitForEvent(1, Path("w/in.txt")));
    EXPECT_EQ(EventsFor(4, Path("w/a.txt") + " -> " + Path("w/b.txt")).size(), 1u);
}

TEST_F(OnChangeMonitor, TenWritesAreOneCachedChangeWithOneDetailEndingAtTheLastWrite)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    MakeFiles("w", 1);
    HvaTest::WriteFileBytes(Path("w/a.txt"), "a");
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(Path("w")))}}, 2, SETTLING_NEVER_AGENT);

    Append(Path("w/a.txt"), "0");
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] File " + Path("w/a.txt") + " updated") > 0; }));
    // The clock moves past the first change before the last write.
    const long long firstCached = ZorRpc::TimeNowMillis();
    ASSERT_TRUE(WaitUntil([&] { return ZorRpc::TimeNowMillis() > firstCached; }));
    for (int i = 1; i < 9; ++i)
        Append(Path("w/a.txt"), std::to_string(i));
    const long long beforeLastWrite = ZorRpc::TimeNowMillis();
    Append(Path("w/a.txt"), "9");
    struct stat written {};
    ASSERT_EQ(::stat(Path("w/a.txt").c_str(), &written), 0);
    // The changes of one folder come in order: once the next file's change
    // is cached, so is the last write.
    Append(Path("w/f0"), "next");
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] File " + Path("w/f0") + " updated") > 0; }));
    const long long afterLastWrite = ZorRpc::TimeNowMillis();

    // Unsettled, the change is still in the monitor's cache, not in si.db.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM RealtimeChanges;"), "0");
    wxSQLite3Database cache;
    cache.Open(App().GetWorkDirectory() + wxS("/") + ZorAgent::ON_CHANGE_CACHE_FILE, wxString(),
               WXSQLITE_OPEN_READONLY);
    cache.SetBusyTimeout(60000);
    const std::vector<std::string> details =
        Rows(cache, wxString::FromUTF8(("SELECT change, whenChangedFirst, whenChangedLast FROM RealtimeChanges "
                                        "NATURAL LEFT JOIN ChangeDetails WHERE entityType='File' AND keyCanonical=" +
                                        Quoted(Path("w/a.txt")) + ";")
                                           .c_str()));
    cache.Close();
    ASSERT_EQ(details.size(), 1u);
    long long first = 0;
    long long last = 0;
    int change = 0;
    ASSERT_EQ(std::sscanf(details[0].c_str(), "%d %lld %lld", &change, &first, &last), 3) << details[0];
    EXPECT_EQ(change, 2);
    EXPECT_LE(first, firstCached);
    EXPECT_GE(last, beforeLastWrite);
    EXPECT_LE(last, afterLastWrite);
    EXPECT_GE(last, static_cast<long long>(written.st_mtim.tv_sec) * 1000 + written.st_mtim.tv_nsec / 1000000);
}

TEST_F(OnChangeMonitor, ALostBaseIsScannedAndWatchedAgainWhenItReturns)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    MakeFiles("w", 2);
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(Path("w")))}}, 2);
    for (const char* file : {"w/f0", "w/f1"})
        ASSERT_EQ(::unlink(Path(file).c_str()), 0);
    ASSERT_EQ(::rmdir(Path("w").c_str()), 0);
    // A scan for changes of the sets finds what went.
    ASSERT_TRUE(WaitUntil([&] { return Value("SELECT COUNT(*) FROM Scans WHERE incrementalScan=1;") != "0"; },
                          std::chrono::seconds(120)));
    ASSERT_TRUE(WaitForEvent(3, Path("w/f1")));
    ASSERT_EQ(::mkdir(Path("w").c_str(), 0700), 0);
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] Directory " + Path("w") + " now exists") > 0; },
                          std::chrono::seconds(120)));
    HvaTest::WriteFileBytes(Path("w/back"), "back");
    ASSERT_TRUE(WaitForEvent(1, Path("w/back")));
}

TEST_F(OnChangeMonitor, TheWorkDirectoryOfAWatchedBaseNeverFeedsBack)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    const std::string work(App().GetWorkDirectory().utf8_str());
    MakeFiles("w", 1);
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(work))},
                          {2, OnChangeRule(2, FileAndDirectorySets(Path("w")))}}, 4);
    Append(Path("w/f0"), "changed");
    ASSERT_TRUE(WaitForEvent(2, Path("w/f0")));
    ASSERT_TRUE(App().StartIntegrityScan(0, wxString()));
    ASSERT_TRUE(WaitForEvents(log, "8002", 1));
    Append(Path("w/f0"), "again");
    ASSERT_TRUE(WaitUntil([&] { return EventsFor(2, Path("w/f0")).size() == 2; }, std::chrono::seconds(120)));
    EXPECT_EQ(Value(wxString::FromUTF8(("SELECT COUNT(*) FROM IntegrityEvents WHERE key LIKE " +
                                        Quoted(work + "/%") + ";").c_str())),
              "0");
    for (const wxString& text : log.Texts()) {
        const std::string line(text.utf8_str());
        for (const char* type : {"File ", "Directory "})
            EXPECT_NE(line.find(std::string("[SysI-OnChange] ") + type + work), 0u) << line;
    }
}

TEST_F(OnChangeMonitor, ProcessesStartedAndEndedAreSeenAtTheNextCheck)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    StartMonitoring(log, {{1, OnChangeRule(1, "<ProcessSet><Attributes><Path/></Attributes></ProcessSet>")}}, 0);
    // The first check only learns what runs.
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] pidsRunningNow") > 0; }));
    CChildProcess shell({"/bin/sh", "-c", "sleep 600; :"});
    ASSERT_TRUE(shell.Started());
    std::string sleepKey;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> keys =
            Rows("SELECT key FROM IntegrityEvents WHERE change=1 AND key LIKE 'sleep\\%';");
        for (const std::string& key : keys) {
            std::string ps;
            if (HvaTest::RunProgram({"ps", "-o", "ppid=,args=", "-p", key.substr(6)}, ps) != 0)
                continue;
            if (std::stol(ps) == shell.Pid() && ps.find("sleep 600") != std::string::npos) {
                sleepKey = key;
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(120)));
    std::string shellPath;
    ASSERT_EQ(HvaTest::RunProgram({"readlink", "-f", "/bin/sh"}, shellPath), 0);
    shellPath.erase(shellPath.find_last_not_of('\n') + 1);
    const std::vector<std::string> created = EventsFor(1, sleepKey);
    ASSERT_EQ(created.size(), 1u);
    const std::string process = created[0].substr(created[0].rfind(' ') + 1);
    EXPECT_EQ(process, shellPath + "/" + std::to_string(shell.Pid()));
    ASSERT_EQ(HvaTest::RunProgram({"pkill", "-P", std::to_string(shell.Pid()), "sleep"}, shellPath), 0);
    shell.Wait();
    EXPECT_TRUE(WaitForEvent(3, sleepKey));
}

TEST_F(OnChangeMonitor, WhatIsCachedWhenTheMonitorStopsIsReportedAfterTheRestart)
{
    CTraceMasks traces{"SysI-OnChange"};
    CLogCapture log;
    MakeFiles("w", 1);
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(Path("w")))}}, 2);
    const size_t recorded = Traces(log, "[SysI-OnChange] File " + Path("w/f0"));
    Append(Path("w/f0"), "changed");
    ASSERT_TRUE(WaitUntil([&] { return Traces(log, "[SysI-OnChange] File " + Path("w/f0")) > recorded; }));
    // Stopped at once, long before the change settled.
    App().ShutdownIntegrityThread();
    EXPECT_EQ(EventsFor(2, Path("w/f0")).size(), 0u);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM RealtimeChanges;"), "1");
    OwnScheduler();
    EXPECT_TRUE(WaitForEvent(2, Path("w/f0")));
}

TEST_F(OnChangeMonitor, TheWatchLimitIsReportedOnceAndScansStillFindChangesBeyondIt)
{
    CLogCapture log;
    MakeFiles("w", 1);
    for (const char* folder : {"w/a", "w/b", "w/c"})
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
    HvaTest::WriteFileBytes(Path("w/c/deep"), "deep");
    ZorPlatform::CDirectoryChanges::SetWatchCap(2);
    StartMonitoring(log, {{1, OnChangeRule(1, FileAndDirectorySets(Path("w")))}}, 0);
    ASSERT_TRUE(WaitForEvents(log, "3006", 1));
    const std::vector<std::string> limits = Events(log, "3006");
    EXPECT_EQ(limits.size(), 1u);
    EXPECT_NE(limits[0].find("fs.inotify.max_user_watches (2)"), std::string::npos) << limits[0];
    EXPECT_EQ(limits[0].find("No space left on device"), std::string::npos) << limits[0];
    Append(Path("w/c/deep"), "changed");
    ASSERT_TRUE(App().StartIntegrityScan(0, wxString()));
    ASSERT_TRUE(WaitForEvent(2, Path("w/c/deep")));
    EXPECT_EQ(Events(log, "3006").size(), 1u);
}

} // namespace
