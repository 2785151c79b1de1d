#include "platform/Adapters.h"

#include <cerrno>
#include <climits>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

std::string NetDevicePath(const std::string& name, const char* entry)
{
    return "/sys/class/net/" + name + "/" + entry;
}

// Virtual interfaces (loopback, bridges, tunnels, veth) have no device behind them.
bool IsPhysical(const std::string& name)
{
    return access(NetDevicePath(name, "device").c_str(), F_OK) == 0;
}

std::string DriverName(const std::string& name)
{
    char target[PATH_MAX];
    ssize_t length = readlink(NetDevicePath(name, "device/driver").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    std::string link(target, static_cast<size_t>(length));
    return link.substr(link.rfind('/') + 1);
}

} // namespace

int GetAdaptersInfo(std::vector<CAdapterInfo>& adapters)
{
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Each interface has exactly one link-layer entry.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !IsPhysical(entry->ifa_name))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        CAdapterInfo adapter;
        adapter.name = entry->ifa_name;
        adapter.description = DriverName(adapter.name);
        adapter.address.assign(link->sll_addr, link->sll_addr + link->sll_halen);
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return 0;
}

} // namespace ZorPlatform
