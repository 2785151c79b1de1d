// IP, MAC and port lists and the addresses of an interface.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/AddressLists.h"

using namespace ZorRpc;

// Each pair is an element and the text it writes back. Non-default attributes come first in the
// class's write order, and id comes last. A list holding only defaults writes only its id. The
// items text is kept exactly, including spaces, empty entries and reversed or open ranges.
TEST(AddressLists, NamedListsWriteWhatDiffersFromTheDefaults)
{
    const HvaTest::CWrittenBack ipLists[] = {
        {"<IPList id=\"4\"/>", "<IPList id=\"4\" />\r\n"},
        // The items are kept as they came; the agent reads them.
        {"<IPList id=\"5\" name=\"office\" items=\"10.1, 192.168.*.5 ,,10.0.0.0/8 1.2.3.4-1.2.3.9\"/>",
         "<IPList name=\"office\" items=\"10.1, 192.168.*.5 ,,10.0.0.0/8 1.2.3.4-1.2.3.9\" id=\"5\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CIPList>(ipLists);
    const HvaTest::CWrittenBack others[] = {
        {"<MacList id=\"2\" items=\"00:0C:29:00:00:01\"/>", "<MacList items=\"00:0C:29:00:00:01\" id=\"2\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CMacList>(others);
    const HvaTest::CWrittenBack ports[] = {
        {"<PortList id=\"3\" name=\"web\" items=\"80 443,90-80, 1024-\"/>",
         "<PortList name=\"web\" items=\"80 443,90-80, 1024-\" id=\"3\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CPortList>(ports);

    // A list read with only an id keeps an empty name and empty items.
    CIPList list;
    ASSERT_EQ(list.FromXML(wxString(ipLists[0].input)), 0);
    EXPECT_TRUE(list.GetName().empty());
    EXPECT_TRUE(list.GetItems().empty());
}

TEST(AddressLists, ListsAndTheirItemElements)
{
    EXPECT_STREQ(CIPLists().GetElementName(), L"IPLists");
    EXPECT_STREQ(CIPLists().ChildElementName(), L"IPList");
    EXPECT_STREQ(CMacLists().GetElementName(), L"MacLists");
    EXPECT_STREQ(CMacLists().ChildElementName(), L"MacList");
    EXPECT_STREQ(CPortLists().GetElementName(), L"PortLists");
    EXPECT_STREQ(CPortLists().ChildElementName(), L"PortList");
    EXPECT_STREQ(CIPs().GetElementName(), L"IPs");
    EXPECT_STREQ(CIPs().ChildElementName(), L"IP");

    // Only PortList children are taken. The IPList between them is skipped, so the second entry is
    // the one with id 3. The copy writes the same text.
    CPortLists lists;
    ASSERT_EQ(lists.FromXML(wxString("<PortLists><PortList id=\"1\"/><IPList id=\"2\"/><PortList id=\"3\"/></PortLists>")), 0);
    ASSERT_EQ(lists.GetCount(), 2u);
    EXPECT_EQ(lists.Get(1)->GetID(), 3);
    CPortLists copy(lists);
    EXPECT_EQ(copy.toString(), lists.toString());
}

TEST(AddressLists, InterfaceAddresses)
{
    // notAvailable="false" is the default and is dropped. "true" is kept, and a missing ipAddress
    // writes none.
    const HvaTest::CWrittenBack cases[] = {
        {"<IP id=\"1\" ipAddress=\"10.0.0.5\" notAvailable=\"false\"/>", "<IP ipAddress=\"10.0.0.5\" id=\"1\" />\r\n"},
        {"<IP id=\"2\" notAvailable=\"true\"/>", "<IP notAvailable=\"true\" id=\"2\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CIP>(cases);

    CIPs addresses;
    // An empty IPs element yields no entries and writes nothing at all, not even its own tag.
    ASSERT_EQ(addresses.FromXML(wxString("<IPs/>")), 0);
    EXPECT_EQ(addresses.GetCount(), 0u);
    EXPECT_EQ(addresses.toString(), "");
}
