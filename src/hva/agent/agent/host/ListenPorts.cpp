/*
 * Lists the TCP listeners and UDP endpoints of both address families as "listenPort" entries.
 * GetListenPorts calls GetTcpListeners and GetUdpListeners, which share GetListeners through a
 * table of per-protocol fetch functions and table classes. GetListeners fetches through
 * GetNetworkTables and copies the rows into listener records; when the extended function was used
 * and "detailed" was asked for, it also adds the owner process, module and accounts. AddEntries
 * turns each record into a socket address, and AddListenPortEntry writes it as numeric text with
 * the owner attributes. The only shared state is the entry-point table, resolved once on first
 * use.
 */
#include "host/ListenPorts.h"

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>

#include "host/HostMetaDataQueries.h"
#include "host/ProcessGatherers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// The sock_diag functions, found once per process (a static's first use is
// serialised).
const CExtendedTableFunctions& EntryPoints()
{
    static const CExtendedTableFunctions functions = ResolveExtendedTableFunctions();
    return functions;
}

// Converts UTF-8 from the tables and from getnameinfo; the text stops at the first NUL byte.
wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The process name and path from the owner module; failures leave both empty.
void AddOwnerModule(const CEndpointRow& row, CListenerOwner& owner)
{
    // A null lookup means the function was not resolved, and the owner then keeps an empty name
    // and path.
    GetOwnerModuleFunction lookup = EntryPoints().getOwnerModuleFromEntry;
    TCPIP_OWNER_MODULE_BASIC_INFO module;
    if (!lookup || lookup(row, module) != ERROR_SUCCESS)
        return;
    owner.process = Utf8(module.moduleName);
    owner.path = Utf8(module.modulePath);
}

// The owning process's user and group, asked for in detail; failures leave
// them empty.
void AddOwnerAccounts(CListenerOwner& owner)
{
    // A process id of 0 means unknown, so no account lookup is made.
    if (owner.processId != 0)
        GetProcessOwner(owner.processId, nullptr, owner.userId, owner.user, owner.groupId, owner.group);
}

CListenerV4 RecordV4(const CEndpointRow& row)
{
    CListenerV4 record;
    // The address bytes are copied unchanged, and the port fields are copied as the row holds
    // them.
    std::memcpy(&record.localAddress, row.localAddress, sizeof record.localAddress);
    std::memcpy(&record.remoteAddress, row.remoteAddress, sizeof record.remoteAddress);
    record.localPort = row.localPort;
    record.remotePort = row.remotePort;
    return record;
}

CListenerV6 RecordV6(const CEndpointRow& row)
{
    CListenerV6 record;
    std::memcpy(record.localAddress, row.localAddress, sizeof record.localAddress);
    std::memcpy(record.remoteAddress, row.remoteAddress, sizeof record.remoteAddress);
    record.localPort = row.localPort;
    record.remotePort = row.remotePort;
    // Unlike IPv4 records, every IPv6 record takes the owning process and module whether or not
    // details were asked for.
    record.owner.processId = row.owningPid;
    AddOwnerModule(row, record.owner);
    return record;
}

// The table kinds of one protocol.
struct CProtocolTables {
    DWORD (*basic)(CEndpointTable&, bool);
    const wchar_t* basicName;
    GetExtendedTableFunction extended;
    const wchar_t* extendedName;
    DWORD ownerClass;
    DWORD basicClass;
    // Only TCP has states and creation times.
    bool tcp;
};

bool GetListeners(const CProtocolTables& tables, bool detailed, CListenersV4& ipv4, CListenersV6& ipv6)
{
    CEndpointTable rows4, rows6;
    // The IPv4 class follows the detailed flag, while IPv6 always asks for the owner class.
    const bool extended = GetNetworkTables(rows4, rows6, tables.basic, tables.basicName, tables.extended,
                                           tables.extendedName, detailed ? tables.ownerClass : tables.basicClass,
                                           tables.ownerClass);
    // Only extended rows carry owners, so the basic fallback never fills them, even when details
    // are asked for.
    const bool owners = extended && detailed;
    for (const CEndpointRow& row : rows4) {
        // For TCP only IPv4 rows in the listen state are kept; IPv6 rows are taken as fetched.
        if (tables.tcp && row.state != MIB_TCP_STATE_LISTEN)
            continue;
        CListenerV4 record = RecordV4(row);
        if (owners) {
            record.owner.processId = row.owningPid;
            if (tables.tcp)
                record.owner.created = row.createTimestamp;
            AddOwnerModule(row, record.owner);
        }
        ipv4.push_back(record);
    }
    for (const CEndpointRow& row : rows6)
        ipv6.push_back(RecordV6(row));
    // Account lookups run after all rows are copied and cover both families, skipping each record
    // whose process id is 0.
    if (owners) {
        for (CListenerV4& record : ipv4)
            AddOwnerAccounts(record.owner);
        for (CListenerV6& record : ipv6)
            AddOwnerAccounts(record.owner);
    }
    // True when any row of either family came back; two empty tables answer false, and the caller
    // then adds no entries.
    return !rows4.empty() || !rows6.empty();
}

CProtocolTables TcpTables()
{
    // TCP uses the listener classes and sets the tcp flag, so the listen state and the creation
    // time are read.
    return {GetTcpTable, L"GetTcpTable", EntryPoints().getExtendedTcpTable, L"GetExtendedTcpTable",
            TCP_TABLE_OWNER_MODULE_LISTENER, TCP_TABLE_BASIC_LISTENER, true};
}

CProtocolTables UdpTables()
{
    return {GetUdpTable, L"GetUdpTable", EntryPoints().getExtendedUdpTable, L"GetExtendedUdpTable",
            UDP_TABLE_OWNER_MODULE, UDP_TABLE_BASIC, false};
}

void AddEntries(const CListenersV4& ipv4, const CListenersV6& ipv6, const wchar_t* protocol,
                ZorRpc::CHostMetaDataQueryResult& result)
{
    for (const CListenerV4& record : ipv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is converted to network order here, while the IPv4 address is already in
        // network order and is assigned as it stands.
        address.sin_port = htons(record.localPort);
        address.sin_addr.s_addr = record.localAddress;
        AddListenPortEntry(reinterpret_cast<const sockaddr*>(&address), sizeof address, protocol, L"4", record.owner,
                           result);
    }
    for (const CListenerV6& record : ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(record.localPort);
        std::memcpy(address.sin6_addr.s6_addr, record.localAddress, sizeof record.localAddress);
        AddListenPortEntry(reinterpret_cast<const sockaddr*>(&address), sizeof address, protocol, L"6", record.owner,
                           result);
    }
}

// A fetch that the kernel cannot serve for the family leaves the table empty
// without a message.
bool IsUnsupported(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_NO_DATA; }

} // namespace

bool GetListenPorts(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    // Owner details are turned on by any argument exactly equal to "detailed".
    const bool detailed = HasOption(count, arguments, L"detailed");
    CListenersV4 tcp4, udp4;
    CListenersV6 tcp6, udp6;
    // Each protocol adds entries only when its lists came back non-empty; the query answers true
    // even when there are no entries.
    if (GetTcpListeners(detailed, tcp4, tcp6))
        AddEntries(tcp4, tcp6, L"tcp", result);
    if (GetUdpListeners(detailed, udp4, udp6))
        AddEntries(udp4, udp6, L"udp", result);
    result.SetCommandVersion(2);
    return true;
}

bool GetTcpListeners(bool detailed, CListenersV4& ipv4, CListenersV6& ipv6)
{
    return GetListeners(TcpTables(), detailed, ipv4, ipv6);
}

bool GetUdpListeners(bool detailed, CListenersV4& ipv4, CListenersV6& ipv6)
{
    return GetListeners(UdpTables(), detailed, ipv4, ipv6);
}

bool GetNetworkTables(CEndpointTable& ipv4, CEndpointTable& ipv6, DWORD (*basic)(CEndpointTable&, bool),
                      const wchar_t* basicName, GetExtendedTableFunction extended, const wchar_t* extendedName,
                      DWORD ipv4Class, DWORD ipv6Class)
{
    // Both tables are cleared first, so a failed or skipped fetch leaves them empty and never
    // stale.
    ipv4.clear();
    ipv6.clear();
    if (extended) {
        // IPv6 is fetched before IPv4. Each failure clears only its own table, and the function
        // still returns true after both.
        if (DWORD error = extended(ipv6, true, AF_INET6_WINDOWS, ipv6Class)) {
            ipv6.clear();
            if (!IsUnsupported(error))
                ZorRpc::LogSysErrorCode(error, L"%s(AF_INET6)", extendedName);
        }
        if (DWORD error = extended(ipv4, true, AF_INET_WINDOWS, ipv4Class)) {
            ipv4.clear();
            if (!IsUnsupported(error))
                ZorRpc::LogSysErrorCode(error, L"%s(AF_INET)", extendedName);
        }
        return true;
    }
    if (basic) {
        // The basic function gives only IPv4 and leaves ipv6 empty; the false result tells callers
        // that no owner data exists.
        if (DWORD error = basic(ipv4, true)) {
            ipv4.clear();
            ZorRpc::LogSysErrorCode(error, basicName);
        }
        return false;
    }
    ZorRpc::LogWarning(L"GetNetworkTables() - no APIs available to fetch network tables.");
    return false;
}

void AddListenPortEntry(const sockaddr* address, socklen_t length, const wchar_t* protocol, const wchar_t* ipVersion,
                        const CListenerOwner& owner, ZorRpc::CHostMetaDataQueryResult& result)
{
    char host[NI_MAXHOST];
    char service[32];
    const int error =
        getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (error != 0) {
        ZorRpc::LogSysErrorCode(error, L"Error on getnameinfo");
        return;
    }
    const wxString hostText = Utf8(host);
    const wxString portText = Utf8(service);
    const wxString version = wxString(ipVersion) == wxS("4") ? wxString() : wxString(ipVersion);
    ZorRpc::CHostMetaData& entry =
        AppendEntry(result, L"listenPort", ZorRpc::Format(L"%s%s/%.128s/%.32s", protocol, version, hostText, portText));
    // The user name is written only together with its id, and the group name below only together
    // with its id.
    if (!owner.userId.empty()) {
        entry.AppendAttribute(L"userId", owner.userId);
        AppendIfNotEmpty(entry, L"user", owner.user);
    }
    if (owner.processId != 0)
        entry.AppendAttribute(L"processId", ZorRpc::Format(L"%lu", owner.processId));
    AppendIfNotEmpty(entry, L"process", owner.process);
    AppendIfNotEmpty(entry, L"path", owner.path);
    entry.AppendAttribute(L"protocol", protocol);
    entry.AppendAttribute(L"port", portText);
    entry.AppendAttribute(L"localAddress", hostText);
    entry.AppendAttribute(L"ipVersion", ipVersion);
    if (!owner.groupId.empty()) {
        entry.AppendAttribute(L"groupId", owner.groupId);
        AppendIfNotEmpty(entry, L"group", owner.group);
    }
    // The creation time is written as the raw count, and only when it is not 0; GetListeners sets
    // it only for TCP.
    if (owner.created != 0)
        entry.AppendAttribute(L"created", ZorRpc::Format(L"%I64d", static_cast<long long>(owner.created)));
}

} // namespace ZorAgent
