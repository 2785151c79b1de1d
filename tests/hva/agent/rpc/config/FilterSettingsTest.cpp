// Packet and payload engine settings: presence, defaults and attribute order.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/FilterSettings.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using HvaTest::ParsedAttributes;

namespace {

// An attribute name and the text its default value is written as; the helper below puts every pair
// of a table into one element.
struct Default {
    const char* name;
    const char* value;
};

// Every attribute of CPacketFilterSetting with its default. The helper compares these names with
// the registered ones, so adding or removing an attribute in the class without changing this table
// fails the test. Most defaults are -1 or false; the exceptions are blockSameSrcDstIP and
// passNullIP (true), debugPacketMax 8, pduStatefulPeriod 5, pduSnapLength 1500, fragMinOffset 60
// and fragMinSize 120.
const Default s_packetDefaults[] = {
    {"timeoutAckStorm", "-1"}, {"timeoutBootStart", "-1"}, {"timeoutClosed", "-1"}, {"timeoutCloseWait", "-1"},
    {"timeoutClosing", "-1"}, {"timeoutColdStart", "-1"}, {"timeoutConnCleanup", "-1"}, {"timeoutDisconnect", "-1"},
    {"timeoutEndpointHistory", "-1"}, {"timeoutError", "-1"}, {"timeoutEstab", "-1"}, {"timeoutFinWait", "-1"},
    {"timeoutIcmp", "-1"}, {"timeoutLastAck", "-1"}, {"timeoutSynSent", "-1"}, {"timeoutSynRcvd", "-1"},
    {"timeoutUdp", "-1"}, {"blockIPV6", "false"}, {"blockSameSrcDstIP", "true"}, {"passNullIP", "true"},
    {"maxConnectionsTcp", "-1"}, {"maxConnectionsUdp", "-1"}, {"maxConnectionsIcmp", "-1"},
    {"maxConnectionsPeriodicCleanup", "-1"}, {"maxConnectionsPacketizedCleanup", "-1"}, {"logsPerSec", "-1"},
    {"nodemax", "-1"}, {"tcpMssLimit", "-1"}, {"debugMode", "false"}, {"debugPacketMax", "8"},
    {"lightweightNormalization", "false"}, {"logRules", "-1"}, {"ignorestatus0", "-1"}, {"ignorestatus1", "-1"},
    {"ignorestatus2", "-1"}, {"tcpSilentRst", "false"}, {"pduStateful", "false"}, {"pduStatefulFirst", "false"},
    {"pduStatefulPeriod", "5"}, {"pduSnapLength", "1500"}, {"standby", "false"}, {"standbySecret1", "-1"},
    {"standbySecret2", "-1"}, {"standbyPulseTimeout", "-1"}, {"standbyStablePulse", "-1"}, {"fragMinOffset", "60"},
    {"fragMinSize", "120"}, {"standbyPulseInterval", "-1"}, {"connectionEventsTcp", "false"},
    {"connectionEventsUdp", "false"}, {"connectionEventsIcmp", "false"}, {"bypassWaasConnections", "false"},
    {"dropEvasiveRetransmit", "false"}, {"verifyTcpChecksum", "false"}, {"riverbedSeqUpdate", "false"},
};

// The same for CPayloadFilterSetting: every default is -1, except ipFragSendTimeExceeded, which is
// true.
const Default s_payloadDefaults[] = {
    {"timeoutFragment", "-1"}, {"timeoutClosed", "-1"}, {"timeoutSyn", "-1"}, {"timeoutFin", "-1"},
    {"timeoutEstab", "-1"}, {"timeoutUdp", "-1"}, {"timeoutIcmp", "-1"}, {"timeoutDisconnect", "-1"},
    {"timeoutError", "-1"}, {"periodicCleanup", "-1"}, {"maxConUDP", "-1"}, {"maxConICMP", "-1"},
    {"maxConTCPEstablished", "-1"}, {"maxConTCPOther", "-1"}, {"maxIPFrag", "-1"}, {"ipFragSendTimeExceeded", "true"},
};

// Every attribute given at its default is present, yet nothing is written back.
template <typename Settings, size_t N>
void ExpectDefaultsArePresentButNotWritten(const Default (&defaults)[N])
{
    Settings settings;
    wxString element = Settings::ElementName();
    // Builds one self-closing element that gives every table attribute its default value, for
    // example <PacketFilterSetting timeoutAckStorm="-1" ... />. The loop also collects the same
    // names for the checks below.
    wxString text = "<" + element;
    std::set<wxString> names;
    for (const Default& d : defaults) {
        text << " " << d.name << "=\"" << d.value << "\"";
        names.insert(d.name);
    }
    text << "/>";
    // This check runs before the parse. The table must list exactly the registered attributes, so
    // a stale or missing entry fails here instead of going untested.
    EXPECT_EQ(HvaTest::AttributeNames(settings), names);
    ASSERT_EQ(settings.FromXML(text), 0);
    // Each attribute counts as parsed even though its value equals the default, because presence
    // is recorded apart from the value.
    EXPECT_EQ(ParsedAttributes(settings), names);
    // The writer leaves out every attribute whose value is the default, given or not. The element
    // therefore comes back empty, with a space before /> and a CRLF line end.
    EXPECT_EQ(settings.toString(), "<" + element + " />\r\n");
}

} // namespace

TEST(FilterSettings, EveryDefaultIsPresentWhenGivenAndNeverWritten)
{
    // The class comes from the template argument, and the table size N is deduced from the array.
    ExpectDefaultsArePresentButNotWritten<CPacketFilterSetting>(s_packetDefaults);
    ExpectDefaultsArePresentButNotWritten<CPayloadFilterSetting>(s_payloadDefaults);
}

TEST(FilterSettings, AnEmptyElementHasNothingPresentAndKeepsTheDefaults)
{
    CPacketFilterSetting settings;
    ASSERT_EQ(settings.FromXML(wxString("<PacketFilterSetting/>")), 0);
    EXPECT_TRUE(ParsedAttributes(settings).empty());
    // Attributes that are not given are not present, yet their getters still return the defaults:
    // 1500 for the snap length, true for blockSameSrcDstIP and -1 for the UDP timeout.
    EXPECT_FALSE(settings.HasPduSnapLength());
    EXPECT_EQ(settings.GetPduSnapLength(), 1500);
    EXPECT_TRUE(settings.GetBlockSameSrcDstIP());
    EXPECT_EQ(settings.GetTimeoutUdp(), -1);
    EXPECT_EQ(settings.toString(), "<PacketFilterSetting />\r\n");

    CPayloadFilterSetting payload;
    ASSERT_EQ(payload.FromXML(wxString("<PayloadFilterSetting/>")), 0);
    EXPECT_TRUE(ParsedAttributes(payload).empty());
    EXPECT_TRUE(payload.GetIPFragSendTimeExceeded());
    EXPECT_EQ(payload.GetMaxIPFrag(), -1);
}

TEST(FilterSettings, PresenceAndWritingOfSingleAttributes)
{
    // Each pair is an input element and the text it must be written back as. A value equal to its
    // default is dropped: timeoutUdp -1 and blockSameSrcDstIP true. A value that differs is kept,
    // including 0, a negative value and 36000000000, which does not fit in 32 bits.
    const HvaTest::CWrittenBack cases[] = {
        {"<PacketFilterSetting timeoutUdp=\"-1\"/>", "<PacketFilterSetting />\r\n"},
        {"<PacketFilterSetting blockSameSrcDstIP=\"false\"/>", "<PacketFilterSetting blockSameSrcDstIP=\"false\" />\r\n"},
        {"<PacketFilterSetting blockSameSrcDstIP=\"true\"/>", "<PacketFilterSetting />\r\n"},
        {"<PacketFilterSetting timeoutUdp=\"0\" tcpMssLimit=\"-7\"/>",
         "<PacketFilterSetting timeoutUdp=\"0\" tcpMssLimit=\"-7\" />\r\n"},
        {"<PacketFilterSetting timeoutEstab=\"36000000000\"/>", "<PacketFilterSetting timeoutEstab=\"36000000000\" />\r\n"},
        {"<PacketFilterSetting nodemax=\"3\"/>", "<PacketFilterSetting nodemax=\"3\" />\r\n"},
        // Unknown to the strict reader: not the log node limit.
        {"<PacketFilterSetting nodeMax=\"3\"/>", "<PacketFilterSetting />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CPacketFilterSetting>(cases);

    CPacketFilterSetting settings;
    // Presence follows the input even when the values equal the defaults: both given attributes
    // report Has as true, and an attribute that is not given reports false.
    ASSERT_EQ(settings.FromXML(wxString("<PacketFilterSetting timeoutUdp=\"-1\" blockSameSrcDstIP=\"true\"/>")), 0);
    EXPECT_TRUE(settings.HasTimeoutUdp());
    EXPECT_TRUE(settings.HasBlockSameSrcDstIP());
    EXPECT_FALSE(settings.HasTimeoutIcmp());

    // nodeMax differs from the registered nodemax only in the case of one letter, so it matches no
    // attribute and is skipped without an error. The log node limit stays absent and at -1.
    ASSERT_EQ(settings.FromXML(wxString("<PacketFilterSetting nodeMax=\"3\"/>")), 0);
    EXPECT_FALSE(settings.HasLogNodeMax());
    EXPECT_EQ(settings.GetLogNodeMax(), -1);
}

TEST(FilterSettings, AnAttributeWithACapitalAbortsTheParse)
{
    HvaTest::CLogCapture log;
    CPacketFilterSetting settings;
    // A first letter that is a capital makes the whole parse fail and is logged. The nodeMax
    // above, which is only unknown, is skipped instead.
    EXPECT_NE(settings.FromXML(wxString("<PacketFilterSetting NodeMax=\"3\"/>")), 0);
    EXPECT_TRUE(log.Contains("Attribute 'NodeMax' of element 'PacketFilterSetting' does not begin with a lowercase letter."));
    EXPECT_FALSE(settings.HasLogNodeMax());
}

TEST(FilterSettings, AttributeNamesUnderWhichValuesArePassedOn)
{
    CPacketFilterSetting packet;
    // The Attr methods return the XML names, which need not match the accessor names: nodemax and
    // ignorestatus2 are all lowercase, while blockIPV6 keeps its capitals.
    EXPECT_EQ(packet.AttrLogNodeMax(), "nodemax");
    EXPECT_EQ(packet.AttrIgnoreStatus2(), "ignorestatus2");
    EXPECT_EQ(packet.AttrBlockIPV6(), "blockIPV6");
    CPayloadFilterSetting payload;
    EXPECT_EQ(payload.AttrIPFragSendTimeExceeded(), "ipFragSendTimeExceeded");
    EXPECT_EQ(payload.AttrTimeoutFragment(), "timeoutFragment");
}

TEST(FilterSettings, ResetLeavesNothingPresent)
{
    CPayloadFilterSetting payload;
    ASSERT_EQ(payload.FromXML(wxString("<PayloadFilterSetting maxIPFrag=\"0\" ipFragSendTimeExceeded=\"false\"/>")), 0);
    EXPECT_EQ(ParsedAttributes(payload), (std::set<wxString>{"maxIPFrag", "ipFragSendTimeExceeded"}));
    // The copy keeps both the value 0 and its presence.
    CPayloadFilterSetting copy(payload);
    EXPECT_EQ(copy.GetMaxIPFrag(), 0);
    EXPECT_TRUE(copy.HasMaxIPFrag());
    // SetToDefaults clears presence as well as values: maxIPFrag returns to -1 and
    // ipFragSendTimeExceeded returns to true.
    payload.SetToDefaults();
    EXPECT_TRUE(ParsedAttributes(payload).empty());
    EXPECT_EQ(payload.GetMaxIPFrag(), -1);
    EXPECT_TRUE(payload.GetIPFragSendTimeExceeded());
}

TEST(FilterSettings, FixturesRoundTripByteForByte)
{
    for (const char* name : {"packet-filter-setting.xml", "payload-filter-setting.xml"}) {
        wxString fixture = HvaTest::ReadConfigFixture(name);
        CPacketFilterSetting packet;
        CPayloadFilterSetting payload;
        // The file name decides which object reads the fixture. Both objects are then used through
        // the XMLObject base reference.
        XMLObject& settings = wxString(name).StartsWith("packet") ? static_cast<XMLObject&>(packet) : payload;
        ASSERT_EQ(settings.FromXML(fixture), 0) << name;
        EXPECT_TRUE(settings.ElementWasParsed()) << name;
        // Each fixture gives every registered attribute, so the parsed names equal the registered
        // names.
        EXPECT_EQ(ParsedAttributes(settings), HvaTest::AttributeNames(settings)) << name;
        // The text must match the file byte for byte, so the fixture's attribute order, spacing
        // and line ends must be exactly what the writer produces.
        EXPECT_EQ(settings.toString(), fixture) << name;
    }
}
