// The Configuration page's code texts, endpoint rows and assignment lookups,
// as tables: codes at and beside their names, every endpoint kind, and the
// passes of the lookups (narrow before global, host before profile).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ConfigWindowSupport.h"
#include "config/ConfigurationTexts.h"
#include "config/DisplayFunctions.h"
#include "rpc/config/SecurityConfiguration.h"

namespace HvaTest {
namespace {

using namespace ZorAgent;

TEST(ConfigurationTexts, CodesReadAsWords)
{
    struct Case {
        wxString (*function)(int);
        const char* name;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {ProtocolToText, "protocol", 0, "ANY"},
        {ProtocolToText, "protocol", 1, "ICMP"},
        {ProtocolToText, "protocol", 2, "IGMP"},
        {ProtocolToText, "protocol", 3, "GGP"},
        {ProtocolToText, "protocol", 6, "TCP"},
        {ProtocolToText, "protocol", 12, "PUP"},
        {ProtocolToText, "protocol", 17, "UDP"},
        {ProtocolToText, "protocol", 22, "IDP"},
        {ProtocolToText, "protocol", 77, "ND"},
        {ProtocolToText, "protocol", 255, "RAW"},
        {ProtocolToText, "protocol", 4358, "TCP+UDP"},
        {ProtocolToText, "protocol", 50, "50"},
        {ProtocolToText, "protocol", -1, "-1"},
        {FrameTypeToText, "frame", 2048, "IP"},
        {FrameTypeToText, "frame", 2054, "ARP"},
        {FrameTypeToText, "frame", 32821, "REVARP"},
        {FrameTypeToText, "frame", 33169, "NetBEUI"},
        {FrameTypeToText, "frame", 34525, "34525 (0x86dd)"},
        {FrameTypeToText, "frame", 0, "0 (0)"},
        {PayloadFilterTypeToText, "payload type", 0, "0"},
        {PayloadFilterTypeToText, "payload type", 1, "Custom"},
        {PayloadFilterTypeToText, "payload type", 2, "Smart"},
        {PayloadFilterTypeToText, "payload type", 3, "Vulnerability"},
        {PayloadFilterTypeToText, "payload type", 4, "Exploit"},
        {PayloadFilterTypeToText, "payload type", 5, "5"},
        {DirectionToText, "direction", 0, "0"},
        {DirectionToText, "direction", 1, "Incoming"},
        {DirectionToText, "direction", 2, "Outgoing"},
        {DirectionToText, "direction", 3, "3"},
        {RuleOriginToText, "origin", 0, "0"},
        {RuleOriginToText, "origin", 1, "Custom"},
        {RuleOriginToText, "origin", 2, "Supplied by Quellmark"},
        {RuleOriginToText, "origin", 3, "3"},
        {PriorityText, "priority", -1, "-1"},
        {PriorityText, "priority", 0, "0 - Lowest"},
        {PriorityText, "priority", 1, "1 - Low"},
        {PriorityText, "priority", 2, "2 - Normal"},
        {PriorityText, "priority", 3, "3 - High"},
        {PriorityText, "priority", 4, "4 - Highest"},
        {PriorityText, "priority", 5, "5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(c.function(c.code)), c.text) << c.name << " " << c.code;

    struct Pair {
        int type1;
        int type2;
        const char* text;
    };
    const Pair pairs[] = {
        {8, 0, "Echo - Echo Reply"},
        {0, 8, "0 - 8"},
        {13, 14, "Timestamp - Timestamp Reply"},
        {15, 16, "Information - Information Reply"},
        {17, 18, "Address Mask - Address Mask Reply"},
        {35, 36, "Mobile Registration - Mobile Registration Reply"},
        {13, 0, "13 - 0"},
        {-1, -1, "-1 - -1"},
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(Narrow(IcmpTypePairToText(p.type1, p.type2)), p.text) << p.type1 << " " << p.type2;
}

ZorRpc::CPacketFilterFlags Flags(const std::string& attributes)
{
    ZorRpc::CPacketFilterFlags flags;
    EXPECT_EQ(flags.FromXML(wxString::FromUTF8("<Flags " + attributes + "/>")), 0) << attributes;
    return flags;
}

TEST(ConfigurationTexts, ProtocolFlagsNameTheMatchedBits)
{
    struct Case {
        int protocol;
        bool protocolNot;
        const char* flags;
        const char* text;
    };
    const Case cases[] = {
        {6, false, "tcpFlags=\"18\"", "ACK SYN"},
        {6, false, "tcpFlags=\"63\"", "URG ACK PSH RST SYN FIN"},
        {6, false, "tcpFlags=\"18\" not=\"true\"", "(!)  ACK SYN"},
        {6, false, "tcpFlags=\"0\" not=\"true\"", "(!) "},
        {6, false, "tcpFlags=\"0\"", ""},
        {6, false, "tcpFlags=\"257\"", "FIN"},  // only the low byte counts
        {4358, false, "tcpFlags=\"4\"", "RST"},
        {6, false, "tcpFlags=\"18\" anyFlags=\"true\" not=\"true\"", "Any"},
        {6, true, "tcpFlags=\"18\"", "N/A"},
        {1, false, "icmpType=\"-1\"", "Type:Any"},
        {1, false, "", "Type:Any"},
        {1, false, "icmpType=\"8\"", "Type:8"},
        {1, false, "icmpType=\"8\" not=\"true\"", "(!) Type:8"},
        {1, false, "anyFlags=\"true\"", "Any"},
        {1, true, "icmpType=\"8\"", "N/A"},
        {17, false, "tcpFlags=\"18\"", "N/A"},
        {0, false, "anyFlags=\"true\"", "N/A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(ProtocolFlagsToText(c.protocol, c.protocolNot, Flags(c.flags))), c.text)
            << c.protocol << " " << c.protocolNot << " " << c.flags;
}

const char LISTS[] = "<IPLists><IPList id=\"1\" name=\"office &amp; lab\" items=\"10.0.0.0/8\"/></IPLists>"
                     "<MacLists><MacList id=\"2\" name=\"routers\" items=\"00:01\"/></MacLists>"
                     "<PortLists><PortList id=\"3\" name=\"web\" items=\"80,443\"/></PortLists>";

ZorRpc::CSecurityConfiguration Configuration(const std::string& inside)
{
    ZorRpc::CSecurityConfiguration configuration;
    EXPECT_EQ(configuration.FromXML(wxString::FromUTF8("<SecurityConfiguration>" + inside +
                                                       "</SecurityConfiguration>")),
              0)
        << inside;
    return configuration;
}

// The window's library up, without its start-up: rows need a display.
class EndpointRows : public testing::Test {
protected:
    EndpointRows() : m_window({}) { m_frame = new wxFrame(nullptr, wxID_ANY, wxS("rows")); }
    ~EndpointRows() override { m_frame->Destroy(); }

    // "label=value" of each row.
    std::vector<std::string> Rows(const std::string& endpoint, bool ipAndPort, bool portOnly)
    {
        const ZorRpc::CSecurityConfiguration configuration = Configuration(LISTS);
        ZorRpc::CAddressInfo info;
        EXPECT_EQ(info.FromXML(wxString::FromUTF8("<AddressInfo " + endpoint + "/>")), 0) << endpoint;
        wxFlexGridSizer grid(2, 0, 0);
        AddIpPortInfoRows(m_frame, &grid, GetBoldFont(), configuration, info, ipAndPort, wxS("Source "), portOnly);
        std::vector<std::string> rows;
        for (size_t index = 0; index + 1 < grid.GetItemCount(); index += 2) {
            auto* label = dynamic_cast<wxStaticText*>(grid.GetItem(index)->GetWindow());
            auto* value = dynamic_cast<wxStaticText*>(grid.GetItem(index + 1)->GetWindow());
            if (!label || !value)
                return {"(no texts)"};
            EXPECT_TRUE(label->GetFont() == GetBoldFont());
            // Sized for the bold font, not clipped to the size of the normal one.
            EXPECT_GE(label->GetEffectiveMinSize().GetWidth(), label->GetBestSize().GetWidth())
                << Narrow(label->GetLabel());
            rows.push_back(Narrow(label->GetLabel()) + "=" + Narrow(value->GetLabel()));
        }
        return rows;
    }

    CConfigWindow m_window;
    wxFrame* m_frame;
};

TEST_F(EndpointRows, EachKindOfAddressMacAndPort)
{
    struct Case {
        const char* endpoint;
        bool ipAndPort;
        bool portOnly;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"", true, false, {"Source IP:=Any", "Source MAC:=Any", "Source Port:=Any"}},
        {"", false, false, {"Source MAC:=Any"}},
        {"", true, true, {"Source Port:=Any"}},
        {"", false, true, {}},
        {"ipType=\"1\" ip=\"10.0.0.1\" ipMask=\"255.0.0.0\" ipNot=\"true\" macType=\"1\" mac=\"00:0c\" portType=\"1\" "
         "ports=\"22,80\" portNot=\"true\"",
         true,
         false,
         {"Source IP:=(!) 10.0.0.1/255.0.0.0", "Source MAC:=00:0c", "Source Port:=(!) 22,80"}},
        {"ipType=\"1\" ip=\"10.0.0.1\"", true, false, {"Source IP:=10.0.0.1/", "Source MAC:=Any", "Source Port:=Any"}},
        {"ipType=\"2\" ipFrom=\"10.0.0.1\" ipTo=\"10.0.0.9\" macType=\"2\" portType=\"2\"",
         true,
         false,
         {"Source IP:=10.0.0.1-10.0.0.9", "Source MAC:=Unknown", "Source Port:=Unknown"}},
        {"ipType=\"3\" ipListId=\"1\" macType=\"3\" macListId=\"2\" macNot=\"true\" portType=\"3\" portListId=\"3\"",
         true,
         false,
         {"Source IP:=office && lab: 10.0.0.0/8", "Source MAC:=(!) routers: 00:01", "Source Port:=web: 80,443"}},
        // A list the configuration lacks leaves only the negation.
        {"ipType=\"3\" ipListId=\"9\" ipNot=\"true\" macType=\"3\" macListId=\"9\" portType=\"3\" portListId=\"9\"",
         true,
         false,
         {"Source IP:=(!) ", "Source MAC:=", "Source Port:="}},
        {"ipType=\"7\" macType=\"-1\" portType=\"4\"",
         true,
         false,
         {"Source IP:=Unknown", "Source MAC:=Unknown", "Source Port:=Unknown"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rows(c.endpoint, c.ipAndPort, c.portOnly), c.rows) << c.endpoint;
}

// Interfaces 1 (type 10, IPs 11 and 12), 2 (type 20, DHCP, IP 21) and 3 (type
// 10); filter 5 is the filter looked up.
const char INTERFACES[] =
    "<Interfaces><Interface id=\"1\" name=\"one\" typeId=\"10\"><IPs><IP id=\"11\" ipAddress=\"10.0.0.1\"/>"
    "<IP id=\"12\" ipAddress=\"10.0.0.2\"/></IPs></Interface>"
    "<Interface id=\"2\" name=\"two\" typeId=\"20\" dhcp=\"true\"><IPs><IP id=\"21\" ipAddress=\"10.0.0.3\"/></IPs>"
    "</Interface><Interface id=\"3\" name=\"three\" typeId=\"10\"/></Interfaces>"
    "<PacketFilters><PacketFilter id=\"5\" name=\"five\"/></PacketFilters>"
    "<PayloadFilter2s><PayloadFilter2 id=\"5\" name=\"five\"/></PayloadFilter2s>"
    "<StatefulFilters><StatefulFilter id=\"7\" name=\"seven\"/><StatefulFilter id=\"8\" name=\"eight\"/>"
    "</StatefulFilters>";

std::string Assignments(const char* element, const std::string& host, const std::string& profile)
{
    const std::string list = std::string(element) + "s";
    return std::string(INTERFACES) + "<HostFilters><" + list + ">" + host + "</" + list + "></HostFilters>" +
           "<SecurityProfile id=\"1\" name=\"p\"><" + list + ">" + profile + "</" + list + "></SecurityProfile>";
}

// "scope/Host" or "scope/Profile" per interface, "-" where none applies.
std::string FilterLookups(const ZorRpc::CSecurityConfiguration& configuration, bool payload)
{
    std::string result;
    for (const ZorRpc::CInterface* networkInterface : configuration.m_Interfaces) {
        wxString scope;
        bool host = false;
        const bool found =
            payload ? FindPayloadFilterAssignment(configuration, *networkInterface,
                                                  *configuration.FindPayloadFilter(5), scope, host)
                    : FindPacketFilterAssignment(configuration, *networkInterface,
                                                 *configuration.FindPacketFilter(5), scope, host);
        result += (result.empty() ? "" : " ") + (found ? Narrow(scope) + (host ? "/Host" : "/Profile") : "-");
    }
    return result;
}

TEST(ConfigurationTexts, FilterAssignmentsNarrowBeforeGlobal)
{
    struct Case {
        const char* what;
        std::string host;
        std::string profile;
        const char* found;
    };
    const std::string a = "<PacketFilterAssignment packetFilterId=\"5\" ";
    const Case cases[] = {
        {"none", "", "", "- - -"},
        {"another filter", "<PacketFilterAssignment packetFilterId=\"6\" all=\"true\"/>", "", "- - -"},
        {"global on the host", a + "all=\"true\"/>", "", "Global/Host Global/Host Global/Host"},
        {"global in the profile", "", a + "all=\"true\"/>", "Global/Profile Global/Profile Global/Profile"},
        {"global on both: the host's pass comes first", a + "all=\"true\"/>", a + "all=\"true\"/>",
         "Global/Host Global/Host Global/Host"},
        {"an interface in the profile beats global on the host", a + "all=\"true\"/>", a + "interfaceId=\"1\"/>",
         "Interface/Profile Global/Host Global/Host"},
        {"an interface type", a + "interfaceTypeId=\"10\"/>", "", "Interface Type/Host - Interface Type/Host"},
        {"the interface before its type, in one assignment", a + "interfaceId=\"1\" interfaceTypeId=\"20\"/>", "",
         "Interface/Host Interface Type/Host -"},
        {"an IP of the interface", a + "ipId=\"12\"/>", "", "IP/Host - -"},
        {"no IP scope on a DHCP interface", a + "ipId=\"21\"/>", "", "- - -"},
        {"an IP no interface has", a + "ipId=\"99\"/>", "", "- - -"},
        {"disabled counts", a + "interfaceId=\"3\" disabled=\"true\"/>", "", "- - Interface/Host"},
        {"a global assignment with an interface is global from pass 2 on", a + "all=\"true\" interfaceId=\"1\"/>",
         a + "interfaceTypeId=\"10\"/>", "Interface Type/Profile Global/Host Interface Type/Profile"},
    };
    for (const Case& c : cases) {
        const ZorRpc::CSecurityConfiguration packet = Configuration(Assignments("PacketFilterAssignment", c.host,
                                                                                c.profile));
        EXPECT_EQ(FilterLookups(packet, false), c.found) << c.what;
        // The same assignments of the DPI filter with the same id.
        const std::string packetStart = "PacketFilterAssignment packetFilterId";
        const std::string payloadStart = "PayloadFilter2Assignment payloadFilter2Id";
        std::string host = c.host;
        std::string profile = c.profile;
        for (std::string* text : {&host, &profile}) {
            for (size_t at = text->find(packetStart); at != std::string::npos; at = text->find(packetStart, at))
                text->replace(at, packetStart.size(), payloadStart);
        }
        const ZorRpc::CSecurityConfiguration payload =
            Configuration(Assignments("PayloadFilter2Assignment", host, profile));
        EXPECT_EQ(FilterLookups(payload, true), c.found) << c.what << " (DPI)";
    }
}

TEST(ConfigurationTexts, TheStatefulConfigurationInEffect)
{
    struct Case {
        const char* what;
        std::string host;
        std::string profile;
        const char* found;
    };
    const std::string a = "<StatefulFilterAssignment ";
    const Case cases[] = {
        {"none", "", "", "- - -"},
        {"a disabled assignment is never found", a + "statefulFilterId=\"7\" all=\"true\" disabled=\"true\"/>", "",
         "- - -"},
        {"the profile's interface beats the host's global",
         a + "statefulFilterId=\"7\" all=\"true\"/>", a + "statefulFilterId=\"8\" interfaceId=\"2\"/>",
         "seven:Global/Host eight:Interface/Profile seven:Global/Host"},
        {"the first enabled assignment of a pass",
         a + "statefulFilterId=\"8\" interfaceTypeId=\"10\" disabled=\"true\"/>" + a +
             "statefulFilterId=\"7\" interfaceTypeId=\"10\"/>",
         "", "seven:Interface Type/Host - seven:Interface Type/Host"},
        {"no IP scope", a + "statefulFilterId=\"7\" ipId=\"11\"/>", "", "- - -"},
        {"an assignment of a stateful configuration that does not exist", a + "statefulFilterId=\"9\" all=\"true\"/>",
         "", "(none):Global/Host (none):Global/Host (none):Global/Host"},
    };
    for (const Case& c : cases) {
        const ZorRpc::CSecurityConfiguration configuration =
            Configuration(Assignments("StatefulFilterAssignment", c.host, c.profile));
        std::string result;
        for (const ZorRpc::CInterface* networkInterface : configuration.m_Interfaces) {
            wxString scope = wxS("unset");
            bool host = false;
            const ZorRpc::CStatefulFilter* filter =
                FindStatefulAssignment(configuration, *networkInterface, scope, host);
            const bool matched = scope != wxS("unset");
            result += (result.empty() ? "" : " ") +
                      (matched ? (filter ? Narrow(filter->GetName()) : "(none)") + ":" + Narrow(scope) +
                                     (host ? "/Host" : "/Profile")
                               : "-");
        }
        EXPECT_EQ(result, c.found) << c.what;
    }
}

// SSL host configurations apply to every interface when allInterfaces is set, and otherwise only
// to the interfaces assigned to them. Here configuration 2 is assigned to interface 1, and
// configuration 3 to interface 0, which no interface has. Integrity and log inspection rule 10 is
// assigned on the host and in the profile and reads as Host, 11 is assigned only in the profile,
// and 12 is assigned nowhere.
TEST(ConfigurationTexts, SslAndRuleAssignments)
{
    const ZorRpc::CSecurityConfiguration configuration = Configuration(
        std::string(INTERFACES) +
        "<SSLHostConfigurations><SSLHostConfiguration id=\"1\" name=\"all\" allInterfaces=\"true\"/>"
        "<SSLHostConfiguration id=\"2\" name=\"one\"/><SSLHostConfiguration id=\"3\" name=\"none\"/>"
        "</SSLHostConfigurations><SSLHostConfigurationAssignments>"
        "<SSLHostConfigurationAssignment sSLHostConfigurationId=\"2\" interfaceId=\"1\"/>"
        "<SSLHostConfigurationAssignment sSLHostConfigurationId=\"3\" interfaceId=\"0\"/>"
        "</SSLHostConfigurationAssignments>"
        "<IntegrityRules><IntegrityRule id=\"10\" name=\"h\"/><IntegrityRule id=\"11\" name=\"p\"/>"
        "<IntegrityRule id=\"12\" name=\"n\"/></IntegrityRules>"
        "<LogInspectionRules><LogInspectionRule id=\"10\" name=\"h\"/><LogInspectionRule id=\"11\" name=\"p\"/>"
        "<LogInspectionRule id=\"12\" name=\"n\"/></LogInspectionRules>"
        "<HostFilters><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"10\"/>"
        "</IntegrityRuleAssignments><LogInspectionRuleAssignments>"
        "<LogInspectionRuleAssignment logInspectionRuleId=\"10\"/></LogInspectionRuleAssignments></HostFilters>"
        "<SecurityProfile id=\"1\"><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"11\"/>"
        "<IntegrityRuleAssignment integrityRuleId=\"10\"/></IntegrityRuleAssignments>"
        "<LogInspectionRuleAssignments><LogInspectionRuleAssignment logInspectionRuleId=\"11\"/>"
        "</LogInspectionRuleAssignments></SecurityProfile>");

    std::string ssl;
    for (const ZorRpc::CSSLHostConfiguration* host : configuration.m_SSLHostConfigurations) {
        for (const ZorRpc::CInterface* networkInterface : configuration.m_Interfaces) {
            wxString scope;
            ssl += Narrow(host->GetName()) + "@" + Narrow(networkInterface->GetName()) + "=" +
                   (FindSslAssignment(configuration, *networkInterface, *host, scope) ? Narrow(scope) : "-") + " ";
        }
    }
    EXPECT_EQ(ssl, "all@one=Global all@two=Global all@three=Global one@one=Interface one@two=- one@three=- "
                   "none@one=- none@two=- none@three=- ");

    const std::pair<int, const char*> rules[] = {{10, "Host"}, {11, "Profile"}, {12, "-"}};
    for (const auto& [id, where] : rules) {
        bool host = false;
        const bool integrity = FindIntegrityRuleAssignment(configuration, *configuration.FindIntegrityRule(id), host);
        EXPECT_EQ(integrity ? (host ? "Host" : "Profile") : "-", std::string(where)) << id;
        const bool log =
            FindLogInspectionRuleAssignment(configuration, *configuration.FindLogInspectionRule(id), host);
        EXPECT_EQ(log ? (host ? "Host" : "Profile") : "-", std::string(where)) << id;
    }
}

} // namespace
} // namespace HvaTest
