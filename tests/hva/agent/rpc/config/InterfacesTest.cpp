// Interfaces with their MAC bytes and addresses, interface types and
// connection types.
#include <memory>

#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/ConnectionType.h"
#include "rpc/config/Interfaces.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

namespace {

// An interface without addresses written with only its MAC text (or none).
wxString WrittenInterface(const char* mac)
{
    // Either way, an interface with no addresses is written as a start tag, a line break and an
    // end tag, never as a self-closing element.
    wxString start = mac ? wxString::Format("<Interface mac=\"%s\">", mac) : wxString("<Interface>");
    return start + "\r\n</Interface>\r\n";
}

} // namespace

TEST(Interface, MacAddressesAreReadAsBytesAndWrittenInOneForm)
{
    struct Case {
        const char* mac;
        std::string bytes;
        const char* written;  // the element written back
    };
    // Dashes, colons or no separators are all accepted, with one- or two-digit pieces in either
    // case. Each form gives the same bytes and is written back as uppercase pairs joined by
    // colons. An eight-byte value stays eight bytes, and an empty text gives no bytes and no mac
    // attribute.
    const Case cases[] = {
        {"00-0c-29-AB-cd-01", std::string("\x00\x0c\x29\xab\xcd\x01", 6), "00:0C:29:AB:CD:01"},
        {"0:c:29:ab:cd:1", std::string("\x00\x0c\x29\xab\xcd\x01", 6), "00:0C:29:AB:CD:01"},
        {"02:00:4C:4F:4F:50:00:01", std::string("\x02\x00\x4c\x4f\x4f\x50\x00\x01", 8), "02:00:4C:4F:4F:50:00:01"},
        {"000C29ABCD01", std::string("\x00\x0c\x29\xab\xcd\x01", 6), "00:0C:29:AB:CD:01"},
        // No bytes: the attribute is left out.
        {"", std::string(), nullptr},
    };
    for (const Case& c : cases) {
        CInterface adapter;
        wxString input = wxString::Format("<Interface mac=\"%s\"/>", c.mac);
        ASSERT_EQ(adapter.FromXML(input), 0) << c.mac;
        EXPECT_EQ(adapter.GetMACBinary(), c.bytes) << c.mac;
        EXPECT_EQ(adapter.toString(), WrittenInterface(c.written)) << c.mac;
    }
}

TEST(Interface, ABadPieceOfAMacAddressIsLoggedAndSkipped)
{
    HvaTest::CLogCapture log;
    CInterface adapter;
    // The piece zz is not hexadecimal, so it is logged and skipped while parsing goes on with the
    // next piece. Only the byte 0x01 is kept, and the parse still succeeds.
    ASSERT_EQ(adapter.FromXML(wxString("<Interface mac=\"zz:01\"/>")), 0);
    EXPECT_EQ(adapter.GetMACBinary(), std::string("\x01", 1));
    EXPECT_TRUE(log.Contains("fromHexString() - bad hex format: zz:01"));
}

TEST(Interface, TheBytesDecideTheText)
{
    CInterface adapter;
    const unsigned char bytes[] = {0x00, 0x50, 0x56, 0xc0, 0x00, 0x08};
    // Setting the bytes is enough for GetMAC to return their text: uppercase pairs joined by
    // colons.
    adapter.SetMACBinary(bytes, sizeof(bytes));
    EXPECT_EQ(adapter.GetMAC(), "00:50:56:C0:00:08");
    EXPECT_EQ(adapter.toString(), WrittenInterface("00:50:56:C0:00:08"));

    adapter.SetMACBinary(std::string());
    EXPECT_TRUE(adapter.GetMAC().empty());
    EXPECT_EQ(adapter.toString(), WrittenInterface(nullptr));

    // A text set alone gives way to the bytes when written.
    adapter.SetMAC("aa-bb-cc-dd-ee-ff");
    // The bytes are still empty, so no mac attribute is written, and GetMAC also returns an empty
    // text after the write.
    EXPECT_EQ(adapter.toString(), WrittenInterface(nullptr));
    EXPECT_TRUE(adapter.GetMAC().empty());
}

TEST(Interface, ResetAndCopiesCarryTheBytes)
{
    CInterface adapter;
    ASSERT_EQ(adapter.FromXML(wxString("<Interface id=\"2\" name=\"eth0\" mac=\"00-0c-29-AB-cd-01\" dhcp=\"true\" "
                                       "typeId=\"3\" typeName=\"LAN\" bridgeName=\"br0\" virtualDeviceKey=\"17\">"
                                       "<IPs><IP id=\"1\" ipAddress=\"10.0.0.5\"/></IPs></Interface>")),
              0);
    // The copy carries the MAC bytes, the scalar attributes such as dhcp and typeId, and the IP
    // list.
    CInterface copy(adapter);
    EXPECT_EQ(copy.GetMACBinary(), adapter.GetMACBinary());
    EXPECT_EQ(copy.toString(), adapter.toString());
    EXPECT_TRUE(copy.GetDHCP());
    EXPECT_EQ(copy.GetTypeID(), 3);
    EXPECT_EQ(copy.GetIPs().GetCount(), 1u);

    // After a reset no old address comes back, also when the next document
    // holds no interface at all.
    ASSERT_EQ(adapter.FromXML(wxString("<Other/>")), 0);
    // Reading a document with a different root element still resets the interface, so the bytes of
    // the earlier parse are gone.
    EXPECT_TRUE(adapter.GetMACBinary().empty());
    EXPECT_EQ(adapter.toString(), WrittenInterface(nullptr));
}

TEST(Interface, AddressesKeepTheirDocumentOrder)
{
    CInterfaces interfaces;
    ASSERT_EQ(interfaces.FromXML(wxString("<Interfaces><Interface id=\"1\"><IPs><IP id=\"3\" ipAddress=\"10.0.0.3\"/>"
                                          "<IP id=\"1\" ipAddress=\"10.0.0.1\"/><IP id=\"2\" notAvailable=\"1\"/></IPs>"
                                          "</Interface></Interfaces>")),
              0);
    ASSERT_EQ(interfaces.GetCount(), 1u);
    const CIPs& addresses = interfaces.GetFirst()->GetIPs();
    ASSERT_EQ(addresses.GetCount(), 3u);
    // The addresses are not sorted by id: ids 3, 1 and 2 stay in that order, and notAvailable="1"
    // reads as true.
    EXPECT_EQ(addresses.Get(0)->GetID(), 3);
    EXPECT_EQ(addresses.Get(1)->GetIpAddress(), "10.0.0.1");
    EXPECT_TRUE(addresses.Get(2)->GetNotAvailable());
}

TEST(InterfaceType, OnlyAnIdAndAName)
{
    // typeId is not an attribute of an interface type, so it is dropped. The writer puts name
    // before id.
    const HvaTest::CWrittenBack cases[] = {
        {"<InterfaceType id=\"3\" name=\"LAN\" typeId=\"9\"/>", "<InterfaceType name=\"LAN\" id=\"3\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CInterfaceType>(cases);
    // The list names its children with the interface type's element name.
    EXPECT_STREQ(CInterfaceTypes().ChildElementName(), L"InterfaceType");
}

TEST(ConnectionType, WithoutEngineOrAddress)
{
    CConnectionType type;
    ASSERT_EQ(type.FromXML(wxString("<ConnectionType id=\"80\" name=\"HTTP\" protocol=\"6\" direction=\"1\"/>")), 0);
    EXPECT_TRUE(type.GetEngine().IsEmpty());
    EXPECT_FALSE(type.m_AddressInfo.ElementWasParsed());
    // With no AddressInfo child, the member stays unparsed and at portAny, yet it is still written
    // as an empty AddressInfo element. direction 1 reads as dirInbound.
    EXPECT_EQ(type.m_AddressInfo.GetPortType(), CIpPortInfo::portAny);
    EXPECT_EQ(type.GetDirection(), CConnectionType::dirInbound);
    EXPECT_EQ(type.toString(),
              "<ConnectionType name=\"HTTP\" id=\"80\" direction=\"1\" protocol=\"6\">\r\n\t<AddressInfo />\r\n</ConnectionType>\r\n");
}

TEST(ConnectionType, CopiesOwnTheirEngineText)
{
    // The source lives on the heap so that it can be destroyed before the copy is read. The copy's
    // engine content must therefore belong to the copy itself.
    auto source = std::make_unique<CConnectionType>();
    ASSERT_EQ(source->FromXML(wxString("<ConnectionType id=\"1\" protocol=\"1\" icmpType1=\"8\" icmpType2=\"0\" "
                                       "engine=\"ZW5naW5lIHRleHQ=\" virtualPortName=\"ftp-data\">"
                                       "<AddressInfo portType=\"1\" ports=\"21\"/></ConnectionType>")),
              0);
    CConnectionType copy;
    copy = *source;
    source.reset();
    unsigned char* engine = nullptr;
    std::uint64_t length = 0;
    // Decodes the base64 engine text into a buffer handed to the caller, with its length. The
    // buffer is released with free below.
    ASSERT_TRUE(copy.GetEngine().getContentsBase64(&engine, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(engine), length), "engine text");
    free(engine);
    EXPECT_EQ(copy.GetIcmpType1(), 8);
    EXPECT_EQ(copy.GetVirtualPortName(), "ftp-data");
    EXPECT_EQ(copy.m_AddressInfo.GetPorts(), "21");
}
