// The latency from a file written to its change detail in the change
// monitor's file cache (onChange.db), against inotifywait reporting the same
// kind of write: the median and 99th percentile of 1000 writes each. The aim
// is a median well under a second (below 100 ms). Each side waits for the
// record that names the file just written: a write makes more than one change
// detail, so a count of rows would run ahead of the writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <wx/filefn.h>
#include <wx/memconf.h>

#include "BenchAgentApp.h"
#include "BenchRatios.h"
#include "BenchWx.h"
#include "core/SqliteDatabase.h"
#include "integrity/SystemIntegrityOnChangeThread.h"
#include "support/ChildProcess.h"

namespace {

constexpr int WRITES = 1000;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// The agent's si.db with an on-change file rule over a tree, and its change
// monitor running with a file cache and a back-off that keeps every change
// in the cache.
class CMonitoredTree {
public:
    CMonitoredTree()
    {
        m_settings.Write(wxS("OnChange/UseMemoryDb"), 0L);
        wxConfigBase::Set(&m_settings);
        const std::string rule = "<IntegrityRule id=\"1\" name=\"Tree\" severity=\"2\" allowOnChange=\"true\"><FileSet "
                                 "base=\"" + m_tree.Path() + "\"><Attributes><Sha1/></Attributes></FileSet></IntegrityRule>";
        if (!m_app.Ready() || !HvaBench::CBenchAgentApp::StoreRule(rule))
            return;
        // The cache is read as the agent's own readers read it: through a
        // handle on si.db that wakes the threads waiting on the database.
        if (!m_reader.Open(ZorAgent::DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
            return;
        // It never waits in a busy handler, where the monitor's commit may
        // not wake it: a busy query is asked again.
        m_reader.SetBusyTimeout(0);
        m_monitor.reset(ZorAgent::CreateIntegrityOnChangeThread(nullptr, 300000, 600000));
        if (!m_monitor->start())
            return;
        // The monitor makes the cache anew: it is read once its tables are there.
        const Clock::time_point start = Clock::now();
        while (!m_detailsOfFile.IsOk() && Clock::now() - start < std::chrono::seconds(30)) {
            if (wxFileExists(m_app.WorkFile("onChange.db")))
                PrepareDetailsOfFile();
        }
        // Written again until one is seen: then the watch is in place.
        for (int attempt = 0; m_detailsOfFile.IsOk() && !m_ready && attempt < 300; ++attempt)
            m_ready = WaitForDetail("warm-up" + std::to_string(attempt), std::chrono::milliseconds(100)) >= 0;
    }
    ~CMonitoredTree()
    {
        if (m_monitor) {
            m_monitor->requestExit();
            m_monitor->join();
        }
        m_detailsOfFile.Finalize();
        m_reader.Close();
        wxConfigBase::Set(nullptr);
    }
    bool Ready() const { return m_ready; }

    // Writes the new file and waits for its first detail; the seconds it
    // took, or -1 after the limit.
    double WaitForDetail(const std::string& name, Clock::duration limit = std::chrono::seconds(10))
    {
        const Clock::time_point start = Clock::now();
        const std::string path = m_tree.File(name);
        HvaTest::WriteFileBytes(path, name);
        while (Clock::now() - start < limit) {
            if (HasDetail(path))
                return std::chrono::duration<double>(Clock::now() - start).count();
        }
        return -1;
    }

private:
    HvaBench::CBenchAgentApp m_app;
    HvaTest::CTempDir m_tree;
    wxMemoryConfig m_settings;
    std::unique_ptr<ZorAgent::CSystemIntegrityOnChangeThread> m_monitor;
    ZorAgent::CSqliteDatabase m_reader;
    wxSQLite3Statement m_detailsOfFile;
    bool m_ready = false;

    void PrepareDetailsOfFile()
    {
        try {
            m_reader.Attach(wxString(m_app.WorkFile("onChange.db")), wxS("onChange"));
        } catch (const wxSQLite3Exception&) {
            return;
        }
        try {
            m_detailsOfFile = m_reader.PrepareStatement(
                "SELECT COUNT(*) FROM onChange.ChangeDetails JOIN onChange.RealtimeChanges USING (realtimeChangeId) "
                "WHERE entityType='File' AND keyCanonical=?1;");
        } catch (const wxSQLite3Exception&) {
            // Not all there yet, or busy: attached again.
            m_reader.Detach(wxS("onChange"));
        }
    }

    // Whether the cache holds a change detail of the file. Each query ends
    // by waking the monitor, which may have met its lock.
    bool HasDetail(const std::string& path)
    {
        bool found = false;
        try {
            m_detailsOfFile.Bind(1, wxString::FromUTF8(path.c_str()));
            found = m_detailsOfFile.ExecuteScalar() > 0;
        } catch (const wxSQLite3Exception&) {
            // Busy while the monitor writes: asked again.
        }
        m_detailsOfFile.Reset();
        m_reader.SignalWaiters();
        return found;
    }
};

CMonitoredTree* g_tree = nullptr;

void BM_WriteToCachedChangeDetail(benchmark::State& state)
{
    static int written = 0;
    for (auto _ : state) {
        const double seconds = g_tree->WaitForDetail("f" + std::to_string(++written));
        if (seconds < 0) {
            state.SkipWithError("the change detail did not come");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// inotifywait reports the creation of each file by its name, once it has
// said that its watch is in place.
class CInotifyWatcher {
public:
    CInotifyWatcher() : m_watcher({"inotifywait", "-m", "-e", "create", "--format", "%f", m_tree.Path()})
    {
        std::string line;
        while (!m_ready && m_watcher.ReadLine(line, 10000))
            m_ready = line == "Watches established.";
    }
    bool Ready() const { return m_ready; }

    // Writes the new file and waits for its name; the seconds it took, or -1
    // when it did not come.
    double WaitForName(const std::string& name)
    {
        const Clock::time_point start = Clock::now();
        HvaTest::WriteFileBytes(m_tree.File(name), name);
        std::string line;
        while (m_watcher.ReadLine(line, 10000)) {
            if (line == name)
                return std::chrono::duration<double>(Clock::now() - start).count();
        }
        return -1;
    }

private:
    HvaTest::CTempDir m_tree;
    HvaTest::CChildProcess m_watcher;
    bool m_ready = false;
};

void BM_WriteToInotifywait(benchmark::State& state)
{
    static CInotifyWatcher watcher;
    static int written = 0;
    if (!watcher.Ready()) {
        state.SkipWithError("inotifywait did not set its watch up");
        return;
    }
    for (auto _ : state) {
        const double seconds = watcher.WaitForName("f" + std::to_string(++written));
        if (seconds < 0) {
            state.SkipWithError("inotifywait did not name the file");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

const auto P99 = [](const std::vector<double>& values) { return Percentile(values, 0.99); };

BENCHMARK(BM_WriteToCachedChangeDetail)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(WRITES)
    ->ComputeStatistics("p99", P99)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteToInotifywait)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(WRITES)
    ->ComputeStatistics("p99", P99)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    HvaBench::CBenchWx wx;
    if (!wx.IsOk())
        return 2;
    CMonitoredTree tree;
    if (!tree.Ready()) {
        std::fprintf(stderr, "the change monitor could not be set up\n");
        return 1;
    }
    g_tree = &tree;
    const std::string suffix = "/iterations:1/repeats:" + std::to_string(WRITES) + "/manual_time_";
    return HvaBench::RunWithRatios(argc, argv,
                                   {{"BM_WriteToCachedChangeDetail" + suffix + "median",
                                     "BM_WriteToInotifywait" + suffix + "median", 0},
                                    {"BM_WriteToCachedChangeDetail" + suffix + "p99",
                                     "BM_WriteToInotifywait" + suffix + "p99", 0}});
}
