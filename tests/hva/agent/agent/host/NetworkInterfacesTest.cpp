// The host's interfaces as the agent reports them: the adapters' form, and
// what the agent answers in a network namespace of the test's own.
#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "host/NetworkInterfaces.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

using ZorPlatform::CAdapterAddresses;

CAdapterAddresses Adapter(const char* name, ZorPlatform::DWORD type, bool up, std::vector<std::string> ips)
{
    CAdapterAddresses adapter;
    adapter.name = name;
    adapter.type = type;
    adapter.up = up;
    adapter.address = {0x00, 0x16, 0x3e, 0x01, 0x02, static_cast<ZorPlatform::BYTE>(name[3])};
    adapter.ipv4Addresses = std::move(ips);
    return adapter;
}

TEST(NetworkInterfacesTest, AdaptersBecomeInterfaces)
{
    std::vector<CAdapterAddresses> adapters;
    adapters.push_back(Adapter("lo00", ZorPlatform::IF_TYPE_SOFTWARE_LOOPBACK, true, {"127.0.0.1"}));
    adapters.push_back(Adapter("eth0", ZorPlatform::IF_TYPE_ETHERNET_CSMACD, true, {"10.0.0.5", "0.0.0.0"}));
    adapters.push_back(Adapter("eth1", ZorPlatform::IF_TYPE_ETHERNET_CSMACD, false, {"10.0.1.5"}));
    adapters.push_back(Adapter("ppp0", ZorPlatform::IF_TYPE_PPP, true, {"192.0.2.7"}));
    CAdapterAddresses bridge = Adapter("br00", ZorPlatform::IF_TYPE_ETHERNET_CSMACD, true, {"10.0.2.1"});
    bridge.isBridge = true;
    adapters.push_back(bridge);
    CAdapterAddresses member = Adapter("eth2", ZorPlatform::IF_TYPE_ETHERNET_CSMACD, true, {});
    member.bridge = "br00";
    member.dhcp = true;
    adapters.push_back(member);

    ZorRpc::CInterfaces list;
    ZorAgent::AddInterfaces(list, adapters);
    struct Expected {
        const wchar_t* name;
        bool dhcp;
        const wchar_t* bridge;
        std::vector<const wchar_t*> ips;
    };
    const Expected expected[] = {
        {L"eth0", false, L"", {L"10.0.0.5"}},
        {L"eth1", false, L"", {}},
        {L"ppp0", true, L"", {L"192.0.2.7"}},
        {L"eth2", true, L"br00", {}},
    };
    ASSERT_EQ(list.GetCount(), std::size(expected));
    size_t i = 0;
    for (const ZorRpc::CInterface* interface : list) {
        const Expected& e = expected[i++];
        EXPECT_EQ(interface->GetName(), e.name);
        EXPECT_EQ(interface->GetID(), 0);
        EXPECT_EQ(interface->GetDHCP(), e.dhcp) << e.name;
        EXPECT_EQ(interface->GetBridgeName(), e.bridge) << e.name;
        EXPECT_EQ(interface->GetMACBinary().size(), 6u);
        ASSERT_EQ(interface->GetIPs().GetCount(), e.ips.size()) << e.name;
        size_t j = 0;
        for (const ZorRpc::CIP* ip : interface->GetIPs())
            EXPECT_EQ(ip->GetIpAddress(), e.ips[j++]);
    }
}

TEST(NetworkInterfacesTest, ThisHostWithoutItsLoopback)
{
    ZorRpc::CInterfaces list;
    ZorPlatform::DWORD code = 0;
    wxString text;
    ASSERT_TRUE(ZorAgent::GetInterfaces(list, code, text));
    for (const ZorRpc::CInterface* interface : list)
        EXPECT_NE(interface->GetName(), wxS("lo"));
}

// The "cmd" GetInterfaces request of a test-mode agent on port 4118, asked
// as the local utility inside new network and mount namespaces: a tunnel
// without a MAC address, and a pair of virtual Ethernet links, one with an
// address from 192.0.2.0/24 and one without.
TEST(NetworkInterfacesTest, TheAgentReportsTheInterfacesOfItsNamespaceByItsRules)
{
    // The namespace's own /sys shows its own links.
    const char* script = R"(set -e
mount -t sysfs sysfs /sys
ip link set lo up
ip tuntap add tun0 mode tun
ip link add veth0 type veth peer name veth1
ip link set veth0 address 02:00:5e:00:00:01
ip link set veth1 address 02:00:5e:00:00:02
ip addr add 192.0.2.1/24 dev veth0
ip link set veth0 up
ip link set veth1 up
set +e
"$1" -t -w "$2" -p 4118 >/dev/null 2>&1 &
agent=$!
curl -sSk --retry 120 --retry-delay 1 --retry-connrefused --cert "$3" --key "$4" -H 'Content-Type: text/xml' \
  --data-binary '<Message count="1"><Request cmd="GetInterfaces"/></Message>' https://127.0.0.1:4118/cmd
kill -INT $agent
wait $agent
)";
    CTempDir work;
    const CTestPKI& pki = CTestPKI::Get();
    WriteFileBytes(work.File("hv_agent.crt"), ReadFileBytes(pki.AgentCertFile()) + ReadFileBytes(pki.AgentKeyFile()));
    std::string output;
    ASSERT_EQ(RunProgram({"unshare", "--net", "--mount", "sh", "-c", script, "sh", CAgentProcess::AgentProgram(), work.Path(),
                          pki.AgentCertFile(), pki.AgentKeyFile()},
                         output, "", 180000),
              0)
        << output;
    const size_t begin = output.find("<Interfaces");
    const size_t end = output.find("</Interfaces>");
    ASSERT_NE(begin, std::string::npos) << output;
    ASSERT_NE(end, std::string::npos) << output;
    ZorRpc::CInterfaces list;
    ASSERT_EQ(list.FromXML(wxString::FromUTF8(output.substr(begin, end + 13 - begin).c_str())), 0) << output;

    // No tunnel; the listen port 4118 (0x1016) leads each MAC address; the
    // link without an address is a DHCP client to a manager not known yet.
    ASSERT_EQ(list.GetCount(), 2u) << output;
    const ZorRpc::CInterface* first = list.Get(0);
    const ZorRpc::CInterface* second = list.Get(1);
    if (first->GetName() != wxS("veth0"))
        std::swap(first, second);
    EXPECT_EQ(first->GetName(), wxS("veth0"));
    EXPECT_EQ(first->GetMACBinary(), std::string("\x10\x16\x5e\x00\x00\x01", 6));
    EXPECT_FALSE(first->GetDHCP());
    ASSERT_EQ(first->GetIPs().GetCount(), 1u);
    EXPECT_EQ(first->GetIPs().GetFirst()->GetIpAddress(), wxS("192.0.2.1"));
    EXPECT_EQ(second->GetName(), wxS("veth1"));
    EXPECT_EQ(second->GetMACBinary(), std::string("\x10\x16\x5e\x00\x00\x02", 6));
    EXPECT_TRUE(second->GetDHCP());
    EXPECT_EQ(second->GetIPs().GetCount(), 0u);
}

} // namespace
} // namespace HvaTest
