// hv_agent as hostile peers meet it, run as a child process: peers that take
// the connection slots and never finish a request, peers that reconnect at
// once beside a good client, a flood of anonymous handshakes, forged
// activation targets and a second agent on the same work directory.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../AgentProcessSupport.h"
#include "support/ReconnectingPeers.h"
#include "support/SocketIO.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_CONNECTIONS = 5;
// Far beyond what a good client needs, far below the 30 s and more for which
// such peers used to keep every slot.
constexpr auto GOOD_CLIENT_BOUND = std::chrono::seconds(15);

// A TLS client that checks nothing and presents no certificate: what any
// peer on the network can be.
class CTlsPeer {
public:
    explicit CTlsPeer(int port)
        : m_socket(ConnectLoopback(port)), m_context(SSL_CTX_new(TLS_client_method())), m_ssl(SSL_new(m_context))
    {
    }
    ~CTlsPeer()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        if (m_socket >= 0)
            close(m_socket);
    }
    CTlsPeer(const CTlsPeer&) = delete;
    CTlsPeer& operator=(const CTlsPeer&) = delete;

    // Sends a ClientHello, then nothing; true once the agent answered it.
    bool SendClientHelloOnly()
    {
        if (m_socket < 0 || !SendAll(m_socket, ClientHelloBytes()))
            return false;
        pollfd answer{m_socket, POLLIN, 0};
        return poll(&answer, 1, 30000) == 1;
    }
    bool Handshake()
    {
        return m_socket >= 0 && SSL_set_fd(m_ssl, m_socket) == 1 && SSL_connect(m_ssl) == 1;
    }
    bool Write(const std::string& bytes)
    {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // The agent ended the connection: its end (or a reset) arrived, after any
    // TLS records it sent first.
    bool ClosedByAgent()
    {
        char buffer[512];
        for (;;) {
            const ssize_t count = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0)
                continue;
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

private:
    int m_socket;
    SSL_CTX* m_context;
    SSL* m_ssl;
};

// One anonymous handshake, closed at once. A flood may find the agent still
// storing the events of the ones before, and shedding new connections for a
// moment: a refused one is tried again.
bool AnonymousHandshake(int port)
{
    return WaitUntil([port] {
        CTlsPeer peer(port);
        return peer.Handshake();
    });
}

// The local utility's request for the host information, and how long its
// answer took. A session still in its handshake is the oldest without a
// complete request when a flood arrives, and gives its slot away: the client
// tries again, as a manager does, and the time counts both.
int TimedGoodRequest(CAgentRun& run, Clock::duration& took)
{
    std::string body;
    const Clock::time_point start = Clock::now();
    int status = 0;
    for (int attempt = 0; attempt < 3 && status == 0; ++attempt)
        status = run.Local("GetHostInfo", body);
    took = Clock::now() - start;
    return status;
}

long long Millis(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string WorkDirectory(const CAgentRun& run)
{
    return std::filesystem::path(run.Work("hv_agent.ini")).parent_path().string();
}

enum class EHostile { SilentClientHello, IdleAfterHandshake, OneByteSender, AnonymousFlood };

struct CHostileCase {
    EHostile kind;
    const char* name;
};

class HostilePeers : public ::testing::TestWithParam<CHostileCase> {};

// Peers that hold every slot without a complete request.
std::vector<std::unique_ptr<CTlsPeer>> SlotHolders(EHostile kind, int port)
{
    std::vector<std::unique_ptr<CTlsPeer>> peers;
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        auto peer = std::make_unique<CTlsPeer>(port);
        bool ready = false;
        switch (kind) {
        case EHostile::SilentClientHello:
            ready = peer->SendClientHelloOnly();
            break;
        case EHostile::IdleAfterHandshake:
            ready = peer->Handshake();
            break;
        case EHostile::OneByteSender:
            // The first byte of a request; the next would come 40 s later.
            ready = peer->Handshake() && peer->Write("G");
            break;
        case EHostile::AnonymousFlood:
            break;
        }
        EXPECT_TRUE(ready) << "peer " << i;
        peers.push_back(std::move(peer));
    }
    return peers;
}

TEST_P(HostilePeers, AGoodClientIsAnsweredAtOnceAndAfterThemAsBefore)
{
    CAgentRun run;
    ASSERT_TRUE(run.WaitUntilListening());
    Clock::duration worst{};
    Clock::duration took{};
    if (GetParam().kind == EHostile::AnonymousFlood) {
        std::atomic<bool> flooding{true};
        std::atomic<int> handshakes{0};
        std::thread flood([&] {
            for (int i = 0; i < 200; ++i)
                handshakes += AnonymousHandshake(run.Port()) ? 1 : 0;
            flooding = false;
        });
        int requests = 0;
        while (flooding || requests == 0) {
            EXPECT_EQ(TimedGoodRequest(run, took), 200);
            worst = std::max(worst, took);
            ++requests;
        }
        flood.join();
        EXPECT_EQ(handshakes, 200);
        std::printf("[hostile] %s: %d good requests, slowest answer %lld ms\n", GetParam().name, requests, Millis(worst));
    } else {
        std::vector<std::unique_ptr<CTlsPeer>> peers = SlotHolders(GetParam().kind, run.Port());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(TimedGoodRequest(run, took), 200) << "request " << i;
            worst = std::max(worst, took);
        }
        std::printf("[hostile] %s: slowest good answer %lld ms\n", GetParam().name, Millis(worst));
    }
    EXPECT_LT(worst, GOOD_CLIENT_BOUND);

    // Once they have gone, the agent answers as before.
    EXPECT_EQ(TimedGoodRequest(run, took), 200);
    EXPECT_LT(took, GOOD_CLIENT_BOUND);
}

INSTANTIATE_TEST_SUITE_P(
    AgainstTheAgent, HostilePeers,
    ::testing::Values(CHostileCase{EHostile::SilentClientHello, "five silent ClientHellos"},
                      CHostileCase{EHostile::IdleAfterHandshake, "five idle TLS peers"},
                      CHostileCase{EHostile::OneByteSender, "five one-byte senders"},
                      CHostileCase{EHostile::AnonymousFlood, "200 anonymous connections"}),
    [](const ::testing::TestParamInfo<CHostileCase>& info) {
        std::string name = info.param.name;
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }), name.end());
        return name;
    });

const char* const PEER_SOURCE = "127.0.0.2";
const char* const OTHER_SOURCE = "127.0.0.3";
// From another address the good client is answered at once; from the peers'
// own it waits its turn among them, a few seconds a request.
constexpr int OTHER_REQUESTS = 20;
constexpr int OTHER_ANSWERED = OTHER_REQUESTS * 95 / 100;
constexpr int SAME_REQUESTS = 3;

struct CReconnectingCase {
    const char* name;
    EPeerKind kind;
    int peers;
    const char* goodSource;
    int requests;
    // Of those, the good client's requests that must be answered.
    int answeredAtLeast;
};

void PrintTo(const CReconnectingCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReconnectingHostilePeers : public ::testing::TestWithParam<CReconnectingCase> {};

// Counted, not timed: every request is answered or refused within the
// agent's socket time-out.
TEST_P(ReconnectingHostilePeers, LeaveAGoodClientItsAnswers)
{
    const CReconnectingCase& c = GetParam();
    CAgentRun run;
    ASSERT_TRUE(run.WaitUntilListening()) << run.Process().ReadAll(0);
    run.WriteLocalKeyFiles();
    CReconnectingPeers peers(c.kind, c.peers, PEER_SOURCE, run.Port());
    // Every peer has reached the agent, more of them than it has slots.
    ASSERT_TRUE(WaitUntil([&] { return peers.Connections() >= c.peers; }, std::chrono::seconds(120)));
    // Anonymous peers loop their handshakes once the first was refused: the
    // good client comes among them then, however slow the agent runs.
    if (c.kind == EPeerKind::Anonymous) {
        ASSERT_TRUE(WaitUntil([&] { return peers.Refusals() > 0; }, std::chrono::seconds(120)));
    }
    const CGoodClientRun good =
        RunGoodClient(c.goodSource, run.Port(), run.LocalCertificateFile(), run.LocalKeyFile(), c.requests);
    peers.Stop();
    EXPECT_GE(good.answered, c.answeredAtLeast);
    std::printf("[reconnecting] %s: %d of %d answered, median %.0f ms\n", c.name, good.answered, good.requests,
                good.MedianMs());
}

INSTANTIATE_TEST_SUITE_P(
    AgainstTheAgent, ReconnectingHostilePeers,
    ::testing::Values(
        CReconnectingCase{"TwentySilentOtherAddress", EPeerKind::Silent, 20, OTHER_SOURCE, OTHER_REQUESTS,
                          OTHER_ANSWERED},
        CReconnectingCase{"TwentyClientHellosOtherAddress", EPeerKind::ClientHello, 20, OTHER_SOURCE, OTHER_REQUESTS,
                          OTHER_ANSWERED},
        CReconnectingCase{"TwentySlowOtherAddress", EPeerKind::Slow, 20, OTHER_SOURCE, OTHER_REQUESTS,
                          OTHER_ANSWERED},
        CReconnectingCase{"TwentyAnonymousOtherAddress", EPeerKind::Anonymous, 20, OTHER_SOURCE, OTHER_REQUESTS,
                          OTHER_ANSWERED},
        CReconnectingCase{"TwoHundredClientHellosOtherAddress", EPeerKind::ClientHello, 200, OTHER_SOURCE,
                          OTHER_REQUESTS, OTHER_ANSWERED},
        CReconnectingCase{"TwoHundredAnonymousOtherAddress", EPeerKind::Anonymous, 200, OTHER_SOURCE,
                          OTHER_REQUESTS, OTHER_ANSWERED},
        CReconnectingCase{"TwentyClientHellosSameAddress", EPeerKind::ClientHello, 20, PEER_SOURCE, SAME_REQUESTS, 1},
        CReconnectingCase{"TwentyAnonymousSameAddress", EPeerKind::Anonymous, 20, PEER_SOURCE, SAME_REQUESTS, 1}),
    [](const ::testing::TestParamInfo<CReconnectingCase>& info) { return std::string(info.param.name); });

TEST(HostilePeer, ARequestThatTricklesInIsCutOffAtTheReadTimeOutFromItsFirstByte)
{
    CAgentRun run;
    ASSERT_TRUE(run.WaitUntilListening());
    CTlsPeer peer(run.Port());
    ASSERT_TRUE(peer.Handshake());
    ASSERT_TRUE(peer.Write("G"));
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    // A byte every five seconds would renew a per-read wait for ever.
    EXPECT_TRUE(run.WaitFor(
        "the agent to close the trickling request",
        [&] {
            if (Clock::now() - lastByte > std::chrono::seconds(5)) {
                lastByte = Clock::now();
                peer.Write("E");
            }
            return peer.ClosedByAgent();
        },
        std::chrono::seconds(180)));
    std::printf("[hostile] trickling request closed after %lld ms\n", Millis(Clock::now() - start));
}

TEST(HostilePeer, AnonymousHandshakesLeaveTheEventsAtTheLimitWithOneWarning)
{
    constexpr int LIMIT = 40;
    constexpr int HANDSHAKES = 150;
    CAgentRun run(true, {}, "MaxAgentEvents=" + std::to_string(LIMIT) + "\n");
    ASSERT_TRUE(run.WaitUntilListening());
    for (int i = 0; i < HANDSHAKES; ++i)
        ASSERT_TRUE(AnonymousHandshake(run.Port())) << i;
    // Stopped, the agent has stored every event (its stop events last).
    ASSERT_TRUE(run.Process().Signal(SIGINT));
    run.Process().ReadAll(60000);
    ASSERT_EQ(run.Process().Wait(), 0);
    const std::string database = run.Work("hv_agent.db");
    const std::vector<int> codes = StoredEventCodes(database);
    EXPECT_EQ(codes.size(), static_cast<size_t>(LIMIT));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 5007), 1);
    // The newest are the handshakes' and the stop's (5003, 5006).
    EXPECT_GE(std::count(codes.begin(), codes.end(), 4003), LIMIT - 5);
    const std::vector<std::string> dropped = StoredEventData(database, 5007);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_GE(std::stoi(dropped[0]), HANDSHAKES - LIMIT);

    run.Restart();
    ASSERT_TRUE(run.WaitUntilListening());
    // The manager's collection reads what is left: the newest and the warning.
    std::string answer;
    ASSERT_EQ(run.Local("cmd", answer, "Content-Type: text/xml",
                        "<Message count=\"1\"><Request cmd=\"GetAgentEvents\"/></Message>"),
              200);
    size_t events = 0;
    for (size_t at = answer.find("<AgentEvent "); at != std::string::npos; at = answer.find("<AgentEvent ", at + 1))
        ++events;
    EXPECT_GE(events, static_cast<size_t>(LIMIT)) << answer.substr(0, 2000);
    EXPECT_NE(answer.find("code=\"5007\""), std::string::npos) << answer.substr(0, 2000);
    EXPECT_NE(answer.find("code=\"4003\""), std::string::npos) << answer.substr(0, 2000);
}

TEST(HostilePeer, ALineBreakInAnActivationHostIsRefusedAndReachesNoLogOrEvent)
{
    CAgentRun run(true, {"--debug"});
    ASSERT_TRUE(run.WaitUntilListening());
    std::string body;
    EXPECT_EQ(run.Local("ActivateAgent?host=evil.example%0D%0A5001%7Cforged&port=4120", body), 400) << body;
    EXPECT_EQ(run.Local("ActivateAgent?host=127.0.0.1&port=99999", body), 400) << body;
    // A request line and a header holding control characters are logged escaped.
    CTlsPeer peer(run.Port());
    ASSERT_TRUE(peer.Handshake());
    ASSERT_TRUE(peer.Write("GET /GetHostInfo HTTP/1.1\r\nX-Forged\r5001|forged\r\n\r\n"));
    EXPECT_TRUE(run.WaitFor("the agent to close the connection", [&] { return peer.ClosedByAgent(); }));
    EXPECT_EQ(run.Local("GetHostInfo", body), 200);

    ASSERT_TRUE(run.Process().Signal(SIGINT));
    const std::string log = run.Process().ReadAll(30000);
    EXPECT_EQ(run.Process().Wait(), 0);
    EXPECT_NE(log.find("X-Forged\\r5001|forged"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r5001|forged"), std::string::npos) << log;
    EXPECT_EQ(log.find("evil.example"), std::string::npos) << log;
    for (int code : {4003, 5001}) {
        for (const std::string& data : StoredEventData(run.Work("hv_agent.db"), code))
            EXPECT_EQ(data.find_first_of("\r\n"), std::string::npos) << data;
    }
}

TEST(HostilePeer, ASecondAgentOnTheSameWorkDirectoryRefusesToStart)
{
    CAgentRun first;
    ASSERT_TRUE(first.WaitUntilListening());
    std::string before;
    ASSERT_EQ(first.Local("GetHostInfo", before), 200);

    CAgentProcess second({"-t", "-p", std::to_string(FreePort()), "-w", WorkDirectory(first)});
    const std::string message = second.ReadAll(30000);
    EXPECT_NE(second.Wait(), 0);
    EXPECT_NE(message.find("is in use by another agent"), std::string::npos) << message;

    std::string after;
    EXPECT_EQ(first.Local("GetHostInfo", after), 200);
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace HvaTest
