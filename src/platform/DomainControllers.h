// The directory service's domain controller locator: a domain controller of
// the host's DNS domain, found as the DNS service record
// "_ldap._tcp.dc._msdcs.<domain>" and reached by its IPv4 address.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;

struct CDomainControllerInfo {
    // "\\" and the controller's host name.
    std::string name;
    // "\\" and its IPv4 address; the address is always an internet address,
    // as the callers ask for one.
    std::string address;
    std::string domainName;
};

// A controller of the host's domain (the resolver's default domain): 0, or
// ERROR_NO_SUCH_DOMAIN when the host has no domain, the domain no service
// record, or no target of the records an IPv4 address.
DWORD DsGetDcName(CDomainControllerInfo& info);

struct CServiceRecord {
    WORD priority = 0;
    WORD weight = 0;
    WORD port = 0;
    std::string target;
};

// The SRV records of the answer section of a DNS answer, in the order the
// most preferred first (lowest priority, then highest weight); false when
// the answer does not parse.
bool ParseServiceRecords(const BYTE* answer, size_t length, std::vector<CServiceRecord>& records);

} // namespace ZorPlatform
