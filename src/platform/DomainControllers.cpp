/*
 * Locates a domain controller by querying DNS for the SRV records of CONTROLLER_SERVICE joined
 * with the resolver's default domain. ParseServiceRecords parses those records and orders them by
 * preference, and the first target that resolves to an IPv4 address is taken. DsGetDcName holds
 * the resolver state for the one query and closes it before parsing, because parsing works only on
 * the answer bytes already copied into its buffer.
 */
#include "platform/DomainControllers.h"

#include <algorithm>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

namespace ZorPlatform {

namespace {

// The domain is appended directly, so the prefix ends in a dot: domain corp.example gives
// _ldap._tcp.dc._msdcs.corp.example.
constexpr const char* CONTROLLER_SERVICE = "_ldap._tcp.dc._msdcs.";
// A DNS message is at most 64 KiB over TCP.
constexpr size_t ANSWER_CAPACITY = 65536;

// The first IPv4 address of the host name; empty when it has none.
std::string IPv4Address(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first result is used; checking found as well as the return value keeps an empty
    // result from being dereferenced.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    // With AF_INET in the hints, ai_addr holds a sockaddr_in, and its dotted text always fits
    // INET_ADDRSTRLEN.
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

// The resolver's default domain: its "domain" or first "search" entry, else
// the domain part of the host name.
std::string HostDomain(res_state state)
{
    // An empty default domain yields an empty string, which DsGetDcName treats as the host having
    // no domain.
    return state->defdname[0] ? std::string(state->defdname) : std::string();
}

} // namespace

bool ParseServiceRecords(const BYTE* answer, size_t length, std::vector<CServiceRecord>& records)
{
    // Cleared first so the vector never carries records from an earlier call.
    records.clear();
    ns_msg message;
    if (ns_initparse(answer, static_cast<int>(length), &message) != 0)
        return false;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0)
            return false;
        // Other record types in the answer section, such as a CNAME, are skipped instead of
        // failing the parse.
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in)
            continue;
        // SRV data begins with priority, weight and port, three 16-bit network-order fields,
        // before the target name.
        constexpr int FIXED_FIELDS = 6;
        if (ns_rr_rdlen(record) < FIXED_FIELDS)
            return false;
        const BYTE* data = ns_rr_rdata(record);
        CServiceRecord service;
        service.priority = ns_get16(data);
        service.weight = ns_get16(data + 2);
        service.port = ns_get16(data + 4);
        char target[NS_MAXDNAME];
        // The target may be a compressed name pointing elsewhere in the message, so it is expanded
        // against the whole message.
        if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + FIXED_FIELDS, target,
                               sizeof target) < 0)
            return false;
        service.target = target;
        records.push_back(service);
    }
    // Stable, so ties keep answer order; (10,5), (0,1), (10,60) as priority and weight become
    // (0,1), (10,60), (10,5).
    std::stable_sort(records.begin(), records.end(), [](const CServiceRecord& a, const CServiceRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return true;
}

DWORD DsGetDcName(CDomainControllerInfo& info)
{
    info = CDomainControllerInfo();
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return ERROR_NO_SUCH_DOMAIN;
    const std::string domain = HostDomain(&state);
    std::vector<BYTE> answer(ANSWER_CAPACITY);
    // Stays -1 without a domain, which the check below turns into ERROR_NO_SUCH_DOMAIN.
    int length = -1;
    if (!domain.empty())
        length = res_nquery(&state, (CONTROLLER_SERVICE + domain).c_str(), ns_c_in, ns_t_srv, answer.data(),
                            static_cast<int>(answer.size()));
    res_nclose(&state);
    std::vector<CServiceRecord> records;
    if (length < 0 || !ParseServiceRecords(answer.data(), static_cast<size_t>(length), records))
        return ERROR_NO_SUCH_DOMAIN;
    // A target without an IPv4 address is passed over, so a less preferred controller can still be
    // returned.
    for (const CServiceRecord& record : records) {
        const std::string address = IPv4Address(record.target);
        if (address.empty())
            continue;
        // Both the host name and the address get the two leading backslashes of a UNC name.
        info.name = "\\\\" + record.target;
        info.address = "\\\\" + address;
        info.domainName = domain;
        return ERROR_SUCCESS;
    }
    return ERROR_NO_SUCH_DOMAIN;
}

} // namespace ZorPlatform
