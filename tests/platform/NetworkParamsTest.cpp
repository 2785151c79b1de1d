// The default gateways of the kernel's routing table and the resolver's name
// servers: sample texts, and the host's own files checked against ip(8).
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NetworkParams.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using ZorPlatform::DWORD;

// Turns each address into dotted-quad text, keeping the list's order, so expectations can be
// written and printed as readable strings. The address is put into s_addr unchanged, so it must
// already be in network byte order, and inet_ntoa's result is copied into a std::string at once.
std::vector<std::string> Dotted(const std::vector<DWORD>& addresses)
{
    std::vector<std::string> texts;
    for (DWORD address : addresses) {
        in_addr value{};
        value.s_addr = address;
        texts.push_back(inet_ntoa(value));
    }
    return texts;
}

// The column header line of the route table text. Most cases below start with it, and the "no
// header" and "empty" cases expect a table that lacks it to be refused.
const char* const ROUTE_HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT          \n";

// Each case gives a table text, whether parsing should succeed, and the gateways expected in table
// order.
TEST(NetworkParams, DefaultGatewaysAreTheUpGatewayRoutesToEverywhere)
{
    struct CCase {
        const char* name;
        std::string table;
        bool parsed;
        std::vector<std::string> gateways;
    };
    const CCase cases[] = {
        {"two default routes, a subnet route",
         std::string(ROUTE_HEADER) + "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                     "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                     "wlan0\t00000000\tFE01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         true, {"192.0.2.1", "192.168.1.254"}},
        // A route that is down, one without a gateway flag, one to a subnet
        // through a gateway: none is a usable default route.
        {"no usable default",
         std::string(ROUTE_HEADER) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                                     "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                                     "eth0\t0000000A\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n",
         true, {}},
        {"short and malformed lines",
         std::string(ROUTE_HEADER) + "eth0\t00000000\n\neth0\t00000000\tZZ\t0003\t0\t0\t0\t00000000\n"
                                     "eth0\t00000000\t123456789\t0003\t0\t0\t0\t00000000\n",
         true, {}},
        {"header only", ROUTE_HEADER, true, {}},
        {"no header", "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const CCase& c : cases) {
        // The list starts with a stale entry. Every case, including the failing ones, expects
        // exactly the listed gateways, so the parser must replace the list rather than append to
        // it.
        std::vector<DWORD> gateways = {1};
        EXPECT_EQ(ZorPlatform::ParseDefaultGateways(c.table, gateways), c.parsed) << c.name;
        EXPECT_EQ(Dotted(gateways), c.gateways) << c.name;
    }
}

// Only the two well-formed IPv4 nameserver lines count, in file order. Lines commented out with #
// or ;, other keywords, IPv6, a missing address, an out-of-range octet and the "nameservers"
// keyword are all skipped. A trailing comment and a tab as separator are tolerated.
TEST(NetworkParams, NameServersAreTheIPv4EntriesOfTheResolverConfiguration)
{
    const std::string configuration = "# nameserver 10.9.9.9\n"
                                      "; nameserver 10.9.9.8\n"
                                      "search example.org\n"
                                      "nameserver 192.0.2.53\n"
                                      "nameserver\t198.51.100.53   # second\n"
                                      "nameserver 2001:db8::53\n"
                                      "nameserver\n"
                                      "nameserver 300.1.1.1\n"
                                      "nameservers 10.1.1.1\n"
                                      "options ndots:2\n";
    std::vector<DWORD> servers;
    ZorPlatform::ParseNameServers(configuration, servers);
    EXPECT_EQ(Dotted(servers), (std::vector<std::string>{"192.0.2.53", "198.51.100.53"}));
}

TEST(NetworkParams, TheFilesAreReadAndAMissingResolverConfigurationListsNothing)
{
    HvaTest::CTempDir dir;
    // The stale entry shows that a missing resolver file still empties the list while reporting
    // success.
    std::vector<DWORD> list = {1};
    EXPECT_EQ(ZorPlatform::GetNameServers(list, dir.File("missing")), 0);
    EXPECT_TRUE(list.empty());
    // A missing route file, unlike a missing resolver file, is an error, and so is a file without
    // the header line.
    EXPECT_NE(ZorPlatform::GetDefaultGateways(list, dir.File("missing")), 0);
    HvaTest::WriteFileBytes(dir.File("route"), "not a table\n");
    EXPECT_NE(ZorPlatform::GetDefaultGateways(list, dir.File("route")), 0);
    HvaTest::WriteFileBytes(dir.File("resolv.conf"), "nameserver 192.0.2.53\n");
    EXPECT_EQ(ZorPlatform::GetNameServers(list, dir.File("resolv.conf")), 0);
    EXPECT_EQ(Dotted(list), (std::vector<std::string>{"192.0.2.53"}));
}

// The host's own route table must give the same set of gateways that ip lists as "default via"
// routes.
TEST(NetworkParams, TheHostsDefaultGatewaysAreThoseOfIpRoute)
{
    std::vector<DWORD> gateways;
    ASSERT_EQ(ZorPlatform::GetDefaultGateways(gateways), 0);
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({"ip", "-4", "route", "show", "default"}, output), 0) << output;
    std::vector<std::string> expected;
    // Visits each occurrence of "default via ". Searching from at + 1 moves past the match just
    // handled, and the loop ends when find returns npos.
    for (size_t at = output.find("default via "); at != std::string::npos;
         at = output.find("default via ", at + 1)) {
        // 12 is the length of "default via ", so start points at the gateway address.
        const size_t start = at + 12;
        // The address runs up to the next space. If there is none, find gives npos and substr
        // takes the rest of the output.
        expected.push_back(output.substr(start, output.find(' ', start) - start));
    }
    std::vector<std::string> found = Dotted(gateways);
    // Both lists are sorted so that only the set of gateways is compared, not the order the two
    // sources give.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << output;
}

} // namespace
