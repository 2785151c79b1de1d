// The engine's host interface: message buffers, the fatal path, start and
// reset, internal options, callbacks and the message handed on by SendMSG.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "loganalysis/engine/Rules.h"
#include "support/TempDir.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// Adds helpers that write engine files, start a run, and record what the fatal callback sees.
class EngineHostTest : public HvaTest::CEngineTest {
protected:
    // Starts a run on the given configuration file, as the agent's thread does.
    void StartEngine(const std::string& workDirectory, const std::string& configPath)
    {
        // SetPath fails the test if a path does not fit the host's fixed buffer.
        SetPath(m_host.workDirectory, workDirectory);
        SetPath(m_host.configPath, configPath);
        SetPath(m_host.decoderPath, workDirectory + "/LAdecoders.xml");
        VordakInit(&m_host);
    }

    // A decoder and a rules file in the directory, and a configuration that
    // includes the rules.
    static void WriteEngineFiles(const HvaTest::CTempDir& dir, const std::string& sections = "")
    {
        HvaTest::WriteFileBytes(dir.File("LAdecoders.xml"), "<decoder name=\"d\"><prematch>^d</prematch></decoder>");
        HvaTest::WriteFileBytes(dir.File("LArules.xml"), "<group name=\"g\"><rule id=\"1\" level=\"0\">"
                                                         "<category>syslog</category></rule></group>");
        // This configuration includes the rules by absolute path, and sections are inserted after
        // the rules element.
        HvaTest::WriteFileBytes(dir.File("LAconf.xml"), "<vordak_config><rules><include>" + dir.File("LArules.xml") +
                                                            "</include></rules>" + sections + "</vordak_config>");
    }

    // Records, inside the fatal callback, what the engine still holds.
    void WatchFatal(const std::set<std::string>& before)
    {
        // before is captured by value. The lambda runs inside the fatal callback, before it
        // throws, so it sees what the engine still holds at that moment.
        m_onFatal = [this, before] {
            m_fatalCount = TrackedCount();
            m_fatalDescriptorsUnchanged = OpenDescriptors() == before;
        };
    }

    // -1 lets a test tell a callback that never ran apart from one that saw nothing tracked.
    int32_t m_fatalCount = -1;
    bool m_fatalDescriptorsUnchanged = false;
};

// bufferSize is the length handed to the callback; the longest text that fits is one byte shorter,
// leaving room for the terminator.
struct CutCase {
    bool verbose;
    size_t length;
    size_t expected;
    int bufferSize;
};

} // namespace

TEST_F(EngineHostTest, MessagesAreCutToTheirBuffersNeverOverrun)
{
    // Errors pass through a 256-byte buffer and verbose text through a 6272-byte one. A text of
    // 256 or more characters comes out at 255 or 6271.
    const CutCase cases[] = {
        {false, 255, 255, 256},
        {false, 256, 255, 256},
        {false, 300, 255, 256},
        {true, 6271, 6271, 6272},
        {true, 6272, 6271, 6272},
        {true, 7000, 6271, 6272},
    };
    for (const CutCase& c : cases) {
        m_warnings.clear();
        m_traces.clear();
        m_lengths.clear();
        const std::string text(c.length, 'x');
        if (c.verbose)
            EngineVerbose("%s", text.c_str());
        else
            EngineError("%s", text.c_str());
        // Verbose text reaches the trace callback and errors reach the warning callback.
        const auto& received = c.verbose ? m_traces : m_warnings;
        ASSERT_EQ(received.size(), 1u) << c.length;
        EXPECT_EQ(received[0], std::string(c.expected, 'x')) << c.length;
        EXPECT_EQ(m_lengths[0], c.bufferSize) << c.length;
    }
}

TEST_F(EngineHostTest, MessagesWithoutCallbacksAreDropped)
{
    m_host.trace = nullptr;
    m_host.warning = nullptr;
    EngineError("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    EngineVerbose("verbose");
    // Without rules the message ends the run, and nothing was reported before.
    EXPECT_THROW(SendMSG(1, "line", "file", '1'), HvaTest::EngineFatalError);
    // With no host at all, messages and callbacks go nowhere, yet CallFWLog still returns 1.
    g_EngineHost = nullptr;
    EngineError("no host");
    EngineVerbose("no host");
    CallAlert(nullptr);
    EXPECT_EQ(CallFWLog(nullptr), 1);
    EXPECT_TRUE(m_warnings.empty());
    EXPECT_TRUE(m_traces.empty());
}

TEST_F(EngineHostTest, FatalWithoutCallbackEndsTheProcessWithCode59)
{
    m_host.fatal = nullptr;
    // EXPECT_EXIT runs the call in a child process. With no fatal callback, and then with no host
    // at all, the process exits with code 59.
    EXPECT_EXIT(EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG), testing::ExitedWithCode(59), "");
    g_EngineHost = nullptr;
    EXPECT_EXIT(EngineFatal("no host"), testing::ExitedWithCode(59), "");
}

TEST_F(EngineHostTest, FatalErrorReleasesEverythingBeforeTheCallbackRuns)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("a.log"), "");
    const auto before = OpenDescriptors();
    // One tracked allocation, one tracked stream and one tracked descriptor. The fatal path must
    // release all three before the callback runs: the count is 0 and the open descriptors match
    // the earlier set.
    zor_malloc(10);
    zor_fopen(dir.File("a.log").c_str(), "rb");
    zor_TrackHandle(open(dir.File("a.log").c_str(), O_RDONLY | O_CLOEXEC));

    WatchFatal(before);
    try {
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
        FAIL() << "the fatal path returned";
    } catch (const HvaTest::EngineFatalError& error) {
        // ENGINE_TAG formats as "HVA" in the message.
        EXPECT_STREQ(error.what(), "HVA(1102): Not enough Memory. Exiting.");
    }
    EXPECT_EQ(m_fatalCount, 0);
    EXPECT_TRUE(m_fatalDescriptorsUnchanged);
}

TEST_F(EngineHostTest, FatalErrorMessageIsCutToItsBuffer)
{
    try {
        // A 300-character fatal text arrives cut to 255.
        EngineFatal("%s", std::string(300, 'f').c_str());
    } catch (const HvaTest::EngineFatalError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(255, 'f'));
    }
}

TEST_F(EngineHostTest, ARelativeIncludeIsReadBesideTheConfigurationWhereverTheProcessRuns)
{
    HvaTest::CTempDir dir;
    WriteEngineFiles(dir);
    // As the agent writes it: the rule file by its name alone.
    HvaTest::WriteFileBytes(dir.File("LAconf.xml"),
                            "<vordak_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n</vordak_config>");
    // The working directory differs from the configuration's directory, so a hit proves the
    // include is resolved beside the configuration and not in the working directory.
    ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(dir.Path()));

    StartEngine(dir.Path(), dir.File("LAconf.xml"));
    ASSERT_NE(g_RuleTree, nullptr);
    EXPECT_EQ(g_RuleTree->rule->id, 1u);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(EngineHostTest, UnreadableConfigurationIsFatalWithTheTablesEmptied)
{
    HvaTest::CTempDir dir;
    const auto before = OpenDescriptors();
    HvaTest::WriteFileBytes(dir.File("LAconf.xml"), "<vordak_config>\n<rules>\n<include>LArules.xml</include>\n");

    WatchFatal(before);
    EXPECT_THROW(StartEngine(dir.Path(), dir.File("LAconf.xml")), HvaTest::EngineFatalError);
    EXPECT_EQ(m_fatalCount, 0);
    EXPECT_TRUE(m_fatalDescriptorsUnchanged);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0], "HVA(1226): Error reading XML file '" + dir.File("LAconf.xml") +
                                 "': XML ERR: End of file and some elements were not closed (line 4).");
    // The fatal path also clears the queue path a successful start sets.
    EXPECT_EQ(g_EngineFtsQueuePath, nullptr);
}

TEST_F(EngineHostTest, FatalRaisedMidReadUnwindsThroughTheReader)
{
    HvaTest::CTempDir dir;
    const auto before = OpenDescriptors();
    HvaTest::WriteFileBytes(dir.File("LAconf.xml"), "<vordak_config><rules><include>a</include></rules>"
                                                     "<bogus><x>1</x></bogus></vordak_config>");
    // A host that treats the first warning as fatal raises it while the reader
    // holds the document and its element lists.
    m_host.warning = [](void*, const char* text, int) { EngineFatal("%s", text); };
    WatchFatal(before);
    try {
        StartEngine(dir.Path(), dir.File("LAconf.xml"));
        FAIL() << "the fatal path returned";
    } catch (const HvaTest::EngineFatalError& error) {
        EXPECT_STREQ(error.what(), "HVA(1230): Invalid element in the configuration: 'bogus'.");
    }
    EXPECT_EQ(m_fatalCount, 0);
    EXPECT_TRUE(m_fatalDescriptorsUnchanged);

    // The next run starts from nothing.
    m_host.warning = nullptr;
    // A valid run right after the unwind opens exactly the two store files, showing no state from
    // the failed run is left behind.
    WriteEngineFiles(dir);
    StartEngine(dir.Path(), dir.File("LAconf.xml"));
    EXPECT_GT(g_EngineMemoryTable.count, 0);
    EXPECT_EQ(g_EngineFileTable.count, 2) << "the two stores";
}

TEST_F(EngineHostTest, RepeatedRunsStartFromTheSameCleanState)
{
    HvaTest::CTempDir dir;
    WriteEngineFiles(dir, "<localfile><location>/var/log/auth.log</location><log_format>syslog</log_format></localfile>");
    const auto before = OpenDescriptors();
    for (int run = 0; run < 3; ++run) {
        // Set before each run to show that starting clears it.
        g_EngineStopFlag = 1;
        StartEngine(dir.Path(), dir.File("LAconf.xml"));
        EXPECT_EQ(g_EngineStopFlag.load(), 0);
        // Both queue paths are built from the work directory.
        EXPECT_EQ(std::string(g_EngineFtsQueuePath), dir.Path() + "/fts-queue");
        EXPECT_EQ(std::string(g_EngineIgnoreQueuePath), dir.Path() + "/ig-queue");
        // The engine points at the host's own buffer instead of holding a copy, so the pointers
        // compare equal.
        EXPECT_EQ(g_EngineDecoderPath, m_host.decoderPath);
        EXPECT_EQ(g_EngineFileTable.count, 2) << "the two stores";
        EXPECT_EQ(g_EngineHandleTable.count, 0);
        // A reset frees every tracked allocation, file and descriptor and clears the queue paths,
        // so each loop iteration starts at the same state.
        ResetEngine();
        EXPECT_EQ(TrackedCount(), 0);
        EXPECT_EQ(g_EngineFtsQueuePath, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    // Without a record the previous one stays.
    VordakInit(nullptr);
    EXPECT_EQ(g_EngineHost, &m_host);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(EngineHostTest, InternalOptionsByName)
{
    // The defaults come back for any section name.
    const std::pair<const char*, int32_t> options[] = {
        {"default_timeframe", 360}, {"stats_maxdiff", 25000}, {"stats_mindiff", 250}, {"stats_percent_diff", 30},
        {"fts_list_size", 32},      {"fts_min_size_for_str", 14}, {"log_fw", 0},
    };
    for (const auto& [name, value] : options)
        EXPECT_EQ(GetInternalOption("any section", name), value) << name;

    try {
        // Names match exactly, so the upper-case name is unknown. An unknown option is fatal with
        // the message "undefined variable section.name".
        GetInternalOption("analysis", "FTS_LIST_SIZE");
        FAIL() << "an unknown option returned";
    } catch (const HvaTest::EngineFatalError& error) {
        EXPECT_STREQ(error.what(), "undefined variable analysis.FTS_LIST_SIZE");
    }
}

TEST_F(EngineHostTest, EventCallbacksReceiveTheOwnerAndTheEvent)
{
    struct Call {
        void* owner;
        EngineEvent* event;
        const char* which;
    };
    // Static so that captureless lambdas, which convert to the host's function pointers, can still
    // reach it.
    static std::vector<Call> calls;
    calls.clear();
    m_host.alert = [](void* owner, EngineEvent* event) { calls.push_back({owner, event, "alert"}); };
    m_host.store = [](void* owner, EngineEvent* event) { calls.push_back({owner, event, "store"}); };
    m_host.firewallLog = [](void* owner, EngineEvent* event) { calls.push_back({owner, event, "fw"}); };
    // Only an address to compare: the callbacks store it and never read through it.
    auto* event = reinterpret_cast<EngineEvent*>(&calls);

    CallAlert(event);
    CallStore(event);
    EXPECT_EQ(CallFWLog(event), 1);
    ASSERT_EQ(calls.size(), 3u);
    const char* expected[] = {"alert", "store", "fw"};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].owner, this);
        EXPECT_EQ(calls[i].event, event);
        EXPECT_STREQ(calls[i].which, expected[i]);
    }
}

TEST_F(EngineHostTest, MessagesForEventProcessingCarryKindLocationAndText)
{
    const struct {
        char kind;
        const char* location;
        const char* message;
        const char* expected;
    } cases[] = {
        {'1', "/var/log/auth.log", "sshd[1]: Accepted", "1:/var/log/auth.log:sshd[1]: Accepted"},
        {'1', "C:\\logs\\app.log", "started", "1:\\logs\\app.log:started"},
        {'3', "nmap:a:b", "Host: x", "3:a:b:Host: x"},
        {'b', "", "", "b::"},
    };
    // The result is kind, colon, location, colon, text. A location containing a colon loses
    // everything up to and including its first colon, so "C:\logs\app.log" becomes "\logs\app.log"
    // and "nmap:a:b" becomes "a:b".
    char buffer[ENGINE_MESSAGE_SIZE];
    for (const auto& c : cases) {
        FormatEngineMessage(buffer, c.kind, c.location, c.message);
        EXPECT_STREQ(buffer, c.expected);
    }

    const std::string longText(7000, 'm');
    FormatEngineMessage(buffer, 'a', "file", longText.c_str());
    // Text that overflows is cut so that the message fills the buffer less its terminator.
    EXPECT_EQ(strlen(buffer), ENGINE_MESSAGE_SIZE - 1);

    // The message goes on to event processing, which without rules ends the run.
    try {
        // SendMSG traces the queue and text before handing the message on, so the trace exists
        // even though processing then fails.
        SendMSG(7, "--MARK--", "vordak-keepalive", '1');
        FAIL() << "no rules and the message was not processed";
    } catch (const HvaTest::EngineFatalError& error) {
        EXPECT_STREQ(error.what(), "HVA: Rules in an inconsistent state. Exiting.");
    }
    ASSERT_EQ(m_traces.size(), 1u);
    EXPECT_EQ(m_traces[0], "SendMSG queue=7 [--MARK--]");
}
