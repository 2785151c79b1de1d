// The TCP and UDP endpoint tables of the IP Helper, as the listen-port
// gatherer asks for them.
//
// The basic tables (GetTcpTable, GetUdpTable) are the kernel's
// /proc/net/tcp and /proc/net/udp: IPv4 only, without owners. The extended
// ones (GetExtendedTcpTable, GetExtendedUdpTable) come from NETLINK_SOCK_DIAG
// for both families: TCP in the listening state, UDP in every state. Their
// owner classes add the owning process, found by the socket's inode among the
// descriptors of /proc/<pid>/fd, and its start time as a FILETIME count; the
// owner module (GetOwnerModuleFromTcpEntry and its kin, one call here) is the
// process's executable: its file name and /proc/<pid>/exe as its path.
// Kernels without sock_diag, or processes that may not open it, have no
// extended functions (ResolveExtendedTableFunctions gives nulls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr int AF_INET_WINDOWS = 2;
constexpr int AF_INET6_WINDOWS = 23;

// Table classes.
constexpr DWORD TCP_TABLE_BASIC_LISTENER = 0;
constexpr DWORD TCP_TABLE_OWNER_MODULE_LISTENER = 6;
constexpr DWORD UDP_TABLE_BASIC = 0;
constexpr DWORD UDP_TABLE_OWNER_MODULE = 2;

// TCP states as the tables give them.
constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
constexpr DWORD MIB_TCP_STATE_ESTAB = 5;

// One row of any table: addresses in network order (IPv4 in the first four
// bytes), ports in host order; the owner's fields only in owner classes.
struct CEndpointRow {
    int family = AF_INET_WINDOWS;
    BYTE localAddress[16] = {};
    std::uint16_t localPort = 0;
    BYTE remoteAddress[16] = {};
    std::uint16_t remotePort = 0;
    DWORD state = MIB_TCP_STATE_CLOSED;
    std::uint64_t inode = 0;
    DWORD owningPid = 0;
    std::uint64_t createTimestamp = 0;
};

using CEndpointTable = std::vector<CEndpointRow>;

// Sorted by local address and port, then remote address and port.
DWORD GetTcpTable(CEndpointTable& table, bool sorted);
DWORD GetUdpTable(CEndpointTable& table, bool sorted);

// The basic TCP table as IP Helper lays it out: the row count, then the rows;
// addresses and ports (in the low 16 bits) in network order.
struct MIB_TCPROW {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
};
struct MIB_TCPTABLE {
    DWORD dwNumEntries;
    MIB_TCPROW table[1];
};

// GetTcpTable's buffer form over the IPv4 rows of the caller's network
// namespace: ERROR_INSUFFICIENT_BUFFER with the bytes needed in *size when
// the table does not fit (a null table included), ERROR_INVALID_PARAMETER
// without size, else the file's error or ERROR_SUCCESS.
DWORD GetTcpTable(MIB_TCPTABLE* table, DWORD* size, BOOL order);

using GetExtendedTableFunction = DWORD (*)(CEndpointTable& table, bool sorted, int family, DWORD tableClass);

struct TCPIP_OWNER_MODULE_BASIC_INFO {
    std::string moduleName;
    std::string modulePath;
};
using GetOwnerModuleFunction = DWORD (*)(const CEndpointRow& row, TCPIP_OWNER_MODULE_BASIC_INFO& module);

struct CExtendedTableFunctions {
    GetExtendedTableFunction getExtendedTcpTable = nullptr;
    GetExtendedTableFunction getExtendedUdpTable = nullptr;
    GetOwnerModuleFunction getOwnerModuleFromEntry = nullptr;
};

// Probes sock_diag: the functions, or nulls when it cannot be opened.
CExtendedTableFunctions ResolveExtendedTableFunctions();

// The rows of /proc/net/tcp or /proc/net/udp (kernel states mapped to MIB
// states); lines that do not parse are skipped.
CEndpointTable ParseProcNetTable(const std::string& bytes);

// The inet_diag records of one sock_diag answer, appended to the table; false
// while more answers are to come. True when the answer ends the dump:
// NLMSG_DONE, NLMSG_ERROR (its code in error), or a message that does not
// fit the answer (EBADMSG).
bool ParseSockDiagAnswer(const std::string& bytes, CEndpointTable& table, int& error);

} // namespace ZorPlatform
