// The interface watcher: its comparison of the host's interfaces with the
// configuration's, and, in network namespaces of the tests' own (addresses
// from 192.0.2.0/24, no traffic sent to them), the watcher on real links and
// sockets, and hv_agent on the simulated driver hearing a new link through
// netlink.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "comm/InterfaceWatcherThread.h"
#include "platform/FilterDriver.h"
#include "support/LogCapture.h"
#include "support/RerunSelf.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::WaitUntil;

constexpr const char* NAMESPACE_MARKER = "HVA_INTERFACE_WATCHER_NAMESPACE";

ZorRpc::CInterface* AddInterface(ZorRpc::CInterfaces& list, const char* name, const std::string& mac, bool dhcp,
                                 std::vector<std::pair<const char*, bool>> ips, bool notAvailable = false)
{
    auto* interface = new ZorRpc::CInterface();
    interface->SetName(wxString::FromUTF8(name));
    interface->SetMACBinary(mac);
    interface->SetDHCP(dhcp);
    interface->SetNotAvailable(notAvailable);
    for (const auto& address : ips) {
        auto* ip = new ZorRpc::CIP();
        ip->SetIpAddress(wxString::FromUTF8(address.first));
        ip->SetNotAvailable(address.second);
        interface->GetIPs().Children().Append(ip);
    }
    list.Children().Append(interface);
    return interface;
}

TEST(InterfaceWatcherComparison, TheFirstDifferenceIsReportedInItsOrder)
{
    // Six bytes with an explicit length, so the zero bytes inside stay part of the string instead
    // of ending it; the same holds for each MAC below.
    const std::string macA("\x02\x00\x5e\x00\x00\x0a", 6);
    const std::string macB("\x02\x00\x5e\x00\x00\x0b", 6);
    ZorRpc::CInterfaces profile;
    // The profile has a static interface (eth0) and a DHCP one (eth1); the cases below compare
    // changed copies of it against it.
    AddInterface(profile, "eth0", macA, false, {{"192.0.2.10", false}});
    AddInterface(profile, "eth1", macB, true, {{"192.0.2.20", false}});

    // Each case changes a copy of the profile and gives the one difference FindProfileChange must
    // report, or an empty string when the copy counts as unchanged.
    struct CCase {
        const char* name;
        std::function<void(ZorRpc::CInterfaces&)> change;
        const wchar_t* difference;
    };
    // The first two address cases differ only in the interface: a new address on the DHCP
    // interface eth1 is no difference, while the same kind of change on static eth0 reports the
    // new address.
    const CCase cases[] = {
        {"same", [](ZorRpc::CInterfaces&) {}, L""},
        {"dhcp address", [](ZorRpc::CInterfaces& local) {
             local.Get(1)->GetIPs().Get(0)->SetIpAddress(wxS("192.0.2.21"));
         }, L""},
        {"static address", [](ZorRpc::CInterfaces& local) {
             local.Get(0)->GetIPs().Get(0)->SetIpAddress(wxS("192.0.2.11"));
         }, L"Local interface '02:00:5E:00:00:0A' IP '192.0.2.11' is new"},
        {"dhcp status", [](ZorRpc::CInterfaces& local) { local.Get(0)->SetDHCP(true); },
         L"Local interface '02:00:5E:00:00:0A' had a change in its DHCP status"},
        {"name", [](ZorRpc::CInterfaces& local) { local.Get(1)->SetName(wxS("eth9")); },
         L"Local interface '02:00:5E:00:00:0B' had a change in its name"},
        {"bridge", [](ZorRpc::CInterfaces& local) { local.Get(0)->SetBridgeName(wxS("br0")); },
         L"Local interface '02:00:5E:00:00:0A' had a change in its bridge membership"},
        {"address availability", [](ZorRpc::CInterfaces& local) {
             local.Get(0)->GetIPs().Get(0)->SetNotAvailable(true);
         }, L"Local interface '02:00:5E:00:00:0A' had a change in IP '192.0.2.10'"},
        {"new", [](ZorRpc::CInterfaces& local) {
             AddInterface(local, "eth2", std::string("\x02\x00\x5e\x00\x00\x0c", 6), false, {});
         }, L"Local interface '02:00:5E:00:00:0C' is new"},
        {"gone", [](ZorRpc::CInterfaces& local) { local.Children().DeleteObject(local.Get(1)); },
         L"Profile interface '02:00:5E:00:00:0B' is no longer present"},
        {"address gone", [](ZorRpc::CInterfaces& local) {
             local.Get(0)->GetIPs().Children().DeleteObject(local.Get(0)->GetIPs().Get(0));
         }, L"Profile interface '02:00:5E:00:00:0A' IP '192.0.2.10' is no longer present"},
    };
    for (const CCase& test : cases) {
        // A fresh copy for each case, so one case's change never carries into the next.
        ZorRpc::CInterfaces local;
        local.CopyFrom(profile);
        test.change(local);
        // The local list is the first argument and the profile the second; the test name is
        // printed with any mismatch.
        EXPECT_EQ(wxString(test.difference), ZorAgent::FindProfileChange(local, profile)) << test.name;
    }

    // A profile interface marked not available may be missing.
    ZorRpc::CInterfaces local;
    // Unlike the "gone" case, the interface missing from the local list here is marked not
    // available in the profile, so no difference is reported.
    local.CopyFrom(profile);
    AddInterface(profile, "wifi", std::string("\x02\x00\x5e\x00\x00\x0d", 6), false, {}, true);
    EXPECT_EQ(wxString(), ZorAgent::FindProfileChange(local, profile));
}

// ---- In a network namespace --------------------------------------------------------

void Shell(const std::string& command)
{
    std::string output;
    // Runs through sh -c so the commands can be chained with &&. A non-zero exit fails the test
    // with the command and its output, but the assertion returns only from this helper, and the
    // caller goes on.
    ASSERT_EQ(0, HvaTest::RunProgram({"sh", "-c", command}, output)) << command << "\n" << output;
}

// The local ports of ss's listing lines ("State Recv-Q Send-Q Local:Port Peer:Port").
std::set<std::uint16_t> SsPorts(const char* options)
{
    std::string output;
    HvaTest::RunProgram({"ss", options}, output);
    std::set<std::uint16_t> ports;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string state, received, sent, local;
        if (fields >> state >> received >> sent >> local)
            ports.insert(static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1))));
    }
    return ports;
}

int Bound(int family, int type, const char* address, std::uint16_t port)
{
    // SOCK_CLOEXEC keeps the descriptor out of the programs the test runs, such as ss and sh.
    const int socket = ::socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    // The length passed to bind is the size of the family's own address structure, not of the
    // whole sockaddr_storage.
    socklen_t length;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address, &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        length = sizeof *v6;
    }
    // A failed bind is a non-fatal failure, and the descriptor is still returned so the caller's
    // close loop handles every entry alike.
    EXPECT_EQ(0, bind(socket, reinterpret_cast<sockaddr*>(&storage), length)) << address << ":" << port;
    // Only stream sockets listen; datagram sockets are bound only, and ss -lun still lists them.
    if (type == SOCK_STREAM)
        listen(socket, 1);
    return socket;
}

// In the outer run, SetUp and TearDown do nothing, and the test body only relaunches itself. The
// agent fixture and the sysfs mount exist only in the rerun inside the namespaces.
class InterfaceWatcherNamespace : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        if (!HvaTest::IsRerun(NAMESPACE_MARKER))
            return;
        HvaTest::CAgentAppFixture::SetUp();
        // The namespace's own /sys shows its own links.
        Shell("mount -t sysfs sysfs /sys && ip link set lo up");
    }
    void TearDown() override
    {
        if (HvaTest::IsRerun(NAMESPACE_MARKER))
            HvaTest::CAgentAppFixture::TearDown();
    }
};

TEST_F(InterfaceWatcherNamespace, PortsAndAddressChangesOfRealLinks)
{
    // Outer run: run this same test again in new network and mount namespaces, marked by the
    // environment name, and take its result.
    if (!HvaTest::IsRerun(NAMESPACE_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "--net", "--mount"}, NAMESPACE_MARKER);
    // wa holds a static address, wb one leased for an hour (a DHCP client's).
    Shell("ip link add wa address 02:00:5e:00:01:01 type veth peer name wb address 02:00:5e:00:01:02 && "
        "ip addr add 192.0.2.10/24 dev wa && "
        "ip addr add 192.0.2.20/24 dev wb valid_lft 3600 preferred_lft 3600 && "
        "ip link set wa up && ip link set wb up");
    // Only 7001 is bound to wa's address; the rest are wildcards of both families. The expected
    // listings are therefore TCP {7001, 7002, 7003} and UDP {7004, 7005}.
    const int sockets[] = {
        Bound(AF_INET, SOCK_STREAM, "192.0.2.10", 7001), Bound(AF_INET, SOCK_STREAM, "0.0.0.0", 7002),
        Bound(AF_INET6, SOCK_STREAM, "::", 7003),        Bound(AF_INET, SOCK_DGRAM, "0.0.0.0", 7004),
        Bound(AF_INET6, SOCK_DGRAM, "::", 7005),
    };

    HvaTest::CTestConfigurationStore store(App());
    ASSERT_TRUE(store.Started());
    ZorRpc::CInterfaces local;
    ZorPlatform::DWORD code = 0;
    wxString text;
    ASSERT_TRUE(App().GetLocalInterfaces(local, code, text));
    // The namespace also has lo up, so a count of two means only wa and wb are reported.
    ASSERT_EQ(2u, local.GetCount());
    auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
    // The stored configuration is a copy of the host's interfaces as they are now, so the
    // watcher's first comparison must find nothing.
    configuration->m_Interfaces.CopyFrom(local);
    ASSERT_TRUE(store.Store().Update(configuration.release(), wxString(), wxString(), nullptr));

    // The Intf trace mask turns on the watcher lines that the log capture is waited on for below.
    HvaTest::CTraceMasks traces{"Intf"};
    HvaTest::CLogCapture log;
    ZorAgent::CInterfaceWatcherThread watcher;
    // No port is known to be listening until the running watcher has refreshed at least once, even
    // 7002, which is already bound.
    EXPECT_FALSE(watcher.IsListeningPort(6, 7002)) << "before the first refresh";
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(wxS("No changes from the profile interfaces.")); }));
    EXPECT_FALSE(App().GetInterfacesChanged());

    const std::set<std::uint16_t> tcp = SsPorts("-ltnH");
    const std::set<std::uint16_t> udp = SsPorts("-lunH");
    EXPECT_EQ((std::set<std::uint16_t>{7001, 7002, 7003}), tcp);
    EXPECT_EQ((std::set<std::uint16_t>{7004, 7005}), udp);
    // Ports 7000 and 7006 are bound by nothing and must be false for both protocols. 6 and 17 are
    // the TCP and UDP protocol numbers, and protocol 1 is never listening.
    for (std::uint16_t port = 7000; port <= 7006; ++port) {
        EXPECT_EQ(tcp.count(port) != 0, watcher.IsListeningPort(6, port)) << port;
        EXPECT_EQ(udp.count(port) != 0, watcher.IsListeningPort(17, port)) << port;
        EXPECT_FALSE(watcher.IsListeningPort(1, port)) << port;
    }

    // A new lease of the DHCP client is no change; its notice starts a
    // comparison at once.
    Shell("ip addr add 192.0.2.21/24 dev wb valid_lft 3600 preferred_lft 3600");
    // A second "No changes" line shows that the new lease led to a comparison which still matched
    // the profile.
    ASSERT_TRUE(WaitUntil([&] { return log.Count(wxS("No changes from the profile interfaces.")) >= 2; },
                          std::chrono::seconds(10)));
    EXPECT_FALSE(App().GetInterfacesChanged());
    // A new static address is.
    Shell("ip addr add 192.0.2.11/24 dev wa");
    ASSERT_TRUE(WaitUntil([&] { return App().GetInterfacesChanged(); }, std::chrono::seconds(10)));
    // In test mode the listen port (4118) leads the MAC address.
    EXPECT_TRUE(log.Contains(wxS("Local interface '10:16:5E:00:01:01' IP '192.0.2.11' is new")));

    // The watcher is stopped before the sockets it saw are closed.
    ZorAgent::CAgentApp::ShutdownThread(&watcher);
    for (int socket : sockets)
        close(socket);
}

// The lines of the agent's output so far that hold the text.
size_t CountLines(HvaTest::CChildProcess& agent, const std::string& text)
{
    // Reads everything the agent has written so far; a line holding the text twice counts once.
    std::istringstream lines(agent.Output());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

TEST_F(InterfaceWatcherNamespace, TheAgentHearsANewLinkAndTellsTheManager)
{
    if (!HvaTest::IsRerun(NAMESPACE_MARKER))
        return HvaTest::RerunCurrentTest({"unshare", "--net", "--mount"}, NAMESPACE_MARKER);
    using ZorPlatform::FilterDriver::IOCTL_GET_INTERFACES;
    // The simulated driver records each request it receives, which lets the test count interface
    // reloads.
    HvaTest::CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    HvaTest::CTestManager manager;
    // The agent is started with -d and a configuration that turns on the Intf trace, so its
    // comparison lines appear in its output.
    HvaTest::CAgentRun agent(false, {"-d"}, "Trace=Intf\n");
    ASSERT_TRUE(agent.WaitUntilListening());
    // The first pass makes the baseline: no link yet, nothing changed.
    const std::string compared = "[Intf] Looking for changes vs. profile interfaces";
    // Counted afresh on each call, so waits below can compare against an earlier count.
    const auto comparisons = [&] { return CountLines(agent.Process(), compared); };
    ASSERT_TRUE(agent.WaitFor("the first comparison", [&] { return comparisons() >= 1; }));
    // Only an activated agent tells of notifications.
    std::string body;
    ASSERT_EQ(200, agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port()), body)) << body;
    ASSERT_TRUE(agent.WaitForContacts(manager, 1));
    ASSERT_EQ(200, agent.Local("GetConfiguration", body));
    // Before any link change, the activated agent's GetConfiguration reply carries no
    // notifications header.
    EXPECT_EQ(std::string::npos, agent.Headers().find("X-HVM-Notifications")) << agent.Headers();
    // Baseline count of interface requests to the driver; the new link must add exactly one.
    const size_t updates = driver.Requests(IOCTL_GET_INTERFACES).size();

    // Well within the 30 s of a pass, the netlink notice has the pair compared.
    Shell("ip link add va address 02:00:5e:00:02:01 type veth peer name vb address 02:00:5e:00:02:02");
    ASSERT_TRUE(agent.WaitFor(
        "the notice of the new link",
        [&] {
            return agent.Local("GetConfiguration", body) == 200 &&
                   agent.Headers().find("X-HVM-Notifications: GetInterfaces") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << agent.Headers();
    // Exactly one reload for the new pair, not one per link or per notice.
    ASSERT_TRUE(agent.WaitFor("the driver's interfaces to be updated",
                              [&] { return driver.Requests(IOCTL_GET_INTERFACES).size() == updates + 1; }));

    // The manager fetches the interfaces: the notice ends.
    ASSERT_EQ(200, agent.Local("cmd", body, "Content-Type: text/xml",
                               "<Message count=\"1\"><Request cmd=\"GetInterfaces\"/></Message>"));
    // The reply writes the MAC in upper case with colons, as given to the link above.
    EXPECT_NE(std::string::npos, body.find("02:00:5E:00:02:01")) << body;
    ASSERT_EQ(200, agent.Local("GetConfiguration", body));
    // Fetching the interfaces clears the notice, so the header is gone from the next reply.
    EXPECT_EQ(std::string::npos, agent.Headers().find("X-HVM-Notifications")) << agent.Headers();

    // Later passes over the same MAC addresses reload nothing.
    const size_t before = comparisons();
    // A new address on the existing va starts another comparison, but its MAC is known, so the
    // count must stay at updates + 1 and no notice returns.
    Shell("ip addr add 192.0.2.30/24 dev va");
    ASSERT_TRUE(agent.WaitFor("another comparison", [&] { return comparisons() > before; }));
    EXPECT_EQ(updates + 1, driver.Requests(IOCTL_GET_INTERFACES).size());
    ASSERT_EQ(200, agent.Local("GetConfiguration", body));
    EXPECT_EQ(std::string::npos, agent.Headers().find("X-HVM-Notifications")) << agent.Headers();
    // SIGINT ends the agent, and a clean exit status of 0 is expected.
    ASSERT_TRUE(agent.Process().Signal(SIGINT));
    EXPECT_EQ(0, agent.Process().Wait());
}

} // namespace
