/*
 * Checks that GetAdaptersInfo lists an interface from /sys/class/net exactly once when it has a
 * "device" entry and never otherwise, and that its hardware address has between one and eight
 * bytes.
 */
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Adapters.h"

using namespace ZorPlatform;

TEST(Adapters, TheInterfacesWithADeviceAreListed)
{
    std::vector<CAdapterInfo> adapters;
    ASSERT_EQ(GetAdaptersInfo(adapters), 0);
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        const std::string name = entry.path().filename().string();
        bool physical = std::filesystem::exists(entry.path() / "device");
        size_t listed = 0;
        for (const CAdapterInfo& adapter : adapters) {
            if (adapter.name != name)
                continue;
            ++listed;
            EXPECT_FALSE(adapter.address.empty()) << name;
            EXPECT_LE(adapter.address.size(), 8u) << name;
        }
        // Virtual interfaces such as loopback have no device entry, so they must be missing from
        // the list.
        EXPECT_EQ(listed, physical ? 1u : 0u) << name;
    }
}
