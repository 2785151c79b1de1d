// The host's network as the driver installer sees and repairs it, kept in the
// simulated network configuration's state (NetworkConfiguration.h), so that
// no install touches the host's own interfaces: the adapters (Net-class
// components) with their binding paths, the IP helper's adapter list, IP
// statistics and ARP table, the NDIS statistics of an adapter's device, the
// network-alive check, and the enabling and disabling of devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetworkConfiguration.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// Component characteristics of adapters.
constexpr DWORD NCF_VIRTUAL = 0x1;
constexpr DWORD NCF_PHYSICAL = 0x4;

// A Net-class component: an adapter.
struct CNetAdapterComponent {
    std::string bindName;
    std::string pnpId;
    std::string componentId;
    std::string displayName;
    DWORD characteristics = 0;
    DWORD status = 0;
};
DWORD EnumNetAdapterComponents(std::vector<CNetAdapterComponent>& adapters);

// The binding paths above an adapter: each component bound to it, enabled
// or not.
DWORD GetBindingPaths(const std::string& adapterBindName, std::vector<CNetBindingRecord>& paths);
// S_OK when the component has an enabled path to the adapter, else S_FALSE.
HRESULT IsBoundTo(const std::string& component, const std::string& adapterBindName);
// Enables or disables the component's path to the adapter (INetCfgBindingPath::Enable).
HRESULT EnableBindingPath(const std::string& component, const std::string& adapterBindName, bool enable);

// An entry of the IP helper's adapter list (GetAdaptersInfo).
struct CIpAdapterEntry {
    std::string adapterName;  // the bind name
    DWORD index = 0;
    std::string mac;
    std::uint32_t ipAddress = 0;  // network order; 0 none
    std::uint32_t gateway = 0;
};
DWORD GetIpAdapterList(std::vector<CIpAdapterEntry>& adapters);

struct MIB_IPSTATS {
    DWORD dwNumRoutes = 0;
    DWORD dwNumAddr = 0;
};
DWORD GetIpStatistics(MIB_IPSTATS& statistics);

constexpr DWORD MIB_IPNET_TYPE_INVALID = 2;
constexpr DWORD MIB_IPNET_TYPE_DYNAMIC = 3;
constexpr DWORD MIB_IPNET_TYPE_STATIC = 4;
struct MIB_IPNETROW {
    DWORD dwIndex = 0;
    std::string mac;
    std::uint32_t dwAddr = 0;  // network order
    DWORD dwType = 0;
};
// ERROR_NO_DATA when the table is empty.
DWORD GetIpNetTable(std::vector<MIB_IPNETROW>& table);
DWORD DeleteIpNetEntry(const MIB_IPNETROW& row);
// An ARP request for the address: the answer comes from the ARP table's
// entry for it (ERROR_BAD_NET_NAME when there is none); the request is
// recorded either way.
DWORD SendARP(std::uint32_t destination, std::string& mac);

constexpr DWORD NETWORK_ALIVE_LAN = 0x1;
constexpr DWORD NETWORK_ALIVE_WAN = 0x2;
// False with no flags when the network is not alive.
bool IsNetworkAlive(DWORD& flags);

// NDIS objects of an adapter's device (IOCTL_NDIS_QUERY_GLOBAL_STATS).
constexpr DWORD OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr DWORD OID_GEN_RCV_OK = 0x00020102;
constexpr DWORD OID_802_3_CURRENT_ADDRESS = 0x01010102;
// The object's value in at most bufferSize bytes (the packet counter takes
// its next reading): 0, ERROR_FILE_NOT_FOUND for no such adapter,
// ERROR_NOT_SUPPORTED for an object the adapter does not answer (a media
// state of -1), ERROR_INSUFFICIENT_BUFFER.
DWORD QueryAdapterObject(const std::string& bindName, DWORD oid, DWORD bufferSize, std::string& value);

// The device setup calls' state changes (DIF_PROPERTYCHANGE).
constexpr DWORD DICS_ENABLE = 1;
constexpr DWORD DICS_DISABLE = 2;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;
// The instance ids of the present devices of all classes.
DWORD GetPresentDeviceIds(std::vector<std::string>& instanceIds);
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;
// Recorded as a device change ("disable <id>"; "enable <id>" for the global
// scope); ERROR_NO_SUCH_DEVINST for an unknown device.
DWORD ChangeDeviceState(const std::string& instanceId, DWORD stateChange, DWORD scope);

} // namespace ZorPlatform
