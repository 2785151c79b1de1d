// The listen thread in process: connections handed to the connection maker up
// to MaxConnections, the connection closed at once beyond it, ended threads
// reaped, the heartbeat brought forward, and a socket that cannot be set up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
