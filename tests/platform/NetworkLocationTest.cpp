// The network facilities of the location and interface checks: netlink
// notices and route answers, DNS service records, ICMP echo replies, the
// kernel's route choice against ip, interface types and the modem devices of
// a sysfs tree.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Adapters.h"
#include "platform/DomainControllers.h"
#include "platform/Icmp.h"
#include "platform/ModemDevices.h"
#include "platform/NetworkChanges.h"
#include "platform/Routing.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

using Bytes = std::vector<BYTE>;

// Copies the raw bytes of any object, here structs such as nlmsghdr in host byte order.
void Append(Bytes& bytes, const void* data, size_t length)
{
    const BYTE* from = static_cast<const BYTE*>(data);
    bytes.insert(bytes.end(), from, from + length);
}

// A netlink message of the type with a body of the length (aligned).
Bytes Message(std::uint16_t type, size_t bodyLength, std::uint32_t length = 0)
{
    nlmsghdr header{};
    header.nlmsg_len = length ? length : static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLength));
    header.nlmsg_type = type;
    Bytes bytes;
    Append(bytes, &header, sizeof header);
    bytes.resize(NLMSG_ALIGN(NLMSG_HDRLEN + bodyLength), 0);
    return bytes;
}

// Concatenates the messages in order into one datagram.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

// Only link and address messages count; the route message is skipped. Parsing stops at the first
// message whose length runs past the datagram or is below the header size, and only the messages
// before it are counted. Ten bytes are too short for any header.
TEST(NetworkChanges, LinkAndAddressNoticesAreCounted)
{
    struct CCase {
        const char* name;
        Bytes bytes;
        size_t count;
    };
    const CCase cases[] = {
        {"empty", {}, 0},
        {"link and address", Join({Message(RTM_NEWLINK, 16), Message(RTM_NEWROUTE, 12), Message(RTM_DELADDR, 8)}), 2},
        {"removed link", Message(RTM_DELLINK, 16), 1},
        {"length beyond the datagram", Join({Message(RTM_NEWADDR, 8), Message(RTM_NEWLINK, 16, 4096)}), 1},
        {"length below the header", Join({Message(RTM_NEWLINK, 16, 8), Message(RTM_NEWADDR, 8)}), 0},
        {"cut header", Bytes(10, 0xFF), 0},
    };
    for (const CCase& test : cases)
        EXPECT_EQ(test.count, CountInterfaceChanges(test.bytes.data(), test.bytes.size())) << test.name;
}

TEST(Routing, AnswersGiveTheOutputInterfaceOrTheError)
{
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_type = RTN_UNICAST;
    rtattr attribute{};
    attribute.rta_type = RTA_OIF;
    attribute.rta_len = RTA_LENGTH(4);
    const DWORD index = 7;
    // The answer is the netlink header, the aligned rtmsg, and one RTA_OIF attribute that carries
    // index 7.
    Bytes answer = Message(RTM_NEWROUTE, sizeof route + RTA_SPACE(4));
    std::memcpy(&answer[NLMSG_HDRLEN], &route, sizeof route);
    std::memcpy(&answer[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof route)], &attribute, sizeof attribute);
    // RTA_LENGTH(0) is the size of the attribute header, so the index is written just after it.
    std::memcpy(&answer[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof route) + RTA_LENGTH(0)], &index, 4);

    Bytes unreachable = Message(NLMSG_ERROR, sizeof(nlmsgerr));
    nlmsgerr error{};
    // The error message carries a negated errno; -ENETUNREACH must map to
    // ERROR_NETWORK_UNREACHABLE and leave the index at 0.
    error.error = -ENETUNREACH;
    std::memcpy(&unreachable[NLMSG_HDRLEN], &error, sizeof error);

    Bytes cutAttribute = answer;
    // An rta_len of 200 runs past the message, so the attribute is not used and the result is
    // ERROR_NOT_FOUND.
    reinterpret_cast<rtattr*>(&cutAttribute[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof route)])->rta_len = 200;

    struct CCase {
        const char* name;
        Bytes bytes;
        DWORD result;
        DWORD index;
    };
    const CCase cases[] = {
        {"route", answer, ERROR_SUCCESS, 7},
        {"unreachable", unreachable, ERROR_NETWORK_UNREACHABLE, 0},
        {"attribute beyond the message", cutAttribute, ERROR_NOT_FOUND, 0},
        {"cut", Bytes(answer.begin(), answer.begin() + 20), ERROR_INVALID_DATA, 0},
    };
    for (const CCase& test : cases) {
        DWORD found = 0;
        EXPECT_EQ(test.result, ParseRouteAnswer(test.bytes.data(), test.bytes.size(), found)) << test.name;
        EXPECT_EQ(test.index, found) << test.name;
    }
}

TEST(Routing, TheLoopbackRouteIsTheOneIpGets)
{
    std::string output;
    ASSERT_EQ(0, HvaTest::RunProgram({"ip", "-o", "route", "get", "127.0.0.1"}, output)) << output;
    const size_t device = output.find(" dev ");
    ASSERT_NE(std::string::npos, device) << output;
    // Takes the word after " dev " up to the next space; the +5 skips " dev ".
    const std::string name = output.substr(device + 5, output.find(' ', device + 5) - device - 5);
    DWORD index = 0;
    ASSERT_EQ(ERROR_SUCCESS, GetBestInterface(htonl(INADDR_LOOPBACK), index));
    EXPECT_EQ(if_nametoindex(name.c_str()), index) << output;
}

namespace {

// A DNS name in labels.
void AppendName(Bytes& bytes, const std::string& name)
{
    // Writes each dot-separated label with a length byte in front, then a zero byte:
    // "dc1.example.test" becomes 3 dc1 7 example 4 test 0.
    size_t start = 0;
    while (start < name.size()) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string::npos ? name.size() : dot;
        bytes.push_back(static_cast<BYTE>(end - start));
        Append(bytes, name.data() + start, end - start);
        start = end + 1;
    }
    bytes.push_back(0);
}

void Append16(Bytes& bytes, std::uint16_t value)
{
    // Writes the value big-endian, the byte order of DNS fields.
    bytes.push_back(static_cast<BYTE>(value >> 8));
    bytes.push_back(static_cast<BYTE>(value));
}

// An answer with SRV records (priority, weight, target) for the question.
Bytes SrvAnswer(const std::vector<std::tuple<int, int, std::string>>& records)
{
    Bytes bytes;
    // The header holds id, flags, one question, records.size() answers, and no authority or
    // additional records.
    const std::uint16_t header[] = {0x1234, 0x8180, 1, static_cast<std::uint16_t>(records.size()), 0, 0};
    for (std::uint16_t field : header)
        Append16(bytes, field);
    AppendName(bytes, "_ldap._tcp.dc._msdcs.example.test");
    Append16(bytes, 33);
    Append16(bytes, 1);
    for (const auto& record : records) {
        Append16(bytes, 0xC00C);  // the question's name
        Append16(bytes, 33);
        Append16(bytes, 1);
        // The TTL is 32 bits, written as a zero high half and 600, followed by the data length.
        Append16(bytes, 0);
        Append16(bytes, 600);
        Bytes data;
        // The record data is priority, weight, port 389, then the uncompressed target name.
        Append16(data, static_cast<std::uint16_t>(std::get<0>(record)));
        Append16(data, static_cast<std::uint16_t>(std::get<1>(record)));
        Append16(data, 389);
        AppendName(data, std::get<2>(record));
        Append16(bytes, static_cast<std::uint16_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

} // namespace

TEST(DomainControllers, ServiceRecordsComeMostPreferredFirst)
{
    const Bytes answer = SrvAnswer({{10, 5, "dc2.example.test"}, {0, 1, "dc3.example.test"}, {0, 50, "dc1.example.test"}});
    std::vector<CServiceRecord> records;
    ASSERT_TRUE(ParseServiceRecords(answer.data(), answer.size(), records));
    ASSERT_EQ(3u, records.size());
    // The expected order puts priority 0 before 10, and within priority 0 weight 50 before weight
    // 1: dc1, then dc3, then dc2.
    EXPECT_EQ("dc1.example.test", records[0].target);
    EXPECT_EQ("dc3.example.test", records[1].target);
    EXPECT_EQ("dc2.example.test", records[2].target);
    EXPECT_EQ(389, records[0].port);

    // Answers cut anywhere do not parse, or give fewer records.
    for (size_t length = 0; length < answer.size(); ++length) {
        std::vector<CServiceRecord> cut;
        if (ParseServiceRecords(answer.data(), length, cut)) {
            EXPECT_LT(cut.size(), 3u) << length;
        }
    }
}

TEST(DomainControllers, AHostWithoutADomainHasNoController)
{
    // An empty search list and a domain that no server answers for.
    setenv("LOCALDOMAIN", "", 1);
    // A single try with a 1-second timeout keeps the failing lookup short.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    CDomainControllerInfo info;
    EXPECT_EQ(ERROR_NO_SUCH_DOMAIN, DsGetDcName(info));
    EXPECT_TRUE(info.address.empty());
    // Both variables are cleared afterwards, so later tests use the usual resolver settings.
    unsetenv("LOCALDOMAIN");
    unsetenv("RES_OPTIONS");
}

TEST(Icmp, TheLoopbackAnswersAnEcho)
{
    CIcmpFile icmp;
    ASSERT_EQ(0, icmp.Open());
    // Status starts as timed out, so a call that never sets it cannot pass; SendEcho must report
    // exactly one reply.
    DWORD status = IP_REQ_TIMED_OUT;
    EXPECT_EQ(1u, icmp.SendEcho(htonl(INADDR_LOOPBACK), 16, 1000, status));
    EXPECT_EQ(IP_SUCCESS, status);
}

TEST(Icmp, OnlyTheEchoReplyOfTheRequestCounts)
{
    // IPv4 header from 127.0.0.1, then an echo reply of id 0x4242, sequence 3.
    Bytes reply = {0x45, 0, 0, 36, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1,
                   0,    0, 0, 0,  0x42, 0x42, 0, 3};
    // Pads to 36 bytes, the total length given in the header's third and fourth bytes.
    reply.resize(36, 'x');
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(IsEchoReply(reply.data(), reply.size(), loopback, 0x4242, 3));
    EXPECT_FALSE(IsEchoReply(reply.data(), reply.size(), loopback, 0x4242, 4));
    EXPECT_FALSE(IsEchoReply(reply.data(), reply.size(), loopback, 0x4243, 3));
    // A different source address is refused even when the id and sequence match.
    EXPECT_FALSE(IsEchoReply(reply.data(), reply.size(), htonl(0xC0000202), 0x4242, 3));
    Bytes request = reply;
    // Byte 20 is the ICMP type, right after the 20-byte IPv4 header; changing it makes the packet
    // a request.
    request[20] = 8;
    EXPECT_FALSE(IsEchoReply(request.data(), request.size(), loopback, 0x4242, 3));
    // Any length under 28, the 20-byte IPv4 header plus 8 bytes of ICMP header, is refused.
    for (size_t length = 0; length < 28; ++length)
        EXPECT_FALSE(IsEchoReply(reply.data(), length, loopback, 0x4242, 3)) << length;
    Bytes longHeader = reply;
    longHeader[0] = 0x4F;  // 60 bytes of header: more than the datagram
    EXPECT_FALSE(IsEchoReply(longHeader.data(), longHeader.size(), loopback, 0x4242, 3));
}

TEST(AdapterTypes, TheDeviceTypeRefinesTheLinkType)
{
    struct CCase {
        unsigned link;
        const char* deviceType;
        DWORD type;
    };
    // The device type overrides the link type for "wlan" and "wwan", while "bridge" keeps the
    // link's own type. Several link numbers map to the tunnel type, and 65534 gives IF_TYPE_OTHER.
    const CCase cases[] = {
        {1, "", IF_TYPE_ETHERNET_CSMACD}, {1, "wlan", IF_TYPE_IEEE80211}, {1, "wwan", IF_TYPE_WWANPP},
        {512, "", IF_TYPE_PPP},           {768, "", IF_TYPE_TUNNEL},      {778, "", IF_TYPE_TUNNEL},
        {776, "", IF_TYPE_TUNNEL},        {65534, "", IF_TYPE_OTHER},     {1, "bridge", IF_TYPE_ETHERNET_CSMACD},
    };
    for (const CCase& test : cases)
        EXPECT_EQ(test.type, InterfaceTypeOfLink(test.link, test.deviceType)) << test.link << test.deviceType;
}

TEST(ModemDevices, OnlyUsbDevicesWithAModemInterfaceAreSwitched)
{
    HvaTest::CTempDir sysfs;
    struct CDevice {
        const char* name;
        const char* interfaceClass;
        const char* subclass;
    };
    // Only 1-1 has interface class 02 with subclass 02; 2-1 shares the class but not the subclass,
    // and the other two differ in both.
    const CDevice devices[] = {{"1-1", "02", "02"}, {"1-2", "08", "06"}, {"2-1", "02", "06"}, {"usb1", "09", "00"}};
    const std::string folder = sysfs.File("bus/usb/devices");
    for (const CDevice& device : devices) {
        const std::string interface = folder + "/" + device.name + ":1.0";
        std::filesystem::create_directories(interface);
        std::filesystem::create_directories(folder + "/" + device.name);
        HvaTest::WriteFileBytes(folder + "/" + device.name + "/authorized", "1\n");
        HvaTest::WriteFileBytes(interface + "/bInterfaceClass", std::string(device.interfaceClass) + "\n");
        HvaTest::WriteFileBytes(interface + "/bInterfaceSubClass", std::string(device.subclass) + "\n");
    }
    // Points the device lookup at the temporary tree built above.
    setenv("HVA_SYSFS_ROOT", sysfs.Path().c_str(), 1);
    EXPECT_EQ(std::vector<std::string>{folder + "/1-1"}, FindModemDevices());
    // Disabling writes "0\n" only to the found device's authorized file, and the others keep
    // "1\n"; enabling writes "1\n" back.
    EXPECT_EQ(0, SetModemDevicesEnabled(false));
    EXPECT_EQ("0\n", HvaTest::ReadFileBytes(folder + "/1-1/authorized"));
    EXPECT_EQ("1\n", HvaTest::ReadFileBytes(folder + "/1-2/authorized"));
    EXPECT_EQ("1\n", HvaTest::ReadFileBytes(folder + "/2-1/authorized"));
    EXPECT_EQ(0, SetModemDevicesEnabled(true));
    EXPECT_EQ("1\n", HvaTest::ReadFileBytes(folder + "/1-1/authorized"));
    unsetenv("HVA_SYSFS_ROOT");
}
