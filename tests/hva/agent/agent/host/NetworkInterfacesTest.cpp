// The host's interfaces as the agent reports them.
#include <gtest/gtest.h>

#include "host/NetworkInterfaces.h"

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

} // namespace
} // namespace HvaTest
