// The latency from a file written to its change detail in the change
// monitor's file cache (onChange.db), against inotifywait reporting the same
// kind of write: the median and 99th percentile of 1000 writes each. The aim
// is a median well under a second (below 100 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/memconf.h>

#include "BenchAgentApp.h"
#include "BenchRatios.h"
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
        m_monitor.reset(ZorAgent::CreateIntegrityOnChangeThread(nullptr, 300000, 600000));
        if (!m_monitor->start())
            return;
        // The monitor makes the cache anew: it is opened once its tables are there.
        const Clock::time_point start = Clock::now();
        while (!m_cache.IsOpen() && Clock::now() - start < std::chrono::seconds(30)) {
            if (!wxFileExists(m_app.WorkFile("onChange.db")))
                continue;
            try {
                m_cache.Open(m_app.WorkFile("onChange.db"));
                m_cache.ExecuteScalar("SELECT COUNT(*) FROM ChangeDetails;");
            } catch (const wxSQLite3Exception&) {
                m_cache.Close();
            }
        }
        // Written again until one is seen: then the watch is in place.
        for (int attempt = 0; m_cache.IsOpen() && !m_ready && attempt < 300; ++attempt)
            m_ready = WaitForDetail("warm-up" + std::to_string(attempt), std::chrono::milliseconds(100)) >= 0;
    }
    ~CMonitoredTree()
    {
        if (m_monitor) {
            m_monitor->requestExit();
            m_monitor->join();
        }
        m_cache.Close();
        wxConfigBase::Set(nullptr);
    }
    bool Ready() const { return m_ready; }

    // Writes the new file and waits for its first detail; the seconds it
    // took, or -1 after the limit.
    double WaitForDetail(const std::string& name, Clock::duration limit = std::chrono::seconds(10))
    {
        const Clock::time_point start = Clock::now();
        HvaTest::WriteFileBytes(m_tree.File(name), name);
        while (Clock::now() - start < limit) {
            try {
                if (m_cache.ExecuteScalar("SELECT COUNT(*) FROM ChangeDetails;") > m_details) {
                    ++m_details;
                    return std::chrono::duration<double>(Clock::now() - start).count();
                }
            } catch (const wxSQLite3Exception&) {
                // Busy while the monitor writes: asked again.
            }
        }
        return -1;
    }

private:
    HvaBench::CBenchAgentApp m_app;
    HvaTest::CTempDir m_tree;
    wxMemoryConfig m_settings;
    std::unique_ptr<ZorAgent::CSystemIntegrityOnChangeThread> m_monitor;
    wxSQLite3Database m_cache;
    int m_details = 0;
    bool m_ready = false;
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

void BM_WriteToInotifywait(benchmark::State& state)
{
    static HvaTest::CTempDir tree;
    static HvaTest::CChildProcess watcher({"inotifywait", "-m", "-q", "-e", "create", "--format", "%f", tree.Path()});
    static int written = 0;
    std::string line;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // The first writes may come before the watch: written again until one is seen.
        do
            HvaTest::WriteFileBytes(tree.File("f" + std::to_string(++written)), "x");
        while (!watcher.ReadLine(line, written == 1 ? 100 : 10000) && written < 100);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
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
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr());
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
