// The listen-port gatherer against ss, in a network namespace of the test's
// own (so that only the test's sockets listen there), with the kernel's
// sock_diag and without it (a seccomp filter refuses the socket).
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "GathererTestSupport.h"
#include "host/ListenPorts.h"
#include "platform/NetworkTables.h"
#include "platform/ProcessSnapshot.h"
#include "support/ChildProcess.h"
#include "support/RerunSelf.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// This environment variable marks the second run of a test, the one inside its own network
// namespace.
const char OWN_NETWORK[] = "HVA_TEST_OWN_NETWORK";

// Sockets of both protocols and families; closed when it goes.
class CSockets {
public:
    ~CSockets()
    {
        for (int descriptor : m_descriptors)
            close(descriptor);
    }
    // Every socket joins m_descriptors before it is bound, so the destructor closes it even when
    // bind or listen fails.
    void Tcp4(const char* address, std::uint16_t port) { Open(AF_INET, SOCK_STREAM, address, port, false); }
    void Tcp6(const char* address, std::uint16_t port, bool only6) { Open(AF_INET6, SOCK_STREAM, address, port, only6); }
    void Udp4(const char* address, std::uint16_t port) { Open(AF_INET, SOCK_DGRAM, address, port, false); }
    // UDP over IPv6 is always IPv6-only.
    void Udp6(const char* address, std::uint16_t port) { Open(AF_INET6, SOCK_DGRAM, address, port, true); }

private:
    // The ASSERTs return from this void function at the first failure and fail the running test.
    void Open(int family, int type, const char* address, std::uint16_t port, bool only6)
    {
        const int descriptor = socket(family, type | SOCK_CLOEXEC, 0);
        ASSERT_GE(descriptor, 0) << std::strerror(errno);
        m_descriptors.push_back(descriptor);
        int yes = 1;
        if (family == AF_INET6)
            setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, only6 ? &yes : &(yes = 0), sizeof yes);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
            ipv4->sin_family = AF_INET;
            ipv4->sin_port = htons(port);
            inet_pton(AF_INET, address, &ipv4->sin_addr);
            length = sizeof *ipv4;
        } else {
            auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
            ipv6->sin6_family = AF_INET6;
            ipv6->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &ipv6->sin6_addr);
            length = sizeof *ipv6;
        }
        ASSERT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&storage), length), 0) << address << " " << port;
        // Only TCP sockets listen. A bound UDP socket is already an endpoint for ss -l.
        if (type == SOCK_STREAM) {
            ASSERT_EQ(listen(descriptor, 8), 0);
        }
    }

    std::vector<int> m_descriptors;
};

// The sockets of the tests: one port on both families, a listener on
// 127.0.0.2, a dual-stack IPv6 listener and UDP of both families.
void OpenTestSockets(CSockets& sockets)
{
    std::string output;
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}, output), 0) << output;
    sockets.Tcp4("0.0.0.0", 4101);
    sockets.Tcp6("::", 4101, true);
    sockets.Tcp4("127.0.0.2", 4102);
    sockets.Tcp6("::", 4103, false);
    sockets.Udp4("0.0.0.0", 4104);
    sockets.Udp6("::1", 4105);
}

// The identifier of each endpoint that "ss -ltnupH" lists, with its owners.
std::map<std::string, std::set<std::string>> SsEndpoints()
{
    std::string output;
    // -l lists listening sockets, -t and -u select TCP and UDP, -n keeps numbers, -p adds owners
    // and -H drops the header.
    EXPECT_EQ(RunProgram({"ss", "-ltnupH"}, output), 0) << output;
    std::map<std::string, std::set<std::string>> endpoints;
    std::istringstream lines(output);
    const std::regex pid("pid=([0-9]+)");
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string netid, state, received, sent, local;
        fields >> netid >> state >> received >> sent >> local;
        // The port follows the last colon, since IPv6 addresses contain colons too.
        const size_t colon = local.rfind(':');
        std::string address = local.substr(0, colon);
        const bool ipv6 = address[0] == '[' || address == "*";
        if (address == "*")
            address = "::";
        else if (ipv6)
            address = address.substr(1, address.size() - 2);
        std::set<std::string>& owners = endpoints[netid + (ipv6 ? "6" : "") + "/" + address + "/" + local.substr(colon + 1)];
        // Each "pid=" in the users column adds one owner of the endpoint.
        for (std::sregex_iterator match(line.begin(), line.end(), pid), end; match != end; ++match)
            owners.insert((*match)[1]);
    }
    return endpoints;
}


std::set<std::string> IdentifierSet(const ZorRpc::CHostMetaDataQueryResult& result)
{
    const std::vector<std::string> identifiers = Identifiers(result);
    return std::set<std::string>(identifiers.begin(), identifiers.end());
}

// Both netids are three letters long, so the fourth character is '6' exactly for "tcp6" and "udp6"
// keys, and those are skipped when ipv4Only is set.
std::set<std::string> Keys(const std::map<std::string, std::set<std::string>>& endpoints, bool ipv4Only)
{
    std::set<std::string> keys;
    for (const auto& endpoint : endpoints) {
        if (!ipv4Only || endpoint.first[3] != '6')
            keys.insert(endpoint.first);
    }
    return keys;
}

// Refuses sock_diag sockets to this process from now on, as a kernel
// without them would.
void RefuseSockDiag()
{
    // On x86-64 only, a socket() call with family AF_NETLINK and protocol NETLINK_SOCK_DIAG gets
    // EPROTONOSUPPORT. Every failed comparison jumps to the final ALLOW, so every other call goes
    // through.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NETLINK_SOCK_DIAG, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPROTONOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without no_new_privs an unprivileged process cannot install a seccomp filter.
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    // TSYNC applies the filter to every thread of the process, not just the calling one.
    ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program), 0)
        << std::strerror(errno);
    // Checks that the filter really refuses the socket before the gatherer runs.
    ASSERT_LT(socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG), 0);
}

using CEndpoints = std::map<std::string, std::set<std::string>>;

// In the test's first run: runs it again in a network namespace of its own
// and answers false. In that run: opens the test's sockets there, lists them
// with ss and answers true.
bool InOwnNetwork(CSockets& sockets, CEndpoints& endpoints)
{
    // In the first run the test body returns at once, because the checks only mean something in
    // the new namespace, where only this test's sockets listen.
    if (!IsRerun(OWN_NETWORK)) {
        RerunCurrentTest({"unshare", "--net"}, OWN_NETWORK);
        return false;
    }
    OpenTestSockets(sockets);
    endpoints = SsEndpoints();
    return true;
}

} // namespace

TEST(ListenPorts, EndpointsAndOwnersAgreeWithSs)
{
    CSockets sockets;
    CEndpoints endpoints;
    if (!InOwnNetwork(sockets, endpoints))
        return;
    const std::string self = std::to_string(getpid());
    std::string path, name;
    // Gives the executable path and name that each reported owner must match, since every socket
    // belongs to this process.
    ASSERT_TRUE(ZorPlatform::ProcessExecutable(getpid(), path, name));

    ZorRpc::CHostMetaDataQueryResult plain;
    ASSERT_TRUE(Gather(GetListenPorts, {}, plain));
    EXPECT_EQ(plain.GetCommandVersion(), 2);
    // Without "detailed" the gatherer still reports exactly ss's endpoints, with command version
    // 2.
    EXPECT_EQ(IdentifierSet(plain), Keys(endpoints, false));
    for (const char* identifier : {"tcp/0.0.0.0/4101", "tcp6/::/4101", "tcp/127.0.0.2/4102", "tcp6/::/4103",
                                   "udp/0.0.0.0/4104", "udp6/::1/4105"})
        EXPECT_NE(Entry(plain, identifier), nullptr) << identifier;
    EXPECT_EQ(AttributeMap(Entry(plain, "tcp/127.0.0.2/4102"))["localAddress"], "127.0.0.2");
    for (const ZorRpc::CHostMetaData* entry : plain.m_HostMetaDatas) {
        const std::string identifier(entry->GetIdentifier().utf8_str());
        SCOPED_TRACE(identifier);
        auto values = AttributeMap(entry);
        const bool ipv6 = values["ipVersion"] == "6";
        // Owners on IPv6 only; never a creation time without "detailed".
        EXPECT_EQ(values.count("processId"), ipv6 ? 1u : 0u);
        if (ipv6) {
            // The reported owner must be one of the pids that ss gives for the same endpoint.
            EXPECT_EQ(endpoints.at(identifier).count(values["processId"]), 1u);
            EXPECT_EQ(values["process"], name);
            EXPECT_EQ(values["path"], path);
        }
        EXPECT_EQ(values.count("created"), 0u);
        EXPECT_EQ(values.count("user") + values.count("userId") + values.count("group") + values.count("groupId"), 0u);
        // The protocol is the first three characters of the identifier, so "tcp6/::/4101" has
        // protocol "tcp".
        EXPECT_EQ(values["protocol"], identifier.substr(0, 3));
        EXPECT_EQ(values["port"], identifier.substr(identifier.rfind('/') + 1));
    }

    ZorRpc::CHostMetaDataQueryResult detailed;
    // "detailed" is given here as the second argument and below as the first, and both positions
    // select the detailed answer.
    ASSERT_TRUE(Gather(GetListenPorts, {wxS("x"), wxS("detailed")}, detailed));
    EXPECT_EQ(IdentifierSet(detailed), Keys(endpoints, false));
    // The sockets were made by this process, so their creation time is expected to equal the
    // process start time, written in decimal.
    const std::uint64_t started = ZorPlatform::ProcessStartFileTime(getpid());
    for (const ZorRpc::CHostMetaData* entry : detailed.m_HostMetaDatas) {
        const std::string identifier(entry->GetIdentifier().utf8_str());
        SCOPED_TRACE(identifier);
        auto values = AttributeMap(entry);
        EXPECT_EQ(values["processId"], self);
        EXPECT_EQ(endpoints.at(identifier).count(values["processId"]), 1u);
        EXPECT_EQ(values["process"], name);
        EXPECT_EQ(values["path"], path);
        // Only IPv4 TCP listeners carry their creation.
        const bool tcp4 = identifier.compare(0, 4, "tcp/") == 0;
        EXPECT_EQ(values.count("created"), tcp4 ? 1u : 0u);
        if (tcp4) {
            EXPECT_EQ(values["created"], std::to_string(started));
        }
    }
}

TEST(ListenPorts, WithoutSockDiagOnlyIpv4EndpointsWithoutOwners)
{
    CSockets sockets;
    CEndpoints endpoints;
    if (!InOwnNetwork(sockets, endpoints))
        return;
    RefuseSockDiag();
    // With sock_diag refused, the extended TCP table function cannot be resolved.
    EXPECT_EQ(ZorPlatform::ResolveExtendedTableFunctions().getExtendedTcpTable, nullptr);

    for (const std::vector<wxString>& arguments : {std::vector<wxString>{}, std::vector<wxString>{wxS("detailed")}}) {
        ZorRpc::CHostMetaDataQueryResult result;
        ASSERT_TRUE(Gather(GetListenPorts, arguments, result));
        EXPECT_EQ(IdentifierSet(result), Keys(endpoints, true));
        EXPECT_NE(Entry(result, "tcp/0.0.0.0/4101"), nullptr);
        EXPECT_EQ(Entry(result, "tcp6/::/4101"), nullptr);
        for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas) {
            auto values = AttributeMap(entry);
            EXPECT_EQ(values["ipVersion"], "4");
            // Neither argument list gives owners or creation times without sock_diag.
            EXPECT_EQ(values.count("processId") + values.count("process") + values.count("path") +
                          values.count("created"),
                      0u)
                << entry->GetIdentifier();
        }
    }
}

// The kernel's texts and answers, cut and damaged.
TEST(ListenPorts, TablesOfTheKernelAreReadWithinTheirBytes)
{
    const std::string procNet =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0200007F:1389 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 6253602 1 0\n"
        "   1: 0100007F:0016 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 42 1 0\n"
        "   2: 0100007F:00ZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 7\n"
        "   3: 0100007F:0016\n";
    const ZorPlatform::CEndpointTable rows = ZorPlatform::ParseProcNetTable(procNet);
    ASSERT_EQ(rows.size(), 2u);
    char address[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, rows[0].localAddress, address, sizeof address), "127.0.0.2");
    EXPECT_EQ(rows[0].localPort, 5001);
    EXPECT_EQ(rows[0].state, ZorPlatform::MIB_TCP_STATE_LISTEN);
    EXPECT_EQ(rows[0].inode, 6253602u);
    // Kernel state 01 becomes 5 in the table's numbering.
    EXPECT_EQ(rows[1].state, 5u);  // established
    EXPECT_EQ(rows[1].remotePort, 50000);
    // Every prefix of the text is parsed only to show that a cut row is never read past its end.
    for (size_t cut = 0; cut < procNet.size(); ++cut)
        ZorPlatform::ParseProcNetTable(procNet.substr(0, cut));

    // A sock_diag answer: one record, then the end of the dump.
    std::string answer(NLMSG_ALIGN(sizeof(nlmsghdr) + sizeof(inet_diag_msg)) + sizeof(nlmsghdr), '\0');
    nlmsghdr header{};
    // nlmsg_len is the unpadded length, and the DONE header goes at its aligned offset, as the
    // kernel lays messages out.
    header.nlmsg_len = sizeof(nlmsghdr) + sizeof(inet_diag_msg);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    inet_diag_msg record{};
    record.idiag_family = AF_INET6;
    record.idiag_state = 10;
    record.id.idiag_sport = htons(4101);
    // The last 32-bit word of the source address is 1, giving ::1, so localAddress[15] is 1.
    record.id.idiag_src[3] = htonl(1);
    record.idiag_inode = 99;
    std::memcpy(&answer[0], &header, sizeof header);
    std::memcpy(&answer[sizeof header], &record, sizeof record);
    nlmsghdr done{};
    done.nlmsg_len = sizeof done;
    done.nlmsg_type = NLMSG_DONE;
    std::memcpy(&answer[NLMSG_ALIGN(header.nlmsg_len)], &done, sizeof done);
    ZorPlatform::CEndpointTable table;
    int error = -1;
    EXPECT_TRUE(ZorPlatform::ParseSockDiagAnswer(answer, table, error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(table.size(), 1u);
    // The Linux family is turned into the table's own value for IPv6.
    EXPECT_EQ(table[0].family, ZorPlatform::AF_INET6_WINDOWS);
    EXPECT_EQ(table[0].localPort, 4101);
    EXPECT_EQ(table[0].localAddress[15], 1);
    EXPECT_EQ(table[0].state, ZorPlatform::MIB_TCP_STATE_LISTEN);
    EXPECT_EQ(table[0].inode, 99u);
    // Without its end the dump goes on; any cut or damage never reads beyond.
    table.clear();
    // Without NLMSG_DONE the dump is not finished, so the call answers false.
    EXPECT_FALSE(ZorPlatform::ParseSockDiagAnswer(answer.substr(0, NLMSG_ALIGN(header.nlmsg_len)), table, error));
    for (size_t cut = 0; cut < answer.size(); ++cut) {
        table.clear();
        ZorPlatform::ParseSockDiagAnswer(answer.substr(0, cut), table, error);
        // A cut answer never yields more than the one record it holds.
        EXPECT_LE(table.size(), 1u);
    }
    // Setting each byte in turn to 0xFF checks that damaged lengths or fields never make the
    // parser read past the buffer.
    for (size_t at = 0; at < answer.size(); ++at) {
        std::string damaged = answer;
        damaged[at] = static_cast<char>(0xFF);
        table.clear();
        ZorPlatform::ParseSockDiagAnswer(damaged, table, error);
    }
}
