// Packet filters: the packet capture action, what is written, copies.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/PacketFilter.h"
#include "rpc/config/StatefulFilter.h"

using namespace ZorRpc;

// A name that starts with the exact, case-sensitive prefix "HVA PCAP" gives faPacketCapture when
// filterAction is absent or 0. An explicit other action such as 2 wins, and a leading space, lower
// case or a shorter prefix gives faLog.
TEST(PacketFilter, PacketCaptureRulesGetTheirAction)
{
    struct Case {
        const char* input;
        CPacketFilter::_FilterAction action;
    };
    const Case cases[] = {
        {"<PacketFilter name=\"HVA PCAP capture\"/>", CPacketFilter::faPacketCapture},
        {"<PacketFilter name=\"HVA PCAP\"/>", CPacketFilter::faPacketCapture},
        {"<PacketFilter name=\"HVA PCAP capture\" filterAction=\"0\"/>", CPacketFilter::faPacketCapture},
        {"<PacketFilter name=\"HVA PCAP capture\" filterAction=\"2\"/>", CPacketFilter::faDeny},
        // Compared exactly, at the start of the name only.
        {"<PacketFilter name=\"hva pcap capture\"/>", CPacketFilter::faLog},
        {"<PacketFilter name=\" HVA PCAP capture\"/>", CPacketFilter::faLog},
        {"<PacketFilter name=\"HVA PCA\"/>", CPacketFilter::faLog},
        {"<PacketFilter/>", CPacketFilter::faLog},
    };
    for (const Case& c : cases) {
        CPacketFilter filter;
        ASSERT_EQ(filter.FromXML(wxString(c.input)), 0) << c.input;
        EXPECT_EQ(filter.GetFilterAction(), c.action) << c.input;
    }

    // The capture rule is written with filterAction="5". The three child elements are written even
    // when empty, and filterAction always precedes name.
    const HvaTest::CWrittenBack written[] = {
        {"<PacketFilter name=\"HVA PCAP capture\"/>",
         "<PacketFilter filterAction=\"5\" name=\"HVA PCAP capture\">\r\n\t<SourceInfo />\r\n\t<DestInfo />\r\n\t<Flags />\r\n"
         "</PacketFilter>\r\n"},
        // The action has no default: 0 is written too.
        {"<PacketFilter name=\"web\"/>",
         "<PacketFilter filterAction=\"0\" name=\"web\">\r\n\t<SourceInfo />\r\n\t<DestInfo />\r\n\t<Flags />\r\n"
         "</PacketFilter>\r\n"},
    };
    HvaTest::ExpectWrittenBack<CPacketFilter>(written);
}

// ICMP type and code default to -1, and that is why a fresh filter writes no Flags attributes.
TEST(PacketFilter, AFreshFilterWritesOnlyItsActionAndItsChildren)
{
    CPacketFilter filter;
    EXPECT_EQ(filter.toString(),
              "<PacketFilter filterAction=\"0\">\r\n\t<SourceInfo />\r\n\t<DestInfo />\r\n\t<Flags />\r\n</PacketFilter>\r\n");
    EXPECT_EQ(filter.GetFlags().GetIcmpType(), -1);
    EXPECT_EQ(filter.GetFlags().GetIcmpCode(), -1);

    // Setting the null flag overrides the stored action: GetFilterAction returns faLog although
    // faDeny was set.
    filter.SetFilterAction(CPacketFilter::faDeny);
    filter.SetFilterActionNull(true);
    EXPECT_EQ(filter.GetFilterAction(), CPacketFilter::faLog);
}

// Values equal to the defaults (-1, -1 and 0) are dropped, while icmpCode 0 is written because its
// default is -1. anyFlags="1" is read as a boolean and written as "true". The class, not the
// input, fixes the written attribute order.
TEST(PacketFilter, FlagsAreWrittenWhenTheyDifferFromTheirDefaults)
{
    const HvaTest::CWrittenBack cases[] = {
        {"<Flags icmpType=\"-1\" icmpCode=\"-1\" tcpFlags=\"0\"/>", "<Flags />\r\n"},
        {"<Flags icmpType=\"8\" icmpCode=\"0\"/>", "<Flags icmpType=\"8\" icmpCode=\"0\" />\r\n"},
        {"<Flags type=\"2\" tcpFlags=\"18\" not=\"true\" anyFlags=\"1\"/>",
         "<Flags type=\"2\" tcpFlags=\"18\" anyFlags=\"true\" not=\"true\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CPacketFilterFlags>(cases);
}

// Children are matched by element name, so their order in the input does not matter. Numbers map
// to enums: filterAction 1 to faAllow, packetDirection 1 to pdIncoming, ipType 2 to ipRange.
TEST(PacketFilter, ChildrenAreReadInAnyOrder)
{
    CPacketFilter filter;
    ASSERT_EQ(filter.FromXML(wxString("<PacketFilter id=\"3\" filterAction=\"1\" protocol=\"4358\" packetDirection=\"1\">"
                                      "<Flags tcpFlags=\"2\"/><DestInfo portType=\"1\" ports=\"443\"/>"
                                      "<SourceInfo ipType=\"2\" ipFrom=\"10.0.0.1\" ipTo=\"10.0.0.9\"/></PacketFilter>")),
              0);
    EXPECT_EQ(filter.GetID(), 3);
    EXPECT_EQ(filter.GetFilterAction(), CPacketFilter::faAllow);
    EXPECT_EQ(filter.GetProtocol(), 4358);
    EXPECT_EQ(filter.GetPacketDirection(), CPacketFilter::pdIncoming);
    EXPECT_EQ(filter.GetFlags().GetTcpFlags(), 2);
    EXPECT_EQ(filter.GetDestination().GetPorts(), "443");
    EXPECT_EQ(filter.GetSource().GetIPType(), CIpPortInfo::ipRange);
    EXPECT_EQ(filter.GetSource().GetIPTo(), "10.0.0.9");
}

// Both assignment and the list's copy constructor give the copy its own children. Changing the
// copy's source IP leaves the original as it was, and the copied list holds a different filter
// object.
TEST(PacketFilter, CopiesHoldTheirOwnChildren)
{
    CPacketFilter filter;
    filter.SetID(9);
    filter.SetName("ssh");
    filter.SetFilterAction(CPacketFilter::faForceAllow);
    filter.SetScheduleId(4);
    filter.IpPortInfoSrc().SetIP("192.168.0.1");
    filter.IpPortInfoSrc().SetIPType(CIpPortInfo::ipAddress);
    filter.IpPortInfoDst().SetPorts("22");
    filter.m_PacketFilterFlags.SetTcpFlags(2);

    CPacketFilter copy;
    copy = filter;
    EXPECT_EQ(copy.toString(), filter.toString());
    EXPECT_EQ(copy.GetSource().GetIP(), "192.168.0.1");
    EXPECT_EQ(copy.GetFlags().GetTcpFlags(), 2);

    copy.IpPortInfoSrc().SetIP("10.0.0.1");
    EXPECT_EQ(filter.GetSource().GetIP(), "192.168.0.1");

    CPacketFilters filters;
    filters.Append(new CPacketFilter(filter));
    CPacketFilters copies(filters);
    ASSERT_EQ(copies.GetCount(), 1u);
    EXPECT_NE(copies.GetFirst(), filters.GetFirst());
    EXPECT_EQ(copies.GetFirst()->GetDestination().GetPorts(), "22");
}

// Assigning through a CFilterBase reference copies the fields shared by all filter kinds into a
// filter of another kind, shown here for id, name and description.
TEST(FilterBase, AssignmentBetweenFilterKindsTakesTheCommonFields)
{
    CPacketFilter packet;
    packet.SetID(12);
    packet.SetName("common");
    packet.SetDescription("shared");
    packet.SetPriority(3);
    CStatefulFilter stateful;
    stateful.SetIncomingConnectionLimit(10);
    static_cast<CFilterBase&>(stateful) = packet;
    EXPECT_EQ(stateful.GetID(), 12);
    EXPECT_EQ(stateful.GetName(), "common");
    EXPECT_EQ(stateful.GetDescription(), "shared");
}
