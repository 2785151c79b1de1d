// The location thread's parts: the URL test against an HTTP server of the
// test, the check period, and, in network namespaces of the test's own
// (192.0.2.1 and 192.0.2.2 on a veth pair), the domain status that the
// simulated driver receives and the interface lock masks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "comm/LocationThread.h"
#include "core/ConfigUpdateThread.h"
#include "platform/FilterDriver.h"
#include "rpc/config/InterfaceSets.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/RerunSelf.h"
#include "support/SimulatedDriver.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::WordAt;

// Marks the rerun process: the LocationNamespace tests do their work only when the test binary
// runs again under unshare with this marker set, and otherwise return at once.
constexpr const char* NAMESPACE_MARKER = "HVA_LOCATION_NAMESPACE";
// The reply has two header lines and a five-byte body, so a pattern can aim at the first header, a
// later header, the body, or a span across pieces; Connection: close ends each exchange after one
// answer.
constexpr const char* ANSWER =
    "HTTP/1.1 200 OK\r\nX-First: alpha\r\nX-Second: beta\r\nContent-Length: 5\r\nConnection: close\r\n\r\ngamma";

// Returns a listening IPv4 socket, or -1 when bind or listen fails. Port 0 lets the kernel choose
// a free port, which LocalPort reads back. SO_REUSEADDR lets a fixed port such as 8080 be bound
// again while earlier connections on it linger.
int Listening(const char* address, std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(socket, 4) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

// Reads the bound port back from the socket, so a port the kernel picked for port 0 becomes known.
std::uint16_t LocalPort(int socket)
{
    sockaddr_in where{};
    socklen_t length = sizeof where;
    getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

// Answers every request on the listening socket with the same bytes.
class CCannedHttpServer {
public:
    // The thread starts in the initializer list. This works because m_thread is declared after
    // m_socket and m_answer, so both are set before Serve runs. A -1 socket makes the first accept
    // fail, and the thread ends at once.
    CCannedHttpServer(int listening, std::string answer)
        : m_socket(listening), m_answer(std::move(answer)), m_thread([this] { Serve(); })
    {
    }
    ~CCannedHttpServer() { Stop(); }
    std::uint16_t Port() const { return LocalPort(m_socket); }
    // Stop may run twice, first from the test and again from the destructor; setting m_socket to
    // -1 makes the later call return early. Joining before close keeps the descriptor from being
    // reused while accept may still hold it.
    void Stop()
    {
        if (m_socket < 0)
            return;
        // A shut listening socket ends the accept.
        shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        close(m_socket);
        m_socket = -1;
    }

private:
    // Handles one connection at a time. It reads until the blank line that ends the headers, or
    // until the peer stops sending. It ignores what was asked, writes the canned bytes and closes.
    // MSG_NOSIGNAL keeps a peer that already left from raising SIGPIPE.
    void Serve()
    {
        for (;;) {
            const int connection = accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            close(connection);
        }
    }

    int m_socket;
    std::string m_answer;
    std::thread m_thread;
};

class LocationUrl : public testing::Test {
protected:
    // curl's global state is set up once for the suite, around every TestUrl call.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

// The pattern is matched case-insensitively against each header line and the body separately. BETA
// finds X-Second, while alpha.*beta fails because alpha and beta lie in different header lines. An
// empty pattern passes whenever the fetch succeeds.
TEST_F(LocationUrl, EachPieceOfTheAnswerIsMatchedOnItsOwn)
{
    CCannedHttpServer server(Listening("127.0.0.1", 0), ANSWER);
    const wxString url = wxString::Format(wxS("http://127.0.0.1:%d/"), server.Port());
    struct CCase {
        const char* pattern;
        bool passes;
    };
    const CCase cases[] = {
        {"", true},
        {"BETA", true},         // a later header line, case ignored
        {"gamma", true},        // the body
        {"alpha.*beta", false}, // across two pieces
        {"delta", false},
    };
    for (const CCase& test : cases) {
        ZorPlatform::DWORD peer = 0;
        // TestUrl stores the address of the server it reached in peer, in network byte order; here
        // that is 127.0.0.1.
        EXPECT_EQ(test.passes, ZorAgent::TestUrl(url, wxString::FromUTF8(test.pattern), &peer)) << test.pattern;
        EXPECT_EQ(htonl(INADDR_LOOPBACK), peer) << test.pattern;
    }
    // An empty URL passes without any fetch, whatever the pattern.
    EXPECT_TRUE(ZorAgent::TestUrl(wxString(), wxS("anything")));
    // Nothing but http and https is fetched.
    HvaTest::CTempDir files;
    HvaTest::WriteFileBytes(files.File("page"), "beta");
    EXPECT_FALSE(ZorAgent::TestUrl(wxString::FromUTF8(("file://" + files.File("page")).c_str()), wxS("beta")));
    server.Stop();
    // With the server stopped the fetch fails, and even an empty pattern gives false.
    EXPECT_FALSE(ZorAgent::TestUrl(url, wxString()));
}

TEST_F(LocationUrl, APatternThatDoesNotCompilePassesWithoutATransfer)
{
    // Nothing listens at the URL: a transfer would fail the test.
    CCannedHttpServer server(Listening("127.0.0.1", 0), ANSWER);
    const wxString url = wxString::Format(wxS("http://127.0.0.1:%d/"), server.Port());
    server.Stop();
    HvaTest::CLogCapture log;
    ZorPlatform::DWORD peer = 1;
    // The pattern is checked before any transfer, so the unreachable URL still yields true, and
    // peer is reset from 1 to 0 because no server was reached.
    EXPECT_TRUE(ZorAgent::TestUrl(url, wxS("["), &peer));
    EXPECT_TRUE(log.Contains(wxS("testUrl: invalid regexp [.")));
    EXPECT_EQ(0u, peer);
}

TEST(LocationPeriod, OutsideASecondToAnHourTheChecksComeEveryTenSeconds)
{
    // The period is set in seconds and read in milliseconds: 1 gives 1000 and 3600 gives 3600000,
    // while 0, -5 and 3601 fall outside and give 10000.
    const std::pair<int, std::uint32_t> cases[] = {{0, 10000}, {3601, 10000}, {3600, 3600000}, {1, 1000}, {-5, 10000}};
    for (const auto& test : cases) {
        ZorAgent::SetLocationCheckPeriod(test.first);
        EXPECT_EQ(test.second, ZorAgent::GetLocationCheckPeriodMs()) << test.first;
    }
}

// ---- In network namespaces ---------------------------------------------------------

void Shell(const std::string& command)
{
    std::string output;
    // Runs the command through sh so that && chains and quoting work. A nonzero exit fails the
    // test and reports the command and its output; the ASSERT only leaves Shell, so the caller
    // carries on.
    ASSERT_EQ(0, HvaTest::RunProgram({"sh", "-c", command}, output)) << command << "\n" << output;
}

// A listening socket of another network namespace, made on a thread that
// enters it (a socket stays in the namespace it was made in).
int ListeningIn(const std::string& namespacePath, const char* address, std::uint16_t port)
{
    int socket = -1;
    // Only this short-lived thread calls setns, so the test's own thread stays in its namespace.
    // socket stays -1 when the namespace file cannot be opened or entered.
    std::thread([&] {
        const int space = open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (space >= 0 && setns(space, CLONE_NEWNET) == 0)
            socket = Listening(address, port);
        close(space);
    }).join();
    return socket;
}

// A store outside test mode on the simulated driver.
class CDriverStore : public ZorAgent::CConfigUpdateThread {
public:
    CDriverStore() : CConfigUpdateThread(false) {}
};

// Fixture for tests that need their own network and mount namespaces. Outside the rerun, SetUp and
// TearDown do nothing, so the first run only starts the rerun.
class LocationNamespace : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        if (!HvaTest::IsRerun(NAMESPACE_MARKER))
            return;
        HvaTest::CAgentAppFixture::SetUp();
        curl_global_init(CURL_GLOBAL_ALL);
        // A fresh sysfs is mounted so that /sys shows this network namespace's interfaces rather
        // than the host's. Loopback is brought up because a new namespace starts with lo down.
        Shell("mount -t sysfs sysfs /sys && ip link set lo up");
        // The simulated driver is made before the store, whose OpenDriver needs it; TearDown
        // releases them in the reverse order.
        m_driver = std::make_unique<CSimulatedDriver>();
        ASSERT_TRUE(m_driver->Ready());
        m_store = std::make_unique<CDriverStore>();
        ASSERT_TRUE(m_store->OpenDriver());
    }
    void TearDown() override
    {
        if (!HvaTest::IsRerun(NAMESPACE_MARKER))
            return;
        m_store.reset();
        m_driver.reset();
        curl_global_cleanup();
        HvaTest::CAgentAppFixture::TearDown();
    }

    // The values of the last five context variables, in the order sent.
    std::vector<std::pair<std::string, std::uint32_t>> LastContextVariables()
    {
        std::vector<std::pair<std::string, std::uint32_t>> variables;
        const auto requests = m_driver->Requests(IOCTL_SET_CONTEXT_VARIABLE);
        // Starts five records from the end, or at the first when fewer were sent; for example, 12
        // requests give indexes 7 to 11. The path and the name are each cut at their first NUL by
        // c_str, and the value is the 32-bit word at byte 4 * CONTEXT_VALUE_WORD.
        for (size_t i = requests.size() < 5 ? 0 : requests.size() - 5; i < requests.size(); ++i) {
            const std::string& record = requests[i].input;
            EXPECT_EQ(std::string("/sys/connect"), record.substr(CONTEXT_PATH_OFFSET).c_str());
            variables.emplace_back(record.substr(CONTEXT_NAME_OFFSET).c_str(),
                                   WordAt(record, 4 * CONTEXT_VALUE_WORD));
        }
        return variables;
    }

    // Pairs the values with the names by position. The values must therefore come in the order
    // dc_connected, dc_disconnected, in_disconnected, dc_remote, dc_local, though the list may
    // stop early.
    static std::vector<std::pair<std::string, std::uint32_t>> Variables(std::vector<std::uint32_t> values)
    {
        const char* names[] = {"dc_connected", "dc_disconnected", "in_disconnected", "dc_remote", "dc_local"};
        std::vector<std::pair<std::string, std::uint32_t>> variables;
        for (size_t i = 0; i < values.size(); ++i)
            variables.emplace_back(names[i], values[i]);
        return variables;
    }

    std::unique_ptr<CSimulatedDriver> m_driver;
    std::unique_ptr<CDriverStore> m_store;
};

TEST_F(LocationNamespace, TheIntranetReachedOverAVethIsRemoteAndNothingReachedIsNoInternet)
{
    // Outside the namespaces, the test hands itself to a rerun of the binary under unshare with
    // new network and mount namespaces.
    if (!HvaTest::IsRerun(NAMESPACE_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "--net", "--mount"}, NAMESPACE_MARKER);
    // The second namespace lives as long as its holder.
    HvaTest::CChildProcess holder({"unshare", "--net", "sh", "-c", "echo ready; exec sleep 600"});
    std::string line;
    // The holder prints ready once its namespace exists, so the veth end is moved only after that
    // line arrives; the wait is bounded.
    ASSERT_TRUE(holder.ReadLine(line, 30000));
    const std::string space = "/proc/" + std::to_string(holder.Pid()) + "/ns/net";
    Shell("ip link add lv0 type veth peer name lv1 && ip link set lv1 netns " + std::to_string(holder.Pid()) +
        " && ip addr add 192.0.2.1/24 dev lv0 && ip link set lv0 up && nsenter --net=" + space +
        " sh -c 'ip link set lo up && ip addr add 192.0.2.2/24 dev lv1 && ip link set lv1 up'");
    CCannedHttpServer server(ListeningIn(space, "192.0.2.2", 8080), ANSWER);

    ZorRpc::CExInterfaceConfig config;
    config.SetTestUrlIntranet(wxS("http://192.0.2.2:8080/"));
    config.SetResponseRegexIntranet(wxS("gamma"));
    // Only the intranet URL and pattern are set, and the server answers gamma. The check returns 3
    // and sends dc_connected and dc_remote as 1.
    EXPECT_EQ(3, ZorAgent::RunLocationCheck(config, m_store.get()));
    EXPECT_EQ(Variables({1, 0, 0, 1, 0}), LastContextVariables());

    server.Stop();
    config.SetTestUrl(wxS("http://192.0.2.2:8080/"));
    // With the server stopped and an internet URL also pointing at it, neither URL answers. The
    // check returns 5 and sends dc_disconnected and in_disconnected as 1.
    EXPECT_EQ(5, ZorAgent::RunLocationCheck(config, m_store.get()));
    EXPECT_EQ(Variables({0, 1, 1, 0, 0}), LastContextVariables());
    // No rule: no interface is locked.
    const auto variables = m_driver->Requests(IOCTL_SET_VARIABLE);
    ASSERT_FALSE(variables.empty());
    // The last variable write holds the mask's name word followed by a zero mask.
    EXPECT_EQ(HvaTest::Word(VARIABLE_LOCKED_IF_MASK) + HvaTest::Word(0), variables.back().input);
    // Ends the holder, whose namespace lives only as long as it does.
    holder.Signal(SIGTERM);
}

// Builds a configuration whose interface sets keep the given order, each with a pattern and its
// one-only flag, so a case can control which rule comes first.
ZorRpc::CExInterfaceConfig Rules(std::vector<std::pair<const char*, bool>> rules)
{
    ZorRpc::CExInterfaceConfig config;
    for (const auto& rule : rules) {
        auto* set = new ZorRpc::CExPhysInterfaceSet();
        set->SetPattern(wxString::FromUTF8(rule.first));
        set->SetOneOnly(rule.second);
        config.m_ExPhysInterfaceSets.Children().Append(set);
    }
    return config;
}

TEST_F(LocationNamespace, LockMasksFreeTheInterfacesThatTheFirstMatchingRuleNames)
{
    if (!HvaTest::IsRerun(NAMESPACE_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "--net", "--mount"}, NAMESPACE_MARKER);
    // lka and lkb up, lkc down; the driver knows them as 1, 2 and 3, not lkd.
    Shell("ip link add lkb type veth peer name lka && ip link add lkd type veth peer name lkc && "
        "ip link set lka up && ip link set lkb up");
    // A veth pair reports itself up once both its ends are, a moment after
    // they were set up.
    ZorAgent::CLocationHost host;
    const auto bothUp = [&host] {
        // Rereads the host on every poll, since the up state of the pair shows only some time
        // after it was set.
        if (!host.Read())
            return false;
        int up = 0;
        for (const ZorPlatform::CAdapterAddresses& adapter : host.adapters)
            up += (adapter.name == "lka" || adapter.name == "lkb") && adapter.up;
        return up == 2;
    };
    ASSERT_TRUE(HvaTest::WaitUntil(bothUp));
    std::map<std::string, std::uint32_t> indexes;
    std::vector<std::string> order;
    // Maps each known adapter's hardware address to its driver index. lkd's address stays out, so
    // the lookup gives it 0.
    for (const ZorPlatform::CAdapterAddresses& adapter : host.adapters) {
        const std::map<std::string, std::uint32_t> known = {{"lka", 1}, {"lkb", 2}, {"lkc", 3}};
        if (known.count(adapter.name)) {
            indexes[std::string(adapter.address.begin(), adapter.address.end())] = known.at(adapter.name);
            order.push_back(adapter.name);
        }
    }
    // The expected masks rely on lka coming before lkb and lkc among the host's adapters.
    ASSERT_EQ((std::vector<std::string>{"lka", "lkb", "lkc"}), order);
    // Links without a device are virtual; these rules look at them as if they were not.
    host.virtualAdapters.clear();
    const ZorAgent::DriverIndexLookup lookup = [&](const std::string& mac) {
        return indexes.count(mac) ? indexes.at(mac) : 0u;
    };
    struct CCase {
        const char* name;
        ZorRpc::CExInterfaceConfig config;
        std::uint32_t mask;
    };
    // Each locked interface sets the bit of its driver index, with lka=1, lkb=2 and lkc=3. Freeing
    // lka and lkb leaves only bit 3, for the down lkc. One-only frees lka alone and leaves bits 2
    // and 3. A rule that frees nothing, as for the down lkc or no match, gives 0. In the last
    // case, eth and lk[ are passed over and lkb is freed, leaving bits 1 and 3.
    const CCase cases[] = {
        {"both up freed", Rules({{"lk[ab]", false}}), 1u << 3},
        {"first one only", Rules({{"lk[ab]", true}}), (1u << 2) | (1u << 3)},
        {"down is never freed", Rules({{"lkc", false}}), 0},
        {"no match", Rules({{"eth", false}}), 0},
        {"first rule with a match", Rules({{"eth", false}, {"lk[", false}, {"lkb", false}, {"lka", false}}),
         (1u << 1) | (1u << 3)},
    };
    for (const CCase& test : cases)
        EXPECT_EQ(test.mask, ZorAgent::ComputeLockMask(test.config, host, lookup)) << test.name;

    // A virtual interface is not looked at.
    host.virtualAdapters.insert("lka");
    // With lka virtual, the one-only rule frees lkb, and lka gets no bit either, so only lkc's bit
    // 3 remains.
    EXPECT_EQ(1u << 3, ZorAgent::ComputeLockMask(Rules({{"lk[ab]", true}}), host, lookup));
}

TEST_F(LocationNamespace, TheLegacyModemRuleSetsThePeriodAndEnablesTheModemsOfAHostWithoutOne)
{
    if (!HvaTest::IsRerun(NAMESPACE_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "--net", "--mount"}, NAMESPACE_MARKER);
    // A fake sysfs tree holds one USB device, 1-1, whose authorized file is 0, and its interface
    // 1-1:1.0 with class and subclass files. The final check on authorized shows that
    // HVA_SYSFS_ROOT points the agent's sysfs access at this tree.
    HvaTest::CTempDir sysfs;
    std::filesystem::create_directories(sysfs.File("bus/usb/devices/1-1:1.0"));
    std::filesystem::create_directories(sysfs.File("bus/usb/devices/1-1"));
    HvaTest::WriteFileBytes(sysfs.File("bus/usb/devices/1-1/authorized"), "0\n");
    HvaTest::WriteFileBytes(sysfs.File("bus/usb/devices/1-1:1.0/bInterfaceClass"), "02\n");
    HvaTest::WriteFileBytes(sysfs.File("bus/usb/devices/1-1:1.0/bInterfaceSubClass"), "02\n");
    setenv("HVA_SYSFS_ROOT", sysfs.Path().c_str(), 1);

    ZorAgent::CLocationHost host;
    ASSERT_TRUE(host.Read());
    const ZorAgent::DriverIndexLookup none = [](const std::string&) { return 0u; };
    // The number after the colon in the legacy rule sets the check period: 5 gives 5000 ms and
    // turns the legacy ban on, while 20 gives 10000.
    ZorAgent::ComputeLockMask(Rules({{"!3GModem:5", false}}), host, none);
    EXPECT_EQ(5000u, ZorAgent::GetLocationCheckPeriodMs());
    EXPECT_TRUE(ZorAgent::IsLegacy3GBanOn());
    ZorAgent::ComputeLockMask(Rules({{"!3GModem:20", false}}), host, none);
    EXPECT_EQ(10000u, ZorAgent::GetLocationCheckPeriodMs());

    // No dial-up link here: the modems are enabled at each check.
    ZorRpc::CExInterfaceConfig config = Rules({{"!3GModem:5", false}});
    // The location check writes 1 into the device's authorized file.
    ZorAgent::RunLocationCheck(config, m_store.get());
    EXPECT_EQ("1\n", HvaTest::ReadFileBytes(sysfs.File("bus/usb/devices/1-1/authorized")));
    unsetenv("HVA_SYSFS_ROOT");
}

} // namespace
