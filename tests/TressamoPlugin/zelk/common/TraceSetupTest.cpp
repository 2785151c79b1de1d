// The trace set-up: the module name of the debug log, and the debug-trace
// library (its stand-in records every call under the platform root).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "platform/LineEscapes.h"
#include "platform/Module.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "support/ProcessMaps.h"
#include "support/RerunSelf.h"
#include "support/TressamoServer.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/TraceSetup.h"

using namespace ZorPlatform;
using HvaTest::CTressamoServer;

namespace {

// Marks the child process that RerunCurrentTest starts, so that IsRerun can tell the child run
// from the parent run.
const char* const RERUN_MARKER = "HVA_TRACE_SETUP_RERUN";
// A path to the trace library; the first test cuts it after its last '/' to get the bare file name
// for the relative-path case.
const std::string TRACE_LIBRARY = HVA_TRACE_LIBRARY;

// The calls the trace library recorded, each as its fields.
std::vector<std::vector<std::string>> TraceCalls(const HvaTest::CTempPlatformRoot& root)
{
    std::vector<std::vector<std::string>> calls;
    // If the calls file does not exist yet, the stream is failed, getline reads nothing and the
    // result is empty. The first test relies on this when no call was made.
    std::ifstream file(root.Directory().Path() + "/debugtrace/calls");
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Splits the line at each tab and unescapes each field separately. For example, "a\tb\tc"
        // gives three fields, and a trailing tab gives an empty last field.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(UnescapeLineText(line.substr(start, tab - start)));
        fields.push_back(UnescapeLineText(line.substr(start)));
        calls.push_back(fields);
    }
    return calls;
}

std::string ProgramName()
{
    const std::string path = GetModuleFileName();
    // When the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // kept.
    return path.substr(path.rfind('/') + 1);
}

// The log lines the log server stand-in received, in order.
std::vector<std::string> LogLines(const CTressamoServer& server)
{
    std::vector<std::string> lines;
    for (const std::string& record : server.Records(CTressamoServer::LOG_SERVER)) {
        // Takes the last token that AddonTest::Tokens gives for a count of 8 as the text of the
        // line; the narrow and wide writes both arrive as UTF-16 here.
        std::u16string line = AddonTest::Tokens(AddonTest::Units(record), 8).back();
        line.pop_back();  // its NUL
        lines.push_back(Utf16ToUtf8(line));
    }
    return lines;
}

} // namespace

TEST(TraceSetup, LogServerModeAndRelativePathsLoadNothing)
{
    // A process of its own, so that no other test has loaded the library.
    if (!HvaTest::IsRerun(RERUN_MARKER)) {
        // The parent run spawns this same test in a child process with the marker set, then
        // returns. The child's outcome decides the test.
        HvaTest::RerunCurrentTest({}, RERUN_MARKER);
        return;
    }
    HvaTest::CTempPlatformRoot root;
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    // Resets the debug-log state after the server is up and before any set-up call is checked.
    AddonTest::ResetDebugLog();

    const std::u16string library = Utf8ToUtf16(TRACE_LIBRARY);
    // With log-server mode on (last argument true), the wide and narrow set-up calls both return
    // false and load nothing, even though the library path is valid.
    EXPECT_FALSE(SD_InitDebugW(u"/etc/PlovDebug.ini", library.c_str(), u"ZelkPatchAgent", true));
    EXPECT_FALSE(SD_InitDebugA("/etc/PlovDebug.ini", TRACE_LIBRARY.c_str(), "ZelkPatchAgent", true));
    const std::string relative = TRACE_LIBRARY.substr(TRACE_LIBRARY.rfind('/') + 1);
    // A bare file name is refused even with log-server mode off. The next three checks show that
    // nothing was mapped, bound or called.
    EXPECT_FALSE(SD_InitDebugA("/etc/PlovDebug.ini", relative.c_str(), "ZelkPatchAgent", false));
    EXPECT_FALSE(HvaTest::IsMappedHere(TRACE_LIBRARY));
    EXPECT_EQ(DebugLogState().traceLibrary, nullptr);
    EXPECT_TRUE(TraceCalls(root).empty());

    // The log server takes lines on several instances: one at a time keeps their order.
    WriteDebugLog(68, u"f", 1, u"[Fn] %s", u"wide");
    // Each write waits for its own record before the next one is sent, so the two lines can be
    // compared in order.
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    WriteDebugLogA(68, "f", 1, "[Fn] %s", "narrow");
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 2));
    // Each line starts with the module name from the last set-up call and the program's file name,
    // followed by the formatted text.
    const std::string prefix = "[ZelkPatchAgent][" + ProgramName() + "]";
    EXPECT_EQ(LogLines(server), (std::vector<std::string>{prefix + "[Fn] wide", prefix + "[Fn] narrow"}));
}

TEST(TraceSetup, TheTraceLibraryIsInitialisedWithTheSettingsAndBuildStamp)
{
    HvaTest::CTempPlatformRoot root;
    const std::u16string library = Utf8ToUtf16(TRACE_LIBRARY);
    // The non-ASCII character in the wide ini path reaches the library as the UTF-8 bytes that the
    // first expected record holds.
    ASSERT_TRUE(SD_InitDebugW(u"/etc/Plov\u00e9Debug.ini", library.c_str(), u"ZelkServerUninstall", false));
    EXPECT_TRUE(HvaTest::IsMappedHere(TRACE_LIBRARY));
    // A second set-up with the same library is recorded as a second init call. Each record carries
    // its ini path and the same build date and time.
    ASSERT_TRUE(SD_InitDebugA("/etc/PlovDebug.ini", TRACE_LIBRARY.c_str(), "ZelkPatchAgent", false));
    const std::vector<std::vector<std::string>> expected = {
        {"SD_InitDebug_with_Ini_0200", "/etc/Plov\xc3\xa9" "Debug.ini", "Aug 25 2011", "14:13:47"},
        {"SD_InitDebug_with_Ini_0200", "/etc/PlovDebug.ini", "Aug 25 2011", "14:13:47"},
    };
    EXPECT_EQ(TraceCalls(root), expected);

    const CDebugLogState& state = DebugLogState();
    EXPECT_STREQ(state.moduleNameA, "ZelkPatchAgent");
    EXPECT_EQ(std::u16string(state.moduleNameW), u"ZelkPatchAgent");
    EXPECT_EQ(std::string(state.exeNameA), ProgramName());
    EXPECT_NE(state.traceInit, nullptr);
    EXPECT_NE(state.traceWide0200, nullptr);
    EXPECT_NE(state.traceNarrow, nullptr);
    EXPECT_NE(state.traceWide, nullptr);
    EXPECT_NE(state.setDebugMsg, nullptr);
    EXPECT_NE(state.dbLogTrace, nullptr);

    // A later set-up in log-server mode keeps the binding and renames the module.
    EXPECT_FALSE(SD_InitDebugA(nullptr, nullptr, "Second", true));
    EXPECT_STREQ(state.moduleNameA, "Second");
    EXPECT_NE(state.traceWide, nullptr);
    EXPECT_EQ(TraceCalls(root).size(), 2u);
}

TEST(TraceSetup, AMissingLogServerIsReportedToTheTraceLibraryOnce)
{
    HvaTest::CTempPlatformRoot root;
    ASSERT_TRUE(SD_InitDebugA("/etc/PlovDebug.ini", TRACE_LIBRARY.c_str(), "ZelkPatchAgent", false));
    AddonTest::ResetDebugLog();
    WriteDebugLog(68, u"f", 1, u"first");
    // The first write, made while no log server runs, turns sending off.
    EXPECT_FALSE(DebugLogState().sendEnabled);
    // As the retry rule would: the second attempt fails too.
    DebugLogState().sendEnabled = true;
    WriteDebugLogA(68, "f", 1, "second");

    const std::string message = "Need to Start LogServer for turn on debug log.";
    std::vector<std::vector<std::string>> reports;
    for (const std::vector<std::string>& call : TraceCalls(root))
        if (call[0] == "SD_TraceW")
            reports.push_back(call);
    // Two failed sends produce exactly one SD_TraceW record.
    ASSERT_EQ(reports.size(), 1u);
    const std::vector<std::string>& report = reports[0];
    ASSERT_EQ(report.size(), 8u);
    // Fields 1 to 3 are "0" and field 5 is not checked. Field 7 carries the same module and
    // program prefix that logged lines get.
    EXPECT_EQ(std::vector<std::string>(report.begin() + 1, report.begin() + 4), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(report[4], "logcl_Command");
    EXPECT_EQ(report[6], "5");
    EXPECT_EQ(report[7], "[ZelkPatchAgent][" + ProgramName() + "]" + message);

    // The report never reaches the log server once it runs.
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    DebugLogState().sendEnabled = true;
    WriteDebugLog(68, u"f", 1, u"third");
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    // Only "third" arrives: the earlier lines and the report are not replayed once the server
    // runs.
    EXPECT_EQ(LogLines(server), std::vector<std::string>{"[ZelkPatchAgent][" + ProgramName() + "]third"});
}

TEST(TraceSetup, ModuleNamesAreCutTo1023Bytes)
{
    struct Case {
        std::string name;
        size_t bytes;
        size_t units;
    };
    std::string accented;
    for (int i = 0; i < 600; ++i)
        accented += "\xc3\xa9";
    // 1100 bytes are cut to 1023, and exactly 1023 bytes are kept. The 1200-byte accented name
    // would split a character at byte 1023, so it stops at 1022 bytes, which is 511 characters of
    // one UTF-16 unit each. The empty name stays empty.
    const Case cases[] = {
        {std::string(1100, 'n'), 1023, 1023},
        {std::string(1023, 'n'), 1023, 1023},
        // Never half a character: 511 two-byte characters.
        {accented, 1022, 511},
        {"", 0, 0},
    };
    const CDebugLogState& state = DebugLogState();
    for (const Case& c : cases) {
        // Log-server mode keeps these calls from loading any library, so only the module names
        // change.
        EXPECT_FALSE(SD_InitDebugA(nullptr, nullptr, c.name.c_str(), true));
        EXPECT_EQ(std::string(state.moduleNameA), c.name.substr(0, c.bytes));
        EXPECT_EQ(Utf16Length(state.moduleNameW), c.units);
    }
    // A wide module name also sets the narrow copy.
    SD_InitDebugW(nullptr, nullptr, u"ZelkClientAgent", true);
    EXPECT_STREQ(state.moduleNameA, "ZelkClientAgent");
    // A null module name empties both the narrow and the wide copies.
    SD_InitDebugW(nullptr, nullptr, nullptr, true);
    EXPECT_STREQ(state.moduleNameA, "");
    EXPECT_EQ(state.moduleNameW[0], u'\0');
}
