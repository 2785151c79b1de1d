/*
 * Builds TCP and UDP endpoint tables from two sources: the text tables under /proc/net for the
 * basic calls, and a netlink sock_diag dump for the extended calls. Both paths fill CEndpointRow
 * values, which Sort orders when asked. GetTcpTable then copies the rows into a caller's
 * MIB_TCPTABLE buffer, asking for a larger buffer when needed. ResolveExtendedTableFunctions hands
 * out the extended functions only after a probe socket opens, and these can attach each socket's
 * owning process by matching inodes against descriptors under /proc.
 */
#include "platform/NetworkTables.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/ProcessSnapshot.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

constexpr int KERNEL_TCP_LISTEN = 10;
// This is the size of each recv. DumpSockets keeps receiving into it until the answer parser
// reports an end.
constexpr size_t RECEIVE_BUFFER = 65536;

// The kernel's TCP states (1 established ... 11 closing) as MIB states.
DWORD MibState(unsigned kernelState)
{
    // The table is indexed by the kernel's state number. Index 0 and any number past the table's
    // end give MIB_TCP_STATE_CLOSED.
    static const DWORD STATES[] = {MIB_TCP_STATE_CLOSED, 5, 3, 4, 6, 7, 11, 1, 8, 10, MIB_TCP_STATE_LISTEN, 9};
    return kernelState < sizeof STATES / sizeof STATES[0] ? STATES[kernelState] : MIB_TCP_STATE_CLOSED;
}

bool RowBefore(const CEndpointRow& a, const CEndpointRow& b)
{
    // Rows sort by family, then local address bytes, local port, remote address bytes and remote
    // port. memcmp compares raw bytes, so IPv4 addresses sort in network byte order.
    if (a.family != b.family)
        return a.family < b.family;
    if (int order = std::memcmp(a.localAddress, b.localAddress, sizeof a.localAddress))
        return order < 0;
    if (a.localPort != b.localPort)
        return a.localPort < b.localPort;
    if (int order = std::memcmp(a.remoteAddress, b.remoteAddress, sizeof a.remoteAddress))
        return order < 0;
    return a.remotePort < b.remotePort;
}

void Sort(CEndpointTable& table, bool sorted)
{
    // stable_sort keeps the kernel's order among rows that compare equal. An unsorted table stays
    // entirely in that order.
    if (sorted)
        std::stable_sort(table.begin(), table.end(), RowBefore);
}

// "HHHHHHHH:PPPP": an IPv4 address as the kernel prints its 32-bit value,
// and a port in host order.
bool ParseEndpoint(const std::string& text, BYTE* address, std::uint16_t& port)
{
    // The text must be exactly thirteen characters: eight hex digits, a colon and four hex digits.
    // Checking first means stoul below cannot throw on malformed text.
    if (text.size() != 13 || text[8] != ':' ||
        text.find_first_not_of("0123456789abcdefABCDEF", 0) != 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 9) != std::string::npos)
        return false;
    const auto value = static_cast<std::uint32_t>(std::stoul(text.substr(0, 8), nullptr, 16));
    // Copying the host value back into bytes restores the kernel's in-memory address, which is in
    // network order.
    std::memcpy(address, &value, sizeof value);
    port = static_cast<std::uint16_t>(std::stoul(text.substr(9), nullptr, 16));
    return true;
}

DWORD ReadBasicTable(const char* path, CEndpointTable& table, bool sorted)
{
    std::string text;
    // Read errors come back as Win32 codes. A file that reads but has no valid rows gives an empty
    // table and success.
    if (int error = ReadTextFile(path, text))
        return Win32ErrorFromErrno(error);
    table = ParseProcNetTable(text);
    Sort(table, sorted);
    return ERROR_SUCCESS;
}

// The process that holds each socket inode (the first one that does).
std::map<std::uint64_t, pid_t> SocketOwners()
{
    std::map<std::uint64_t, pid_t> owners;
    DIR* proc = opendir("/proc");
    if (!proc)
        return owners;
    while (dirent* process = readdir(proc)) {
        std::uint64_t pid = 0;
        // Only numeric entries of /proc are processes, and the INT32_MAX limit keeps the cast to
        // pid_t in range.
        if (!ParseDecimal(process->d_name, pid) || pid > INT32_MAX)
            continue;
        const std::string fdDirectory = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = opendir(fdDirectory.c_str());
        // A process whose fd folder cannot be opened, for example because it has exited or access
        // is refused, is passed over.
        if (!descriptors)
            continue;
        while (dirent* descriptor = readdir(descriptors)) {
            char target[64];
            const ssize_t length =
                readlink((fdDirectory + "/" + descriptor->d_name).c_str(), target, sizeof target - 1);
            // Eight characters is the "socket:[" prefix alone, so such links and failed readlink
            // calls (-1) cannot name a socket. The buffer keeps one byte for the terminator.
            if (length <= 8)
                continue;
            target[length] = '\0';
            std::uint64_t inode = 0;
            const std::string text(target);
            if (text.compare(0, 8, "socket:[") == 0 && text.back() == ']' &&
                ParseDecimal(text.substr(8, text.size() - 9), inode))
                owners.emplace(inode, static_cast<pid_t>(pid));
        }
        closedir(descriptors);
    }
    closedir(proc);
    return owners;
}

int OpenSockDiag() { return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

DWORD DumpSockets(int family, int protocol, std::uint32_t states, CEndpointTable& table)
{
    const int descriptor = OpenSockDiag();
    // A kernel without the sock_diag netlink family gives ERROR_NOT_SUPPORTED instead of a mapped
    // errno.
    if (descriptor < 0)
        return errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The dump asks for every socket of this family and protocol whose state bit is set in states.
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = states;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DWORD result = ERROR_SUCCESS;
    if (sendto(descriptor, &message, sizeof message, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        result = Win32ErrorFromErrno(errno);
    } else {
        std::string buffer(RECEIVE_BUFFER, '\0');
        for (;;) {
            const ssize_t length = recv(descriptor, &buffer[0], buffer.size(), 0);
            // An interrupted recv is retried. An end of data before the parser sees a terminating
            // message is ERROR_GEN_FAILURE.
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0) {
                result = length < 0 ? Win32ErrorFromErrno(errno) : ERROR_GEN_FAILURE;
                break;
            }
            int error = 0;
            // The parser appends the rows of each buffer and returns true only once the dump has
            // ended or proved broken. While it returns false, the loop receives more.
            if (ParseSockDiagAnswer(buffer.substr(0, static_cast<size_t>(length)), table, error)) {
                // No diagnostics module for this protocol or family.
                if (error == ENOENT || error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
                    result = ERROR_NOT_SUPPORTED;
                else if (error)
                    result = Win32ErrorFromErrno(error);
                break;
            }
        }
    }
    close(descriptor);
    return result;
}

DWORD GetExtendedTable(int protocol, std::uint32_t states, bool withOwners, CEndpointTable& table, bool sorted,
                       int family)
{
    table.clear();
    if (family != AF_INET_WINDOWS && family != AF_INET6_WINDOWS)
        return ERROR_INVALID_PARAMETER;
    DWORD error = DumpSockets(family == AF_INET_WINDOWS ? AF_INET : AF_INET6, protocol, states, table);
    if (error != ERROR_SUCCESS) {
        // Rows appended before the failure are discarded, so the caller never gets a partial
        // table.
        table.clear();
        return error;
    }
    if (withOwners) {
        const std::map<std::uint64_t, pid_t> owners = SocketOwners();
        for (CEndpointRow& row : table) {
            // Sockets that no process was found holding are left without owner fields filled.
            auto owner = owners.find(row.inode);
            if (owner == owners.end())
                continue;
            row.owningPid = static_cast<DWORD>(owner->second);
            row.createTimestamp = ProcessStartFileTime(owner->second);
        }
    }
    Sort(table, sorted);
    return ERROR_SUCCESS;
}

DWORD ExtendedTcpTable(CEndpointTable& table, bool sorted, int family, DWORD tableClass)
{
    // Only listening TCP sockets are asked for (one state bit). Owners are looked up only for the
    // owner-module listener class; any other class gets rows without owners.
    return GetExtendedTable(IPPROTO_TCP, 1u << KERNEL_TCP_LISTEN, tableClass == TCP_TABLE_OWNER_MODULE_LISTENER,
                            table, sorted, family);
}

DWORD ExtendedUdpTable(CEndpointTable& table, bool sorted, int family, DWORD tableClass)
{
    // Every state bit is set, so all UDP sockets are dumped.
    return GetExtendedTable(IPPROTO_UDP, ~0u, tableClass == UDP_TABLE_OWNER_MODULE, table, sorted, family);
}

DWORD OwnerModule(const CEndpointRow& row, TCPIP_OWNER_MODULE_BASIC_INFO& module)
{
    // A pid of zero means no owner was found for the row, so the executable lookup is not tried.
    if (row.owningPid == 0)
        return ERROR_NOT_FOUND;
    return ProcessExecutable(static_cast<pid_t>(row.owningPid), module.modulePath, module.moduleName)
               ? ERROR_SUCCESS
               : ERROR_NOT_FOUND;
}

} // namespace

DWORD GetTcpTable(CEndpointTable& table, bool sorted) { return ReadBasicTable("/proc/net/tcp", table, sorted); }

DWORD GetTcpTable(MIB_TCPTABLE* table, DWORD* size, BOOL order)
{
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    CEndpointTable rows;
    if (const DWORD read = GetTcpTable(rows, order != 0))
        return read;
    // The size always has room for at least one row. With zero rows, the needed size is the header
    // offset plus one MIB_TCPROW.
    const size_t needed = offsetof(MIB_TCPTABLE, table) + std::max<size_t>(rows.size(), 1) * sizeof(MIB_TCPROW);
    // A null table or a short buffer gets the needed size and ERROR_INSUFFICIENT_BUFFER, so
    // callers call once to size the buffer and again to fill it.
    if (table == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        MIB_TCPROW& row = table->table[i];
        row.dwState = rows[i].state;
        std::memcpy(&row.dwLocalAddr, rows[i].localAddress, sizeof row.dwLocalAddr);
        std::memcpy(&row.dwRemoteAddr, rows[i].remoteAddress, sizeof row.dwRemoteAddr);
        // MIB rows hold ports in network byte order, while the parsed rows hold them in host
        // order.
        row.dwLocalPort = htons(rows[i].localPort);
        row.dwRemotePort = htons(rows[i].remotePort);
    }
    return ERROR_SUCCESS;
}

DWORD GetUdpTable(CEndpointTable& table, bool sorted) { return ReadBasicTable("/proc/net/udp", table, sorted); }

CExtendedTableFunctions ResolveExtendedTableFunctions()
{
    // The extended functions are offered only when a sock_diag socket can be opened; otherwise the
    // default-constructed set comes back.
    const int probe = OpenSockDiag();
    if (probe < 0)
        return CExtendedTableFunctions();
    close(probe);
    return CExtendedTableFunctions{ExtendedTcpTable, ExtendedUdpTable, OwnerModule};
}

CEndpointTable ParseProcNetTable(const std::string& bytes)
{
    CEndpointTable table;
    std::istringstream lines(bytes);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Lines with fewer than ten fields, such as a trailing blank line, are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        CEndpointRow row;
        std::uint64_t inodeNumber = 0;
        // A malformed endpoint, a state that is not two hex digits, or an inode that is not
        // decimal drops only that row.
        if (!ParseEndpoint(local, row.localAddress, row.localPort) ||
            !ParseEndpoint(remote, row.remoteAddress, row.remotePort) || state.size() != 2 ||
            state.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            !ParseDecimal(inode, inodeNumber))
            continue;
        row.state = MibState(static_cast<unsigned>(std::stoul(state, nullptr, 16)));
        row.inode = inodeNumber;
        table.push_back(row);
    }
    return table;
}

bool ParseSockDiagAnswer(const std::string& bytes, CEndpointTable& table, int& error)
{
    error = 0;
    size_t at = 0;
    // Netlink messages are walked one by one. A length shorter than a header or past the buffer's
    // end stops the walk and ends as EBADMSG.
    while (bytes.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes.data() + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size() - at)
            break;
        const char* payload = bytes.data() + at + sizeof header;
        const size_t payloadSize = header.nlmsg_len - sizeof header;
        if (header.nlmsg_type == NLMSG_DONE)
            return true;
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr answer{};
            if (payloadSize >= sizeof answer.error)
                std::memcpy(&answer.error, payload, sizeof answer.error);
            // The kernel reports the error as a negative number. A zero or positive value, or a
            // payload too short to hold it, becomes EPROTO.
            error = answer.error < 0 ? -answer.error : EPROTO;
            return true;
        }
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && payloadSize >= sizeof(inet_diag_msg)) {
            inet_diag_msg record;
            std::memcpy(&record, payload, sizeof record);
            // Only IPv4 and IPv6 records become rows, and the address copy takes 4 or 16 bytes to
            // match.
            if (record.idiag_family == AF_INET || record.idiag_family == AF_INET6) {
                CEndpointRow row;
                const size_t length = record.idiag_family == AF_INET ? 4 : 16;
                row.family = record.idiag_family == AF_INET ? AF_INET_WINDOWS : AF_INET6_WINDOWS;
                std::memcpy(row.localAddress, record.id.idiag_src, length);
                std::memcpy(row.remoteAddress, record.id.idiag_dst, length);
                row.localPort = ntohs(record.id.idiag_sport);
                row.remotePort = ntohs(record.id.idiag_dport);
                row.state = MibState(record.idiag_state);
                row.inode = record.idiag_inode;
                table.push_back(row);
            }
        }
        // Messages start on NLMSG_ALIGN boundaries. Reaching the buffer's end without NLMSG_DONE
        // returns false, so the caller receives the next part of the dump.
        at += NLMSG_ALIGN(header.nlmsg_len);
        if (at >= bytes.size())
            return false;
    }
    // Leftover bytes too few for a header, or a bad message length, mark the answer as broken.
    error = EBADMSG;
    return true;
}

} // namespace ZorPlatform
