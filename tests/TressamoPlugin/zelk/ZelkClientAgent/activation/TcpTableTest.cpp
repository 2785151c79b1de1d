// IP Helper's basic TCP table in its buffer form, in a network namespace of
// the test's own so that the rows are the test's alone: the size asked for
// when the buffer is short, the rows with addresses and ports in network
// order, and the state numbers.
#include <cstddef>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/NetworkTables.h"
#include "support/RerunSelf.h"

using namespace ZorPlatform;

namespace {

constexpr char MARKER[] = "HVA_TCP_TABLE_NETNS_RERUN";
constexpr DWORD HEADER_BYTES = offsetof(MIB_TCPTABLE, table);

// A listener on 127.0.0.1 at a port of the system's choice.
int Listener(std::uint16_t& port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return socket;
}

TEST(TcpTable, TheBufferFormAsksForItsSizeAndGivesRowsInNetworkOrder)
{
    if (!HvaTest::IsRerun(MARKER)) {
        HvaTest::RerunCurrentTest(HvaTest::OwnNetworkWrapper(), MARKER);
        return;
    }
    std::vector<DWORD> buffer(64);
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
    DWORD size = 0;
    EXPECT_EQ(GetTcpTable(table, nullptr, 0), ERROR_INVALID_PARAMETER);
    // No socket yet: the smallest table, with no row.
    EXPECT_EQ(GetTcpTable(nullptr, &size, 0), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, HEADER_BYTES + sizeof(MIB_TCPROW));
    EXPECT_EQ(GetTcpTable(table, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(table->dwNumEntries, 0u);

    std::uint16_t firstPort = 0;
    const int first = Listener(firstPort);
    size = HEADER_BYTES + sizeof(MIB_TCPROW);
    ASSERT_EQ(GetTcpTable(table, &size, 0), ERROR_SUCCESS);
    ASSERT_EQ(table->dwNumEntries, 1u);
    EXPECT_EQ(table->table[0].dwState, MIB_TCP_STATE_LISTEN);
    EXPECT_EQ(table->table[0].dwLocalAddr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(table->table[0].dwLocalPort, htons(firstPort));
    EXPECT_EQ(table->table[0].dwRemotePort, 0u);

    // A connection adds its two ends; the first call tells the size they need.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(firstPort);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    EXPECT_EQ(GetTcpTable(table, &size, 0), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, HEADER_BYTES + 3 * sizeof(MIB_TCPROW));
    ASSERT_EQ(GetTcpTable(table, &size, 1), ERROR_SUCCESS);
    ASSERT_EQ(table->dwNumEntries, 3u);
    int established = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (row.dwState == MIB_TCP_STATE_ESTAB) {
            ++established;
            // One end's local port is the other's remote port.
            EXPECT_TRUE(row.dwLocalPort == htons(firstPort) || row.dwRemotePort == htons(firstPort));
        }
    }
    EXPECT_EQ(established, 2);
    ::close(client);
    ::close(first);
}

} // namespace
