#include <algorithm>

#include <gtest/gtest.h>

#include "platform/Adapters.h"

using namespace ZorPlatform;

TEST(AdapterAddresses, EveryInterfaceWithTheLoopback)
{
    std::vector<CAdapterAddresses> adapters;
    ASSERT_EQ(GetAdaptersAddresses(adapters), 0);
    auto loopback =
        std::find_if(adapters.begin(), adapters.end(), [](const CAdapterAddresses& a) { return a.name == "lo"; });
    ASSERT_NE(loopback, adapters.end());
    EXPECT_EQ(loopback->type, IF_TYPE_SOFTWARE_LOOPBACK);
    EXPECT_TRUE(loopback->up);
    EXPECT_NE(loopback->index, 0u);
    EXPECT_NE(std::find(loopback->ipv4Addresses.begin(), loopback->ipv4Addresses.end(), "127.0.0.1"),
              loopback->ipv4Addresses.end());
    // The loopback address is configured, not leased.
    EXPECT_FALSE(loopback->dhcp);
}

TEST(AdapterAddresses, InterfaceTypesOfLinkTypes)
{
    // A link type with no specific mapping, such as 65534, is expected to fall back to
    // IF_TYPE_OTHER.
    const std::pair<unsigned, DWORD> cases[] = {
        {1, IF_TYPE_ETHERNET_CSMACD}, {772, IF_TYPE_SOFTWARE_LOOPBACK}, {512, IF_TYPE_PPP},
        {256, IF_TYPE_SLIP},          {65534, IF_TYPE_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InterfaceTypeOfLink(c.first), c.second) << c.first;
}
