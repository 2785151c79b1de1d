/*
 * Collects the IPv4 addresses that must never be blocked into one set, in host byte order. The
 * addresses come from three sources: the host's own interfaces, the manager (its last known peer
 * address plus whatever its URLs resolve to), and the default gateways and name servers read from
 * the route table and resolver files. Each helper adds to the shared set and, when it fails,
 * writes its reason into the shared failure text. ListProtectedAddresses empties the set and then
 * runs the helpers in that fixed order, stopping at the first one that fails.
 */
#include "driver/ProtectedAddresses.h"

#include <vector>

#include <arpa/inet.h>
#include <wx/arrstr.h>

#include "core/AgentApp.h"
#include "core/Tokenize.h"
#include "platform/Sockets.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Format.h"
#include "rpc/config/Interfaces.h"

namespace ZorAgent {

namespace {

// Fails when there is no running agent app or when it cannot list the interfaces. The listing's
// error text then follows the prefix in the failure message.
bool AddHostAddresses(std::set<std::uint32_t>& addresses, wxString& failure)
{
    CAgentApp* app = FindAgentApp();
    ZorRpc::CInterfaces interfaces;
    ZorPlatform::DWORD errorCode = 0;
    wxString errorText;
    if (app == nullptr || !app->GetLocalInterfaces(interfaces, errorCode, errorText)) {
        failure = wxS("the host's interfaces cannot be listed: ") + errorText;
        return false;
    }
    for (const ZorRpc::CInterface* interface : interfaces) {
        for (const ZorRpc::CIP* ip : interface->GetIPs()) {
            in_addr address{};
            // inet_pton returns 1 only for a valid dotted IPv4 string. IPv6 or malformed entries
            // return 0 and are skipped without failing. Accepted addresses are turned into host
            // order with ntohl.
            if (inet_pton(AF_INET, ip->GetIpAddress().utf8_str(), &address) == 1)
                addresses.insert(ntohl(address.s_addr));
        }
    }
    return true;
}

// A managerPeer of 0 adds nothing. A URL that cannot be split, or that has no host, is skipped
// silently. A host that does not resolve fails the whole listing, and resolution stops there.
bool AddManagerAddresses(const wxString& managerUrls, std::uint32_t managerPeer, std::set<std::uint32_t>& addresses,
                         wxString& failure)
{
    if (managerPeer != 0)
        addresses.insert(managerPeer);
    wxArrayString urls;
    TokenizeToArray(managerUrls, wxS(","), urls);
    for (const wxString& url : urls) {
        wxString scheme, host, path;
        int port = 0;
        if (!ZorRpc::SplitURL(url.Strip(wxString::both), scheme, host, port, path) || host.empty())
            continue;
        std::vector<ZorPlatform::CIPv4Endpoint> endpoints;
        // The service "0" is given because only the resolved addresses are used, never the port.
        // Each endpoint's address goes into the set as the resolver returns it, with no ntohl.
        const int error = ZorPlatform::ResolveIPv4All(std::string(host.utf8_str()), "0", endpoints);
        if (error != 0) {
            failure = ZorRpc::Format(L"the manager %s does not resolve: %hs", host,
                                     ZorPlatform::ResolveErrorText(error));
            return false;
        }
        for (const ZorPlatform::CIPv4Endpoint& endpoint : endpoints)
            addresses.insert(endpoint.address);
    }
    return true;
}

// Addresses in network byte order, as the platform lists them.
void AddNetworkOrder(const std::vector<ZorPlatform::DWORD>& list, std::set<std::uint32_t>& addresses)
{
    for (ZorPlatform::DWORD address : list)
        addresses.insert(ntohl(address));
}

// Gateways are read first and name servers second, into the same list. The failure message names
// the file that could not be read and the errno text of the error.
bool AddNetworkParams(const CNetworkParamsFiles& files, std::set<std::uint32_t>& addresses, wxString& failure)
{
    std::vector<ZorPlatform::DWORD> list;
    if (const int error = ZorPlatform::GetDefaultGateways(list, files.routeTable)) {
        failure = ZorRpc::Format(L"the routing table %hs cannot be read: %s", files.routeTable,
                                 ZorRpc::ErrnoToString(error));
        return false;
    }
    AddNetworkOrder(list, addresses);
    if (const int error = ZorPlatform::GetNameServers(list, files.resolverConfiguration)) {
        failure = ZorRpc::Format(L"the resolver configuration %hs cannot be read: %s", files.resolverConfiguration,
                                 ZorRpc::ErrnoToString(error));
        return false;
    }
    AddNetworkOrder(list, addresses);
    return true;
}

} // namespace

bool ListProtectedAddresses(const wxString& managerUrls, std::uint32_t managerPeer, const CNetworkParamsFiles& files,
                            std::set<std::uint32_t>& addresses, wxString& failure)
{
    // Emptying the set first stops results from an earlier call from leaking in. After a failure
    // the set still holds whatever the earlier steps added, so only the return value tells whether
    // it is complete.
    addresses.clear();
    // The && chain stops at the first false. A later step never overwrites the failure text of an
    // earlier one.
    return AddHostAddresses(addresses, failure) && AddManagerAddresses(managerUrls, managerPeer, addresses, failure) &&
           AddNetworkParams(files, addresses, failure);
}

} // namespace ZorAgent
