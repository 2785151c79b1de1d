// The log inspection engine's decoders and rules over a generated file of
// sshd-style lines, against grep -E -c over the same file with the rules'
// patterns as alternatives. The aim is at most three times grep's time.
// Both sides must read every line and find the same matches: grep writes its
// count to a file (with its output on /dev/null GNU grep stops at the first
// match), and each pass of either side is checked against the number of lines
// written that the rules match.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineHost.h"

#include "BenchRatios.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

constexpr int LINE_COUNT = 200000;
// A busy authentication log; the engine's clock follows it.
constexpr int LINES_PER_SECOND = 10;
// The rules' match patterns as extended regular expressions.
constexpr const char* RULE_PATTERNS = "Invalid user |Failed password";

// The generated log and the engine's work directory, made once.
class CBenchFiles {
public:
    CBenchFiles()
    {
        WriteLog();
        WriteConfiguration();
    }

    const std::string& Directory() const { return m_directory.Path(); }
    std::string Path(const char* name) const { return m_directory.File(name); }
    // The lines written that the rules' patterns match.
    int64_t MatchingLines() const { return m_matchingLines; }

private:
    void WriteLog()
    {
        std::ofstream log(Path("auth.log"), std::ios::binary);
        uint32_t random = 12345;
        auto next = [&random] { return random = random * 1103515245u + 12345u, (random >> 16) & 0x7FFF; };
        const char* users[] = {"root", "admin", "bob", "carol", "oracle", "test"};
        for (int i = 0; i < LINE_COUNT; ++i) {
            const int second = i / LINES_PER_SECOND;
            char stamp[32];
            snprintf(stamp, sizeof stamp, "Mar  3 %02d:%02d:%02d web1 ", (second / 3600) % 24, (second / 60) % 60,
                     second % 60);
            const std::string address = "192.0.2." + std::to_string(next() % 250 + 1);
            const char* user = users[next() % 6];
            const std::string port = std::to_string(40000 + next() % 20000);
            const unsigned kind = next() % 5;
            m_matchingLines += kind < 2 ? 1 : 0;
            switch (kind) {
            case 0:
                log << stamp << "sshd[" << 1000 + i % 9000 << "]: Failed password for " << user << " from " << address
                    << " port " << port << " ssh2\n";
                break;
            case 1:
                log << stamp << "sshd[" << 1000 + i % 9000 << "]: Invalid user " << user << " from " << address
                    << " port " << port << "\n";
                break;
            case 2:
                log << stamp << "sshd[" << 1000 + i % 9000 << "]: Accepted publickey for " << user << " from "
                    << address << " port " << port << " ssh2\n";
                break;
            case 3:
                log << stamp << "CRON[" << 2000 + i % 9000 << "]: (root) CMD (run-parts /etc/cron.hourly)\n";
                break;
            default:
                log << stamp << "kernel: [UFW BLOCK] IN=eth0 OUT= SRC=" << address << " DST=192.0.2.1 PROTO=TCP\n";
                break;
            }
        }
    }

    void WriteConfiguration()
    {
        const std::string fixtures = std::string(HVA_FIXTURES_DIR) + "/loganalysis/";
        std::filesystem::copy_file(fixtures + "sshd_decoders.xml", Path("LAdecoders.xml"));
        std::ofstream(Path("LAconf.xml"), std::ios::binary)
            << "<vordak_config>\n<rules>\n<include>" << fixtures << "sshd_rules.xml</include>\n</rules>\n</vordak_config>";
    }

    HvaTest::CTempDir m_directory;
    int64_t m_matchingLines = 0;
};

CBenchFiles& Files()
{
    static CBenchFiles files;
    return files;
}

// The engine's clock moves as the log's time does.
time_t g_benchTime = 1700000000;
int g_benchLines = 0;

void CopyPath(char (&field)[ZorAgent::ENGINE_PATH_SIZE], const std::string& path)
{
    snprintf(field, sizeof field, "%s", path.c_str());
}

void BM_LogInspectionEngine(benchmark::State& state)
{
    ZorAgent::EngineHost host{};
    CopyPath(host.workDirectory, Files().Directory());
    CopyPath(host.configPath, Files().Path("LAconf.xml"));
    CopyPath(host.decoderPath, Files().Path("LAdecoders.xml"));
    static int64_t alerts = 0;
    host.alert = [](void*, ZorAgent::EngineEvent*) { ++alerts; };
    host.fatal = [](void*, const char* text, int) {
        fprintf(stderr, "%s\n", text);
        exit(1);
    };
    ZorAgent::g_EngineClock = [] { return g_benchTime + g_benchLines / LINES_PER_SECOND; };
    ZorAgent::VordakInit(&host);
    char line[4096];
    for (auto _ : state) {
        const int64_t alertsBefore = alerts;
        FILE* log = fopen(Files().Path("auth.log").c_str(), "rb");
        while (fgets(line, sizeof line, log)) {
            line[strcspn(line, "\n")] = '\0';
            ZorAgent::SendMSG(1, line, "/var/log/auth.log", '1');
            ++g_benchLines;
        }
        fclose(log);
        if (alerts - alertsBefore != Files().MatchingLines()) {
            state.SkipWithError("the engine did not alert once for each matching line");
            break;
        }
    }
    ZorAgent::ResetEngine();
    state.counters["matches/run"] = static_cast<double>(Files().MatchingLines());
    state.SetItemsProcessed(state.iterations() * LINE_COUNT);
}

// grep -E -c over the whole log, its count written to a file; the count, or
// -1 when grep did not run to its end.
int64_t GrepCount(const std::string& log, const std::string& countFile)
{
    const char* arguments[] = {"grep", "-E", "-c", RULE_PATTERNS, log.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(arguments), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return std::strtoll(HvaTest::ReadFileBytes(countFile).c_str(), nullptr, 10);
}

void BM_GrepExtended(benchmark::State& state)
{
    const std::string log = Files().Path("auth.log");
    const std::string countFile = Files().Path("grep.count");
    for (auto _ : state) {
        if (GrepCount(log, countFile) != Files().MatchingLines()) {
            state.SkipWithError("grep did not count every matching line");
            break;
        }
    }
    state.counters["matches/run"] = static_cast<double>(Files().MatchingLines());
    state.SetItemsProcessed(state.iterations() * LINE_COUNT);
}

BENCHMARK(BM_LogInspectionEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepExtended)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return HvaBench::RunWithRatios(argc, argv, {{"BM_LogInspectionEngine", "BM_GrepExtended", 3.0}});
}
