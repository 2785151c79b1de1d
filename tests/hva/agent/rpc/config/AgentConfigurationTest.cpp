// The agent configuration with its member sections, read from and written to
// its fixture; the registered names of every section class.
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/AgentConfiguration.h"
#include "rpc/config/SSLConfiguration.h"

using namespace ZorRpc;
using HvaTest::AttributeNames;
using HvaTest::ParsedAttributes;
using HvaTest::ReadConfigFixture;

// A fresh configuration writes every section: plain ones as empty elements, and those holding
// lists as a start and end tag with nothing between. Lines are indented with tabs by depth and end
// in CRLF. The getters show the defaults.
TEST(AgentConfiguration, AFreshOneWritesEverySectionAtItsDefaults)
{
    CAgentConfiguration config;
    EXPECT_EQ(config.toString(), "<AgentConfiguration>\r\n"
                                 "\t<LogConfiguration>\r\n"
                                 "\t\t<PacketFilterLog />\r\n"
                                 "\t\t<PayloadFilterLog />\r\n"
                                 "\t\t<Syslog />\r\n"
                                 "\t</LogConfiguration>\r\n"
                                 "\t<PacketFilterSetting />\r\n"
                                 "\t<PayloadFilterSetting />\r\n"
                                 "\t<TrafficAnalysisConfiguration>\r\n"
                                 "\t</TrafficAnalysisConfiguration>\r\n"
                                 "\t<ExInterfaceConfig>\r\n"
                                 "\t</ExInterfaceConfig>\r\n"
                                 "\t<AntiMalwareSetting>\r\n"
                                 "\t\t<LodraneSetting />\r\n"
                                 "\t\t<QuarantineSetting />\r\n"
                                 "\t</AntiMalwareSetting>\r\n"
                                 "</AgentConfiguration>\r\n");
    EXPECT_TRUE(config.GetAllowDirectCommunication());
    EXPECT_EQ(config.GetSystemIntegrityFreeMbMin(), 5);
    EXPECT_EQ(config.GetSystemIntegrityOnchangeBackoffMinMS(), 5000);
    EXPECT_EQ(config.GetSystemIntegrityOnchangeBackoffMaxMS(), 30000);
    // Nothing was read, so no attribute counts as parsed.
    EXPECT_TRUE(ParsedAttributes(config).empty());
}

TEST(AgentConfiguration, TheFullFixtureRoundTripsByteForByte)
{
    // The fixture sets every registered attribute. So the parsed set must equal the registered
    // names, and writing must reproduce the file byte for byte.
    const wxString fixture = ReadConfigFixture("agent-configuration.xml");
    CAgentConfiguration config;
    ASSERT_EQ(config.FromXML(fixture), 0);
    EXPECT_EQ(ParsedAttributes(config), AttributeNames(config));
    EXPECT_EQ(config.toString(), fixture);

    EXPECT_FALSE(config.GetAllowDirectCommunication());
    EXPECT_EQ(config.GetDisplayname(), wxString(L"B\u00fcro-Server 1"));
    EXPECT_EQ(config.GetHeartbeatSeconds(), 600);
    EXPECT_TRUE(config.GetSystemIntegrityAllowOnchange());
    EXPECT_EQ(config.m_LogConfiguration.m_Syslogs.GetCount(), 2u);
    // Each target name selects its own entry among the two syslogs.
    EXPECT_EQ(config.m_LogConfiguration.GetSyslogFor("integrity").GetHost(), "fim-syslog.example");
    EXPECT_EQ(config.m_LogConfiguration.GetSyslogFor("pnp").GetHost(), "quiet.example");
    EXPECT_EQ(config.m_PacketFilterSetting.GetLogNodeMax(), 4096);
    EXPECT_FALSE(config.m_PayloadFilterSetting.GetIPFragSendTimeExceeded());
    EXPECT_EQ(config.m_TrafficAnalysisConfiguration.m_ProbeConfigurations.GetCount(), 3u);
    EXPECT_EQ(config.m_ExInterfaceConfig.m_ExPhysInterfaceSets.GetCount(), 2u);
    // The password holds a < and a quote. They must be escaped on write and unescaped on read for
    // the byte-for-byte match to hold.
    EXPECT_EQ(config.m_AmSetting.m_LodraneSetting.GetProxyPasswd(), "pr<0xy\"Pass");
    EXPECT_EQ(config.m_AmSetting.m_QuarantineSetting.GetMaxQuarantinedFileSizeBytes(), 10485760);

    CAgentConfiguration copy(config);
    EXPECT_EQ(copy.toString(), fixture);
    CAgentConfiguration assigned;
    assigned = config;
    EXPECT_EQ(assigned.toString(), fixture);

    // SetToDefaults leaves the object writing exactly what a fresh one writes.
    config.SetToDefaults();
    EXPECT_EQ(config.toString(), CAgentConfiguration().toString());
}

TEST(AgentConfiguration, ReadingOneAttribute)
{
    // Each case reads one attribute and checks its getters and the written start tag.
    // allowDirectComms="true" makes Has return true but is not written, because it equals the
    // default. Setting the backoff minimum leaves the maximum at 30000.
    const struct {
        const char* element;
        bool allowDirect;
        bool hasAllowDirect;
        int backoffMax;
        bool allowOnchange;
        const char* written;  // the start tag as written back
    } cases[] = {
        {"<AgentConfiguration allowDirectComms=\"false\"/>", false, true, 30000, false,
         "<AgentConfiguration allowDirectComms=\"false\">"},
        {"<AgentConfiguration allowDirectComms=\"true\"/>", true, true, 30000, false, "<AgentConfiguration>"},
        {"<AgentConfiguration systemIntegrityOnchangeBackoffMinMS=\"1000\"/>", true, false, 30000, false,
         "<AgentConfiguration systemIntegrityOnchangeBackoffMinMS=\"1000\">"},
        // Strict names: a lower-case c is another, unregistered attribute.
        {"<AgentConfiguration systemIntegrityAllowOnchange=\"true\"/>", true, false, 30000, false,
         "<AgentConfiguration>"},
        {"<AgentConfiguration systemIntegrityAllowOnChange=\"true\"/>", true, false, 30000, true,
         "<AgentConfiguration systemIntegrityAllowOnChange=\"true\">"},
    };
    for (const auto& c : cases) {
        CAgentConfiguration config;
        ASSERT_EQ(config.FromXML(wxString(c.element)), 0) << c.element;
        EXPECT_EQ(config.GetAllowDirectCommunication(), c.allowDirect) << c.element;
        EXPECT_EQ(config.HasAllowDirectCommunication(), c.hasAllowDirect) << c.element;
        EXPECT_EQ(config.GetSystemIntegrityOnchangeBackoffMaxMS(), c.backoffMax) << c.element;
        EXPECT_EQ(config.GetSystemIntegrityAllowOnchange(), c.allowOnchange) << c.element;
        // Only the start-tag line is compared, so each case shows which attributes are written
        // back.
        EXPECT_TRUE(config.toString().StartsWith(wxString(c.written) + "\r\n")) << c.element;
    }
}

TEST(AgentConfiguration, EverySectionRegistersExactlyItsAttributes)
{
    // Lists the exact attribute names each section registers. AttributeNames is compared as a set,
    // so order does not matter. Adding or renaming an attribute in a class means updating its set
    // here. CAmSetting and CAmVmConfig register none.
    const struct {
        std::shared_ptr<XMLObject> object;
        std::set<wxString> names;
    } cases[] = {
        {std::make_shared<CAgentConfiguration>(),
         {"allowDirectComms", "allowLocalOverrides", "agentSocketTimeout", "displayname", "hvmUrl", "hvmUrls", "hostID",
          "hostname", "heartbeat", "maxClockShift", "vulnerabilityShieldPassiveMode",
          "networkDriverGlobalDetectOnlyMode", "systemIntegrityAllowOnChange", "systemIntegrityFreeMbMin",
          "systemIntegrityOnchangeBackoffMinMS", "systemIntegrityOnchangeBackoffMaxMS", "contentShortHandMapping"}},
        {std::make_shared<CExInterfaceConfig>(),
         {"testUrl", "responseRegex", "testUrlIntranet", "responseRegexIntranet", "testPeriod"}},
        {std::make_shared<CExPhysInterfaceSet>(), {"pattern", "oneOnly", "warmStandby"}},
        {std::make_shared<CRuleContext>(), {"id", "name", "onDomainStatus", "onLockedInterface", "ruleCode"}},
        {std::make_shared<CSchedule>(), {"id", "name", "hourOfWeek"}},
        {std::make_shared<CProbeConfiguration>(), {"probeId", "blockAttackerSeconds", "notifyImmediately"}},
        {std::make_shared<CTrafficAnalysisConfiguration>(), {"destIpsId", "whitelistIpsId"}},
        {std::make_shared<CSSLCredential>(),
         {"id", "name", "credentialType", "identifier", "passphrase", "details", "credential"}},
        {std::make_shared<CSSLHostConfiguration>(), {"id", "name", "allInterfaces", "sslCredentialId", "specificIP"}},
        {std::make_shared<CSSLHostConfigurationAssignment>(), {"sSLHostConfigurationId", "interfaceId"}},
        {std::make_shared<CPayloadFilterLog>(),
         {"size", "keep", "ignoreIpsId", "cacheSize", "cacheLifetime", "cacheStaletime"}},
        {std::make_shared<CSyslog>(),
         {"appliesTo", "facility", "forwardLogs", "host", "port", "format", "generatedEventsPerMinute"}},
        {std::make_shared<CLogConfiguration>(), {"flushLogs", "logInspectionSyslogClip", "logInspectionStorageClip"}},
        {std::make_shared<CLoggingPolicy>(),
         {"id", "name", "bypass", "frameType", "ignore", "memory", "pdu", "priority", "protocol", "syslog"}},
        {std::make_shared<CLoggingPolicyField>(),
         {"id", "name", "from", "ignore", "listId", "mask", "rank", "to", "value"}},
        {std::make_shared<CAmConfig>(),
         {"id", "name", "filesToScan", "scanFileExtList", "scanFilesActivity", "scanCompressed",
          "scanCompressedSmaller", "scanCompressedLayer", "scanDirList", "excludedScanDirList", "excludedScanFileList",
          "excludedScanFileExtList", "scanAction", "scanCustomAction1", "scanCustomAction2", "unScannableFileAction",
          "scanCustomActionForGeneric", "enableCorvel", "enableSpywareScan"}},
        {std::make_shared<CAmAssignment>(),
         {"antiMalwareId", "antiMalwareType", "antiMalwareRealTimePriority", "antiMalwareRealTimeScheduleId"}},
        {std::make_shared<CAmScanFileList>(), {"id", "name", "items"}},
        {std::make_shared<CAmLodraneSetting>(),
         {"fennorEnabled", "fennorServers", "useGlobalScanServer", "globalScanServer", "proxyHost", "proxyEnable",
          "proxyUser", "proxyPasswd", "proxyAuth", "proxyPort"}},
        {std::make_shared<CAmQuarantineSetting>(),
         {"maxQuarantinedSpaceMB", "maxGuestQuarantinedSpaceMB", "maxQuarantinedFileSizeBytes"}},
        {std::make_shared<CAmScanStatus>(), {"scanStatus", "scanType", "driverOffline"}},
        {std::make_shared<CAmSetting>(), {}},
        {std::make_shared<CAmVmConfig>(), {}},
    };
    // The message names the element whose set differs.
    for (const auto& c : cases)
        EXPECT_EQ(AttributeNames(*c.object), c.names) << c.object->GetElementName();
}
