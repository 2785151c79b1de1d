// Request round trips on one kept-alive TLS connection and TLS handshakes,
// each measured against a reference client on the same loopback, server and
// certificate (curl for the round trips, openssl s_time for the handshakes).
// The server runs in a process of its own, so that its work after each answer
// lands on neither client. Each side of the round trips makes the same
// requests, REQUESTS_PER_CONNECTION on a new connection per iteration, after
// one connection that warms the server up and is not timed; the server's
// counts show that each iteration was one connection of that many requests.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/stream.h>

#include "BenchRatios.h"
#include "OpensslSTime.h"
#include "rpc/base/OpenSSLSupport.h"
#include "rpc/net/HTTPClient.h"
#include "support/ChildProcess.h"
#include "support/TestPKI.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int REQUESTS_PER_CONNECTION = 2000;
constexpr int TIMED_CONNECTIONS = 5;
constexpr int S_TIME_SECONDS = 4;
constexpr size_t ANSWER_SIZE = 64;
const std::string ANSWER_PATH = "/bytes/" + std::to_string(ANSWER_SIZE);

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The benchmark's HTTPS server program, with the tests' server certificate.
class CServerProcess {
public:
    CServerProcess()
        : m_process({HVA_BENCH_HTTPS_SERVER, HvaTest::CTestPKI::Get().ServerCertFile(),
                     HvaTest::CTestPKI::Get().ServerKeyFile()})
    {
        std::string line;
        if (m_process.ReadLine(line, 30000) && line.compare(0, 5, "port ") == 0)
            m_port = std::stoi(line.substr(5));
    }
    ~CServerProcess()
    {
        m_process.CloseInput();
        m_process.Wait();
    }
    int Port() const { return m_port; }
    // The URL of the answer with the query "i=" and the text, which names the
    // request (a number) or the requests (a curl range).
    std::string Url(const std::string& i) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + ANSWER_PATH + "?i=" + i;
    }
    struct CServed {
        long connections = -1;
        long requests = -1;
    };
    // The connections and requests served so far; -1 each when the server
    // does not answer.
    CServed Served()
    {
        CServed served;
        std::string line;
        m_process.WriteInput("served\n");
        if (!m_process.ReadLine(line, 30000) ||
            std::sscanf(line.c_str(), "%ld %ld", &served.connections, &served.requests) != 2)
            return CServed();
        return served;
    }

private:
    HvaTest::CChildProcess m_process;
    int m_port = 0;
};

std::unique_ptr<CServerProcess> s_server;

// Our client: the requests on one new connection, each answer checked; the
// seconds they took, or -1.
double ClientConnection(ZorRpc::CSSLContext* context, const std::vector<wxString>& urls)
{
    const Clock::time_point start = Clock::now();
    ZorRpc::CHTTPClient client(context);
    for (const wxString& url : urls) {
        wxCountingOutputStream out;
        if (!client.Get(url, out, false) || out.GetLength() != ANSWER_SIZE)
            return -1;
    }
    return Seconds(start);
}

// curl: the same requests on one connection, every answer accepting deflate as
// our client does; the seconds it took, or -1.
double CurlConnection()
{
    const std::string urls = s_server->Url("[1-" + std::to_string(REQUESTS_PER_CONNECTION) + "]");
    std::string output;
    const Clock::time_point start = Clock::now();
    const int status = HvaTest::RunProgram(
        {"curl", "-sS", "--compressed", "--cacert", HvaTest::CTestPKI::Get().CaFile(), urls}, output);
    const double seconds = Seconds(start);
    return status == 0 && output.size() == ANSWER_SIZE * REQUESTS_PER_CONNECTION ? seconds : -1;
}

// The seconds of the connection when the server served it as one connection
// of REQUESTS_PER_CONNECTION requests, or -1.
template <typename Connection>
double OneConnection(Connection connection)
{
    const CServerProcess::CServed before = s_server->Served();
    const double seconds = connection();
    const CServerProcess::CServed after = s_server->Served();
    const bool one = before.connections >= 0 && after.connections - before.connections == 1 &&
                     after.requests - before.requests == REQUESTS_PER_CONNECTION;
    return one ? seconds : -1;
}

// One connection of the requests per iteration, after one that is not timed.
template <typename Connection>
void RoundTrips(benchmark::State& state, Connection connection)
{
    if (OneConnection(connection) < 0) {
        state.SkipWithError("the first connection failed");
        return;
    }
    for (auto _ : state) {
        const double seconds = OneConnection(connection);
        if (seconds < 0) {
            state.SkipWithError("not one connection of every request answered");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * REQUESTS_PER_CONNECTION);
}

void BM_RoundTripsKeptAlive(benchmark::State& state)
{
    auto context = HvaTest::CTestPKI::Get().NewClientContext(true);
    std::vector<wxString> urls;
    for (int i = 1; i <= REQUESTS_PER_CONNECTION; ++i)
        urls.push_back(wxString(s_server->Url(std::to_string(i))));
    RoundTrips(state, [&context, &urls] { return ClientConnection(context.get(), urls); });
}
BENCHMARK(BM_RoundTripsKeptAlive)->UseManualTime()->Iterations(TIMED_CONNECTIONS)->Unit(benchmark::kMillisecond);

void BM_CurlRoundTripsKeptAlive(benchmark::State& state) { RoundTrips(state, CurlConnection); }
BENCHMARK(BM_CurlRoundTripsKeptAlive)->UseManualTime()->Iterations(TIMED_CONNECTIONS)->Unit(benchmark::kMillisecond);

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

void BM_Handshakes(benchmark::State& state)
{
    auto context = HvaTest::CTestPKI::Get().NewClientContext(true);
    CHandshakeClient client(context.get());
    for (auto _ : state) {
        if (!client.Handshake(s_server->Port()))
            state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshakes)->Unit(benchmark::kMicrosecond);

// openssl s_time makes new connections for S_TIME_SECONDS and counts them;
// the time reported is that of one of them, as for BM_Handshakes.
void BM_OpensslHandshakes(benchmark::State& state)
{
    for (auto _ : state) {
        double elapsed = 0;
        const long connections = HvaBench::OpensslNewConnections(s_server->Port(), S_TIME_SECONDS,
                                                                 {"-CAfile", HvaTest::CTestPKI::Get().CaFile()}, elapsed);
        if (connections <= 0) {
            state.SkipWithError("s_time failed");
            break;
        }
        state.SetIterationTime(elapsed / static_cast<double>(connections));
        state.counters["handshakes"] = static_cast<double>(connections);
    }
}
BENCHMARK(BM_OpensslHandshakes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    ZorRpc::OpenSSLThreadSetup();
    s_server = std::make_unique<CServerProcess>();
    if (s_server->Port() == 0) {
        std::fprintf(stderr, "the HTTPS server did not start\n");
        return 1;
    }
    const std::string roundTrips = "/iterations:" + std::to_string(TIMED_CONNECTIONS) + "/manual_time";
    const int status = HvaBench::RunWithRatios(
        argc, argv,
        {{"BM_RoundTripsKeptAlive" + roundTrips, "BM_CurlRoundTripsKeptAlive" + roundTrips, 0},
         {"BM_Handshakes", "BM_OpensslHandshakes/iterations:1/manual_time", 0}});
    s_server.reset();
    ZorRpc::OpenSSLThreadShutdown();
    return status;
}
