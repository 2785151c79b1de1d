// Message formatting against the C library's swprintf on the same message.
#include <cwchar>

#include <benchmark/benchmark.h>

#include "rpc/base/Format.h"

// Formats one log-style message per iteration with a wxString argument, a precision-limited narrow
// string and an int, as a logging call would.
static void BM_FormatLogMessage(benchmark::State& state)
{
    wxString name = wxS("CHTTP::ReadHeaders()");
    for (auto _ : state) {
        // Here %.128s takes the wxString and %.64hs the narrow string.
        wxString text = ZorRpc::Format(L"%.128s - header line too long (%d bytes) from %.64hs", name, 8193, "127.0.0.1");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatLogMessage);

static void BM_SwprintfLogMessage(benchmark::State& state)
{
    wxString name = wxS("CHTTP::ReadHeaders()");
    // 512 wide characters hold 128 + 64 characters of arguments plus the fixed text, so the
    // message is never cut short.
    wchar_t buffer[512];
    for (auto _ : state) {
        // In a wide format %ls takes a wchar_t string and %s a narrow one, so this is the same
        // message in swprintf's terms.
        swprintf(buffer, 512, L"%.128ls - header line too long (%d bytes) from %.64s", name.wc_str(), 8193, "127.0.0.1");
        // The result is turned into a wxString so both benchmarks end with the same kind of value.
        wxString text(buffer);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SwprintfLogMessage);

BENCHMARK_MAIN();
