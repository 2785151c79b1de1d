// The four plug-in decoders: packet-filter lines, the web-security gateway's
// fields, the firewall appliance's key=value lines and relayed alerts.
#include <cstring>
#include <string>
#include <vector>

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/Rules.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;

namespace {

// Three decoders are picked by a prematch on the start of the line. The relay decoder is picked by
// program name instead, and each one passes the line to the plug-in it names.
const char* const PLUGIN_DECODERS = R"(
<decoder name="pf"><prematch>^pf: </prematch><plugin_decoder>PF_Decoder</plugin_decoder></decoder>
<decoder name="gw"><prematch>^gw,</prematch><plugin_decoder>SymantecWS_Decoder</plugin_decoder></decoder>
<decoder name="sw"><prematch>^id=firewall </prematch><plugin_decoder>SonicWall_Decoder</plugin_decoder></decoder>
<decoder name="relay"><program_name>^hva_lca$</program_name><plugin_decoder>VordakAlert_Decoder</plugin_decoder></decoder>)";

// Rule 1 is a level-0, no-alert catch-all of category syslog. Rule 5716 is the only other rule, so
// a relayed alert that names any other id has no rule to resolve to.
const char* const PLUGIN_RULES = R"(
<group name="syslog,">
  <rule id="1" level="0" noalert="1"><category>syslog</category><description>all</description></rule>
  <rule id="5716" level="5"><match>^Failed</match><description>failed</description></rule>
</group>)";

// The decoded fields as "name=text" words in record order.
std::string Fields(const EngineEvent* event)
{
    // Fields are read in the order of the event field table, not the order they appear in the
    // line, so the expected strings below follow that table.
    std::string text;
    for (size_t i = 0; i < EVENT_FIELD_COUNT; ++i) {
        // Reads the field through a pointer-to-member. Null fields are skipped, so an event the
        // plug-in left undecoded yields an empty string.
        if (const char* value = event->*EVENT_FIELDS[i].member)
            text += std::string(text.empty() ? "" : " ") + EVENT_FIELDS[i].name + "=" + value;
    }
    return text;
}

class PluginDecodersTest : public HvaTest::CAnalysisTest {
protected:
    void SetUp() override
    {
        CAnalysisTest::SetUp();
        StartEngine(PLUGIN_DECODERS, PLUGIN_RULES);
        // Traces from starting the engine are dropped so tests see only their own;
        // InitialisationIsAnnounced restarts the engine to capture them again.
        m_traces.clear();
    }

    // One line to decode, the field text Fields should give for it, and the decoder type the
    // plug-in should leave on the event.
    struct Case {
        std::string line;
        std::string fields;
        uint8_t type;
    };

    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // Each line is decoded on its own; streaming c.line into the expectations names the
            // failing line.
            EngineEvent* event = Decode(c.line);
            EXPECT_EQ(Fields(event), c.fields) << c.line;
            // The type comes from the decoder left on the event, which for the firewall appliance
            // depends on the message values rather than on the decoder entry.
            EXPECT_EQ(event->decoder->type, c.type) << c.line;
        }
    }
};

} // namespace

TEST_F(PluginDecodersTest, PacketFilterLines)
{
    Check({
        {"pf: rule 1/0(match) block in on em0: 192.0.2.1.1234 > 192.0.2.2.80: S 1:1(0) win 512",
         "srcip=192.0.2.1 dstip=192.0.2.2 srcport=1234 dstport=80 protocol=TCP action=block", DECODER_SYSLOG},
        {"pf: rule 2/0(match) pass out on em0: 192.0.2.1.53 > 192.0.2.2.53:  udp 40",
         "srcip=192.0.2.1 dstip=192.0.2.2 srcport=53 dstport=53 protocol=UDP action=pass", DECODER_SYSLOG},
        {"pf: rule 3/0(match) block in on em0: 192.0.2.1 > 192.0.2.2: icmp: echo request",
         "srcip=192.0.2.1 dstip=192.0.2.2 protocol=ICMP action=block", DECODER_SYSLOG},
        {"pf: rule 4/0(match) match in on em0: 192.0.2.1.1 > 192.0.2.2.2: S", "", DECODER_SYSLOG},
        {"pf: rule 5/0(match) block in on em0: 192.0.2.1.1 192.0.2.2.2: S",
         "srcip=192.0.2.1 srcport=1 action=block", DECODER_SYSLOG},
        {"pf: (", "", DECODER_SYSLOG},
    });
}

TEST_F(PluginDecodersTest, WebSecurityGatewayFields)
{
    // Longer than the 128 characters the user field keeps, so the expected value is this string
    // cut to 128.
    const std::string longUser(200, 'u');
    // Fields are comma-separated numbered pairs: 10 is the user, 11 the source address and 60 the
    // URL. With 3= or 2= the id takes the text from the number to the end of the line. A repeated
    // 10 keeps the first value, and unknown numbers such as 110 and 99 decode nothing.
    Check({
        {"gw,10=alice,11=192.0.2.5,60=http://example.test/a,3=12345,x",
         "srcip=192.0.2.5 dstuser=alice id=3=12345,x url=http://example.test/a", DECODER_SYSLOG},
        {"gw,10=first,10=second,2=12", "dstuser=first id=2=12", DECODER_SYSLOG},
        {"gw,10=" + longUser + ",x", "dstuser=" + longUser.substr(0, 128), DECODER_SYSLOG},
        {"gw,110=x,99=y", "", DECODER_SYSLOG},
    });
}

TEST_F(PluginDecodersTest, FirewallApplianceLines)
{
    const std::string addresses = " src=192.0.2.1:1234:X1 dst=192.0.2.2:80:X0 proto=tcp/http";
    // Every header below shares the address tail; proto=tcp/http keeps only "tcp".
    const std::string decoded = "srcip=192.0.2.1 dstip=192.0.2.2 srcport=1234 dstport=80 protocol=tcp";
    // pri becomes status. With c=262144 and m=98 the type is firewall with action pass, and c=32
    // makes it IDS with no action. m=537 closes, while m=97 with op/result/dstname/arg makes it
    // squid, taking id from result and url from dstname plus arg. Any other m stays syslog with m
    // as id. proto=udpxyzw is cut to six characters, and a header without these keys decodes
    // nothing.
    Check({
        {"id=firewall sn=X pri=6 c=262144 m=98 msg=\"Connection Opened\"" + addresses,
         decoded + " action=pass id=98 status=6", DECODER_FIREWALL},
        {"id=firewall pri=1 c=32 m=98 msg=\"Probe\"" + addresses, decoded + " id=98 status=1", DECODER_IDS},
        {"id=firewall pri=5 c=1024 m=537 msg=\"Closed\"" + addresses, decoded + " action=close id=537 status=5",
         DECODER_FIREWALL},
        {"id=firewall pri=6 c=1024 m=97 msg=\"Web site hit\"" + addresses +
             " op=GET result=200 dstname=example.test arg=/index.html",
         decoded + " id=200 status=6 url=example.test/index.html", DECODER_SQUID},
        {"id=firewall pri=6 c=1024 m=12 msg=\"Other\"" + addresses, decoded + " id=12 status=6", DECODER_SYSLOG},
        {"id=firewall pri=6 c=1024 m=98 msg=x proto=udpxyzw", "protocol=udpxyz action=pass id=98 status=6",
         DECODER_FIREWALL},
        {"id=firewall no header here", "", DECODER_SYSLOG},
    });
    // None of the lines above, including the header-less one, produces a warning.
    EXPECT_TRUE(m_warnings.empty());
    // A web hit without op/result/dstname/arg is still typed squid and keeps m=97 as its id, but
    // it makes the plug-in log the warning checked next.
    Check({{"id=firewall pri=6 c=1024 m=97 msg=\"Web site hit\"" + addresses, decoded + " id=97 status=6",
            DECODER_SQUID}});
    EXPECT_EQ(m_warnings, std::vector<std::string>{"HVA: Error getting regex - SonicWall."});
}

TEST_F(PluginDecodersTest, RelayedAlertsCarryTheirRuleLocationAndLog)
{
    // The second argument is the location the line arrived from. The inner Location is appended
    // after "|", and here the manager host is put before it with "->".
    EngineEvent* event = Decode("Mar  3 10:00:00 mgr1 hva_lca: Alert Level: 5; Rule: 5716 - failed - desc; "
                                "Location: /var/log/auth.log; srcip: 192.0.2.7; user: bob; Mar  3 09:59:59 web1 "
                                "sshd[1]: Failed password: again; twice",
                                "/var/log/relay.log");
    EXPECT_EQ(event->decoder->type, DECODER_ALERT);
    EXPECT_EQ(event->matchedRule, FindIndexedRule("5716"));
    EXPECT_STREQ(event->location, "mgr1->/var/log/relay.log|/var/log/auth.log");
    // hostname is the same pointer as location, not a copy of it.
    EXPECT_EQ(event->hostname, event->location);
    EXPECT_EQ(Fields(event), "srcip=192.0.2.7 dstuser=bob");
    EXPECT_STREQ(event->log, "Mar  3 09:59:59 web1 sshd[1]: Failed password: again; twice");
    // The log starts after the alert's header fields and keeps its own semicolons; fullLog points
    // to the same text.
    EXPECT_STREQ(event->fullLog, event->log);
    EXPECT_EQ(event->logLength, static_cast<int32_t>(strlen(event->log)));

    // With an incoming location starting with "(", the result is that location, "|" and the inner
    // Location, without a host prefix.
    event = Decode("Mar  3 10:00:00 mgr1 hva_lca: Alert Level: 5; Rule: 5716 - f; Location: x; rest", "(agent2) 192.0.2.9");
    EXPECT_STREQ(event->location, "(agent2) 192.0.2.9|x");
    EXPECT_STREQ(event->log, "rest");

    const std::string longLocation(300, 'l');
    // A 300-character inner location; the combined location is cut to 255 characters.
    event = Decode("Mar  3 10:00:00 mgr1 hva_lca: Alert Level: 5; Rule: 5716 - f; Location: " + longLocation + "; rest");
    EXPECT_EQ(strlen(event->location), 255u);

    // "Place:" instead of "Location:" leaves the rule unresolved.
    event = Decode("Mar  3 10:00:00 mgr1 hva_lca: Alert Level: 5; Rule: 5716 - f; Place: x; rest");
    EXPECT_EQ(event->matchedRule, nullptr) << "without its location the alert names no rule";
}

TEST_F(PluginDecodersTest, ARelayedAlertOfAnUnknownRuleIsDropped)
{
    const std::string prefix = "Mar  3 10:00:00 mgr1 hva_lca: Alert Level: 5; Rule: ";
    // A known rule id produces one alert, reported under the relay decoder.
    EXPECT_EQ(Send(prefix + "5716 - f; Location: /var/log/auth.log; srcip: 192.0.2.7; Failed password"),
              std::vector<std::string>{"rule=5716 level=5 decoder=relay srcip=192.0.2.7"});
    // Rule 999 does not exist, so the alert is dropped with the warning checked next.
    EXPECT_EQ(Send(prefix + "999 - f; Location: /var/log/auth.log; Failed password"), std::vector<std::string>{});
    EXPECT_EQ(m_warnings, std::vector<std::string>{"HVA: Rule id '999' not found internally."});
    // The dropped alert is still counted, giving two messages in total.
    EXPECT_EQ(g_EngineCounters.messages, 2u);
}

TEST_F(PluginDecodersTest, InitialisationIsAnnounced)
{
    // The engine is stopped and the traces cleared first, so only this start's announcements are
    // collected.
    ResetEngine();
    m_traces.clear();
    StartEngine(PLUGIN_DECODERS, PLUGIN_RULES);
    std::vector<std::string> announced;
    for (const std::string& trace : m_traces) {
        if (trace.find("Initializing") != std::string::npos)
            announced.push_back(trace);
    }
    // The announcements follow the order of the entries in PLUGIN_DECODERS; the last message has
    // one dot where the others have two.
    EXPECT_EQ(announced, (std::vector<std::string>{"HVA: Initializing PF decoder..", "HVA: Initializing SymantecWS decoder..",
                                                   "HVA: Initializing SonicWall decoder..",
                                                   "HVA: Initializing VordakAlert decoder."}));
}
