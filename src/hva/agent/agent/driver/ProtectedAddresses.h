// The addresses that the agent never blocks in the driver, because blocking
// them would cut the host off: its own, the manager's, its default gateways
// and its name servers. A probe can carry any of them as forged source.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <wx/string.h>

#include "platform/NetworkParams.h"

namespace ZorAgent {

// Where the gateways and name servers are read from.
struct CNetworkParamsFiles {
    std::string routeTable = ZorPlatform::ROUTE_TABLE_PATH;
    std::string resolverConfiguration = ZorPlatform::RESOLVER_CONFIGURATION_PATH;
};

// The protected IPv4 addresses (host byte order): the host's interfaces',
// those the manager URLs (comma-separated) resolve to, the manager address
// last given to the driver (0: none), the default gateways and the name
// servers. False, with the reason, when one of these cannot be read: then
// nothing may be blocked.
bool ListProtectedAddresses(const wxString& managerUrls, std::uint32_t managerPeer, const CNetworkParamsFiles& files,
                            std::set<std::uint32_t>& addresses, wxString& failure);

} // namespace ZorAgent
