// The IP helper's network parameters that the agent protects from blocking:
// the IPv4 default gateways of the kernel's routing table (/proc/net/route,
// where Windows lists the forward table) and the resolver's name servers
// (resolv.conf, where Windows keeps its DNS server list).
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr const char* ROUTE_TABLE_PATH = "/proc/net/route";
constexpr const char* RESOLVER_CONFIGURATION_PATH = "/etc/resolv.conf";

// The gateways (network byte order) of the usable default routes of a
// routing table text in the kernel's layout. False when the text is no such
// table (its header is missing).
bool ParseDefaultGateways(const std::string& routeTable, std::vector<DWORD>& gateways);

// The IPv4 "nameserver" entries (network byte order) of a resolver
// configuration text; entries of other families are passed over.
void ParseNameServers(const std::string& resolverConfiguration, std::vector<DWORD>& servers);

// The same read from the files: 0, or the errno value of the failure
// (EINVAL for a routing table that does not parse). A missing resolver
// configuration lists no name server, as the resolver then asks the host itself.
int GetDefaultGateways(std::vector<DWORD>& gateways, const std::string& path = ROUTE_TABLE_PATH);
int GetNameServers(std::vector<DWORD>& servers, const std::string& path = RESOLVER_CONFIGURATION_PATH);

} // namespace ZorPlatform
