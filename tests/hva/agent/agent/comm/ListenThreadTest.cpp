// The listen thread in process: connections handed to the connection maker up
// to MaxConnections, the connection closed at once beyond it, slots shared
// between peer addresses, ended threads reaped, the heartbeat brought
// forward, and a socket that cannot be set up.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/fileconf.h>

#include "../AgentProcessSupport.h"
#include "../AgentTestSupport.h"
#include "comm/ListenThread.h"
#include "platform/Adapters.h"
#include "support/LogCapture.h"
#include "support/ReconnectingPeers.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

constexpr auto WAIT = std::chrono::seconds(30);

// A gate that the test opens; threads wait at it.
struct CGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;

    void Arrive()
    {
        std::unique_lock<std::mutex> hold(lock);
        ++arrived;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    bool WaitForArrivals(int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, WAIT, [&] { return arrived >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

// Serves a connection by waiting at the gate, then closing it.
class CGatedThread : public ZorRpc::CRunnable {
public:
    CGatedThread(ZorAgent::CListenThread& listener, int socket, CGate& gate)
        : CRunnable(false, -1, false), m_listener(listener), m_socket(socket), m_gate(gate)
    {
    }
    const char* GetName() override { return "CGatedThread"; }

protected:
    void OnRun() override
    {
        m_gate.Arrive();
        if (m_socket >= 0)
            close(m_socket);
        m_listener.Awaken();
    }

private:
    ZorAgent::CListenThread& m_listener;
    int m_socket;
    CGate& m_gate;
};

// What became of one session that never completes a request.
struct CSessionRecord {
    wxString peer;
    std::atomic<bool> evicted{false};
};

// The sessions started so far, in the order of their start.
class CSessionRecords {
public:
    std::shared_ptr<CSessionRecord> Add(const wxString& peer)
    {
        auto record = std::make_shared<CSessionRecord>();
        record->peer = peer;
        std::lock_guard<std::mutex> hold(m_lock);
        m_records.push_back(record);
        return record;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_records.size();
    }
    std::shared_ptr<CSessionRecord> At(size_t index)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_records.at(index);
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<CSessionRecord>> m_records;
};

// What a session tells the listener of itself.
struct CSessionState {
    bool completeRequest = false;
    bool failedAuthentication = false;
};

// Serves a connection as a peer that sends nothing more: it holds its slot
// until the listener evicts it or the client goes.
class CSilentSession : public ZorRpc::CRunnable, public ZorAgent::CConnectionSlot {
public:
    CSilentSession(ZorAgent::CListenThread& listener, int socket, std::shared_ptr<CSessionRecord> record,
                   CSessionState state)
        : CRunnable(false, -1, false), m_listener(listener), m_socket(socket), m_record(std::move(record)),
          m_state(state)
    {
    }
    // The listener deletes the thread under its list lock, as it evicts: the
    // descriptor is not closed while Evict may still use it.
    ~CSilentSession() override { close(m_socket); }
    const char* GetName() override { return "CSilentSession"; }
    bool HasCompleteRequest() const override { return m_state.completeRequest; }
    bool FailedAuthentication() const override { return m_state.failedAuthentication; }
    bool IsSessionOver() const override { return m_over; }
    void Evict() override
    {
        m_record->evicted = true;
        shutdown(m_socket, SHUT_RDWR);
    }

protected:
    void OnRun() override
    {
        pollfd entry{m_socket, POLLIN, 0};
        while (poll(&entry, 1, -1) != 1) {
        }
        shutdown(m_socket, SHUT_RDWR);
        m_over = true;
        m_listener.Awaken();
    }

private:
    ZorAgent::CListenThread& m_listener;
    int m_socket;
    std::shared_ptr<CSessionRecord> m_record;
    const CSessionState m_state;
    std::atomic<bool> m_over{false};
};

// True once the listener closed the connection; false while it is open.
bool ClosedNow(int client)
{
    char byte;
    return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
}

int Connect(std::uint16_t port)
{
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        return -1;
    }
    return client;
}

// True when the peer closes the connection within the wait.
bool ClosedByPeer(int client)
{
    pollfd entry{client, POLLIN, 0};
    char byte;
    return poll(&entry, 1, 30000) == 1 && recv(client, &byte, 1, 0) == 0;
}

// The listen thread with the manager's settings that a test gives it.
class CConfiguredListenThread : public ZorAgent::CListenThread {
public:
    bool ReadCommsSettings(bool& allowDirectComms, wxString& managerUrls, unsigned& heartbeatSeconds) override
    {
        allowDirectComms = true;
        managerUrls = wxS("https://manager.example:4120/");
        heartbeatSeconds = 3600;
        return true;
    }
};

// The listen thread whose allow-direct-comms setting a test switches.
class CSwitchedListenThread : public ZorAgent::CListenThread {
public:
    std::atomic<bool> allowDirect{true};
    bool ReadCommsSettings(bool& allowDirectComms, wxString& managerUrls, unsigned& heartbeatSeconds) override
    {
        allowDirectComms = allowDirect;
        managerUrls.clear();
        heartbeatSeconds = 0;
        return true;
    }
};

// An IPv4 address of this host other than the loopback's; empty when none.
std::string OutsideAddress()
{
    std::vector<ZorPlatform::CAdapterAddresses> adapters;
    ZorPlatform::GetAdaptersAddresses(adapters);
    for (const ZorPlatform::CAdapterAddresses& adapter : adapters) {
        if (adapter.type != ZorPlatform::IF_TYPE_SOFTWARE_LOOPBACK && adapter.up && !adapter.ipv4Addresses.empty())
            return adapter.ipv4Addresses.front();
    }
    return std::string();
}

bool Reachable(const std::string& address, std::uint16_t port)
{
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    target.sin_port = htons(port);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    close(client);
    return connected;
}

class ListenThreadTest : public CAgentAppFixture {
protected:
    void SetUp() override
    {
        CAgentAppFixture::SetUp();
        m_port = FreePort();
        App().SetListenPort(m_port);
        m_settings = new wxFileConfig(wxS("hv_agent"), wxEmptyString, wxString(Work().File("hv_agent.ini")),
                                      wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        m_settings->Write(wxS("MaxConnections"), 2L);
        m_previousSettings = wxConfigBase::Set(m_settings);
    }
    void TearDown() override
    {
        ZorAgent::SetConnectionThreadFactory(nullptr);
        ZorAgent::SetHeartbeatThreadFactory(nullptr);
        wxConfigBase::Set(m_previousSettings);
        delete m_settings;
        CAgentAppFixture::TearDown();
    }
    void Stop(ZorAgent::CListenThread& listener)
    {
        ZorAgent::CAgentApp::ShutdownThread(&listener);
    }

    std::uint16_t m_port = 0;
    wxFileConfig* m_settings = nullptr;
    wxConfigBase* m_previousSettings = nullptr;
};

TEST_F(ListenThreadTest, HandsConnectionsOverUpToTheLimitAndReapsThemWhenTheyEnd)
{
    CGate gate;
    ZorAgent::SetConnectionThreadFactory(
        [&gate](ZorAgent::CListenThread& listener, ZorPlatform::SOCKET socket, const wxString&) {
            return std::make_unique<CGatedThread>(listener, socket, gate);
        });
    ZorAgent::CListenThread listener;
    EXPECT_EQ(ZorAgent::CListenThread::GetMaxConnections(), 2);
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(WaitUntil([&] { return listener.IsReady(); }));

    const int first = Connect(m_port);
    const int second = Connect(m_port);
    ASSERT_TRUE(gate.WaitForArrivals(2));
    EXPECT_EQ(listener.GetConnectionCount(), 2u);

    const int third = Connect(m_port);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(ClosedByPeer(third));
    EXPECT_EQ(listener.GetConnectionCount(), 2u);

    gate.Open();
    EXPECT_TRUE(ClosedByPeer(first));
    EXPECT_TRUE(ClosedByPeer(second));
    EXPECT_TRUE(WaitUntil([&] { return listener.GetConnectionCount() == 0; }));
    for (int client : {first, second, third})
        close(client);
    Stop(listener);
}

class ListenThreadSlots : public ListenThreadTest {
protected:
    void SetUp() override
    {
        ListenThreadTest::SetUp();
        ZorAgent::SetConnectionThreadFactory(
            [this](ZorAgent::CListenThread& listener, ZorPlatform::SOCKET socket, const wxString& peer) {
                return std::make_unique<CSilentSession>(listener, socket, m_records.Add(peer), NextState());
            });
        // Made once MaxConnections is set.
        m_listener = std::make_unique<ZorAgent::CListenThread>();
        ASSERT_TRUE(m_listener->start());
        ASSERT_TRUE(WaitUntil([&] { return m_listener->IsReady(); }));
    }
    void TearDown() override
    {
        for (int client : m_clients)
            close(client);
        if (m_listener)
            Stop(*m_listener);
        ListenThreadTest::TearDown();
    }
    // A connection from the source; true once the listener decided on it:
    // a session started, or the connection was closed.
    bool ConnectFromAndWait(const std::string& source, bool& admitted)
    {
        const size_t sessions = m_records.Count();
        const int client = ConnectFrom(source, m_port);
        if (client < 0)
            return false;
        m_clients.push_back(client);
        bool closed = false;
        const bool decided = WaitUntil([&] {
            closed = ClosedNow(client);
            return closed || m_records.Count() > sessions;
        });
        admitted = !closed && m_records.Count() > sessions;
        return decided;
    }

    // What the next session will say of itself: set before it connects, read
    // on the listener's thread.
    void SetNextState(CSessionState state)
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        m_nextState = state;
    }
    CSessionState NextState()
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        return m_nextState;
    }

    CSessionRecords m_records;
    std::mutex m_stateLock;
    CSessionState m_nextState;
    std::unique_ptr<ZorAgent::CListenThread> m_listener;
    std::vector<int> m_clients;
};

TEST_F(ListenThreadSlots, AnAddressWithEverySlotGivesItsOldestToAnotherAddressAtOnce)
{
    bool admitted = false;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted));
        ASSERT_TRUE(admitted) << i;
    }
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.3", admitted));
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(m_records.At(0)->evicted);
    EXPECT_FALSE(m_records.At(1)->evicted);
    EXPECT_TRUE(WaitUntil([&] { return ClosedNow(m_clients[0]); }));
    EXPECT_FALSE(ClosedNow(m_clients[1]));
}

// A session that had a request answered keeps its slot, unless its peer was
// refused for want of authentication.
TEST_F(ListenThreadSlots, ARequestRefusedForWantOfAuthenticationKeepsNoSlot)
{
    bool admitted = false;
    SetNextState(CSessionState{true, false});
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted));
    ASSERT_TRUE(admitted);
    SetNextState(CSessionState{true, true});
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted));
    ASSERT_TRUE(admitted);
    SetNextState(CSessionState{});
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.3", admitted));
    EXPECT_TRUE(admitted);
    EXPECT_FALSE(m_records.At(0)->evicted);
    EXPECT_TRUE(m_records.At(1)->evicted);
}

// A peer that reconnects is not refused while its address's sessions are
// young: its connection waits, and takes the oldest one's slot once it has
// had its time.
TEST_F(ListenThreadSlots, AConnectionWaitsForTheOldestSessionOfItsAddressToGiveWay)
{
    bool admitted = false;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted));
        EXPECT_TRUE(admitted) << i;
    }
    EXPECT_TRUE(m_records.At(0)->evicted);
    EXPECT_FALSE(m_records.At(1)->evicted);
    EXPECT_FALSE(m_records.At(2)->evicted);
    EXPECT_TRUE(WaitUntil([&] { return ClosedNow(m_clients[0]); }));
}

// However old a session from another address grows, reconnecting peers from
// one address rotate only their own slot.
TEST_F(ListenThreadSlots, ReconnectsFromOneAddressNeverTakeTheSlotOfAnother)
{
    bool admitted = false;
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.3", admitted));
    ASSERT_TRUE(admitted);
    ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted));
    ASSERT_TRUE(admitted);
    // Each waits until the session of theirs before it has had its time.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ConnectFromAndWait("127.0.0.2", admitted)) << i;
    EXPECT_EQ(m_records.At(0)->peer, wxS("127.0.0.3"));
    EXPECT_FALSE(m_records.At(0)->evicted);
    EXPECT_FALSE(ClosedNow(m_clients[0]));
    // The other slot went round among them: one session of theirs holds it.
    int holding = 0;
    for (size_t i = 1; i < m_records.Count(); ++i)
        holding += m_records.At(i)->evicted ? 0 : 1;
    EXPECT_EQ(holding, 1);
}

// A limit below one would close every connection unserved, one beyond an int
// would be cut (4294967301 to 5), and a value that is no number means
// nothing: each is named in a warning that says which, and the limit is the
// default.
TEST_F(ListenThreadTest, AMaxConnectionsOutsideOneToAnIntIsToldAndTheDefaultTaken)
{
    const wxString outOfRange = wxS(" out of range (1-2147483647).");
    const wxString notANumber = wxS(" is not a number.");
    const std::pair<const char*, wxString> cases[] = {
        {"0", outOfRange},          {"-5", outOfRange},  {"2147483648", outOfRange},
        {"4294967301", outOfRange}, {"abc", notANumber}, {"", notANumber},
    };
    for (const auto& [value, reason] : cases) {
        SCOPED_TRACE(value);
        m_settings->Write(wxS("MaxConnections"), 2L);
        ZorAgent::CListenThread{};
        ASSERT_EQ(ZorAgent::CListenThread::GetMaxConnections(), 2);
        m_settings->Write(wxS("MaxConnections"), wxString(value));
        CLogCapture log;
        ZorAgent::CListenThread listener;
        EXPECT_EQ(ZorAgent::CListenThread::GetMaxConnections(), 5);
        EXPECT_EQ(log.Count(wxString(wxS("MaxConnections value ")) + value + reason + wxS("  Reverting to default value of 5")),
                  1u);
    }
}

TEST_F(ListenThreadTest, WithoutAConnectionMakerTheConnectionIsClosed)
{
    ZorAgent::CListenThread listener;
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(WaitUntil([&] { return listener.IsReady(); }));
    const int client = Connect(m_port);
    EXPECT_TRUE(ClosedByPeer(client));
    close(client);
    Stop(listener);
}

TEST_F(ListenThreadTest, HeartbeatNowStartsOneHeartbeatAndItsEndIsReaped)
{
    CGate gate;
    std::atomic<int> heartbeats{0};
    ZorAgent::SetHeartbeatThreadFactory([&](ZorAgent::CListenThread& listener, const wxString& urls) {
        EXPECT_EQ(urls, wxS("https://manager.example:4120/"));
        ++heartbeats;
        return std::make_unique<CGatedThread>(listener, -1, gate);
    });
    CConfiguredListenThread listener;
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(WaitUntil([&] { return listener.IsReady(); }));
    listener.UpdateLastHeartbeatTimestamp(false, true);
    ASSERT_TRUE(gate.WaitForArrivals(1));
    EXPECT_TRUE(listener.IsHeartbeatRunning());
    // A second request while one runs starts no second heartbeat.
    listener.UpdateLastHeartbeatTimestamp(false, true);
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return !listener.IsHeartbeatRunning(); }));
    EXPECT_EQ(heartbeats, 1);
    Stop(listener);
}

// Without direct communication the socket listens on the loopback address only;
// a changed setting reopens it.
TEST_F(ListenThreadTest, ChangingDirectCommsReopensTheSocketOnTheOtherAddress)
{
    const std::string outside = OutsideAddress();
    if (outside.empty())
        GTEST_SKIP() << "this host has no address but the loopback's";
    CSwitchedListenThread listener;
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(WaitUntil([&] { return listener.IsReady(); }));
    EXPECT_TRUE(Reachable(outside, m_port));

    listener.allowDirect = false;
    listener.OnSecurityConfigurationChanged();
    EXPECT_TRUE(WaitUntil([&] { return Reachable("127.0.0.1", m_port) && !Reachable(outside, m_port); }));

    listener.allowDirect = true;
    listener.OnSecurityConfigurationChanged();
    EXPECT_TRUE(WaitUntil([&] { return Reachable(outside, m_port); }));
    EXPECT_FALSE(App().IsTerminating());
    Stop(listener);
}

TEST_F(ListenThreadTest, APortInUseIsEvent3005AndTerminatesTheAgent)
{
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // The test's reservation of the port is bound with this too.
    const int reuse = 1;
    ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(m_port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    CLogCapture log;
    ZorAgent::CListenThread listener;
    ASSERT_TRUE(listener.start());
    listener.join();
    wxLog::FlushActive();
    EXPECT_TRUE(log.Contains(wxString::Format(wxS("!3005!bind() to port %d|"), static_cast<int>(m_port))));
    EXPECT_TRUE(App().IsTerminating());
    EXPECT_EQ(App().GetFailureExitStatus(), ZorAgent::CAgentApp::EXIT_NO_LISTEN_SOCKET);
    EXPECT_FALSE(listener.IsReady());
    close(holder);
}

} // namespace
} // namespace HvaTest
