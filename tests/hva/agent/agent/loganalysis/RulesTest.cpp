// Rules: attributes, reading and linking the tree, its print, and the rules'
// tests and correlation against events in engine time.
#include <string>
#include <vector>

#include "loganalysis/engine/Rules.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;
using Alerts = std::vector<std::string>;

namespace {

class RulesTest : public HvaTest::CAnalysisTest {
protected:
    void StartRules(const std::string& rules, const std::string& sections = "")
    {
        // BASE_RULE is always put first, which is why rule 1 heads every printed tree.
        StartEngine(HvaTest::SSHD_DECODERS, std::string(HvaTest::BASE_RULE) + rules, sections);
    }

    // A failed password for the user from the address, at the engine time.
    Alerts Fail(const std::string& user, const std::string& address, time_t at, const std::string& tail = "")
    {
        // The offset is seconds after DEFAULT_NOW, so correlation windows and ignore times are
        // measured between these offsets.
        s_now = DEFAULT_NOW + at;
        // The tail follows "ssh2" so a test can steer which child rule's match the line meets.
        return Send(SshdLine("Failed password for " + user + " from " + address + " port 22 ssh2" + tail));
    }

    static std::string Expected(int rule, int level, const std::string& user, const std::string& address)
    {
        // The alert text Send reports for an sshd failure with all decoded fields.
        return "rule=" + std::to_string(rule) + " level=" + std::to_string(level) + " decoder=sshd srcip=" + address +
               " srcport=22 dstuser=" + user;
    }

    std::vector<std::string> TreeLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& trace : m_traces) {
            // Keeps the tree print lines and the total, but drops every other trace.
            if (trace.find(" : rule:") != std::string::npos || trace.find("Total rules") != std::string::npos)
                lines.push_back(trace);
        }
        return lines;
    }
};

// Rule 5716 sits in the authentication_failed group, which GroupAndRegexCorrelation searches by
// name.
const char* const FAILED_RULE = R"(
<group name="syslog,sshd,authentication_failed,">
  <rule id="5716" level="5"><decoded_as>sshd</decoded_as><match>^Failed</match><description>failed</description></rule>
</group>)";

struct AttributeCase {
    std::vector<std::pair<const char*, const char*>> attributes;
    int result;
    const char* message;
};

} // namespace

TEST_F(RulesTest, AttributesAreDigitsWithinTheirLimitsNothingIsCut)
{
    // id takes up to six digits, level four, maxsize four, timeframe five and ignore four. A
    // trailing space, a sign, an empty value or an unknown name is rejected with the message
    // shown. The upper-case LEVEL is accepted.
    const AttributeCase cases[] = {
        {{{"id", "123456"}, {"LEVEL", "9999"}}, 0, nullptr},
        {{{"id", "1234567"}}, -1, "rules_op: Invalid rule id: 1234567. Must be integer"},
        {{{"id", "12a"}}, -1, "rules_op: Invalid rule id: 12a. Must be integer"},
        {{{"level", "10000"}}, -1, "rules_op: Invalid level: 10000. Must be integer"},
        {{{"maxsize", "12345"}}, -1, "rules_op: Invalid maxsize: 12345. Must be integer"},
        {{{"timeframe", "123456"}}, -1, "rules_op: Invalid timeframe: 123456. Must be integer"},
        {{{"timeframe", "99999"}}, 0, nullptr},
        {{{"frequency", "-1"}}, -1, "rules_op: Invalid frequency: -1. Must be integer"},
        {{{"accuracy", "1 "}}, -1, "rules_op: Invalid accuracy: 1 . Must be integer"},
        {{{"ignore", "12345"}}, -1, "rules_op: Invalid ignore_time: 12345. Must be integer"},
        {{{"overwrite", "maybe"}}, -1, "rules_op: Invalid overwrite: maybe. Can only by 'yes' or 'no'."},
        {{{"id", ""}}, -1, "rules_op: Attribute \"id\" without value."},
        {{{"colour", "1"}},
         -1,
         "rules_op: Invalid attribute \"colour\". Only id, level, maxsize, accuracy, noalert and timeframe are allowed."},
    };
    for (const AttributeCase& c : cases) {
        m_warnings.clear();
        std::vector<char*> names;
        std::vector<char*> values;
        for (const auto& [name, value] : c.attributes) {
            names.push_back(const_cast<char*>(name));
            values.push_back(const_cast<char*>(value));
        }
        // rules_op walks both arrays up to a null entry.
        names.push_back(nullptr);
        values.push_back(nullptr);
        RuleAttributes attributes{};
        // Each case starts from zeroed attributes and cleared warnings, so messages from earlier
        // cases do not count.
        EXPECT_EQ(rules_op(names.data(), values.data(), attributes), c.result) << c.attributes[0].second;
        if (c.message)
            EXPECT_EQ(m_warnings, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(m_warnings.empty());
    }

    RuleAttributes attributes{};
    // Leading zeros are allowed ("007" gives 7), noalert is set whatever its value, and overwrite
    // takes yes.
    char* names[] = {const_cast<char*>("id"), const_cast<char*>("level"), const_cast<char*>("noalert"),
                     const_cast<char*>("overwrite"), nullptr};
    char* values[] = {const_cast<char*>("007"), const_cast<char*>("12"), const_cast<char*>("anything"),
                      const_cast<char*>("yes"), nullptr};
    ASSERT_EQ(rules_op(names, values, attributes), 0);
    EXPECT_EQ(attributes.id, 7u);
    EXPECT_EQ(attributes.level, 12);
    EXPECT_TRUE(attributes.hasId && attributes.hasLevel && attributes.noAlert && attributes.overwrite);
}

TEST_F(RulesTest, TheTreeIsOrderedByLevelAndPrintedWithLevelsBack)
{
    StartRules(R"(
<group name="syslog,sshd,">
  <rule id="100" level="3"><decoded_as>sshd</decoded_as><description>a</description></rule>
  <rule id="101" level="0"><if_sid>100</if_sid><match>noise</match><description>b</description></rule>
  <rule id="102" level="5" ignore="30"><if_sid>100</if_sid><match>x</match><description>c</description></rule>
  <rule id="103" level="5"><if_sid>100</if_sid><match>y</match><description>d</description></rule>
  <rule id="104" level="5"><if_sid>100</if_sid><match>z</match><description>e</description></rule>
  <rule id="105" level="7"><if_sid>102 103</if_sid><match>w</match><description>f</description></rule>
</group>)");
    // Depth comes first. Level-0 rule 101 precedes its siblings, and the others keep file order.
    // Rule 105 appears under both 102 and 103, so the seven rules print eight lines, and the total
    // counts that eight.
    const std::vector<std::string> expected = {
        "0 : rule:1, level 0, timeout: 0",   "1 : rule:100, level 3, timeout: 0", "2 : rule:101, level 0, timeout: 0",
        "2 : rule:102, level 5, timeout: 30", "3 : rule:105, level 7, timeout: 0", "2 : rule:103, level 5, timeout: 0",
        "3 : rule:105, level 7, timeout: 0", "2 : rule:104, level 5, timeout: 0", "HVA: INFO: Total rules enabled: '8'",
    };
    EXPECT_EQ(TreeLines(), expected);
    EXPECT_TRUE(m_warnings.empty());

    // "noise x" is taken by 101 first and goes no further, so 102 never sees the x.
    EXPECT_EQ(Send(SshdLine("noise x")), Alerts{}) << "level 0 comes first and raises nothing";
    EXPECT_EQ(Send(SshdLine("x w")), Alerts{"rule=105 level=7 decoder=sshd"});
    EXPECT_EQ(Send(SshdLine("y w")), Alerts{"rule=105 level=7 decoder=sshd"}) << "below its second parent too";
    // "y z" fits 103 and 104 at equal level, and 103 comes first in the file.
    EXPECT_EQ(Send(SshdLine("y z")), Alerts{"rule=103 level=5 decoder=sshd"}) << "equal levels in file order";
}

TEST_F(RulesTest, FrequencyCountsStoredEventsWithinTheTimeFrameAndMarksThem)
{
    StartRules(std::string(FAILED_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="5720" level="10" frequency="3" timeframe="60">
    <if_matched_sid>5716</if_matched_sid><same_source_ip /><description>many</description>
  </rule>
  <rule id="5715" level="6" frequency="3" timeframe="60">
    <if_matched_sid>5716</if_matched_sid><match>late</match><same_source_ip /><description>lower</description>
  </rule>
</group>)");
    const std::string address = "192.0.2.7";
    EXPECT_EQ(Fail("bob", address, 0), Alerts{Expected(5716, 5, "bob", address)});
    EXPECT_EQ(Fail("bob", "192.0.2.8", 10), Alerts{Expected(5716, 5, "bob", "192.0.2.8")}) << "another source";
    EXPECT_EQ(Fail("bob", address, 20), Alerts{Expected(5716, 5, "bob", address)});
    EXPECT_EQ(Fail("bob", address, 40), Alerts{Expected(5720, 10, "bob", address)}) << "the third in the frame";

    // The earlier line the search counted before the one that completed it.
    char** lastEvents = FindIndexedRule("5720")->lastEvents;
    ASSERT_NE(lastEvents, nullptr);
    EXPECT_EQ(std::string(lastEvents[0]), SshdLine("Failed password for bob from 192.0.2.7 port 22 ssh2"));
    EXPECT_EQ(lastEvents[1], nullptr);

    // The first failure now carries level 10: both searches stop there, the
    // lower rule too, which would otherwise count three.
    EXPECT_EQ(Fail("bob", address, 45, " late"), Alerts{Expected(5716, 5, "bob", address)});
    EXPECT_EQ(Fail("bob", address, 70), Alerts{Expected(5720, 10, "bob", address)});
    // At 200 the earlier failures lie more than 60 seconds back, so only 5716 alerts.
    EXPECT_EQ(Fail("bob", address, 200), Alerts{Expected(5716, 5, "bob", address)}) << "the others are too old";
}

TEST_F(RulesTest, GroupAndRegexCorrelation)
{
    StartRules(std::string(FAILED_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="5730" level="9" frequency="2" timeframe="60">
    <if_matched_group>authentication_failed</if_matched_group><same_source_ip /><description>group</description>
  </rule>
  <rule id="5740" level="11" frequency="3" timeframe="60">
    <if_sid>5716</if_sid><if_matched_regex>^Failed password for root</if_matched_regex>
    <description>regex</description>
  </rule>
</group>)");
    // 5730 needs two alerts of the group from the same source within 60 seconds; ann and carol
    // share 192.0.2.1.
    EXPECT_EQ(Fail("ann", "192.0.2.1", 0), Alerts{Expected(5716, 5, "ann", "192.0.2.1")});
    EXPECT_EQ(Fail("bob", "192.0.2.2", 1), Alerts{Expected(5716, 5, "bob", "192.0.2.2")});
    EXPECT_EQ(Fail("carol", "192.0.2.1", 2), Alerts{Expected(5730, 9, "carol", "192.0.2.1")})
        << "an earlier alert of the group from the same source";
    // 5740 tests the regex on earlier events only, so dave's line needs just to match 5716.
    EXPECT_EQ(Fail("root", "192.0.2.4", 3), Alerts{Expected(5716, 5, "root", "192.0.2.4")});
    EXPECT_EQ(Fail("root", "192.0.2.5", 4), Alerts{Expected(5716, 5, "root", "192.0.2.5")});
    EXPECT_EQ(Fail("dave", "192.0.2.6", 5), Alerts{Expected(5740, 11, "dave", "192.0.2.6")})
        << "two earlier root failures among the recent events";
}

TEST_F(RulesTest, IgnoreTimeDropsAlertsInsideItsWindow)
{
    StartRules(R"(
<group name="syslog,sshd,">
  <rule id="5716" level="5" ignore="300"><decoded_as>sshd</decoded_as><match>^Failed</match><description>f</description></rule>
</group>)");
    std::vector<int> alerted;
    // Failures one minute apart from 0 to 420 seconds.
    for (int minute = 0; minute <= 7; ++minute)
        alerted.push_back(static_cast<int>(Fail("bob", "192.0.2.7", minute * 60).size()));
    // 0 alerts and opens a 300-second window, and 60 to 240 are dropped. 300 is the first not
    // inside it and alerts, then 360 alerts, and 420 is dropped.
    EXPECT_EQ(alerted, (std::vector<int>{1, 0, 0, 0, 0, 1, 1, 0}))
        << "the first alerts, four are dropped, the sixth alerts and closes the window, the seventh opens the next";
}

TEST_F(RulesTest, TimeAndWeekdayTestsUseTheEngineClockInLocalTime)
{
    StartRules(R"(
<group name="syslog,sshd,">
  <rule id="200" level="3"><decoded_as>sshd</decoded_as><match>night</match><time>22:00 - 06:00</time><description>n</description></rule>
  <rule id="201" level="3"><decoded_as>sshd</decoded_as><match>work</match><weekday>!weekends</weekday><description>w</description></rule>
</group>)");
    // DEFAULT_NOW is a Tuesday at 22:13:20; the offsets below are from its midnight.
    const time_t midnight = DEFAULT_NOW - (22 * 3600 + 13 * 60 + 20);
    const struct {
        time_t at;
        const char* text;
        bool alerts;
    } cases[] = {
        {midnight + 23 * 3600 + 30 * 60, "night", true},
        {midnight + 24 * 3600 + 5 * 3600, "night", true},
        {midnight + 12 * 3600, "night", false},
        {midnight + 22 * 3600 + 60, "night", true},
        {midnight + 6 * 3600 + 60, "night", false},
        {midnight + 12 * 3600, "work", true},                 // Tuesday
        {midnight + 3 * 86400 + 12 * 3600, "work", true},     // Friday
        {midnight + 4 * 86400 + 12 * 3600, "work", false},    // Saturday
        {midnight + 5 * 86400 + 12 * 3600, "work", false},    // Sunday
        {midnight + 6 * 86400 + 12 * 3600, "work", true},     // Monday
    };
    for (const auto& c : cases) {
        // The time and weekday tests read the engine clock, not the time in the line.
        s_now = c.at;
        EXPECT_EQ(Send(SshdLine(c.text)).size(), c.alerts ? 1u : 0u) << c.text << " at " << c.at - midnight;
    }
}

TEST_F(RulesTest, LinkingByLevelAndGroup)
{
    StartRules(std::string(FAILED_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="300" level="2"><if_level>5</if_level><match>level</match><description>below level 5</description></rule>
  <rule id="301" level="2"><if_group>^syslog,sshd,auth</if_group><match>group</match><description>by group</description></rule>
  <rule id="302" level="3"><if_group>nothing|AUTHENTICATION_FAILED</if_group><match>other</match><description>g</description></rule>
  <rule id="303" level="150"><if_sid>301 302</if_sid><match>high</match><description>h</description></rule>
</group>)");
    EXPECT_TRUE(m_warnings.empty());
    // The level stays 150 after setup even though the rule sits under two parents.
    EXPECT_EQ(FindIndexedRule("303")->level, 150) << "scaled back once though printed in two places";
    EXPECT_EQ(Fail("bob", "192.0.2.7", 0, " level"), Alerts{Expected(300, 2, "bob", "192.0.2.7")});
    EXPECT_EQ(Fail("bob", "192.0.2.7", 1, " group"), Alerts{Expected(301, 2, "bob", "192.0.2.7")});
    EXPECT_EQ(Fail("bob", "192.0.2.7", 2, " other"), Alerts{Expected(302, 3, "bob", "192.0.2.7")});
    // "other high" reaches 302 and then its child 303.
    EXPECT_EQ(Fail("bob", "192.0.2.7", 3, " other high"), Alerts{Expected(303, 150, "bob", "192.0.2.7")});
    EXPECT_EQ(Fail("bob", "192.0.2.7", 4), Alerts{Expected(5716, 5, "bob", "192.0.2.7")});
}

TEST_F(RulesTest, AnOverwriteThatAddsCorrelationSearchesAsANewRuleWould)
{
    StartRules(std::string(FAILED_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="5750" level="4"><if_sid>5716</if_sid><match>for root</match><description>root</description></rule>
  <rule id="5750" level="7" overwrite="yes" frequency="2" timeframe="60">
    <if_sid>5716</if_sid><match>for root</match><if_matched_regex>^Failed password for root</if_matched_regex>
    <description>overwritten</description>
  </rule>
</group>)");
    EXPECT_TRUE(m_warnings.empty());
    EngineRule* overwritten = FindIndexedRule("5750");
    ASSERT_NE(overwritten, nullptr);
    EXPECT_EQ(overwritten->level, 7);
    EXPECT_STREQ(overwritten->description, "overwritten");
    EXPECT_EQ(overwritten->search, SearchLastEvents);
    EXPECT_NE(overwritten->lastEvents, nullptr);

    // The first root failure has no earlier root line, so it stays 5716. One second later the
    // earlier one meets frequency 2, and the line becomes 5750.
    EXPECT_EQ(Fail("root", "192.0.2.7", 0), Alerts{Expected(5716, 5, "root", "192.0.2.7")});
    EXPECT_EQ(Fail("root", "192.0.2.7", 1), Alerts{Expected(5750, 7, "root", "192.0.2.7")});
    EXPECT_EQ(Fail("bob", "192.0.2.7", 2), Alerts{Expected(5716, 5, "bob", "192.0.2.7")});
}

TEST_F(RulesTest, AddressPortUserAndFieldTests)
{
    StartRules(R"(
<group name="syslog,sshd,">
  <rule id="400" level="4">
    <decoded_as>sshd</decoded_as><srcip>!192.0.2.7</srcip><srcport>^22$</srcport>
    <user>ann|bob</user><hostname>web1</hostname><description>fields</description>
  </rule>
</group>)");
    EXPECT_EQ(Fail("bob", "192.0.2.8", 0), Alerts{Expected(400, 4, "bob", "192.0.2.8")});
    EXPECT_EQ(Fail("bob", "192.0.2.7", 1), Alerts{}) << "the negated address";
    EXPECT_EQ(Fail("ann", "198.51.100.1", 2), Alerts{Expected(400, 4, "ann", "198.51.100.1")});
    EXPECT_EQ(Fail("carol", "192.0.2.8", 3), Alerts{});
    // Fail is not used here, so the clock is set by hand.
    s_now = DEFAULT_NOW;
    // Every field fits except the host web2, so no alert is raised.
    EXPECT_EQ(Send("Mar  3 10:00:00 web2 sshd[1]: Failed password for bob from 192.0.2.8 port 22 ssh2"), Alerts{});
}

TEST_F(RulesTest, ReadErrorsFailTheFile)
{
    const struct {
        std::string rules;
        std::vector<std::string> messages;
    } cases[] = {
        {"<rules/>", {"rules_op: Invalid root element \"rules\".Only \"group\" is allowed"}},
        {"<group><rule id=\"10\" level=\"1\"><match>a</match></rule></group>",
         {"rules_op: Invalid root element 'group'.Only the group name is allowed"}},
        {"<group name=\"g\"></group>", {"HVA: Group 'g' without any rule."}},
        {"<group name=\"g\"><decoder>x</decoder></group>", {"HVA: Invalid configuration. 'decoder' is not a valid element."}},
        {"<group name=\"g\"><rule><match>a</match></rule></group>",
         {"HVA: Invalid rule '1'. You must specify an ID and a level at least."}},
        {"<group name=\"g\"><rule id=\"1234567\" level=\"1\"><match>a</match></rule></group>",
         {"rules_op: Invalid rule id: 1234567. Must be integer", "HVA: Invalid attribute for rule."}},
        {"<group name=\"g\"><rule level=\"1\"><match>a</match></rule></group>",
         {"HVA: No rule id or level specified for rule '1'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"></rule></group>",
         {"HVA: Rule '10' without any option. It may lead to false positives and some other problems for the system. "
          "Exiting."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><colour>a</colour></rule></group>",
         {"HVA: Invalid option 'colour' for rule '10'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><decoded_as>nobody</decoded_as></rule></group>",
         {"HVA: Invalid decoder name: 'nobody'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><time>25:00-01:00</time></rule></group>",
         {"__FILE__(1240): Invalid time format: '25:00-01:00'.",
          "HVA(1274): Invalid configuration. Element 'time': 25:00-01:00."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><weekday>someday</weekday></rule></group>",
         {"__FILE__(1241): Invalid day format: 'someday'.", "HVA(1274): Invalid configuration. Element 'weekday': someday."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><srcip>300.1.1.1</srcip></rule></group>",
         {"HVA(1237): Invalid ip address: '300.1.1.1'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><category>mail</category></rule></group>",
         {"HVA(1273): Invalid category 'mail' chosen."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><if_level>x</if_level></rule></group>",
         {"HVA(1274): Invalid configuration. Element 'if_level': x."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><if_matched_sid>1a</if_matched_sid></rule></group>",
         {"HVA(1274): Invalid configuration. Element 'if_matched_sid': 1a."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><options>loud</options></rule></group>",
         {"HVA(1235): Invalid value for element 'options': loud.", "HVA: Invalid option 'loud' for rule '10'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><ignore>nothing</ignore></rule></group>",
         {"HVA: Wrong ignore option: 'nothing'"}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><check_if_ignored>data</check_if_ignored></rule></group>",
         {"HVA: Wrong check_if_ignored option: 'data'"}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\" frequency=\"2\"><match>a</match></rule></group>",
         {"HVA: Invalid use of frequency/context options. Missing if_matched on rule '10'."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\"><match>a|</match><regex>(</regex></rule></group>",
         {"HVA(1450): Syntax error on regex: '(': 7."}},
        {"<group name=\"g\"><rule id=\"10\" level=\"1\" overwrite=\"yes\"><match>a</match></rule></group>",
         {"HVA: Overwrite rule '10' not found."}},
        {"<group name=\"g\"><rule id=\"3\" level=\"1\"><description>" + std::string(2000, 'd') +
             "</description><description>" + std::string(49, 'd') + "</description></rule></group>",
         {"HVA(1104): Maximum string size reached for: description."}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty engine and fresh tracking, so earlier rules and messages
        // cannot affect it.
        ResetEngine();
        zor_InitTracking();
        m_warnings.clear();
        // Every malformed file fails as a whole with -1, and the warnings must match in order;
        // some cases log two.
        EXPECT_EQ(ReadRulesText("rules.xml", c.rules.data(), c.rules.size()), -1) << c.rules;
        EXPECT_EQ(m_warnings, c.messages) << c.rules;
    }
    ResetEngine();
    zor_InitTracking();
    m_warnings.clear();
    // Empty text fails before any rule is read, with the configuration error alone.
    EXPECT_EQ(ReadRulesText("rules.xml", "", 0), -1);
    EXPECT_EQ(m_warnings, std::vector<std::string>{"HVA(1202): Configuration error at 'rules.xml'. Exiting."});
}

TEST_F(RulesTest, UnknownParentsAreFatal)
{
    const struct {
        const char* rules;
        const char* fatal;
    } cases[] = {
        {"<rule id=\"10\" level=\"1\"><if_sid>99</if_sid></rule>", "rules_list: Signature ID '99' not found. Invalid 'if_sid'."},
        {"<rule id=\"10\" level=\"1\"><if_sid>1;2</if_sid></rule>", "rules_list: Signature ID must be an integer. Exiting..."},
        {"<rule id=\"10\" level=\"1\"><if_level>3</if_level></rule>", "rules_list: Level ID '300' not found. Invalid 'if_level'."},
        {"<rule id=\"10\" level=\"1\"><if_group>mail</if_group></rule>", "rules_list: Group 'mail' not found. Invalid 'if_group'."},
        {"<rule id=\"10\" level=\"1\"><category>squid</category></rule>", "rules_list: Category '8' not found. Invalid 'category'."},
    };
    for (const auto& c : cases) {
        // Tracking is restarted for each case, but the engine is not reset.
        zor_InitTracking();
        const std::string rules = std::string("<group name=\"g\">") + c.rules + "</group>";
        // FatalOf runs the read and returns the fatal message it raised.
        EXPECT_EQ(FatalOf([&] { ReadRulesText("rules.xml", rules.data(), rules.size()); }), c.fatal) << c.rules;
    }
}
