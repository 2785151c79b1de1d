/*
 * Lists network interfaces from getifaddrs, from entries under /sys/class/net and from a netlink
 * dump of IPv4 addresses. GetAdaptersAddresses makes one adapter per link-layer (AF_PACKET) entry,
 * in the list's order. It fills the type, state, lease mark, hardware address, bridge and speed of
 * each, then adds the IPv4 and IPv6 addresses of the other entries by interface name.
 * GetAdaptersInfo keeps only interfaces with a device behind them and gives their name, driver and
 * hardware address. Both clear the output first and return 0, or errno when getifaddrs fails.
 */
#include "platform/Adapters.h"

#include <cerrno>
#include <climits>

#include <cstring>
#include <fstream>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
// Before the kernel's headers, which then leave out what it defines.
#include <net/if.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

std::string NetDevicePath(const std::string& name, const char* entry)
{
    return "/sys/class/net/" + name + "/" + entry;
}

// Virtual interfaces (loopback, bridges, tunnels, veth) have no device behind them.
bool IsPhysical(const std::string& name)
{
    // The device link exists only for interfaces backed by a device; when it is missing or cannot
    // be reached, the interface counts as virtual.
    return access(NetDevicePath(name, "device").c_str(), F_OK) == 0;
}

// The last component of the link at /sys/class/net/<name>/<entry>; empty
// when there is no such link.
std::string LinkTargetName(const std::string& name, const char* entry)
{
    char target[PATH_MAX];
    // readlink writes no terminating zero and returns the length, which the string constructor
    // uses; one byte of PATH_MAX is held back.
    ssize_t length = readlink(NetDevicePath(name, entry).c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    std::string link(target, static_cast<size_t>(length));
    // The part after the last slash is kept: "../../br0" gives br0. With no slash, rfind yields
    // npos, and npos + 1 wraps to 0, which keeps the whole link.
    return link.substr(link.rfind('/') + 1);
}

std::string DriverName(const std::string& name) { return LinkTargetName(name, "device/driver"); }

std::string ReadDeviceEntry(const std::string& name, const char* entry)
{
    std::ifstream in(NetDevicePath(name, entry));
    std::string value;
    // Only the first line is kept; a missing entry gives an empty string.
    std::getline(in, value);
    return value;
}

// The link's speed in bits per second from its "speed" entry (megabits per
// second; unreadable or negative while the link is down or does not tell).
ULONGLONG LinkSpeed(const std::string& name)
{
    std::uint64_t megabits = 0;
    // "1000" gives 1,000,000,000 bits per second; any entry that ParseDecimal rejects, such as an
    // empty one, gives 0.
    return ParseDecimal(ReadDeviceEntry(name, "speed"), megabits) ? megabits * 1000000ull : 0;
}

// The bridge an interface is enslaved to: /sys/class/net/<name>/brport/bridge.
std::string BridgeOf(const std::string& name) { return LinkTargetName(name, "brport/bridge"); }

// The DEVTYPE line of the interface's uevent entry; empty when it has none.
std::string DeviceType(const std::string& name)
{
    std::ifstream in(NetDevicePath(name, "uevent"));
    const std::string key = "DEVTYPE=";
    for (std::string line; std::getline(in, line);) {
        // The line DEVTYPE=wlan, for example, gives wlan.
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    }
    return std::string();
}

// The interfaces that hold an IPv4 address without IFA_F_PERMANENT: the
// address came with a lifetime (a lease), not from static configuration.
std::map<unsigned, bool> LeasedIPv4ByInterface()
{
    std::map<unsigned, bool> leased;
    // If the socket cannot be opened or the request cannot be sent, the map comes back empty, and
    // then no interface is marked as leased.
    const int link = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (link < 0)
        return leased;
    struct {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Asks for a dump of every IPv4 address on every interface.
    request.message.ifa_family = AF_INET;
    if (send(link, &request, request.header.nlmsg_len, 0) < 0) {
        close(link);
        return leased;
    }
    // The buffer is aligned for nlmsghdr so that it can be walked as netlink headers. A dump may
    // span several receives, and each one is walked in full.
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
        ssize_t got = recv(link, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        size_t left = static_cast<size_t>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // A DONE or error message ends the dump; a failed or empty receive ends it too.
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != RTM_NEWADDR)
                continue;
            const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
            // ifaddrmsg carries only the low flag bits; an IFA_FLAGS attribute, when present,
            // holds the full 32-bit set and replaces them.
            std::uint32_t flags = message->ifa_flags;
            int attributesLeft = static_cast<int>(IFA_PAYLOAD(header));
            for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == IFA_FLAGS)
                    std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
            }
            // One address without the permanent flag is enough to mark its interface. The value is
            // always true, and callers test only for presence.
            if (!(flags & IFA_F_PERMANENT))
                leased[message->ifa_index] = true;
        }
    }
    close(link);
    return leased;
}

} // namespace

DWORD InterfaceTypeOfLink(unsigned linkType)
{
    switch (linkType) {
    case ARPHRD_ETHER:
        return IF_TYPE_ETHERNET_CSMACD;
    case ARPHRD_LOOPBACK:
        return IF_TYPE_SOFTWARE_LOOPBACK;
    case ARPHRD_PPP:
        return IF_TYPE_PPP;
    case ARPHRD_SLIP:
        return IF_TYPE_SLIP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        return IF_TYPE_TUNNEL;
    default:
        return IF_TYPE_OTHER;
    }
}

DWORD InterfaceTypeOfLink(unsigned linkType, const std::string& deviceType)
{
    // The device type is checked first, so a wlan or wwan interface takes that type whatever its
    // link type is.
    if (deviceType == "wlan")
        return IF_TYPE_IEEE80211;
    if (deviceType == "wwan")
        return IF_TYPE_WWANPP;
    return InterfaceTypeOfLink(linkType);
}

int GetAdaptersAddresses(std::vector<CAdapterAddresses>& adapters)
{
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    const std::map<unsigned, bool> leased = LeasedIPv4ByInterface();
    std::map<std::string, size_t> byName;
    // The link-layer entries come first and give the interfaces their order.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Skips entries without an address and entries that are not link-layer, as well as a
        // second link-layer entry for a name already seen.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || byName.count(entry->ifa_name))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        CAdapterAddresses adapter;
        adapter.name = entry->ifa_name;
        // This is 0 when the name cannot be resolved; the lease map is keyed by this index.
        adapter.index = if_nametoindex(entry->ifa_name);
        adapter.type = InterfaceTypeOfLink(link->sll_hatype, DeviceType(adapter.name));
        const std::string state = ReadDeviceEntry(adapter.name, "operstate");
        // An operstate of "unknown" falls back to the IFF_UP flag; any other state but "up" counts
        // as down.
        adapter.up = state == "up" || (state == "unknown" && (entry->ifa_flags & IFF_UP));
        adapter.dhcp = leased.count(adapter.index) > 0;
        adapter.address.assign(link->sll_addr, link->sll_addr + link->sll_halen);
        adapter.bridge = BridgeOf(adapter.name);
        // A bridge has a "bridge" directory of its own, while each of its ports has the brport
        // link that BridgeOf reads.
        adapter.isBridge = access(NetDevicePath(adapter.name, "bridge").c_str(), F_OK) == 0;
        adapter.physical = IsPhysical(adapter.name);
        adapter.transmitLinkSpeed = LinkSpeed(adapter.name);
        // The position is recorded before the push, so it indexes this adapter in the vector for
        // the address pass.
        byName[adapter.name] = adapters.size();
        adapters.push_back(std::move(adapter));
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Addresses of interfaces that had no link-layer entry are dropped.
        if (!entry->ifa_addr || !byName.count(entry->ifa_name))
            continue;
        CAdapterAddresses& adapter = adapters[byName[entry->ifa_name]];
        // INET6_ADDRSTRLEN is large enough for the text of either family.
        char text[INET6_ADDRSTRLEN];
        if (entry->ifa_addr->sa_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text))
            adapter.ipv4Addresses.push_back(text);
        if (entry->ifa_addr->sa_family == AF_INET6 &&
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text))
            adapter.ipv6Addresses.push_back(text);
    }
    // Every string has been copied out by now, so the list can be freed.
    freeifaddrs(list);
    return 0;
}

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
        // The description is the driver's name, and it is empty when the device has no driver
        // link.
        adapter.description = DriverName(adapter.name);
        adapter.address.assign(link->sll_addr, link->sll_addr + link->sll_halen);
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return 0;
}

} // namespace ZorPlatform
