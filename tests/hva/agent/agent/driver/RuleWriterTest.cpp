// The rule document that the packet and payload writers put together: whole
// documents of fixture configurations compared byte for byte, the writers'
// edge cases as tables, and the list parsers, the schedule check, the
// interface mask and the assignment expansion of their base. The driver's
// interface indexes come from the simulated driver, as a kernel update of the
// configuration store thread maps them.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/mstream.h>

#include "AgentTestSupport.h"
#include "core/ConfigUpdateThread.h"
#include "driver/PacketDriverInterface.h"
#include "driver/PayloadDriverInterface.h"
#include "rpc/base/Helpers.h"
#include "support/FixtureText.h"
#include "support/LogCapture.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using ZorAgent::CDriverInterface;
using ZorAgent::CIpRange;
using ZorAgent::CPortRange;

std::string Mac(int last) { return std::string("\x02\x00\x00\x00\x00", 5) + static_cast<char>(last); }

// The host's interfaces of the fixtures as the configuration lists them, with
// a fifth one that is not available.
const char CONFIGURED_INTERFACES[] =
    "<Interfaces>"
    "<Interface mac=\"02:00:00:00:00:01\" name=\"eth0\" id=\"1\" typeId=\"1\"><IPs>"
    "<IP ipAddress=\"10.0.0.5\" id=\"11\"/><IP ipAddress=\"10.0.0.6\" id=\"12\"/></IPs></Interface>"
    "<Interface mac=\"02:00:00:00:00:02\" name=\"eth1\" id=\"2\" typeId=\"2\"><IPs>"
    "<IP ipAddress=\"192.168.1.5\" id=\"21\"/></IPs></Interface>"
    "<Interface mac=\"02:00:00:00:00:20\" name=\"eth2\" id=\"3\" typeId=\"1\"><IPs>"
    "<IP ipAddress=\"10.0.1.5\" id=\"11\"/></IPs></Interface>"
    "<Interface mac=\"02:00:00:00:00:04\" name=\"eth3\" id=\"4\" typeId=\"3\"/>"
    "<Interface mac=\"02:00:00:00:00:07\" name=\"eth7\" id=\"7\" typeId=\"3\"/>"
    "<Interface mac=\"02:00:00:00:00:05\" name=\"wlan0\" id=\"5\" typeId=\"2\" notAvailable=\"true\"/>"
    "</Interfaces>";

std::string Configuration(const std::string& agentAttributes, const std::string& inner,
                          const std::string& agentElements = "")
{
    return "<SecurityConfiguration><AgentConfiguration " + agentAttributes + ">" + agentElements +
           "</AgentConfiguration>" + CONFIGURED_INTERFACES + inner + "</SecurityConfiguration>";
}

std::string Base64(const std::string& text) { return std::string(ZorRpc::toBase64StringASCII(text, false)); }

// The writers on a configuration store thread outside test mode, whose
// first kernel update maps the driver's interfaces: eth0 has index 1, eth1
// index 2, eth2 index 32; the driver knows neither eth3 nor eth7.
class RuleWriters : public HvaTest::CAgentAppFixture {
protected:
    // The driver's interfaces are set before the store starts, so the store's first kernel update
    // already sees indexes 1, 2 and 32.
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        // If the simulated driver is not ready, nothing that follows could be checked, so the
        // fixture stops here.
        ASSERT_TRUE(m_driver.Ready());
        m_driver.SetInterfaces({{1, Mac(1)}, {2, Mac(2)}, {32, Mac(0x20)}});
        // The false argument runs the store outside test mode, so it takes its interface indexes
        // from the driver.
        m_store = std::make_unique<ZorAgent::CConfigUpdateThread>(false);
        // The broadcast does nothing; no test here reacts to the store's change notice.
        m_store->SetChangedBroadcast([] {});
        ASSERT_TRUE(m_store->start());
        // Polls until eth2's MAC maps to 32, the last index given to the driver above, so no test
        // reads an index before the thread's first update has mapped it.
        ASSERT_TRUE(HvaTest::WaitUntil([this] { return m_store->GetDriverInterfaceIndex(Mac(0x20)) == 32; }));
        // m_host is the host's own interface list. Every WriteRules call below gets it, and it
        // decides which assigned interfaces the host has: eth7 is configured but missing from it,
        // as later rows expect.
        ASSERT_EQ(0, m_host.FromXML(HvaTest::ReadFixtureText("rules", "host-interfaces.xml")));
    }
    void TearDown() override
    {
        // The thread is stopped before it is released and before the base fixture's TearDown runs.
        m_store->Stop();
        m_store.reset();
        HvaTest::CAgentAppFixture::TearDown();
    }

    // The document of a configuration for the host's interfaces.
    std::string Document(const std::string& xml, bool* result = nullptr)
    {
        // A parse failure only counts as a failed expectation; the writer still runs on whatever
        // was parsed.
        ZorRpc::CSecurityConfiguration configuration;
        EXPECT_EQ(0, configuration.FromXML(wxString::FromUTF8(xml.c_str())));
        wxMemoryOutputStream output;
        // The return value is false in the rows that expect a fault, yet the stream still receives
        // a document, which the rows then inspect.
        const bool written = m_store->WriteRules(configuration, output, &m_host);
        // The result is optional; callers that pass nothing get only the bytes.
        if (result)
            *result = written;
        // Copies the stream's bytes without any conversion, so a byte-for-byte comparison sees the
        // exact CR LF line ends and indentation.
        std::string bytes(output.GetLength(), '\0');
        output.CopyTo(&bytes[0], bytes.size());
        return bytes;
    }
    // Substring search over everything m_log captured since its last Clear.
    bool Logged(const wxString& text) { return m_log.Contains(text); }

    // Supplies the interface indexes that the store maps from MAC addresses.
    HvaTest::CSimulatedDriver m_driver;
    // Held by pointer so SetUp can start it after the driver is primed, and TearDown can stop and
    // release it in order.
    std::unique_ptr<ZorAgent::CConfigUpdateThread> m_store;
    ZorRpc::CInterfaces m_host;
    // Rows clear it before each write, so events left over from one row cannot satisfy the next.
    HvaTest::CLogCapture m_log;
};

// Writes both fixture configurations and compares each result with its stored .fset file byte for
// byte. Each write must also report success, although the events checked afterwards show that
// elements the fixtures name were left out.
TEST_F(RuleWriters, FixtureConfigurationsGiveTheirDocumentsByteForByte)
{
    // The expected documents are read as raw bytes, while the configurations are read as fixture
    // text.
    const std::string directory = std::string(HVA_FIXTURES_DIR) + "/rules/";
    for (const char* name : {"packet-rules", "payload-rules"}) {
        // The trace names the fixture in failure messages.
        SCOPED_TRACE(name);
        bool result = false;
        const std::string document =
            Document(std::string(HvaTest::ReadFixtureText("rules", std::string(name) + ".xml").utf8_str()), &result);
        EXPECT_EQ(HvaTest::ReadFileBytes(directory + name + ".fset"), document);
        EXPECT_TRUE(result);
    }
    // What the fixtures name but cannot have is reported.
    for (const wchar_t* event : {L"2020|99|${packetFilter}", L"2020|1099|${payloadFilter}",
                                 L"2021|77|${schedule}|Ping|${payloadFilter}",
                                 L"CPayloadDriverInterface::ConnectionTypeToXML() - invalid protocol value '50'",
                                 L"the packet filter 'Out to lab' is left out",
                                 L"the payload filter 'Unknown interface' is left out",
                                 L"the SSL host configuration 'unknown interface' is left out"})
        EXPECT_TRUE(Logged(event)) << event;
}

// One row of the edge-case table: a configuration, fragments the document must hold in the order
// listed, fragments it must not hold anywhere, the expected return of WriteRules, and events that
// must appear in the log.
struct CDocumentCase {
    const char* what;
    // A whole SecurityConfiguration text, mostly built with Configuration so the shared interfaces
    // are always present.
    std::string configuration;
    // Parts of the document, in this order, and parts it must not hold.
    std::vector<std::string> present;
    // Searched across the whole document, unlike present, which is searched in sequence.
    std::vector<std::string> absent;
    // The expected return of WriteRules; false in the rows where something fails or is left out.
    bool result;
    // Each event must appear as a substring of the captured log; other logged lines do not fail a
    // row.
    std::vector<const wchar_t*> events;
};

TEST_F(RuleWriters, EdgeCasesOfTheDocument)
{
    // 100 ones, a 2 and 67 zeros make 168 characters, the length the schedule check accepts. The
    // single 2 is what makes the schedule invalid (event 2018). The | in its name shows up as
    // U+00A6 in that event.
    const std::string office = "<Schedules><Schedule id=\"4\" name=\"sched|one\" hourOfWeek=\"" +
                               std::string(100, '1') + "2" + std::string(67, '0') + "\"/></Schedules>";
    // The ports are separated once by a comma and once by spaces. Each of 80, 443 and 8080 becomes
    // its own conType element.
    const std::string webPorts = "<AddressInfo ports=\"80, 443 8080\" portType=\"1\"/>";
    // Values the rows work out. Times given in 100 ns units are divided by 10000, so 600000000
    // gives 60000 ms and 9999 truncates to 0. ICMP types 8 and 0 give 8*256+0 = 2048 inbound and
    // 0*256+8 = 8 outbound. Driver index 1 gives mask 0x2, index 2 gives 0x4 and index 32 gives
    // 0x1, so a filter on eth1 and eth2 carries interfaces="0x5".
    const std::vector<CDocumentCase> cases = {
        {"no direct communication: no agent port",
         Configuration("allowDirectComms=\"false\"", ""),
         {"<fset>\r\n <SystemSetting name=\"vulnerabilityShieldPassiveMode\" value=\"false\" />\r\n"},
         {"agentPort"}, true, {}},
        {"heartbeat 0: no manager settings, whatever the URLs",
         Configuration("hvmUrls=\"hvm://localhost:4119/\"", ""),
         {" <SystemSetting name=\"agentPort\" value=\"4118\" />\r\n"},
         {"managerPort", "standbyDestIp"}, true, {}},
        {"two URLs to one manager: both ports, one address",
         Configuration("heartbeat=\"1\" hvmUrls=\"hvm://localhost/,hvm://localhost:4119/,bad url\"", ""),
         {" <SystemSetting name=\"managerPort\" value=\"4119,4120\" />\r\n"
          " <SystemSetting name=\"standbyDestIp\" value=\"16777343\" />\r\n"},
         {}, true, {}},
        {"times in 100 ns become milliseconds, truncated; the pulse time-out is not divided",
         Configuration("", "",
                       "<PacketFilterSetting timeoutEstab=\"600000000\" timeoutUdp=\"9999\" "
                       "standbyPulseTimeout=\"600000000\"/>"),
         {" <SystemSetting name=\"timeoutEstab\" value=\"60000\" />\r\n"
          " <SystemSetting name=\"timeoutUdp\" value=\"0\" />\r\n",
          " <SystemSetting name=\"standbyPulseTimeout\" value=\"600000000\" />\r\n"},
         {}, true, {}},
        {"stateful: the profile's interface assignment wins over the host's for all",
         Configuration("", "<StatefulFilters><StatefulFilter id=\"1\" name=\"all\" ackStormDropConnection=\"false\" "
                           "ackStormProtectionThreshold=\"0\"/><StatefulFilter id=\"2\" name=\"two\" "
                           "ackStormDropConnection=\"true\" ackStormProtectionThreshold=\"3\"/></StatefulFilters>"
                           "<HostFilters><StatefulFilterAssignments><StatefulFilterAssignment all=\"true\" "
                           "statefulFilterId=\"1\"/></StatefulFilterAssignments></HostFilters><SecurityProfile>"
                           "<StatefulFilterAssignments><StatefulFilterAssignment interfaceId=\"2\" "
                           "statefulFilterId=\"2\"/></StatefulFilterAssignments></SecurityProfile>"),
         {" <InterfaceConfig interface=\"0\" statefulConfiguration=\"all\"",
          " name=\"global\"", " <InterfaceConfig interface=\"1\" statefulConfiguration=\"all\"",
          " <InterfaceConfig interface=\"2\" statefulConfiguration=\"two\"",
          " <InterfaceConfig interface=\"32\" statefulConfiguration=\"all\""},
         // eth3: the driver does not know it.
         {"interface=\"0\" statefulConfiguration=\"two\"", " name=\"eth3\""}, true, {}},
        {"a missing stateful filter",
         Configuration("", "<HostFilters><StatefulFilterAssignments><StatefulFilterAssignment all=\"true\" "
                           "statefulFilterId=\"9\"/></StatefulFilterAssignments></HostFilters>"),
         {" <PacketEngine>\r\n"}, {"InterfaceConfig"}, false, {L"2020|9|${statefulFilter}"}},
        {"a packet filter by address, incoming: one copy per address on the destination side",
         Configuration("", "<PacketFilters><PacketFilter id=\"12\" name=\"in\" packetDirection=\"1\"><SourceInfo "
                           "ip=\"1.2.3.4\" ipType=\"1\"/><DestInfo ipListId=\"1\" ipType=\"3\" ipNot=\"true\"/><Flags/>"
                           "</PacketFilter></PacketFilters><HostFilters><PacketFilterAssignments>"
                           "<PacketFilterAssignment packetFilterId=\"12\" ipId=\"11\"/></PacketFilterAssignments>"
                           "</HostFilters>"),
         {"  <PacketFilter", "\t\t\t<SourceInfo", "ip=\"1.2.3.4\"", "\t\t\t<DestInfo", "ip=\"10.0.0.5\"",
          "  </PacketFilter>\r\n", "  <PacketFilter", "ip=\"10.0.1.5\""},
         {"ipListId", "ipNot", "interfaces="}, true, {}},
        {"a packet filter for eth1, eth2 and all interfaces has no interfaces attribute",
         Configuration("", "<PacketFilters><PacketFilter id=\"3\" name=\"f\"><SourceInfo/><DestInfo/><Flags/>"
                           "</PacketFilter><PacketFilter id=\"4\" name=\"g\"><SourceInfo/><DestInfo/><Flags/>"
                           "</PacketFilter></PacketFilters><HostFilters><PacketFilterAssignments>"
                           "<PacketFilterAssignment packetFilterId=\"3\" interfaceId=\"2\"/>"
                           "<PacketFilterAssignment packetFilterId=\"3\" interfaceId=\"3\"/>"
                           "<PacketFilterAssignment packetFilterId=\"4\" interfaceId=\"3\"/>"
                           "<PacketFilterAssignment packetFilterId=\"4\" all=\"true\"/>"
                           "</PacketFilterAssignments></HostFilters>"),
         {"  <PacketFilter interfaces=\"0x5\"", "  <PacketFilter"}, {"interfaces=\"0x1\""}, true, {}},
        {"payload filters by priority, then id; connection types numbered in that order, written by id",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"40\" name=\"forty\" protocol=\"6\"><AddressInfo "
                           "ports=\"1\" portType=\"1\"/></ConnectionType><ConnectionType id=\"12\" name=\"twelve\" "
                           "protocol=\"17\"><AddressInfo ports=\"2\" portType=\"1\"/></ConnectionType>"
                           "</ConnectionTypes><PayloadFilter2s>"
                           "<PayloadFilter2 id=\"3\" priority=\"2\" name=\"c\" connectionTypeId=\"40\"/>"
                           "<PayloadFilter2 id=\"2\" priority=\"1\" name=\"b\" connectionTypeId=\"12\"/>"
                           "<PayloadFilter2 id=\"1\" priority=\"1\" name=\"a\" connectionTypeId=\"40\"/>"
                           "</PayloadFilter2s><HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"3\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"2\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <conType name=\"twelve\" ctype=\"2\" hvm_id=\"12\" inbound=\"0\" tcp=\"0\" udp=\"1\" port=\"2\" >\r\n"
          " </conType>\r\n",
          " <conType name=\"forty\" ctype=\"1\" hvm_id=\"40\" inbound=\"0\" tcp=\"1\" udp=\"0\" port=\"1\" >\r\n",
          " <PayloadFilter ctype=\"1\" id=\"1\" name=\"a\">\r\n  \r\n </PayloadFilter>\r\n",
          " <PayloadFilter ctype=\"2\" id=\"2\" name=\"b\">", " <PayloadFilter ctype=\"1\" id=\"3\" name=\"c\">"},
         {}, true, {}},
        {"a connection type over three ports: three elements, the last with the engine code",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"40\" name=\"web\" protocol=\"4358\" direction=\"1\" "
                           "virtualPortName=\"dyn&amp;1\" engine=\"" + Base64("<engine/>") + "\">" + webPorts +
                           "</ConnectionType></ConnectionTypes><PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"a\" "
                           "connectionTypeId=\"40\"/></PayloadFilter2s><HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <conType name=\"web\" ctype=\"1\" hvm_id=\"40\" inbound=\"1\" tcp=\"1\" udp=\"1\" port=\"80\" "
          "dynamic_port=\"dyn&amp;1\" more=\"1\" />\r\n"
          " <conType name=\"web\" ctype=\"1\" hvm_id=\"40\" inbound=\"1\" tcp=\"1\" udp=\"1\" port=\"443\" "
          "dynamic_port=\"dyn&amp;1\" more=\"1\" />\r\n"
          " <conType name=\"web\" ctype=\"1\" hvm_id=\"40\" inbound=\"1\" tcp=\"1\" udp=\"1\" port=\"8080\" "
          "dynamic_port=\"dyn&amp;1\" >\r\n\r\n  <engine/>\r\n </conType>\r\n"},
         {}, true, {}},
        {"ICMP: the types' bytes ordered by the direction",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"1\" name=\"in\" protocol=\"1\" direction=\"1\" "
                           "icmpType1=\"8\" icmpType2=\"0\"/><ConnectionType id=\"2\" name=\"out\" protocol=\"1\" "
                           "direction=\"2\" icmpType1=\"8\" icmpType2=\"0\" engine=\"" + Base64("e") + "\"/>"
                           "</ConnectionTypes><PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"a\" "
                           "connectionTypeId=\"1\"/><PayloadFilter2 id=\"2\" name=\"b\" connectionTypeId=\"2\"/>"
                           "</PayloadFilter2s><HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"2\" all=\"true\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <conType name=\"in\" ctype=\"1\" hvm_id=\"1\" inbound=\"1\" icmp_type=\"2048\" />\r\n"
          " <conType name=\"out\" ctype=\"2\" hvm_id=\"2\" inbound=\"0\" icmp_type=\"8\">\r\n  e\r\n </conType>\r\n"},
         {}, true, {}},
        {"connection types restricted by MAC or IP, or missing, are errors",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"1\" name=\"mac|1\" protocol=\"6\"><AddressInfo "
                           "macType=\"1\" mac=\"00:01:02:03:04:05\"/></ConnectionType><ConnectionType id=\"2\" "
                           "name=\"ip\" protocol=\"6\"><AddressInfo ipType=\"1\" ip=\"10.0.0.1\"/></ConnectionType>"
                           "</ConnectionTypes><PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"a\" "
                           "connectionTypeId=\"1\"/><PayloadFilter2 id=\"2\" name=\"b\" connectionTypeId=\"2\"/>"
                           "<PayloadFilter2 id=\"3\" name=\"c\" connectionTypeId=\"3\"/></PayloadFilter2s>"
                           "<HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"2\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"3\" all=\"true\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <PayloadFilter ctype=\"1\" id=\"1\""}, {"<conType"}, false,
         {L"2087|mac\u00a61|${connectionType}", L"2086|ip|${connectionType}", L"2020|3|${connectionType}"}},
        {"a missing port list or no ports at all fails the connection type",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"1\" name=\"listed\" protocol=\"6\"><AddressInfo "
                           "portListId=\"9\" portType=\"3\"/></ConnectionType></ConnectionTypes><PayloadFilter2s>"
                           "<PayloadFilter2 id=\"1\" name=\"a\" connectionTypeId=\"1\"/></PayloadFilter2s>"
                           "<HostFilters><PayloadFilter2Assignments><PayloadFilter2Assignment payloadFilter2Id=\"1\" "
                           "all=\"true\"/></PayloadFilter2Assignments></HostFilters>"),
         {}, {"<conType"}, false, {L"2021|9|${portList}|listed|${connectionType}"}},
        {"log words; a payload filter for all interfaces and eth2 has no interfaces attribute",
         Configuration("", "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"a\" disableLog=\"true\" mode=\"1\" "
                           "includePacketData=\"true\"/><PayloadFilter2 id=\"2\" name=\"b\" includePacketData=\"true\" "
                           "logPacketDrop=\"true\" debugMode=\"true\" logFirstPduTimeout=\"5\"/><PayloadFilter2 id=\"3\" "
                           "name=\"c\"/></PayloadFilter2s><HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" interfaceId=\"3\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"2\" all=\"true\"/>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"3\" interfaceId=\"3\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <PayloadFilter ctype=\"1\" id=\"1\" name=\"a\" log=\"disable,passive\">\r\n",
          " <PayloadFilter ctype=\"1\" id=\"2\" name=\"b\" log=\"data,drop,debug\">\r\n",
          " <PayloadFilter ctype=\"1\" id=\"3\" name=\"c\" interfaces=\"0x1\">\r\n"},
         {"log_first_pdu"}, false, {L"2020|0|${connectionType}"}},
        {"an invalid schedule keeps the payload filter out",
         Configuration("", office + "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"a\" scheduleId=\"4\"/>"
                           "</PayloadFilter2s><HostFilters><PayloadFilter2Assignments>"
                           "<PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {}, {"<PayloadFilter "}, false, {L"2018|sched\u00a6one"}},
        {"rule contexts: own element, no status, every domain variable",
         Configuration("", "<RuleContexts><RuleContext id=\"1\" name=\"own\" onDomainStatus=\"1\" ruleCode=\"" +
                               Base64("<context x=\"1\">code</context>") + "\"/>"
                               "<RuleContext id=\"2\" name=\"none\" ruleCode=\"" + Base64("code") + "\"/>"
                               "<RuleContext id=\"3\" name=\"3\" onDomainStatus=\"3\"/>"
                               "<RuleContext id=\"4\" name=\"4\" onDomainStatus=\"4\"/>"
                               "<RuleContext id=\"5\" name=\"5\" onDomainStatus=\"5\"/>"
                               "<RuleContext id=\"6\" name=\"6\" onDomainStatus=\"2\"/>"
                               "<RuleContext id=\"7\" name=\"7\" onDomainStatus=\"9\"/></RuleContexts>"),
         {" <context  name=\"own\" id=\"1\" on_locked=\"0\" byvar=\"/sys/connect/dc_connected\" x=\"1\">code"
          "</context>\r\n",
          " <context  name=\"none\" id=\"2\" on_locked=\"0\" >\r\ncode\r\n</context>\r\n",
          "byvar=\"/sys/connect/dc_remote\"", "byvar=\"/sys/connect/dc_disconnected\"",
          "byvar=\"/sys/connect/in_disconnected\"", "byvar=\"/sys/connect/dc_local\"",
          " <context  name=\"7\" id=\"7\" on_locked=\"0\" >\r\n</context>\r\n"},
         {}, true, {L"the rule context '7' has the unknown domain status 9"}},
        {"a payload assignment to an interface the host lacks removes the payload section, not the packet part",
         Configuration("", "<ConnectionTypes><ConnectionType id=\"1\" name=\"t\" protocol=\"6\"/></ConnectionTypes>"
                           "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"p|1\" connectionTypeId=\"1\"/>"
                           "<PayloadFilter2 id=\"2\" name=\"q\" connectionTypeId=\"1\"/></PayloadFilter2s>"
                           "<PacketFilters><PacketFilter id=\"5\" name=\"kept\"><SourceInfo/><DestInfo/><Flags/>"
                           "</PacketFilter></PacketFilters><SSLHostConfigurations><SSLHostConfiguration id=\"5\" "
                           "name=\"s\" allInterfaces=\"true\"/></SSLHostConfigurations><HostFilters>"
                           "<PacketFilterAssignments><PacketFilterAssignment packetFilterId=\"5\" all=\"true\"/>"
                           "</PacketFilterAssignments><PayloadFilter2Assignments><PayloadFilter2Assignment "
                           "payloadFilter2Id=\"2\" all=\"true\"/><PayloadFilter2Assignment payloadFilter2Id=\"1\" "
                           "interfaceId=\"7\"/><PayloadFilter2Assignment payloadFilter2Id=\"1\" interfaceId=\"5\"/>"
                           "</PayloadFilter2Assignments></HostFilters>"),
         {" <PacketEngine>\r\n  <PacketFilter", " </PacketEngine>\r\n</fset>\r\n"},
         {"<conType", "<PayloadFilter ", "<sslConfig"}, false, {L"2022|p\u00a61|${payloadFilter}|eth7|0|0"}},
        {"SSL settings: their interfaces, the address as given, more than one range",
         Configuration("", "<SSLHostConfigurations><SSLHostConfiguration id=\"5\" name=\"a&amp;b\" "
                           "specificIP=\"10.0.0.5\"><AddressInfo ports=\"443 8443\" portType=\"1\"/>"
                           "</SSLHostConfiguration><SSLHostConfiguration id=\"6\" name=\"c\" allInterfaces=\"true\">"
                           "<AddressInfo ports=\"-5\" portType=\"1\"/></SSLHostConfiguration></SSLHostConfigurations>"
                           "<SSLHostConfigurationAssignments><SSLHostConfigurationAssignment "
                           "sSLHostConfigurationId=\"5\" interfaceId=\"3\"/><SSLHostConfigurationAssignment "
                           "sSLHostConfigurationId=\"5\" interfaceId=\"4\"/></SSLHostConfigurationAssignments>"),
         {"\t<sslConfig id=\"5\" name=\"a&amp;b\" port=\"443\" interfaces=\"0x1\" specificIP=\"10.0.0.5\" "
          "more = \"1\" />\r\n"
          "\t<sslConfig id=\"5\" name=\"a&amp;b\" port=\"8443\" interfaces=\"0x1\" specificIP=\"10.0.0.5\" />\r\n"},
         {"id=\"6\""}, true, {}},
        {"elements assigned to interfaces the driver does not know are left out",
         Configuration("", "<PacketFilters><PacketFilter id=\"5\" name=\"pf\"><SourceInfo/><DestInfo/><Flags/>"
                           "</PacketFilter></PacketFilters><PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"plf\"/>"
                           "</PayloadFilter2s><SSLHostConfigurations><SSLHostConfiguration id=\"5\" name=\"ssl\">"
                           "<AddressInfo/></SSLHostConfiguration></SSLHostConfigurations><HostFilters>"
                           "<PacketFilterAssignments><PacketFilterAssignment packetFilterId=\"5\" interfaceId=\"4\"/>"
                           "</PacketFilterAssignments><PayloadFilter2Assignments><PayloadFilter2Assignment "
                           "payloadFilter2Id=\"1\" interfaceTypeId=\"3\"/></PayloadFilter2Assignments></HostFilters>"
                           "<SSLHostConfigurationAssignments><SSLHostConfigurationAssignment "
                           "sSLHostConfigurationId=\"5\" interfaceId=\"4\"/></SSLHostConfigurationAssignments>"),
         {" <PacketEngine>\r\n </PacketEngine>\r\n"}, {"<PacketFilter", "<PayloadFilter ", "<sslConfig"}, false,
         {L"the packet filter 'pf' is left out", L"the payload filter 'plf' is left out",
          L"the SSL host configuration 'ssl' is left out"}},
    };
    // Each row writes a fresh document from its own configuration through the same store and host
    // list.
    for (const CDocumentCase& c : cases) {
        // The trace names the row in every failure inside this iteration.
        SCOPED_TRACE(c.what);
        // Clearing first means the row's events, and the absence of others, belong to this write
        // alone.
        m_log.Clear();
        // Starts opposite to the expected value, so a result that was never set cannot pass.
        bool result = !c.result;
        const std::string document = Document(c.configuration, &result);
        EXPECT_EQ(c.result, result);
        // from moves past each match, so the present fragments must occur in the order listed. For
        // example, in the priority row the conType for id 12 must come before the one for id 40,
        // and filter a must come before b and c.
        size_t from = 0;
        for (const std::string& part : c.present) {
            const size_t found = document.find(part, from);
            EXPECT_NE(std::string::npos, found) << part << "\n" << document;
            // On a miss, from stays where it was, so the remaining fragments are still searched
            // after the last match and each miss is reported on its own.
            from = found == std::string::npos ? from : found + part.size();
        }
        // Checked anywhere in the document. For instance, the stateful row forbids name="eth3"
        // because the driver has no index for eth3.
        for (const std::string& part : c.absent)
            EXPECT_EQ(std::string::npos, document.find(part)) << part << "\n" << document;
        // Only presence is checked here; rows with no events still pass if unrelated lines were
        // logged.
        for (const wchar_t* event : c.events)
            EXPECT_TRUE(Logged(event)) << event;
    }
}

// The PacketFilterSettings and PayloadFilterSettings lines of the global wx configuration are laid
// over the manager's settings attribute by attribute. When a line does not parse, it is ignored
// and the manager's values stand.
TEST_F(RuleWriters, TheSettingsFileOverridesTheManagerAttributeByAttribute)
{
    // The manager gives logsPerSec 100, timeoutEstab 600000000, blockIPV6, maxIPFrag 10 and
    // timeoutFragment 20000, and no interfaces, which these settings do not need.
    const std::string configuration =
        "<SecurityConfiguration><AgentConfiguration><PacketFilterSetting logsPerSec=\"100\" timeoutEstab=\"600000000\" "
        "blockIPV6=\"true\"/><PayloadFilterSetting maxIPFrag=\"10\" timeoutFragment=\"20000\"/>"
        "</AgentConfiguration></SecurityConfiguration>";
    struct Case {
        const char* packet;
        const char* payload;
        std::vector<std::string> present;
        // When this is non-null, the row expects both lines to be rejected, with this message for
        // the payload line.
        const wchar_t* error;
    };
    // In the first row, logsPerSec 250 replaces the manager's 100, tcpMssLimit is added,
    // timeoutEstab (60000 ms after dividing by 10000) and blockIPV6 stay, and timeoutFragment
    // 20000 becomes 2. In the second row, both lines are malformed (an unclosed quote, stray
    // markup), so the manager's 100 and 10 are written.
    const Case cases[] = {
        {"logsPerSec=\"250\" tcpMssLimit=\"1300\"", "ipFragSendTimeExceeded=\"false\"",
         {" <SystemSetting name=\"timeoutEstab\" value=\"60000\" />\r\n"
          " <SystemSetting name=\"logsPerSec\" value=\"250\" />\r\n"
          " <SystemSetting name=\"blockIPV6\" value=\"true\" />\r\n"
          " <SystemSetting name=\"tcpMssLimit\" value=\"1300\" />\r\n",
          " <SystemSetting name=\"timeoutFragment\" value=\"2\" />\r\n"
          " <SystemSetting name=\"maxIPFrag\" value=\"10\" />\r\n"
          " <SystemSetting name=\"ipFragSendTimeExceeded\" value=\"false\" />\r\n"},
         nullptr},
        {"logsPerSec=\"250", "maxIPFrag=\"7\"/><x",
         {" <SystemSetting name=\"logsPerSec\" value=\"100\" />\r\n",
          " <SystemSetting name=\"maxIPFrag\" value=\"10\" />\r\n"},
         L"Error parsing PayloadFilterSettings value from initialization file - settings ignored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        m_log.Clear();
        // The settings file is rewritten for each row, so the second row does not inherit the
        // first row's lines.
        const std::string ini = Work().File("settings.ini");
        HvaTest::WriteFileBytes(ini, std::string("PacketFilterSettings=") + c.packet +
                                         "\nPayloadFilterSettings=" + c.payload + "\n");
        // A local-file wxFileConfig that reads only the file just written.
        auto* settings = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(ini.c_str()),
                                          wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        // wxConfigBase::Set returns the configuration it replaces, which is deleted here so only
        // this file is consulted while the document is written.
        delete wxConfigBase::Set(settings);
        const std::string document = Document(configuration);
        // Installing nullptr hands back this row's configuration for deletion and leaves no global
        // configuration for later tests.
        delete wxConfigBase::Set(nullptr);
        size_t from = 0;
        for (const std::string& part : c.present) {
            const size_t found = document.find(part, from);
            EXPECT_NE(std::string::npos, found) << part << "\n" << document;
            from = found == std::string::npos ? from : found + part.size();
        }
        // Both messages are checked only in the error row; the packet message is matched without
        // its trailing words.
        if (c.error) {
            EXPECT_TRUE(Logged(c.error));
            EXPECT_TRUE(Logged(L"Error parsing PacketFilterSettings value from initialization file"));
        }
    }
}

// The mask has one bit per driver index of the listed configuration interface ids. Ids unknown to
// the configuration or to the driver add no bit.
TEST_F(RuleWriters, TheInterfaceMaskHasABitPerIndexTheDriverKnows)
{
    ZorRpc::CSecurityConfiguration configuration;
    ASSERT_EQ(0, configuration.FromXML(wxString::FromUTF8(Configuration("", "").c_str())));
    // The writer is built on the running store, which is where it looks up driver indexes.
    ZorAgent::CPacketDriverInterface writer(m_store.get());
    struct Case {
        std::set<int> ids;
        std::uint32_t mask;
    };
    // Id 1 is eth0 at index 1 (0x2), id 2 is eth1 at index 2 (0x4) and id 3 is eth2 at index 32
    // (0x1), so all three give 0x7. Id 4 (eth3) has no driver index and 99 is no configured
    // interface, so {1, 4, 99} keeps only 0x2, and the empty set gives 0.
    const Case cases[] = {
        {{1}, 0x2}, {{2}, 0x4}, {{3}, 0x1}, {{1, 2, 3}, 0x7}, {{4}, 0}, {{99}, 0}, {{1, 4, 99}, 0x2}, {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mask, writer.GetDriverInterfaceMask(configuration, c.ids));
    // Without a configuration store thread the driver knows no index.
    EXPECT_EQ(0u, ZorAgent::CPacketDriverInterface(nullptr).GetDriverInterfaceMask(configuration, {1, 2, 3}));
}

// The base's expansion of an assignment, seen through the installations it asks for.
class CInstallRecorder : public CDriverInterface {
public:
    // Only the base's InstallFilterFromAssignment is exercised through this class; the overrides
    // below just satisfy the base and record its requests.
    CInstallRecorder() : CDriverInterface(L"Test", nullptr) {}
    wxString GetName() const override { return wxS("Recorder"); }
    // Appears in the base's events as ${testFilter}, as the assignment rows expect.
    wxString GetFilterType() const override { return wxS("testFilter"); }
    int GetEngineId() const override { return 0; }
    // Writes nothing and succeeds; no test here calls it.
    bool Update(const ZorRpc::CSecurityConfiguration&, const ZorRpc::CInterfaces&, wxSecureTextOutputStream&) override
    {
        return true;
    }
    // Records each requested installation as the interface name, or "all" when no interface is
    // given, followed by "@address" when an address is given.
    bool InstallFilter(const ZorRpc::CSecurityConfiguration&, const ZorRpc::CFilterBase&,
                       const ZorRpc::CInterface* interface, const ZorRpc::CIP* address) override
    {
        installed.push_back(std::string(interface ? interface->GetName().utf8_str() : "all") +
                            (address ? "@" + std::string(address->GetIpAddress().utf8_str()) : ""));
        return true;
    }
    // Entries appear in request order, which the assignment rows compare exactly.
    std::vector<std::string> installed;
};

// Each row passes all, interfaceId, typeId and ipId to InstallFilterFromAssignment and compares
// the installations it requests, its result and any 2022 event.
TEST_F(RuleWriters, AnAssignmentInstallsItsFilterOnTheInterfacesItNames)
{
    ZorRpc::CSecurityConfiguration configuration;
    ASSERT_EQ(0, configuration.FromXML(wxString::FromUTF8(Configuration("", "").c_str())));
    ZorRpc::CPacketFilter filter;
    // The | in the name shows up as U+00A6 in the expected events.
    filter.SetName(wxS("rule|1"));
    struct Case {
        bool all;
        int interfaceId;
        int typeId;
        int ipId;
        bool result;
        std::vector<std::string> installed;
        const wchar_t* event;
    };
    const Case cases[] = {
        {true, 7, 0, 0, true, {"all"}, nullptr},
        {false, 2, 0, 0, true, {"eth1"}, nullptr},
        {false, 0, 1, 0, true, {"eth0", "eth2"}, nullptr},
        {false, 0, 0, 11, true, {"eth0@10.0.0.5", "eth2@10.0.1.5"}, nullptr},
        {false, 1, 0, 21, true, {"eth0", "eth1@192.168.1.5"}, nullptr},
        // By type or address, matching nothing, is no error.
        {false, 0, 9, 0, true, {}, nullptr},
        {false, 0, 0, 99, true, {}, nullptr},
        // Known to the configuration and available, but not on the host.
        {false, 7, 0, 0, false, {}, L"2022|rule\u00a61|${testFilter}|eth7|0|0"},
        {false, 8, 2, 3, true, {"eth1"}, nullptr},
        {false, 8, 0, 3, false, {}, L"2022|rule\u00a61|${testFilter}|8|0|3"},
        // Not available: skipped without a word.
        {false, 5, 0, 0, true, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interfaceId << "/" << c.typeId << "/" << c.ipId);
        m_log.Clear();
        // A fresh recorder for each row, so installed holds only this row's requests.
        CInstallRecorder recorder;
        EXPECT_EQ(c.result,
                  recorder.InstallFilterFromAssignment(configuration, m_host, filter, c.all, c.interfaceId, c.typeId,
                                                       c.ipId));
        EXPECT_EQ(c.installed, recorder.installed);
        // Every successful row, including the ones that match nothing, must log no 2022 event at
        // all.
        EXPECT_EQ(c.event != nullptr, Logged(L"2022|"));
        if (c.event) {
            EXPECT_TRUE(Logged(c.event)) << c.event;
        }
    }
}

// ---- The base's parsers, without a driver ---------------------------------------------

CIpRange Masked(std::uint32_t address, std::uint32_t mask) { return {CIpRange::ADDRESS_AND_MASK, address, mask}; }
// A RANGE holds its first and last address, while ADDRESS_AND_MASK holds an address and a mask,
// both in network byte order as built by Net.
CIpRange Range(std::uint32_t first, std::uint32_t last) { return {CIpRange::RANGE, first, last}; }

// A dotted address in network byte order, as the ranges keep it.
std::uint32_t Net(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // The bytes are laid out in memory in the written order, so the value read back is a.b.c.d in
    // network byte order on any host. Net(255, 0, 0, 0) is the /8 mask.
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// ParseIPList turns a list's text into ranges and logs each bad item as a 2019 event naming the
// item and the list. Good items are kept even when the result is false.
TEST(RuleLists, IpListItemsAndTheirFaults)
{
    ZorRpc::CIPList list;
    // The | in the list name shows up as U+00A6 in every expected event.
    list.SetName(wxS("lab|net"));
    struct Case {
        const char* text;
        bool result;
        std::vector<CIpRange> items;
        std::vector<const wchar_t*> events;
    };
    // Items split at commas and spaces, and empty items between separators are skipped. "10.1" and
    // "172.16.*" become /16 masks, "*" becomes 0/0, and a bare address gets mask 0xFFFFFFFF. A
    // prefix must be 1 to 32: /0, /33, a missing prefix and a non-numeric one are faults. An
    // address that fails to convert, on either side of "-" or "/", fails only its own item. Empty
    // text succeeds with no items.
    const Case cases[] = {
        {"10.0.0.0/8, 192.168.1.1-192.168.1.20 172.16.*", true,
         {Masked(Net(10, 0, 0, 0), Net(255, 0, 0, 0)), Range(Net(192, 168, 1, 1), Net(192, 168, 1, 20)),
          Masked(Net(172, 16, 0, 0), Net(255, 255, 0, 0))},
         {}},
        {"10.1 * 10.1.2.3 255.255.255.255", true,
         {Masked(Net(10, 1, 0, 0), Net(255, 255, 0, 0)), Masked(0, 0), Masked(Net(10, 1, 2, 3), 0xFFFFFFFF),
          Masked(0xFFFFFFFF, 0xFFFFFFFF)},
         {}},
        {"10.0.0.0/255.255.255.0,,10.0.0.0/32  10.0.0.0/1", true,
         {Masked(Net(10, 0, 0, 0), Net(255, 255, 255, 0)), Masked(Net(10, 0, 0, 0), 0xFFFFFFFF),
          Masked(Net(10, 0, 0, 0), Net(128, 0, 0, 0))},
         {}},
        {"10.0.0.0/0 10.0.0.0/33 10.2.0.0/16 10.0.0.0/x", false, {Masked(Net(10, 2, 0, 0), Net(255, 255, 0, 0))},
         {L"2019|10.0.0.0/0|lab\u00a6net|${ipList}", L"2019|10.0.0.0/33|lab\u00a6net|${ipList}",
          L"2019|10.0.0.0/x|lab\u00a6net|${ipList}"}},
        {"/24 10.0.0.1- -10.0.0.1 10.0.0.0/", false, {},
         {L"2019|/24|lab\u00a6net|${ipList}", L"2019|10.0.0.1-|lab\u00a6net|${ipList}", L"2019|-10.0.0.1|lab\u00a6net|${ipList}",
          L"2019|10.0.0.0/|lab\u00a6net|${ipList}"}},
        // An address that does not convert is a fault, not every address.
        {"10.0.0.5-10.0.0.x 10.0.x.0/8 1.2.3.4.5 10.0.0.0/255.x", false, {},
         {L"2019|10.0.0.5-10.0.0.x|lab\u00a6net|${ipList}", L"2019|10.0.x.0/8|lab\u00a6net|${ipList}",
          L"2019|1.2.3.4.5|lab\u00a6net|${ipList}", L"2019|10.0.0.0/255.x|lab\u00a6net|${ipList}"}},
        {"", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HvaTest::CLogCapture log;
        // Pre-filled with three entries, so matching the expected items shows the parser replaces
        // the vector's content; empty text leaves it empty.
        std::vector<CIpRange> items(3);
        EXPECT_EQ(c.result, CDriverInterface::ParseIPList(wxString::FromUTF8(c.text), list, items));
        EXPECT_EQ(c.items, items);
        // An exact count: each bad item logs exactly one 2019 event, and good items log none.
        EXPECT_EQ(c.events.size(), log.Count(wxS("2019|")));
        for (const wchar_t* event : c.events)
            EXPECT_TRUE(log.Contains(event)) << event;
    }
}

// ParsePortList's ranges for mixed texts, then CheckSchedule's validity and always-on result for
// hour-of-week strings.
TEST(RuleLists, PortTextsAndSchedules)
{
    struct PortCase {
        const char* text;
        std::vector<CPortRange> ranges;
    };
    // Items split at commas and spaces. "9000-" runs to 65535, and "30-20" is swapped to 20-30.
    // 70000, -5 and 1-70000 give no range, and 0 and 65535 are kept as single ports.
    const PortCase ports[] = {
        {"80, 443 8000-8080, 9000-", {{80, 80}, {443, 443}, {8000, 8080}, {9000, 65535}}},
        {"70000 -5 30-20 0 65535 1-70000 x", {{20, 30}, {0, 0}, {65535, 65535}, {0, 0}}},
        {"", {}},
    };
    for (const PortCase& c : ports) {
        // Pre-filled with two entries, so the comparison also shows the parser clears what was
        // there.
        std::vector<CPortRange> ranges(2);
        // ParsePortList is expected to return true in every row, including the one with bad items.
        EXPECT_TRUE(CDriverInterface::ParsePortList(wxString::FromUTF8(c.text), ranges));
        EXPECT_EQ(c.ranges, ranges) << c.text;
    }

    struct ScheduleCase {
        std::string hours;
        bool valid;
        bool always;
        const wchar_t* event;
    };
    // Exactly 168 characters are required: 167 or 169 give 2017. Any character other than 0 or 1
    // gives 2018. Only all 168 ones set always; a single 0 keeps the schedule valid but not always
    // on.
    const ScheduleCase schedules[] = {
        {std::string(168, '1'), true, true, nullptr},
        {std::string(167, '1') + "0", true, false, nullptr},
        {std::string(167, '1'), false, false, L"2017|week\u00a61"},
        {std::string(169, '0'), false, false, L"2017|week\u00a61"},
        {std::string(80, '1') + "2" + std::string(87, '1'), false, false, L"2018|week\u00a61"},
    };
    for (const ScheduleCase& c : schedules) {
        HvaTest::CLogCapture log;
        ZorRpc::CSchedule schedule;
        schedule.SetName(wxS("week|1"));
        schedule.SetHourOfWeek(wxString(c.hours));
        // Starts opposite to the expected value, so an always that was never written cannot pass.
        bool always = !c.always;
        EXPECT_EQ(c.valid, CDriverInterface::CheckSchedule(schedule, always)) << c.hours;
        EXPECT_EQ(c.always, always) << c.hours;
        if (c.event) {
            EXPECT_TRUE(log.Contains(c.event)) << c.event;
        } else {
            // Valid schedules must log nothing at all.
            EXPECT_TRUE(log.Texts().empty());
        }
    }
}

} // namespace
