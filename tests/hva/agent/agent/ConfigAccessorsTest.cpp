// The locked accessors: their clamps and defaults as tables.
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigTestSupport.h"
#include "driver/DriverInterface.h"

namespace {

// Runs each test against a CTestConfigThread owned by the fixture, while the base fixture installs
// an agent application over a temporary work directory.
class ConfigAccessorsTest : public HvaTest::CAgentAppFixture {
protected:
    // Parses the XML into a fresh configuration and hands ownership to the thread, replacing any
    // earlier one. The digest text is "01:02", which GetConfigDigest later reports. A non-zero
    // parse result stops only this helper with a fatal failure.
    void Use(const std::string& xml)
    {
        auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
        ASSERT_EQ(0, configuration->FromXML(wxString::FromUTF8(xml.c_str())));
        m_thread.ReplaceConfiguration(std::move(configuration), wxString(), wxS("01:02"));
    }
    // Wraps agent attributes and optional inner elements: WithAgent("heartbeat=\"600\"") gives
    // <SecurityConfiguration><AgentConfiguration
    // heartbeat="600"></AgentConfiguration></SecurityConfiguration>.
    static std::string WithAgent(const std::string& attributes, const std::string& inner = "")
    {
        return "<SecurityConfiguration><AgentConfiguration " + attributes + ">" + inner +
               "</AgentConfiguration></SecurityConfiguration>";
    }

    HvaTest::CTestConfigThread m_thread;
};

// One row of the clamp table: the agent attributes, and the backoff bounds and free-space minimum
// the accessor should yield for them.
struct IntegrityCase {
    const char* attributes;
    int backoffMin;
    int backoffMax;
    int freeMb;
};

TEST_F(ConfigAccessorsTest, IntegritySettingsAreClamped)
{
    // The rows trace the clamps: the minimum is held within 1000..300000, the maximum is raised to
    // at least the minimum plus 10000 and held at most 3600000, and the free-space minimum is at
    // least 1. For example, 500/900 gives 1000 and 1000+10000 = 11000; 400000/200000 gives 300000
    // and 310000; 2000/11999 gives 12000.
    const IntegrityCase cases[] = {
        {"", 5000, 30000, 5},
        {"systemIntegrityOnchangeBackoffMinMS=\"500\" systemIntegrityOnchangeBackoffMaxMS=\"900\"", 1000, 11000, 5},
        {"systemIntegrityOnchangeBackoffMinMS=\"400000\" systemIntegrityOnchangeBackoffMaxMS=\"200000\"", 300000,
         310000, 5},
        {"systemIntegrityOnchangeBackoffMinMS=\"2000\" systemIntegrityOnchangeBackoffMaxMS=\"5000000\"", 2000, 3600000,
         5},
        {"systemIntegrityOnchangeBackoffMinMS=\"2000\" systemIntegrityOnchangeBackoffMaxMS=\"12000\"", 2000, 12000, 5},
        {"systemIntegrityOnchangeBackoffMinMS=\"2000\" systemIntegrityOnchangeBackoffMaxMS=\"11999\"", 2000, 12000, 5},
        {"systemIntegrityFreeMbMin=\"0\"", 5000, 30000, 1},
        {"systemIntegrityFreeMbMin=\"-4\"", 5000, 30000, 1},
        {"systemIntegrityFreeMbMin=\"900000\"", 5000, 30000, 900000},
    };
    for (const IntegrityCase& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Every row also sets the mapping to md5, so each read checks that the mapping passes
        // through alongside the clamped numbers.
        Use(WithAgent(std::string(c.attributes) + " contentShortHandMapping=\"md5\""));
        bool onChange = true;
        int backoffMin = 0, backoffMax = 0, freeMb = 0;
        wxString mapping;
        m_thread.GetIntegritySettings(onChange, backoffMin, backoffMax, freeMb, mapping);
        // With a loaded configuration that lacks any on-change attribute the flag reads false,
        // unlike the true default when no configuration is loaded.
        EXPECT_FALSE(onChange);
        EXPECT_EQ(c.backoffMin, backoffMin);
        EXPECT_EQ(c.backoffMax, backoffMax);
        EXPECT_EQ(c.freeMb, freeMb);
        EXPECT_EQ(wxS("md5"), mapping);
    }
}

// Reads every accessor before any configuration is loaded. Scalar getters return zero or their
// defaults, and several out-parameter getters leave their arguments as passed, which the preset
// values show.
TEST_F(ConfigAccessorsTest, DefaultsWithoutConfiguration)
{
    bool onChange = false;
    int backoffMin = 0, backoffMax = 0, freeMb = 0;
    wxString mapping;
    m_thread.GetIntegritySettings(onChange, backoffMin, backoffMax, freeMb, mapping);
    EXPECT_TRUE(onChange);
    EXPECT_EQ(5000, backoffMin);
    EXPECT_EQ(30000, backoffMax);
    EXPECT_EQ(5, freeMb);
    EXPECT_EQ(wxS("sha1"), mapping);

    EXPECT_EQ(0, m_thread.GetAgentSocketTimeout());
    EXPECT_EQ(0, m_thread.GetMaxClockShift());
    EXPECT_EQ(0, m_thread.GetHeartbeatSeconds());
    EXPECT_EQ(0, m_thread.GetFlushLogsSeconds());
    EXPECT_TRUE(m_thread.GetAllowDirectComms());
    EXPECT_TRUE(m_thread.GetHVMUrls().empty());
    EXPECT_TRUE(m_thread.GetConfigDigest().empty());

    // Outputs stay as they were.
    wxString hostname = wxS("keep");
    int hostId = 12;
    // hostname and hostId keep their preset values, so callers must initialise them before the
    // call.
    m_thread.GetHostId(hostname, hostId);
    EXPECT_EQ(wxS("keep"), hostname);
    EXPECT_EQ(12, hostId);
    int syslogClip = 3, storageClip = 4;
    // Without a configuration the clip reader returns false and leaves syslogClip at 3.
    EXPECT_FALSE(m_thread.GetLogInspectionClips(syslogClip, storageClip));
    EXPECT_EQ(3, syslogClip);
    int rules = 7, decoders = 8;
    // Unlike the other out-parameter readers here, the counts are reset to zero.
    m_thread.GetLogInspectionCounts(rules, decoders);
    EXPECT_EQ(0, rules);
    EXPECT_EQ(0, decoders);
    bool forward = true;
    wxString host = wxS("h");
    int port = 1, facility = 2, format = 3;
    // The syslog reader also leaves forward and host as passed.
    m_thread.GetSyslogSettings(wxS("x"), forward, host, port, facility, format);
    EXPECT_TRUE(forward);
    EXPECT_EQ(wxS("h"), host);

    ZorRpc::CInterfaces interfaces;
    // The list starts with one entry, so a zero count shows the reader empties it rather than only
    // appending.
    interfaces.Append(new ZorRpc::CInterface());
    m_thread.GetConfiguredInterfaces(interfaces);
    EXPECT_EQ(0u, interfaces.GetCount());
    int called = 0;
    // The callback runs exactly once with a null configuration, and the user pointer reaches it
    // unchanged.
    m_thread.WithConfiguration(
        [](const ZorRpc::CSecurityConfiguration* configuration, void* user) {
            EXPECT_EQ(nullptr, configuration);
            ++*static_cast<int*>(user);
        },
        &called);
    EXPECT_EQ(1, called);
}

// Checks that attributes on AgentConfiguration and its LogConfiguration child reach the scalar
// getters, and that the digest is the text given to ReplaceConfiguration in Use.
TEST_F(ConfigAccessorsTest, ScalarsFromTheConfiguration)
{
    Use(WithAgent("agentSocketTimeout=\"90\" maxClockShift=\"30\" heartbeat=\"600\" allowDirectComms=\"false\" "
                  "hostname=\"web1\" hostID=\"42\" hvmUrl=\"https://one\"",
                  "<LogConfiguration flushLogs=\"15\" logInspectionSyslogClip=\"6\" logInspectionStorageClip=\"2\"/>"));
    EXPECT_EQ(90, m_thread.GetAgentSocketTimeout());
    EXPECT_EQ(30, m_thread.GetMaxClockShift());
    EXPECT_EQ(600, m_thread.GetHeartbeatSeconds());
    EXPECT_EQ(15, m_thread.GetFlushLogsSeconds());
    EXPECT_FALSE(m_thread.GetAllowDirectComms());
    EXPECT_EQ(wxS("https://one"), m_thread.GetHVMUrls());
    EXPECT_EQ(wxS("01:02"), m_thread.GetConfigDigest());
    wxString hostname;
    int hostId = 0;
    m_thread.GetHostId(hostname, hostId);
    EXPECT_EQ(wxS("web1"), hostname);
    EXPECT_EQ(42, hostId);
    int syslogClip = 0, storageClip = 0;
    // With LogConfiguration present, the clip reader returns true and fills both clips.
    EXPECT_TRUE(m_thread.GetLogInspectionClips(syslogClip, storageClip));
    EXPECT_EQ(6, syslogClip);
    EXPECT_EQ(2, storageClip);
}

// A non-empty hvmUrls list is returned as written, comma included, in place of the single hvmUrl;
// with neither attribute the result is empty.
TEST_F(ConfigAccessorsTest, ManagerUrlsPreferTheList)
{
    const struct {
        const char* attributes;
        const wchar_t* expected;
    } cases[] = {
        {"", L""},
        {"hvmUrl=\"https://one\"", L"https://one"},
        {"hvmUrl=\"https://one\" hvmUrls=\"https://a,https://b\"", L"https://a,https://b"},
    };
    for (const auto& c : cases) {
        Use(WithAgent(c.attributes));
        EXPECT_EQ(wxString(c.expected), m_thread.GetHVMUrls()) << c.attributes;
    }
}

// In these cases the Syslog outside the Syslogs list, host general, is never returned.
TEST_F(ConfigAccessorsTest, NamedSyslogEntryWinsAndTheLastUnnamedOtherwise)
{
    Use(WithAgent("", "<LogConfiguration><Syslog host=\"general\" port=\"1\"/><Syslogs>"
                      "<Syslog host=\"A\" port=\"10\"/>"
                      "<Syslog appliesTo=\"x\" host=\"B\" port=\"20\" forwardLogs=\"true\"/>"
                      "<Syslog host=\"C\" port=\"30\"/></Syslogs></LogConfiguration>"));
    const struct {
        const wchar_t* component;
        const wchar_t* host;
        int port;
    } cases[] = {{L"x", L"B", 20}, {L"y", L"C", 30}, {L"", L"C", 30}, {L"X", L"C", 30}};
    for (const auto& c : cases) {
        bool forward = false;
        wxString host;
        int port = 0, facility = 0, format = 0;
        m_thread.GetSyslogSettings(c.component, forward, host, port, facility, format);
        EXPECT_EQ(wxString(c.host), host) << c.component;
        EXPECT_EQ(c.port, port) << c.component;
    }
}

TEST_F(ConfigAccessorsTest, PacketLogSettingsDefaultsAndIgnoredList)
{
    // A row pairs the IPList XML with the ranges the reader should return for list id 5.
    struct Case {
        const char* lists;
        std::vector<ZorAgent::CIpRange> ignored;
    };
    const Case cases[] = {
        {"", {}},
        {"<IPList id=\"5\" name=\"quiet\" items=\"10.0.0.0/8 192.168.1.1-192.168.1.20\"/>",
         {{ZorAgent::CIpRange::ADDRESS_AND_MASK, 0x0000000A, 0x000000FF},
          {ZorAgent::CIpRange::RANGE, 0x0101A8C0, 0x1401A8C0}}},
        // A list that does not parse ignores nothing.
        {"<IPList id=\"5\" name=\"quiet\" items=\"10.0.0.0/8 10.0.0.0/33\"/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        // PacketFilterLog names list 5 through ignoreIpsId and sets only size and keep, so the
        // cache size, lifetime and stale values checked below are the reader's defaults.
        Use("<SecurityConfiguration><AgentConfiguration><LogConfiguration><PacketFilterLog size=\"100\" keep=\"3\" "
            "ignoreIpsId=\"5\"/></LogConfiguration></AgentConfiguration><IPLists>" +
            std::string(c.lists) + "</IPLists></SecurityConfiguration>");
        int size = 0, keep = 0, cacheSize = 0, lifetime = 0, stale = 0;
        // Starting with one element shows that the reader replaces the vector's contents, even
        // with nothing.
        std::vector<ZorAgent::CIpRange> ignored(1);
        m_thread.GetPacketLogSettings(size, keep, ignored, cacheSize, lifetime, stale);
        EXPECT_EQ(100, size);
        EXPECT_EQ(3, keep);
        EXPECT_EQ(128, cacheSize);
        EXPECT_EQ(1800000, lifetime);
        EXPECT_EQ(900000, stale);
        EXPECT_EQ(c.ignored, ignored);
    }
}

// Payload filters are looked up by id, and inbound comes from the filter's connection type.
TEST_F(ConfigAccessorsTest, LookupsById)
{
    Use("<SecurityConfiguration><ConnectionTypes><ConnectionType id=\"1\" direction=\"2\"/>"
        "<ConnectionType id=\"2\" direction=\"1\"/></ConnectionTypes><PayloadFilter2s>"
        "<PayloadFilter2 id=\"7\" name=\"p7\" severity=\"3\" identifier=\"1000\" connectionTypeId=\"1\"/>"
        "<PayloadFilter2 id=\"8\" name=\"p8\" connectionTypeId=\"2\"/>"
        "<PayloadFilter2 id=\"9\" name=\"p9\" connectionTypeId=\"99\"/></PayloadFilter2s>"
        "</SecurityConfiguration>");
    const struct {
        int id;
        bool found;
        bool inbound;
    } cases[] = {{7, true, false}, {8, true, true}, {9, true, true}, {10, false, false}};
    for (const auto& c : cases) {
        wxString name = wxS("unchanged"), identifier;
        int severity = -1;
        bool inbound = false;
        EXPECT_EQ(c.found, m_thread.GetPayloadFilterInfo(c.id, name, severity, identifier, inbound)) << c.id;
        EXPECT_EQ(c.inbound, inbound) << c.id;
        if (!c.found) {
            EXPECT_EQ(wxS("unchanged"), name);
        }
    }
    wxString name, identifier;
    int severity = 0;
    bool inbound = false;
    ASSERT_TRUE(m_thread.GetPayloadFilterInfo(7, name, severity, identifier, inbound));
    EXPECT_EQ(wxS("p7"), name);
    EXPECT_EQ(3, severity);
    EXPECT_EQ(wxS("1000"), identifier);
}

// Rules assigned in either HostFilters or the SecurityProfile are returned in IntegrityRules
// order, not assignment order: 4 is assigned first but 2 comes first, and assignment 9, which has
// no rule, is dropped.
TEST_F(ConfigAccessorsTest, IntegrityRulesAreTheAssignedOnesInConfigurationOrder)
{
    Use("<SecurityConfiguration><IntegrityRules><IntegrityRule id=\"1\"/><IntegrityRule id=\"2\"/>"
        "<IntegrityRule id=\"3\"/><IntegrityRule id=\"4\"/></IntegrityRules>"
        "<HostFilters><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"4\"/>"
        "</IntegrityRuleAssignments></HostFilters>"
        "<SecurityProfile><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"2\"/>"
        "<IntegrityRuleAssignment integrityRuleId=\"9\"/></IntegrityRuleAssignments></SecurityProfile>"
        "</SecurityConfiguration>");
    ZorRpc::CIntegrityRules rules;
    m_thread.GetIntegrityRules(rules);
    std::vector<int> ids;
    for (const ZorRpc::CIntegrityRule* rule : rules)
        ids.push_back(rule->GetID());
    EXPECT_EQ((std::vector<int>{2, 4}), ids);
}

} // namespace
