// Request round trips on one kept-alive TLS connection and TLS handshakes per
// second, each measured against a reference client on the same loopback, server
// and certificate (curl for the round trips, openssl s_time for the
// handshakes); the ratios are printed at the end.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "rpc/net/HTTPClient.h"
#include "OpensslSTime.h"
#include "rpc/base/OpenSSLSupport.h"
#include "support/ChildProcess.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int CURL_REQUESTS = 2000;
constexpr int S_TIME_SECONDS = 4;
const char* const ANSWER_PATH = "/bytes/64";

struct CRates {
    double ours = 0;
    double reference = 0;
};
std::map<std::string, CRates> s_rates;

// One TLS server for the whole run.
HvaTest::CTestHttpServer& Server()
{
    static HvaTest::CContextPtr context = HvaTest::CTestPKI::Get().NewServerContext();
    static HvaTest::CTestHttpServer server(context.get());
    return server;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reaches the connection set-up of the client without a request.
class CHandshakeClient : public ZorRpc::CHTTPClient {
public:
    using CHTTPClient::CHTTPClient;
    bool Handshake(int port)
    {
        m_UseTLS = true;
        bool connected = Connect(wxS("127.0.0.1"), port);
        FreeBIO();  // closed as s_time closes: without a TLS shutdown
        return connected;
    }
};

void BM_RoundTripsKeptAlive(benchmark::State& state)
{
    auto context = HvaTest::CTestPKI::Get().NewClientContext(true);
    ZorRpc::CHTTPClient client(context.get());
    wxString url = Server().Url(ANSWER_PATH);
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        wxCountingOutputStream out;
        if (!client.Get(url, out, false))
            state.SkipWithError("request failed");
    }
    s_rates["round trips"].ours = static_cast<double>(state.iterations()) / Seconds(start);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripsKeptAlive)->Unit(benchmark::kMicrosecond);

// curl fetches the same answer CURL_REQUESTS times over one connection; both
// clients accept deflate, so the server does the same work for each.
void BM_CurlRoundTripsKeptAlive(benchmark::State& state)
{
    std::string url = Server().Url(ANSWER_PATH) + "?i=[1-" + std::to_string(CURL_REQUESTS) + "]";
    double total = 0;
    for (auto _ : state) {
        std::string output;
        Clock::time_point start = Clock::now();
        int status = HvaTest::RunProgram({"curl", "-sS", "--compressed", "--cacert", HvaTest::CTestPKI::Get().CaFile(), url},
                                         output);
        double elapsed = Seconds(start);
        if (status != 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    s_rates["round trips"].reference = CURL_REQUESTS * static_cast<double>(state.iterations()) / total;
    state.SetItemsProcessed(CURL_REQUESTS * state.iterations());
}
BENCHMARK(BM_CurlRoundTripsKeptAlive)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Handshakes(benchmark::State& state)
{
    auto context = HvaTest::CTestPKI::Get().NewClientContext(true);
    CHandshakeClient client(context.get());
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!client.Handshake(Server().Port()))
            state.SkipWithError("handshake failed");
    }
    s_rates["handshakes"].ours = static_cast<double>(state.iterations()) / Seconds(start);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshakes)->Unit(benchmark::kMicrosecond);

// openssl s_time makes new connections for S_TIME_SECONDS and counts them.
void BM_OpensslHandshakes(benchmark::State& state)
{
    for (auto _ : state) {
        double elapsed = 0;
        const long connections = HvaBench::OpensslNewConnections(Server().Port(), S_TIME_SECONDS,
                                                                 {"-CAfile", HvaTest::CTestPKI::Get().CaFile()}, elapsed);
        if (connections < 0) {
            state.SkipWithError("s_time failed");
            break;
        }
        state.SetIterationTime(elapsed);
        s_rates["handshakes"].reference = static_cast<double>(connections) / elapsed;
        state.counters["handshakes"] = static_cast<double>(connections);
    }
}
BENCHMARK(BM_OpensslHandshakes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    // Clients that close without a TLS shutdown (s_time, the handshake loop)
    // make the server log each reset; the timings are what matters here.
    wxLog::EnableLogging(false);
    ZorRpc::OpenSSLThreadSetup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* references[] = {"round trips", "curl", "handshakes", "openssl s_time"};
    for (int i = 0; i < 4; i += 2) {
        const CRates& rates = s_rates[references[i]];
        if (rates.ours > 0 && rates.reference > 0)
            printf("%s per second: ours %.0f, %s %.0f, ratio %.2f\n", references[i], rates.ours, references[i + 1],
                   rates.reference, rates.ours / rates.reference);
    }
    ZorRpc::OpenSSLThreadShutdown();
    return 0;
}
