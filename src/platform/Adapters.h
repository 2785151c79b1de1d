// Network adapters, as the IP helper's adapter list gives them: the physical
// adapters of the machine (those backed by a device), in interface order.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CAdapterInfo {
    std::string name;
    // The driver that serves the adapter; empty when the system does not say.
    std::string description;
    std::vector<BYTE> address;
};

// 0, or the errno value when the interface list cannot be read.
int GetAdaptersInfo(std::vector<CAdapterInfo>& adapters);

// Interface types, as the IP helper numbers them.
constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_PPP = 23;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_SLIP = 28;
constexpr DWORD IF_TYPE_IEEE80211 = 71;
constexpr DWORD IF_TYPE_TUNNEL = 131;
constexpr DWORD IF_TYPE_USB = 160;
constexpr DWORD IF_TYPE_WWANPP = 243;
constexpr DWORD IF_TYPE_WWANPP2 = 244;

// Every interface of the machine with its IPv4 addresses, in interface order,
// as the adapter addresses list gives them.
struct CAdapterAddresses {
    std::string name;
    unsigned index = 0;
    DWORD type = IF_TYPE_OTHER;
    // Operationally up (or a link that does not report its state).
    bool up = false;
    // An IPv4 address that the kernel holds with a lifetime, as leases are.
    bool dhcp = false;
    std::vector<BYTE> address;
    std::vector<std::string> ipv4Addresses;
    // Numeric forms, without a scope.
    std::vector<std::string> ipv6Addresses;
    // The bridge this interface is a member of; empty when none.
    std::string bridge;
    bool isBridge = false;
    // Backed by a device (not loopback, a bridge, a tunnel or veth).
    bool physical = false;
    // Bits per second; 0 when the link does not tell.
    ULONGLONG transmitLinkSpeed = 0;
};

// 0, or the errno value when the interface list cannot be read.
int GetAdaptersAddresses(std::vector<CAdapterAddresses>& adapters);
// The interface type of a link-layer (ARPHRD_*) type.
DWORD InterfaceTypeOfLink(unsigned linkType);
// The same, refined by the device type that the kernel gives the interface
// (DEVTYPE of its uevent: "wlan" is wireless, "wwan" mobile broadband).
DWORD InterfaceTypeOfLink(unsigned linkType, const std::string& deviceType);

} // namespace ZorPlatform
