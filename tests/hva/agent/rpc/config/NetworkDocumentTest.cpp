// A document with every network object of the security configuration reads and
// writes back byte for byte.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/AddressLists.h"
#include "rpc/config/ConnectionType.h"
#include "rpc/config/Interfaces.h"
#include "rpc/config/PacketFilter.h"
#include "rpc/config/PayloadFilter.h"
#include "rpc/config/StatefulFilter.h"

using namespace ZorRpc;

namespace {

// Holds the network sections in the order the configuration writes them.
class CNetworkObjects : public XMLObject {
public:
    // The AddChild order fixes the order in which toString writes the sections. The byte-for-byte
    // comparison with the fixture depends on this order.
    CNetworkObjects()
    {
        AddChild(&m_ConnectionTypes);
        AddChild(&m_IPLists);
        AddChild(&m_Interfaces);
        AddChild(&m_InterfaceTypes);
        AddChild(&m_PacketFilters);
        AddChild(&m_PayloadFilters);
        AddChild(&m_PortLists);
        AddChild(&m_MacLists);
        AddChild(&m_StatefulFilters);
    }
    ZOR_XML_ELEMENT(L"NetworkObjects")

    CConnectionTypes m_ConnectionTypes;
    CIPLists m_IPLists;
    CInterfaces m_Interfaces;
    CInterfaceTypes m_InterfaceTypes;
    CPacketFilters m_PacketFilters;
    CPayloadFilters m_PayloadFilters;
    CPortLists m_PortLists;
    CMacLists m_MacLists;
    CStatefulFilters m_StatefulFilters;
};

} // namespace

// The fixture is read, written back and compared as exact text. The test then checks the item
// count of each section and a few parsed values.
TEST(NetworkDocument, FixtureRoundTripsByteForByte)
{
    wxString fixture = HvaTest::ReadConfigFixture("network-objects.xml");
    CNetworkObjects document;
    ASSERT_EQ(document.FromXML(fixture), 0);
    ASSERT_TRUE(document.ElementWasParsed());
    EXPECT_EQ(document.toString(), fixture);

    EXPECT_EQ(document.m_ConnectionTypes.GetCount(), 2u);
    EXPECT_EQ(document.m_IPLists.GetCount(), 2u);
    EXPECT_EQ(document.m_Interfaces.GetCount(), 2u);
    EXPECT_EQ(document.m_InterfaceTypes.GetCount(), 2u);
    EXPECT_EQ(document.m_PacketFilters.GetCount(), 3u);
    EXPECT_EQ(document.m_PayloadFilters.GetCount(), 2u);
    EXPECT_EQ(document.m_PortLists.GetCount(), 1u);
    EXPECT_EQ(document.m_MacLists.GetCount(), 1u);
    EXPECT_EQ(document.m_StatefulFilters.GetCount(), 2u);

    // The packet capture rule carries its action in the fixture already.
    const CPacketFilter* capture = document.m_PacketFilters.Get(2);
    // Get is zero-based, so index 2 is the last of the three packet filters.
    EXPECT_EQ(capture->GetFilterAction(), CPacketFilter::faPacketCapture);
    // GetMACBinary turns the interface's MAC text into six raw bytes, and the comparison includes
    // the embedded zero byte.
    EXPECT_EQ(document.m_Interfaces.GetFirst()->GetMACBinary(), std::string("\x00\x0c\x29\xab\xcd\x01", 6));
    EXPECT_FALSE(document.m_PayloadFilters.GetFirst()->GetRules().IsEmpty());

    CNetworkObjects copy;
    // CopyFrom must copy every section so that the copy alone writes the fixture unchanged.
    copy.CopyFrom(document);
    EXPECT_EQ(copy.toString(), fixture);
}
