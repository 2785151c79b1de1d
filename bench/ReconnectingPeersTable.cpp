// The reconnecting-peer table: for each kind of hostile peer, 5, 20 and 200 of
// them reconnecting at once from 127.0.0.2 to a fresh hv_agent in test mode,
// while a good client asks it for the host information from another address
// (127.0.0.3) and from the peers' own, for at most two minutes a row. Each
// row gives the good requests answered of those made, their median latency
// and how often the peers connected.
// Arguments, when given, name the kinds of peer to run (silent, ClientHello,
// slow, anonymous).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include <openssl/ssl.h>
#include <wx/init.h>

#include "hva/agent/agent/AgentProcessSupport.h"
#include "rpc/base/OpenSSLSupport.h"
#include "support/PlatformRoot.h"
#include "support/ReconnectingPeers.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int GOOD_REQUESTS = 40;
constexpr std::chrono::seconds ROW_BUDGET(120);
const char* const PEER_SOURCE = "127.0.0.2";
const char* const OTHER_SOURCE = "127.0.0.3";

void PrintRow(HvaTest::EPeerKind kind, int peers, const char* goodSource)
{
    HvaTest::CTempPlatformRoot platform;
    HvaTest::CAgentRun agent;
    if (!agent.WaitUntilListening()) {
        std::printf("| %s | %d | %s | agent did not start | | |\n", HvaTest::PeerKindName(kind), peers, goodSource);
        return;
    }
    agent.WriteLocalKeyFiles();
    HvaTest::CReconnectingPeers hostile(kind, peers, PEER_SOURCE, agent.Port());
    // Every peer has reached the agent once before the good client starts.
    HvaTest::WaitUntil([&] { return hostile.Connections() >= peers; });
    const long connectionsBefore = hostile.Connections();
    const Clock::time_point start = Clock::now();
    const HvaTest::CGoodClientRun good = HvaTest::RunGoodClient(goodSource, agent.Port(), agent.LocalCertificateFile(),
                                                                agent.LocalKeyFile(), GOOD_REQUESTS, ROW_BUDGET);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(hostile.Connections() - connectionsBefore) / seconds;
    hostile.Stop();
    std::string median = "-";
    if (good.answered > 0)
        median = std::to_string(static_cast<long>(good.MedianMs() + 0.5)) + " ms";
    std::printf("| %s | %d | %s | %d of %d | %s | %.0f/s |\n", HvaTest::PeerKindName(kind), peers,
                std::string(goodSource) == PEER_SOURCE ? "same (127.0.0.2)" : "other (127.0.0.3)", good.answered,
                good.requests, median.c_str(), rate);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    ZorRpc::OpenSSLThreadSetup();
    // The agent ends peers' connections while they write.
    std::signal(SIGPIPE, SIG_IGN);
    const std::set<std::string> chosen(argv + 1, argv + argc);
    std::printf("| peers | count | good client from | answered | median latency | peer connections |\n"
                "|---|---|---|---|---|---|\n");
    for (HvaTest::EPeerKind kind : {HvaTest::EPeerKind::Silent, HvaTest::EPeerKind::ClientHello,
                                    HvaTest::EPeerKind::Slow, HvaTest::EPeerKind::Anonymous}) {
        if (!chosen.empty() && chosen.count(HvaTest::PeerKindName(kind)) == 0)
            continue;
        for (int peers : {5, 20, 200}) {
            for (const char* goodSource : {OTHER_SOURCE, PEER_SOURCE})
                PrintRow(kind, peers, goodSource);
        }
    }
    ZorRpc::OpenSSLThreadShutdown();
    return 0;
}
