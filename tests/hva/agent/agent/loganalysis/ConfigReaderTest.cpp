// The engine's configuration reader: section flags, the global, filecheck and
// rules sections, and every configuration message.
#include <string>
#include <vector>

#include "loganalysis/engine/ConfigReader.h"
#include "support/TempDir.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// Fixture for the configuration reader. Each test gets a temporary directory for LAconf.xml, and
// ResetGlobalConfig runs after the base setup. g_EngineConfig is global, so values read in one
// test would otherwise carry into the next; the loops below call ResetGlobalConfig again between
// cases for the same reason.
class ConfigReaderTest : public HvaTest::CEngineTest {
protected:
    void SetUp() override
    {
        CEngineTest::SetUp();
        ResetGlobalConfig();
    }

    // Writes the text as the configuration file and reads it with the flags.
    int Read(int flags, const std::string& text)
    {
        // Every call overwrites the same LAconf.xml, so a loop of cases can reuse one path. The
        // result is ReadConfig's return value: 0 on success and -1 on every failure checked below.
        HvaTest::WriteFileBytes(m_dir.File("LAconf.xml"), text);
        return ReadConfig(flags, Path().c_str(), &g_EngineConfig);
    }

    std::string Path() const { return m_dir.File("LAconf.xml"); }

    // Copies a null-terminated char* array into strings. A null list yields an empty vector, so an
    // includes list that was never set compares equal to an empty one.
    static std::vector<std::string> List(char** list)
    {
        std::vector<std::string> texts;
        for (char** text = list; text && *text; ++text)
            texts.emplace_back(*text);
        return texts;
    }

    // Wraps the sections in the vordak_config root. Config("") yields an empty root element, with
    // no sections at all.
    static std::string Config(const std::string& sections) { return "<vordak_config>" + sections + "</vordak_config>"; }

    HvaTest::CTempDir m_dir;
};

// The flag set used by most tests: the global, rules and alerts sections together.
constexpr int FLAGS_ANALYSIS = CONFIG_GLOBAL | CONFIG_RULES | CONFIG_ALERTS;

} // namespace

TEST_F(ConfigReaderTest, TheWrittenConfigurationGivesItsRuleInclude)
{
    const std::string fixture = std::string(HVA_FIXTURES_DIR) + "/loganalysis/LAconf.xml";
    // ReadGlobalConfig on the fixture already fills includes and leaves memorySize at 1024.
    EXPECT_EQ(ReadGlobalConfig(fixture.c_str()), 0);
    EXPECT_EQ(List(g_EngineConfig.includes), std::vector<std::string>{"LArules.xml"});
    EXPECT_EQ(g_EngineConfig.memorySize, 1024);
    // A second read with the rules flag appends to includes instead of replacing it, so the same
    // file now appears twice.
    EXPECT_EQ(ReadConfig(FLAGS_ANALYSIS, fixture.c_str(), &g_EngineConfig), 0);
    EXPECT_EQ(List(g_EngineConfig.includes), (std::vector<std::string>{"LArules.xml", "LArules.xml"}));
    // The collector's flag passes over the rules and reads the localfile sections.
    EXPECT_EQ(ReadConfig(CONFIG_LOCALFILE, fixture.c_str(), &g_EngineCollectorConfig), 0);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(ConfigReaderTest, GlobalConfigurationDefaultsAndValues)
{
    // Reading before the file exists returns -1 and reports 1226, which is the single warning
    // checked at the end. The fields below still hold the values asserted as defaults.
    EXPECT_EQ(ReadGlobalConfig(Path().c_str()), -1) << "no file yet";
    EXPECT_EQ(g_EngineConfig.statisticsLevel, 8);
    EXPECT_EQ(g_EngineConfig.integrityCheckingLevel, 8);
    EXPECT_EQ(g_EngineConfig.fileCheckAutoIgnore, 1);
    EXPECT_EQ(g_EngineConfig.rootkitDetectionLevel, 8);
    EXPECT_EQ(g_EngineConfig.hostInformationLevel, 8);
    EXPECT_EQ(g_EngineConfig.mailAlertLevel, 7);
    EXPECT_EQ(g_EngineConfig.logAlertLevel, 1);
    EXPECT_EQ(g_EngineConfig.mailNotification, -1);
    EXPECT_EQ(g_EngineConfig.memorySize, 1024);
    EXPECT_EQ(g_EngineConfig.includes, nullptr);

    // One file that touches every global and filecheck element. Besides rules, it has email_alerts
    // and active-response sections whose children are accepted without a message.
    HvaTest::WriteFileBytes(Path(), Config("<global><logall>yes</logall><stats>3</stats>"
                                           "<integrity_checking>4</integrity_checking>"
                                           "<rootkit_detection>5</rootkit_detection><host_information>6</host_information>"
                                           "<prelude_output>yes</prelude_output><prelude_log_level>2</prelude_log_level>"
                                           "<prelude_profile>my profile</prelude_profile>"
                                           "<email_notification>no</email_notification><memory_size>10</memory_size>"
                                           "<white_list>10.0.0.1</white_list><email_to>a@b</email_to></global>"
                                           "<filecheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files>"
                                           "<ignore>/etc/mtab</ignore><frequency>10</frequency><ignore>/tmp</ignore></filecheck>"
                                           "<rules><include>a.xml</include><include>b.xml</include></rules>"
                                           "<email_alerts><x>1</x></email_alerts><active-response><x>1</x></active-response>"));
    ASSERT_EQ(ReadGlobalConfig(Path().c_str()), 0) << (m_warnings.empty() ? "" : m_warnings[0]);
    EXPECT_EQ(g_EngineConfig.logAll, 1);
    EXPECT_EQ(g_EngineConfig.statisticsLevel, 3);
    EXPECT_EQ(g_EngineConfig.integrityCheckingLevel, 4);
    EXPECT_EQ(g_EngineConfig.rootkitDetectionLevel, 5);
    EXPECT_EQ(g_EngineConfig.hostInformationLevel, 6);
    EXPECT_EQ(g_EngineConfig.preludeOutput, 1);
    EXPECT_EQ(g_EngineConfig.preludeLogLevel, 2);
    EXPECT_STREQ(g_EngineConfig.preludeProfile, "my profile");
    EXPECT_EQ(g_EngineConfig.mailNotification, 0);
    EXPECT_EQ(g_EngineConfig.memorySize, 64) << "memory_size 10 is raised to 64";
    EXPECT_EQ(g_EngineConfig.fileCheckAutoIgnore, 0);
    EXPECT_EQ(g_EngineConfig.fileCheckAlertNewFiles, 1);
    EXPECT_EQ(List(g_EngineConfig.fileCheckIgnore), (std::vector<std::string>{"/etc/mtab", "/tmp"}));
    EXPECT_EQ(List(g_EngineConfig.includes), (std::vector<std::string>{"a.xml", "b.xml"}));
    // The active-response section is present in the file, yet activeResponse stays 0 after reading
    // it.
    EXPECT_EQ(g_EngineConfig.activeResponse, 0);
    EXPECT_TRUE(m_warnings.size() == 1 && m_warnings[0].find("(1226)") != std::string::npos)
        << "only the missing file was reported";
}

TEST_F(ConfigReaderTest, FlagsChooseTheSections)
{
    const std::string text = Config("<global><stats>3</stats></global><filecheck><auto_ignore>no</auto_ignore></filecheck>"
                                    "<rules><include>r.xml</include></rules>");
    // The same text is read with each flag set. Stats 8 and auto_ignore 1 are the defaults, so
    // they show that the section was skipped. CONFIG_GLOBAL also takes the filecheck section
    // (auto_ignore 0), while CONFIG_GLOBAL_ONLY does not.
    const struct {
        int flags;
        int stats;
        int autoIgnore;
        size_t includes;
    } cases[] = {
        {CONFIG_GLOBAL, 3, 0, 0},
        {CONFIG_GLOBAL_ONLY, 3, 1, 0},
        {CONFIG_RULES, 8, 1, 1},
        {CONFIG_LOCALFILE, 8, 1, 0},
        {CONFIG_ALERTS, 8, 1, 0},
    };
    for (const auto& c : cases) {
        ResetGlobalConfig();
        EXPECT_EQ(Read(c.flags, text), 0) << c.flags;
        EXPECT_EQ(g_EngineConfig.statisticsLevel, c.stats) << c.flags;
        EXPECT_EQ(g_EngineConfig.fileCheckAutoIgnore, c.autoIgnore) << c.flags;
        EXPECT_EQ(List(g_EngineConfig.includes).size(), c.includes) << c.flags;
    }
    ResetGlobalConfig();
    // With CONFIG_AGENT the agent_config root is accepted and its rules section is read.
    EXPECT_EQ(Read(CONFIG_RULES | CONFIG_AGENT, "<agent_config><rules><include>r.xml</include></rules></agent_config>"), 0);
    EXPECT_EQ(List(g_EngineConfig.includes), std::vector<std::string>{"r.xml"});
    EXPECT_EQ(Read(CONFIG_RULES, "<vordak_config></vordak_config><vordak_config/>"), 0) << "roots without sections";
    EXPECT_TRUE(m_warnings.empty()) << m_warnings[0];
}

TEST_F(ConfigReaderTest, EveryConfigurationMessage)
{
    // Errors inside an accepted root end with this 1202 message. Cases with a wrong root, or with
    // XML that cannot be parsed, give only their own message.
    const std::string bad1202 = "HVA(1202): Configuration error at '" + Path() + "'. Exiting.";
    const struct {
        int flags;
        std::string text;
        std::vector<std::string> messages;
    } cases[] = {
        {FLAGS_ANALYSIS, Config("<rules></rules>"),
         {"HVA(1230): Invalid element in the configuration: 'rules'.", bad1202}},
        {FLAGS_ANALYSIS, Config("<rules>LArules.xml</rules>"),
         {"HVA(1230): Invalid element in the configuration: 'rules'.", bad1202}},
        {FLAGS_ANALYSIS, Config("<rules><exclude>x</exclude></rules>"),
         {"HVA(1230): Invalid element in the configuration: 'exclude'.", bad1202}},
        {FLAGS_ANALYSIS, Config("<rules><include></include></rules>"),
         {"HVA(1234): Invalid NULL content for element: include.", bad1202}},
        {FLAGS_ANALYSIS, Config("<rules><>x</></rules>"),
         {"HVA(1231): Invalid NULL element in the configuration.", bad1202}},
        {FLAGS_ANALYSIS, Config("<global><stats>1x</stats></global>"),
         {"HVA(1235): Invalid value for element 'stats': 1x.", bad1202}},
        {FLAGS_ANALYSIS, Config("<global><logall>YES</logall></global>"),
         {"HVA(1235): Invalid value for element 'logall': YES.", bad1202}},
        {FLAGS_ANALYSIS, Config("<global><colour>red</colour></global>"),
         {"HVA(1230): Invalid element in the configuration: 'colour'.", bad1202}},
        {FLAGS_ANALYSIS, Config("<filecheck><alert_new_files>1</alert_new_files></filecheck>"),
         {"HVA(1235): Invalid value for element 'alert_new_files': 1.", bad1202}},
        {FLAGS_ANALYSIS, Config("<alerts><log_alert_level>high</log_alert_level></alerts>"),
         {"HVA(1235): Invalid value for element 'log_alert_level': high.", bad1202}},
        {FLAGS_ANALYSIS, Config("<alerts><email_alert_level></email_alert_level></alerts>"),
         {"HVA(1234): Invalid NULL content for element: email_alert_level.", bad1202}},
        {FLAGS_ANALYSIS, Config("<alerts><colour>1</colour></alerts>"),
         {"HVA(1230): Invalid element in the configuration: 'colour'.", bad1202}},
        {FLAGS_ANALYSIS, Config("<unknown><x>1</x></unknown>"),
         {"HVA(1230): Invalid element in the configuration: 'unknown'.", bad1202}},
        // A section is checked for children even when its flag is not set.
        {CONFIG_LOCALFILE, Config("<global/>"), {"HVA(1230): Invalid element in the configuration: 'global'.", bad1202}},
        {FLAGS_ANALYSIS, "<other_config><rules><include>x</include></rules></other_config>",
         {"HVA(1230): Invalid element in the configuration: 'other_config'."}},
        {FLAGS_ANALYSIS | CONFIG_AGENT, Config(""), {"HVA(1230): Invalid element in the configuration: 'vordak_config'."}},
        {FLAGS_ANALYSIS, "<>x</>", {"HVA(1231): Invalid NULL element in the configuration."}},
        {FLAGS_ANALYSIS, "text only",
         {"HVA(1226): Error reading XML file '" + Path() + "':  (line 0)."}},
        {FLAGS_ANALYSIS, "<vordak_config>\n<rules>\n</rule>",
         {"HVA(1226): Error reading XML file '" + Path() + "': XML ERR: Element not closed: rules (line 3)."}},
    };
    // Warnings are cleared for each case, so the comparison requires exactly the listed messages,
    // in the listed order.
    for (const auto& c : cases) {
        m_warnings.clear();
        EXPECT_EQ(Read(c.flags, c.text), -1) << c.text;
        EXPECT_EQ(m_warnings, c.messages) << c.text;
    }
}

TEST_F(ConfigReaderTest, LargeNumbersStayInRange)
{
    // A memory_size too large even for 64 bits is clamped to INT32_MAX rather than wrapping. Stats
    // 300 keeps only its low byte: 300 - 256 = 44.
    ASSERT_EQ(Read(CONFIG_GLOBAL, Config("<global><memory_size>99999999999999999999</memory_size>"
                                         "<stats>300</stats></global>")),
              0);
    EXPECT_EQ(g_EngineConfig.memorySize, INT32_MAX);
    EXPECT_EQ(g_EngineConfig.statisticsLevel, 300 % 256) << "an 8-bit level keeps its low byte";
}

TEST_F(ConfigReaderTest, WhiteListInitTakesTheFirewallLogOption)
{
    // A nonzero firewallLog is cleared to 0 by WhiteListInit. With activeResponse unset, nothing
    // is traced.
    g_EngineConfig.firewallLog = 9;
    WhiteListInit();
    EXPECT_EQ(g_EngineConfig.firewallLog, 0);
    EXPECT_TRUE(m_traces.empty()) << "no active response: nothing reported";

    // A null-terminated list holding one address. It produces one "White listing" trace and the
    // count 1 in the summary line.
    char address[] = "10.0.0.1";
    char* addresses[] = {address, nullptr};
    g_EngineConfig.activeResponse = 1;
    g_EngineConfig.whiteListAddresses = addresses;
    WhiteListInit();
    EXPECT_EQ(m_traces, (std::vector<std::string>{"HVA: INFO: White listing IP: '10.0.0.1'",
                                                  "HVA: INFO: 1 IPs in the white list for active response.",
                                                  "HVA: INFO: No Hostname in the white list for active reponse."}));
    // whiteListAddresses points at arrays local to this test, so g_EngineConfig is reset before
    // they go out of scope and the pointer cannot outlive them.
    g_EngineConfig = EngineGlobalConfig{};
}
