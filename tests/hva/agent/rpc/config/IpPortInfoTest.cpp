// Address and port matches and the filter base.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/FilterBase.h"
#include "rpc/config/IpPortInfo.h"

using namespace ZorRpc;
using HvaTest::ParsedAttributes;

TEST(IpPortInfo, ElementNamesOfTheThreeKinds)
{
    // The three kinds share CIpPortInfo and differ in their element names. A bare CFilterBase
    // reports a placeholder name.
    EXPECT_STREQ(CSourceInfo().GetElementName(), L"SourceInfo");
    EXPECT_STREQ(CDestInfo().GetElementName(), L"DestInfo");
    EXPECT_STREQ(CAddressInfo::ElementName(), L"AddressInfo");
    EXPECT_STREQ(CAddressInfo().GetElementName(), L"AddressInfo");
    EXPECT_STREQ(CFilterBase().GetElementName(), L"-BaseXmlObject-");
    // Fifteen attributes cover the address, MAC and port matches: a kind, values, a list id and a
    // negation flag for each.
    EXPECT_EQ(HvaTest::AttributeNames(CSourceInfo()).size(), 15u);
}

TEST(IpPortInfo, AnElementWithoutAttributesMatchesAnything)
{
    CSourceInfo source;
    // With no attributes, the IP, MAC and port kinds all stay at their Any values and nothing is
    // present, so the element is written back empty.
    ASSERT_EQ(source.FromXML(wxString("<SourceInfo/>")), 0);
    EXPECT_TRUE(source.ElementWasParsed());
    EXPECT_EQ(source.GetIPType(), CIpPortInfo::ipAny);
    EXPECT_EQ(source.GetMACType(), CIpPortInfo::macAny);
    EXPECT_EQ(source.GetPortType(), CIpPortInfo::portAny);
    EXPECT_TRUE(ParsedAttributes(source).empty());
    EXPECT_EQ(source.toString(), "<SourceInfo />\r\n");
}

TEST(IpPortInfo, OnlyTheAttributesThatDifferFromTheirDefaultsAreWritten)
{
    // The writer's attribute order differs from the input's; for example, ipListId comes before
    // ipType and ports before ip. macNot="1" is written back as true. ipType 0 is the default and
    // is dropped, while ipNot stays.
    const HvaTest::CWrittenBack cases[] = {
        // A list reference keeps the address texts empty.
        {"<DestInfo ipType=\"3\" ipListId=\"12\"/>", "<DestInfo ipListId=\"12\" ipType=\"3\" />\r\n"},
        // A negation without a kind is kept as it is.
        {"<DestInfo ipNot=\"true\" ipType=\"0\"/>", "<DestInfo ipNot=\"true\" />\r\n"},
        // The texts are not checked: the rule compiler reads them.
        {"<DestInfo ipType=\"1\" ip=\"not an address\" ports=\"80,,x\" portType=\"7\"/>",
         "<DestInfo ports=\"80,,x\" portType=\"7\" ip=\"not an address\" ipType=\"1\" />\r\n"},
        {"<DestInfo macType=\"3\" macListId=\"4\" macNot=\"1\" portType=\"3\" portListId=\"9\" portNot=\"true\"/>",
         "<DestInfo macListId=\"4\" portNot=\"true\" portType=\"3\" portListId=\"9\" macType=\"3\" macNot=\"true\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CDestInfo>(cases);

    CDestInfo listed;
    ASSERT_EQ(listed.FromXML(wxString(cases[0].input)), 0);
    // ipType 3 reads as ipList. The four address texts stay empty, and only the two given
    // attributes are present.
    EXPECT_EQ(listed.GetIPType(), CIpPortInfo::ipList);
    EXPECT_EQ(listed.GetIPListID(), 12);
    EXPECT_TRUE(listed.GetIP().empty());
    EXPECT_TRUE(listed.GetIPMask().empty());
    EXPECT_TRUE(listed.GetIPFrom().empty());
    EXPECT_TRUE(listed.GetIPTo().empty());
    EXPECT_EQ(ParsedAttributes(listed), (std::set<wxString>{"ipType", "ipListId"}));
}

namespace {

// Gives all fifteen attributes set values, so that a field skipped by an assignment shows up in
// ExpectEveryField or in the written text.
void FillEveryField(CIpPortInfo& info)
{
    info.SetIPType(CIpPortInfo::ipRange);
    info.SetIP("10.0.0.1");
    info.SetIPMask("255.0.0.0");
    info.SetIPFrom("10.0.0.2");
    info.SetIPTo("10.0.0.9");
    info.SetIPListID(5);
    info.SetIPNot(true);
    info.SetMAC("00:0C:29:AB:CD:01");
    info.SetMACListID(6);
    info.SetMACNot(true);
    info.SetMACType(CIpPortInfo::macList);
    info.SetPortType(CIpPortInfo::portValues);
    info.SetPorts("80,443");
    info.SetPortListID(7);
    info.SetPortNot(true);
}

// Checks every value that FillEveryField sets.
void ExpectEveryField(const CIpPortInfo& info)
{
    EXPECT_EQ(info.GetIPType(), CIpPortInfo::ipRange);
    EXPECT_EQ(info.GetIP(), "10.0.0.1");
    EXPECT_EQ(info.GetIPMask(), "255.0.0.0");
    EXPECT_EQ(info.GetIPFrom(), "10.0.0.2");
    EXPECT_EQ(info.GetIPTo(), "10.0.0.9");
    EXPECT_EQ(info.GetIPListID(), 5);
    EXPECT_TRUE(info.GetIPNot());
    EXPECT_EQ(info.GetMAC(), "00:0C:29:AB:CD:01");
    EXPECT_EQ(info.GetMACListID(), 6);
    EXPECT_TRUE(info.GetMACNot());
    EXPECT_EQ(info.GetMACType(), CIpPortInfo::macList);
    EXPECT_EQ(info.GetPortType(), CIpPortInfo::portValues);
    EXPECT_EQ(info.GetPorts(), "80,443");
    EXPECT_EQ(info.GetPortListID(), 7);
    EXPECT_TRUE(info.GetPortNot());
}

} // namespace

TEST(IpPortInfo, AssignmentCopiesAllFifteenAttributes)
{
    CDestInfo source;
    FillEveryField(source);
    CDestInfo target;
    target = source;
    ExpectEveryField(target);
    EXPECT_EQ(target.toString(), source.toString());

    // Between kinds the element names differ; the values still come across.
    CSourceInfo other;
    // Assigning through the base reference copies the values between kinds, while each target
    // keeps its own element name, as the AddressInfo start tag below shows.
    static_cast<CIpPortInfo&>(other) = source;
    ExpectEveryField(other);
    CAddressInfo address;
    static_cast<CIpPortInfo&>(address) = other;
    ExpectEveryField(address);
    EXPECT_TRUE(address.toString().StartsWith("<AddressInfo "));

    // Assigning an object at its defaults clears every field.
    target = CDestInfo();
    EXPECT_EQ(target.toString(), "<DestInfo />\r\n");
}

TEST(FilterBase, CarriesIdNameAndDescription)
{
    // The filter base registers exactly these three attributes.
    EXPECT_EQ(HvaTest::AttributeNames(CFilterBase()), (std::set<wxString>{"id", "name", "description"}));
}
