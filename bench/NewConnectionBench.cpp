// Status requests of the local utility to hv_agent, each on a new TLS
// connection, against the handshakes per second of openssl s_time -new with
// the same certificate on the same port: a request adds only its own round
// trip to the handshake when nothing holds the small writes back. The ratio
// of the rates is printed at the end.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <unistd.h>
#include <wx/init.h>

#include "hva/agent/agent/AgentProcessSupport.h"
#include "OpensslSTime.h"
#include "rpc/base/OpenSSLSupport.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int S_TIME_SECONDS = 5;
constexpr double AIM = 0.8;
const std::string STATUS_BATCH = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";

struct CRates {
    double requests = 0;
    double handshakes = 0;
} s_rates;

// One agent, in test mode, for the whole run.
std::unique_ptr<HvaTest::CAgentRun> s_agent;

HvaTest::CAgentRun& Agent()
{
    if (!s_agent) {
        s_agent = std::make_unique<HvaTest::CAgentRun>();
        s_agent->WaitUntilListening();
        s_agent->WriteLocalKeyFiles();
    }
    return *s_agent;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The status batch on a new connection: handshake, request, the whole answer
// (the agent closes after it); closed as s_time closes, without a TLS shutdown.
bool StatusOnNewConnection(SSL_CTX* context, int port)
{
    const int descriptor = HvaTest::ConnectLoopback(port);
    if (descriptor < 0)
        return false;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, descriptor);
    const std::string request = "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                                "text/xml\r\nContent-Length: " +
                                std::to_string(STATUS_BATCH.size()) + "\r\n\r\n" + STATUS_BATCH;
    bool answered = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    std::string answer;
    char buffer[4096];
    for (int count; answered && (count = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(count));
    answered = answered && answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 &&
               answer.find("</Message>") != std::string::npos;
    SSL_free(ssl);
    close(descriptor);
    return answered;
}

void BM_StatusRequestsOnNewConnections(benchmark::State& state)
{
    HvaTest::CAgentRun& agent = Agent();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_use_certificate_chain_file(context, agent.LocalCertificateFile().c_str());
    SSL_CTX_use_PrivateKey_file(context, agent.LocalKeyFile().c_str(), SSL_FILETYPE_PEM);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!StatusOnNewConnection(context, agent.Port())) {
            state.SkipWithError("status request failed");
            break;
        }
    }
    s_rates.requests = static_cast<double>(state.iterations()) / Seconds(start);
    state.SetItemsProcessed(state.iterations());
    SSL_CTX_free(context);
}
BENCHMARK(BM_StatusRequestsOnNewConnections)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// openssl s_time makes new connections, with the same certificate, for
// S_TIME_SECONDS and counts them.
void BM_OpensslHandshakes(benchmark::State& state)
{
    HvaTest::CAgentRun& agent = Agent();
    for (auto _ : state) {
        double elapsed = 0;
        const long connections = HvaBench::OpensslNewConnections(
            agent.Port(), S_TIME_SECONDS, {"-cert", agent.LocalCertificateFile(), "-key", agent.LocalKeyFile()},
            elapsed);
        if (connections < 0) {
            state.SkipWithError("s_time failed");
            break;
        }
        state.SetIterationTime(elapsed);
        s_rates.handshakes = static_cast<double>(connections) / elapsed;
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
    ZorRpc::OpenSSLThreadSetup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s_rates.requests > 0 && s_rates.handshakes > 0) {
        const double ratio = s_rates.requests / s_rates.handshakes;
        std::printf("status requests on new connections per second: %.0f, openssl s_time -new handshakes per second: "
                    "%.0f, ratio %.2f (aim: at least %.2f%s)\n",
                    s_rates.requests, s_rates.handshakes, ratio, AIM, ratio >= AIM ? "" : ", MISSED");
    }
    s_agent.reset();
    ZorRpc::OpenSSLThreadShutdown();
    return 0;
}
