// log4x's hot paths: the level check of a disabled level (no lock below slot
// 32), and a line printed into a file appender against fprintf and fflush of
// the same line into a file; the ratio is printed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchRatios.h"
#include "platform/WideText.h"
#include "support/TempDir.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

extern "C" void log4x_diagnostic(const char*, ...) {}

namespace {

constexpr const char* DOMAIN_NAME = "zelk.client.pagent";

// The library initialised, the domain open and, when asked, a file appender
// in C:\bench attached (no rotation, no time stamp).
class CLibrary {
public:
    explicit CLibrary(bool withFile)
    {
        m_ready = log4x_init() == LOG4X_OK && log4x_register_appender_type(__file_app_query) == LOG4X_OK &&
                  log4x_open_domain(DOMAIN_NAME) == LOG4X_OK;
        if (m_ready && withFile) {
            const std::u16string props = u"C:\\bench;1;0;0;";
            log4x_handle handle = 0;
            m_ready = log4x_open_appender("bench", "file", props.c_str(),
                                          static_cast<unsigned int>((props.size() + 1) * sizeof(char16_t)), &handle,
                                          nullptr) == LOG4X_OK &&
                      log4x_attach_appender(handle) == LOG4X_OK;
        }
    }
    ~CLibrary() { log4x_deinit(); }
    bool Ready() const { return m_ready; }

private:
    bool m_ready = false;
};

void BM_LevelCheckDisabled(benchmark::State& state)
{
    CLibrary library(false);
    if (!library.Ready()) {
        state.SkipWithError("log4x did not start");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(log4x_is_level_enabled(LOG4X_DETAIL));
}
BENCHMARK(BM_LevelCheckDisabled);

void BM_PrintToFileAppender(benchmark::State& state)
{
    CLibrary library(true);
    if (!library.Ready()) {
        state.SkipWithError("log4x did not start");
        return;
    }
    const int domain = log4x_current_domain();
    int item = 0;
    for (auto _ : state)
        if (log4x_print(domain, 3, nullptr, "installing package %d of %d: %s", ++item, 100, "hello") != LOG4X_OK) {
            state.SkipWithError("print failed");
            break;
        }
}
BENCHMARK(BM_PrintToFileAppender);

void BM_FprintfFflush(benchmark::State& state)
{
    HvaTest::CTempDir dir;
    FILE* file = std::fopen(dir.File("reference.log").c_str(), "ab");
    if (!file) {
        state.SkipWithError("no file");
        return;
    }
    int item = 0;
    for (auto _ : state) {
        std::fprintf(file, "[%s] installing package %d of %d: %s\r\n", DOMAIN_NAME, ++item, 100, "hello");
        std::fflush(file);
    }
    std::fclose(file);
}
BENCHMARK(BM_FprintfFflush);

} // namespace

int main(int argc, char** argv)
{
    // The appender's folder C:\bench in a platform root of the run's own.
    HvaTest::CTempDir platformRoot;
    setenv("HVA_PLATFORM_ROOT", platformRoot.Path().c_str(), 1);
    std::filesystem::create_directories(platformRoot.Path() + "/drives/c/bench");
    return HvaBench::RunWithRatios(argc, argv, {{"BM_PrintToFileAppender", "BM_FprintfFflush", 1.5}});
}
