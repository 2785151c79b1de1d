// The manager's log query over the packet and payload event log, a current
// and seven rotated files of 1 MiB each, against grep -c selecting the same
// lines (packet events: "f" before the third comma) of the same files. Both
// read from the page cache. The aim is at most 3 times grep's wall time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>

#include "BenchRatios.h"
#include "BenchWx.h"
#include "core/AgentApp.h"
#include "driver/LogMpnpThread.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr size_t FILE_BYTES = 1024 * 1024;
constexpr int ROTATED_FILES = 7;
constexpr std::int64_t FIRST_TIME = 1700000000;

// Lines as the event writer writes them: mostly packet events, every fifth a
// payload event with its payload.
std::string LogFileText(int file)
{
    std::string text;
    for (long n = 0; text.size() < FILE_BYTES; ++n) {
        const std::int64_t seconds = FIRST_TIME + file * 100000 + n;
        const bool payload = n % 5 == 4;
        char line[512];
        std::snprintf(line, sizeof line,
                      "2023/11/14, 22:13:20, %s, 0, 1, 02 00 00 00 00 02, IP, 02 00 00 00 00 02, 02 00 00 00 00 01, "
                      "TCP, SYN DF=1, 10.0.%ld.%ld, %ld, 10.0.0.2, 80, 54, 2, %s, %ld, 3, , 0, 0, %s, 0, , %s, 1, "
                      "%lld000000, %lld000000\r\n",
                      payload ? "d" : "f", (n / 250) % 250, n % 250, 1024 + n % 60000, payload ? "-1" : "0", n % 40,
                      payload ? "8" : "0", payload ? "474554202F20485454502F312E31" : "",
                      static_cast<long long>(seconds), static_cast<long long>(seconds));
        text += line;
    }
    return text;
}

class CBenchLogs {
public:
    CBenchLogs()
    {
        setenv("HVA_PLATFORM_ROOT", m_platform.Path().c_str(), 1);
        m_app = new ZorAgent::CAgentApp();
        m_app->argc = 0;
        wxApp::SetInstance(m_app);
        m_app->SetPaths(ZorAgent::CAgentPaths::Derive(wxString(m_bin.File("hv_agent")), wxString(m_work.Path())));
        m_app->SetTestMode(true);
        m_writer = new ZorAgent::CLogMpnpThread();
        const std::string folder = std::string(m_writer->GetLogFolder().utf8_str()) + "/";
        for (int n = ROTATED_FILES; n >= 0; --n) {
            const std::string name = folder + "hva_mpnp" + (n ? "." + std::to_string(n) : std::string());
            HvaTest::WriteFileBytes(name, LogFileText(ROTATED_FILES - n));
            m_files += " '" + name + "'";
        }
        // Both contenders start from the page cache.
        std::string output;
        HvaTest::RunProgram({"sh", "-c", "cat" + m_files + " > /dev/null"}, output);
    }
    ~CBenchLogs()
    {
        delete m_writer;
        wxApp::SetInstance(nullptr);
        delete m_app;
    }

    ZorAgent::CLogMpnpThread& Writer() { return *m_writer; }
    const std::string& Files() const { return m_files; }

private:
    HvaTest::CTempDir m_platform;
    HvaTest::CTempDir m_bin;
    HvaTest::CTempDir m_work;
    ZorAgent::CAgentApp* m_app = nullptr;
    ZorAgent::CLogMpnpThread* m_writer = nullptr;
    std::string m_files;
};

CBenchLogs* g_logs = nullptr;

bool CountLine(void* context, std::int64_t, int, const std::string&)
{
    ++*static_cast<long*>(context);
    return true;
}

void BM_GetLogData(benchmark::State& state)
{
    long lines = 0;
    for (auto _ : state) {
        lines = 0;
        if (!g_logs->Writer().GetLogData(0, 0, 0, wxS("*"), CountLine, &lines)) {
            state.SkipWithError("the query failed");
            return;
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
}

// The count of each file, which the lines counter adds up: it must be the
// query's.
void BM_GrepCount(benchmark::State& state)
{
    const std::string command = "grep -c -h -E '^[^,]*,[^,]*,[^,]*f,'" + g_logs->Files();
    std::string output;
    for (auto _ : state) {
        output.clear();
        if (HvaTest::RunProgram({"sh", "-c", command}, output) != 0) {
            state.SkipWithError(output.c_str());
            return;
        }
    }
    long lines = 0;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines += std::atol(output.c_str() + start);
    state.counters["lines"] = static_cast<double>(lines);
}

// Other work on the machine sways single runs: the medians of five are compared.
BENCHMARK(BM_GetLogData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    HvaBench::CBenchWx wx;
    if (!wx.IsOk())
        return 2;
    CBenchLogs logs;
    g_logs = &logs;
    return HvaBench::RunWithRatios(argc, argv,
                                   {{"BM_GetLogData/iterations:3/repeats:5/real_time_median",
                                     "BM_GrepCount/iterations:3/repeats:5/real_time_median", 3.0}});
}
