// The listen-port gatherer ("getListenPorts") and the endpoint lists below
// it, which the interface watcher also reads: the IP Helper's TCP and UDP
// tables of both families (platform/NetworkTables.h), with the owning
// process where the tables tell it.
#pragma once

#include <cstdint>
#include <vector>

#include <sys/socket.h>
#include <wx/string.h>

#include "platform/NetworkTables.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// The owner of an endpoint. The user and group stay empty: the tables do not
// tell them.
struct CListenerOwner {
    std::uint64_t created = 0;  // raw FILETIME count, 0 when unknown
    wxString groupId;
    wxString group;
    wxString path;
    wxString process;
    ZorPlatform::DWORD processId = 0;
    wxString userId;
    wxString user;
};

struct CListenerV4 {
    std::uint32_t localAddress = 0;  // network order
    std::uint32_t remoteAddress = 0;
    std::uint16_t localPort = 0;  // host order
    std::uint16_t remotePort = 0;
    CListenerOwner owner;
};

struct CListenerV6 {
    std::uint8_t localAddress[16] = {};
    std::uint8_t remoteAddress[16] = {};
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    CListenerOwner owner;
};

using CListenersV4 = std::vector<CListenerV4>;
using CListenersV6 = std::vector<CListenerV6>;

// One "listenPort" entry per TCP listener and UDP endpoint; the option
// "detailed" adds the IPv4 owners. Always true.
bool GetListenPorts(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

// Fill the lists; false when neither family's table could be fetched.
bool GetTcpListeners(bool detailed, CListenersV4& ipv4, CListenersV6& ipv6);
bool GetUdpListeners(bool detailed, CListenersV4& ipv4, CListenersV6& ipv6);

// Both families' tables through the extended function (true), else the IPv4
// table through the basic one (false); failures are logged and leave a table
// empty.
bool GetNetworkTables(ZorPlatform::CEndpointTable& ipv4, ZorPlatform::CEndpointTable& ipv6,
                      ZorPlatform::DWORD (*basic)(ZorPlatform::CEndpointTable&, bool), const wchar_t* basicName,
                      ZorPlatform::GetExtendedTableFunction extended, const wchar_t* extendedName,
                      ZorPlatform::DWORD ipv4Class, ZorPlatform::DWORD ipv6Class);

// One entry for the endpoint's local address; none (and the error logged)
// when the address cannot be written as text.
void AddListenPortEntry(const sockaddr* address, socklen_t length, const wchar_t* protocol, const wchar_t* ipVersion,
                        const CListenerOwner& owner, ZorRpc::CHostMetaDataQueryResult& result);

} // namespace ZorAgent
