// The analysis side end to end: start-up and its failures, the per-message
// pipeline, repeated runs in one process, and the lca_replay program.
#include <sstream>
#include <string>
#include <vector>

#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/Rules.h"
#include "support/ChildProcess.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;
using Lines = std::vector<std::string>;

namespace {

// Reads a file from the loganalysis fixture folder. FixturePath gives the same path for programs
// that open the file themselves.
std::string Fixture(const char* name)
{
    return HvaTest::ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/loganalysis/" + name);
}

std::string FixturePath(const char* name)
{
    return std::string(HVA_FIXTURES_DIR) + "/loganalysis/" + name;
}

// Splits on '\n'. A trailing newline adds no empty last line, so the result lines up with alert
// lists.
Lines SplitLines(const std::string& text)
{
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class AnalysisTest : public HvaTest::CAnalysisTest {
protected:
    void StartSshd(const std::string& sections = "")
    {
        // The sections text is put into the main configuration next to the sshd decoders and
        // rules.
        StartEngine(Fixture("sshd_decoders.xml"), Fixture("sshd_rules.xml"), sections);
    }

    // Every alert of the fixture's log.
    Lines ReplayLog()
    {
        Lines alerts;
        // Lines are sent one at a time in file order, so frequency rules see the log in its own
        // sequence.
        for (const std::string& line : SplitLines(Fixture("sshd.log"))) {
            for (const std::string& alert : Send(line))
                alerts.push_back(alert);
        }
        return alerts;
    }

    Lines TracesWith(const std::string& part) const
    {
        Lines found;
        for (const std::string& trace : m_traces) {
            if (trace.find(part) != std::string::npos)
                found.push_back(trace);
        }
        return found;
    }

    // Runs the engine with a raw main configuration.
    void StartWithConfiguration(const std::string& configuration)
    {
        // Only the decoders and the main configuration are written and no rules file is, so the
        // engine starts without rules.
        HvaTest::WriteFileBytes(m_dir.File("LAdecoders.xml"), Fixture("sshd_decoders.xml"));
        HvaTest::WriteFileBytes(m_dir.File("LAconf.xml"), configuration);
        // The host paths must be set before VordakInit, which reads them.
        SetPath(m_host.workDirectory, m_dir.Path());
        SetPath(m_host.configPath, m_dir.File("LAconf.xml"));
        SetPath(m_host.decoderPath, m_dir.File("LAdecoders.xml"));
        VordakInit(&m_host);
    }
};

} // namespace

TEST_F(AnalysisTest, TheFixtureLogRaisesItsAlerts)
{
    StartSshd();
    EXPECT_EQ(ReplayLog(), SplitLines(Fixture("sshd.alerts")));
    EXPECT_TRUE(m_warnings.empty());
    EXPECT_EQ(g_EngineCounters.messages, 9u);
    EXPECT_EQ(g_EngineCounters.alerts, 7u);
}

TEST_F(AnalysisTest, StartUpReadsEverythingInItsOrder)
{
    // The filecheck section is what produces the "Ignoring file" step in the trace.
    StartSshd("<filecheck><ignore>/etc/mtab</ignore></filecheck>\n");
    const Lines steps = {
        "HVA: AnalysisConfigInit..", "HVA: Read configuration ...", "HVA: AnalysisRulesInit..",
        "HVA: INFO: Reading local decoder file.", "HVA: INFO: Reading rules file: '" + m_dir.File("LArules.xml") + "'",
        "HVA: INFO: Total rules enabled: '7'", "HVA: INFO: Ignoring file: '/etc/mtab'", "HVA: WhiteListInit..",
        "HVA: ProcessEventInit..", "HVA: OS_CreateEventList completed.", "HVA: FTSInit completed.",
        "HVA: AnalysisInitDone..",
    };
    Lines seen;
    // Only "HVA: " traces are kept, and the "read xml" and "Variables applied" ones are dropped,
    // so only the start-up steps are compared in their order.
    for (const std::string& trace : m_traces) {
        if (trace.rfind("HVA: ", 0) == 0 && trace.find("read xml") == std::string::npos &&
            trace.find("Variables applied") == std::string::npos)
            seen.push_back(trace);
    }
    EXPECT_EQ(seen, steps);
    EXPECT_EQ(g_EngineConfig.includes, nullptr) << "the include list is freed once read";
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(AnalysisTest, StartUpFailuresAreFatal)
{
    const std::string rules = Fixture("sshd_rules.xml");
    // FatalOf returns the fatal message. A decoder without a prematch fails the decoders file, as
    // the lca_replay test's output shows.
    EXPECT_EQ(FatalOf([&] { StartEngine("<decoder name=\"a\"></decoder>", rules); }),
              "HVA(1202): Configuration error at '" + m_dir.File("LAdecoders.xml") + "'. Exiting.");
    // A group that holds no rule fails rule loading.
    EXPECT_EQ(FatalOf([&] { StartEngine(Fixture("sshd_decoders.xml"), "<group name=\"g\"></group>"); }),
              "HVA(1220): Error loading the rules: '" + m_dir.File("LArules.xml") + "'.");
    // A non-numeric log level fails the main configuration.
    EXPECT_EQ(FatalOf([&] {
                  StartEngine(Fixture("sshd_decoders.xml"), rules, "<alerts><log_alert_level>high</log_alert_level></alerts>");
              }),
              "HVA(1202): Configuration error at '" + m_dir.File("LAconf.xml") + "'. Exiting.");
    // The fatal message is also the last warning recorded.
    EXPECT_EQ(m_warnings.back(), "HVA(1202): Configuration error at '" + m_dir.File("LAconf.xml") + "'. Exiting.");

    // Without any rule the first message finds no tree.
    StartWithConfiguration("<vordak_config><global><logall>no</logall></global></vordak_config>");
    // With no rules loaded, sending the first message is fatal.
    EXPECT_EQ(FatalOf([&] { Send("a line"); }), "HVA: Rules in an inconsistent state. Exiting.");
}

TEST_F(AnalysisTest, AlertLevelsDecideWhichRulesAreLogged)
{
    StartSshd("<alerts>\n<email_alert_level>9</email_alert_level>\n<log_alert_level>6</log_alert_level>\n</alerts>\n");
    EXPECT_EQ(g_EngineConfig.logAlertLevel, 6);
    EXPECT_EQ(g_EngineConfig.mailAlertLevel, 9);
    // 5720 alerts at level 10, which reaches both 6 and 9, so it gets both flags. 5730 at level 8
    // reaches only the log level.
    EXPECT_EQ(FindIndexedRule("5720")->alertOptions & (ALERT_LOG | ALERT_BY_MAIL), ALERT_LOG | ALERT_BY_MAIL);
    EXPECT_EQ(FindIndexedRule("5730")->alertOptions & (ALERT_LOG | ALERT_BY_MAIL), ALERT_LOG);
    // Level 5 failures are no longer logged, yet still counted for the frequency rule.
    Lines alerts = ReplayLog();
    EXPECT_EQ(alerts, (Lines{"rule=5720 level=10 decoder=sshd srcip=192.0.2.7 srcport=50202 dstuser=bob",
                             "rule=5730 level=8 decoder=sshd srcip=192.0.2.10 dstuser=admin",
                             "rule=5730 level=8 decoder=sshd srcip=192.0.2.11 srcport=50600 dstuser=root"}));
}

TEST_F(AnalysisTest, LevelZeroMatchesRaiseNothingAndLogAllStoresEveryEvent)
{
    // Rule 100 has level 0 and rule 101 level 3. logall is on, so every message is stored whatever
    // it matches.
    StartEngine(HvaTest::SSHD_DECODERS, std::string(HvaTest::BASE_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="100" level="0"><decoded_as>sshd</decoded_as><match>quiet</match><description>quiet</description></rule>
  <rule id="101" level="3"><decoded_as>sshd</decoded_as><match>loud</match><description>loud</description></rule>
</group>)",
                "<global><logall>yes</logall></global>\n");
    EXPECT_EQ(Send(SshdLine("nothing")), Lines{});
    // The memory count is taken before the level-0 match so the two can be compared.
    const int32_t held = g_EngineMemoryTable.count;
    EXPECT_EQ(Send(SshdLine("quiet")), Lines{});
    EXPECT_EQ(g_EngineMemoryTable.count, held) << "the event is freed and enters no list";
    EXPECT_EQ(LastEventsHead(), nullptr);
    // The sshd decoder finds no field in this line, so the alert carries only rule, level and
    // decoder.
    EXPECT_EQ(Send(SshdLine("loud")), Lines{"rule=101 level=3 decoder=sshd"});
    // logall stored all three lines: the unmatched one, the level-0 match and the alert.
    EXPECT_EQ(m_stored, (Lines{"nothing", "quiet", "loud"}));
}

TEST_F(AnalysisTest, WithMemorySizeZeroOnlyTheNewestAlertIsKept)
{
    StartEngine(HvaTest::SSHD_DECODERS, std::string(HvaTest::BASE_RULE) + R"(
<group name="syslog,sshd,">
  <rule id="101" level="3"><decoded_as>sshd</decoded_as><match>loud</match><description>loud</description></rule>
</group>)");
    // The event list is recreated with size 0 after start-up.
    OS_CreateEventList(0);
    Send(SshdLine("loud 1"));
    // The count is taken after the first alert, once the list already holds one event.
    const int32_t held = g_EngineMemoryTable.count;
    for (int i = 2; i <= 5; ++i) {
        EXPECT_EQ(Send(SshdLine("loud " + std::to_string(i))).size(), 1u);
        ASSERT_NE(LastEventsHead(), nullptr);
        // The list holds a single event: the head, with nothing before it.
        EXPECT_EQ(LastEventsHead()->previous, nullptr);
        EXPECT_EQ(std::string(static_cast<EngineEvent*>(LastEventsHead()->data)->log), "loud " + std::to_string(i));
    }
    // The count stays the same because each new alert's event takes the place of the older one.
    EXPECT_EQ(g_EngineMemoryTable.count, held);
}

TEST_F(AnalysisTest, HostInformationAndFirewallEvents)
{
    StartEngine(R"(
<decoder name="fw"><prematch>^fw </prematch><type>firewall</type></decoder>)",
                R"(<group name="fw,"><rule id="3" level="0" noalert="1"><category>firewall</category><description>fw</description></rule></group>)");
    // The hook is a lambda with no capture, so the counter it bumps has to be static; it is reset
    // for each run.
    static int firewallLogs = 0;
    firewallLogs = 0;
    m_host.firewallLog = [](void*, EngineEvent*) { ++firewallLogs; };
    Send("fw drop");
    // Firewall events are counted even while firewall logging is off.
    EXPECT_EQ(g_EngineCounters.firewallEvents, 1u);
    EXPECT_EQ(firewallLogs, 0) << "log_fw is off";
    g_EngineConfig.firewallLog = 1;
    Send("fw drop");
    EXPECT_EQ(firewallLogs, 1);

    const int32_t held = g_EngineMemoryTable.count;
    // Each host-information message adds one warning. Only the last two warnings are checked.
    for (int i = 0; i < 32; ++i)
        SendMSG(1, "Host: 192.0.2.1, 22/tcp", "nmap.log", '3');
    ASSERT_EQ(m_warnings.size(), 32u);
    EXPECT_EQ(m_warnings[30], "HVA: Error handling host information database.");
    EXPECT_EQ(m_warnings[31], "HVA: Too many errors handling host information db. Ignoring it.");
    // The failed host messages leave no event held in memory.
    EXPECT_EQ(g_EngineMemoryTable.count, held);
    // 2 firewall messages plus 32 host messages make 34.
    EXPECT_EQ(g_EngineCounters.messages, 34u);
}

TEST_F(AnalysisTest, TheSystemCountsAsVistaOrLater)
{
    EXPECT_TRUE(IsVistaOrLater());
    EXPECT_EQ(m_traces, Lines{"__FILE__: INFO: System is Vista or Windows Server 2008."});
}

TEST_F(AnalysisTest, TwoRunsInOneProcessStartFromTheSameState)
{
    // The descriptors are recorded before both runs, so a descriptor left open by either run shows
    // up.
    const auto descriptors = OpenDescriptors();
    Lines trees[2];
    Lines alerts[2];
    for (int run = 0; run < 2; ++run) {
        m_traces.clear();
        StartSshd();
        // The rule-tree printout is picked out by its " : rule:" traces.
        trees[run] = TracesWith(" : rule:");
        alerts[run] = ReplayLog();
        // After the reset, no tracked allocation, extra descriptor, rule tree or event list may
        // remain.
        ResetEngine();
        EXPECT_EQ(TrackedCount(), 0) << run;
        EXPECT_EQ(OpenDescriptors(), descriptors) << run;
        EXPECT_EQ(g_RuleTree, nullptr);
        EXPECT_EQ(LastEventsHead(), nullptr);
    }
    EXPECT_EQ(trees[0].size(), 7u) << "5730 is printed below both parents";
    EXPECT_EQ(trees[0], trees[1]);
    EXPECT_EQ(alerts[0], alerts[1]);
    EXPECT_EQ(alerts[0], SplitLines(Fixture("sshd.alerts")));
}

TEST(LcaReplayTest, PrintsTheFixtureAlertsByteForByte)
{
    std::string output;
    // lca_replay reads the log on stdin and must print exactly the expected alerts file.
    const int status = HvaTest::RunProgram(
        {LCA_REPLAY_PATH, "--location", "/var/log/auth.log", FixturePath("sshd_decoders.xml"), FixturePath("sshd_rules.xml")},
        output, Fixture("sshd.log"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, Fixture("sshd.alerts"));
}

TEST(LcaReplayTest, ReportsEngineErrorsAndUsage)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("bad.xml"), "<decoder name=\"a\"></decoder>");
    std::string output;
    // An engine error exits with 2 after printing the decoder errors and the fatal line.
    EXPECT_EQ(HvaTest::RunProgram({LCA_REPLAY_PATH, dir.File("bad.xml"), FixturePath("sshd_rules.xml")}, output, ""), 2);
    EXPECT_EQ(output, "HVA(2108): No 'prematch' found in decoder: 'a'.\nHVA(2107): Decoder configuration error: 'a'.\n"
                      "HVA(1202): Configuration error at '" +
                          dir.File("bad.xml") + "'. Exiting.\n");
    // Giving only one file prints the usage line and exits with 64.
    EXPECT_EQ(HvaTest::RunProgram({LCA_REPLAY_PATH, FixturePath("sshd_rules.xml")}, output, ""), 64);
    EXPECT_EQ(output, "usage: lca_replay [--location NAME] DECODERS RULES... < lines\n");
}
