// Crash dumps: a real hv_agent killed with SIGSEGV leaves a core that gdb
// reads and the crash event in the event log; without gcore it leaves
// nothing. The newest dump of the agent and of the system's CrashControl
// configuration (registry stand-in) is found.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "../AgentProcessSupport.h"
#include "core/EventMessageTable.h"
#include "host/CrashDumps.h"
#include "host/PlatformServices.h"
#include "platform/EventLog.h"
#include "platform/MessageTables.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/EnvironmentVariable.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

using namespace ZorAgent;

namespace HvaTest {
namespace {

// Only the low part of the event id; the records read back carry it with the top two bits set.
constexpr unsigned CRASH_EVENT_CODE = 0x13EC;

// Returns the permission bits, such as 0700, or -1 when stat fails, so callers can tell a missing
// path from one with no bits set.
int Mode(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

bool Exists(const std::string& path)
{
    return Mode(path) >= 0;
}

// The crash records of the Application log from the record number on.
std::vector<ZorPlatform::CEventLogRecord> CrashRecords(unsigned first)
{
    std::vector<ZorPlatform::CEventLogRecord> records, crashes;
    // Reading from the given record number on keeps records logged before the test out of the
    // result.
    ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, first, records);
    for (const auto& record : records) {
        if (record.eventId == (0xC0000000u | CRASH_EVENT_CODE))
            crashes.push_back(record);
    }
    return crashes;
}

void SetModificationTime(const std::string& path, std::time_t seconds)
{
    // Access and modification times both get the same value; the dump searches compare
    // modification times.
    utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

void SetCrashControl(ZorPlatform::DWORD enabled, const std::u16string& valueName, const std::string& path)
{
    ZorPlatform::CRegistryKey key;
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\CrashControl",
                         ZorPlatform::KEY_ALL_ACCESS),
              ZorPlatform::ERROR_SUCCESS);
    key.SetValue(u"CrashDumpEnabled", ZorPlatform::REG_DWORD, ZorPlatform::RegDwordData(enabled));
    // Written as REG_EXPAND_SZ, so a path such as "%HVA_TEST_DUMPS%" can be expanded from the
    // environment when read.
    key.SetValue(valueName, ZorPlatform::REG_EXPAND_SZ, ZorPlatform::RegStringData(ZorPlatform::Utf8ToUtf16(path)));
}

} // namespace

TEST(CrashDumps, AnAgentKilledByAFaultLeavesACoreThatGdbReads)
{
    if (UNDER_ADDRESS_SANITIZER)
        GTEST_SKIP() << "gcore cannot dump a process with the sanitizer's shadow memory in the handler's time";
    // Taken before the agent starts, so only crash records from this run are counted.
    const unsigned first = NextEventLogRecord();
    CAgentRun run;
    ASSERT_TRUE(run.WaitUntilListening());
    const std::string pid = std::to_string(run.Process().Pid());
    ASSERT_TRUE(run.Process().Signal(SIGSEGV));
    EXPECT_EQ(run.Process().Wait(), -1);

    const std::string dump = run.Work("diag/hv_agent.mdmp");
    EXPECT_EQ(Mode(run.Work("diag")), 0700);
    ASSERT_EQ(Mode(dump), 0600);
    std::string threads;
    // gdb is given the core and the agent program in batch mode without init files; the listing
    // must show the killed process's pid as an LWP.
    ASSERT_EQ(RunProgram({"gdb", "-batch", "-nx", "-c", dump, CAgentProcess::AgentProgram(), "-ex", "info threads"},
                         threads),
              0);
    EXPECT_NE(threads.find("LWP " + pid), std::string::npos) << threads;
    EXPECT_NE(threads.find("Thread"), std::string::npos) << threads;

    const auto crashes = CrashRecords(first);
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0].sourceName, "Halvane Agent");
    EXPECT_EQ(crashes[0].eventType, ZorPlatform::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(crashes[0].eventCategory, 5);
    // The event's only insertion string is the dump path, which the message text below repeats.
    ASSERT_EQ(crashes[0].strings, std::vector<std::string>{dump});
    const std::u16string text = ZorPlatform::FormatMessageText(
        ZorPlatform::Utf8ToUtf16(std::string(wxString(EventMessageText(crashes[0].eventId)).utf8_str())),
        {ZorPlatform::Utf8ToUtf16(dump)});
    EXPECT_EQ(ZorPlatform::Utf16ToUtf8(text),
              "A run-time error occurred in the application.\r\n\r\nAn application crash dump file has been saved in: " +
                  dump +
                  "\r\n\r\nAn agent diagnostic package will automatically pick up the above file if crash dump "
                  "collection is enabled.\r\n");
}

TEST(CrashDumps, WithoutGcoreTheAgentInstallsNoHandler)
{
    CTempDir emptyPath;
    const unsigned first = NextEventLogRecord();
    // With PATH pointing at an empty directory the agent cannot find gcore, so no dump file and no
    // crash record are expected.
    CEnvironmentVariable path("PATH", emptyPath.Path());
    // Under the sanitizer its own handler would end the agent first.
    CEnvironmentVariable sanitizer("ASAN_OPTIONS", UNDER_ADDRESS_SANITIZER ? "handle_segv=0" : std::getenv("ASAN_OPTIONS"));
    CAgentRun run;
    ASSERT_TRUE(run.WaitUntilListening());
    ASSERT_TRUE(run.Process().Signal(SIGSEGV));
    EXPECT_EQ(run.Process().Wait(), -1);
    EXPECT_FALSE(Exists(run.Work("diag/hv_agent.mdmp")));
    EXPECT_TRUE(CrashRecords(first).empty());
}

TEST(CrashDumps, TheNewestDumpOfTheAgentOrTheSystemIsFound)
{
    CTempDir scratch;
    const std::string agentDump = scratch.File("hv_agent.mdmp");
    const std::string minidumps = scratch.File("Minidump");
    ASSERT_EQ(mkdir(minidumps.c_str(), 0700), 0);
    const std::time_t day = 86400, base = 1705300000;
    // Only the first two files, named like Mini011524-01.dmp, are expected to count: Mini.dmp, the
    // .txt file and the Full file are newer yet never found.
    for (const auto& file : {std::make_pair("Mini011524-01.dmp", base), std::make_pair("Mini011624-01.dmp", base + day),
                             std::make_pair("Mini.dmp", base + 3 * day), std::make_pair("Mini011724-01.txt", base + 3 * day),
                             std::make_pair("Full011724-01.dmp", base + 3 * day)}) {
        WriteFileBytes(minidumps + "/" + file.first, "dump");
        SetModificationTime(minidumps + "/" + file.first, file.second);
    }
    wxDateTime time;
    wxArrayString files;
    // No dump of the agent exists yet and CrashControl is not set, so nothing is expected.
    EXPECT_FALSE(FindMostRecentCrashDump(wxString::FromUTF8(agentDump), time, files));

    setenv("HVA_TEST_DUMPS", minidumps.c_str(), 1);
    SetCrashControl(3, u"MinidumpDir", "%HVA_TEST_DUMPS%");
    const struct {
        std::time_t agentTime;  // 0: no dump of the agent
        std::string found;
        std::time_t time;
    } cases[] = {
        {0, minidumps + "/Mini011624-01.dmp", base + day},
        {base + day - 1, minidumps + "/Mini011624-01.dmp", base + day},
        {base + day, agentDump, base + day},
        {base + 2 * day, agentDump, base + 2 * day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agentTime);
        // The agent dump is written only from the second case on and stays for the later ones,
        // which move only its time.
        if (c.agentTime) {
            WriteFileBytes(agentDump, "core");
            SetModificationTime(agentDump, c.agentTime);
        }
        files.clear();
        // An agent dump newer than or as old as the newest minidump wins, so base + day picks it
        // and base + day - 1 does not.
        ASSERT_TRUE(FindMostRecentCrashDump(wxString::FromUTF8(agentDump), time, files));
        EXPECT_EQ(files.size(), 1u);
        EXPECT_EQ(std::string(files[0].utf8_str()), c.found);
        EXPECT_EQ(time.GetTicks(), c.time);
    }

    // The other settings of the system's dumps.
    WriteFileBytes(scratch.File("MEMORY.DMP"), "dump");
    SetModificationTime(scratch.File("MEMORY.DMP"), base);
    const struct {
        ZorPlatform::DWORD enabled;
        const char16_t* value;
        std::string path;
        bool found;
    } settings[] = {
        {1, u"DumpFile", scratch.File("MEMORY.DMP"), true},
        {2, u"DumpFile", scratch.File("MEMORY.DMP"), true},
        {2, u"DumpFile", scratch.File("MISSING.DMP"), false},
        {0, u"DumpFile", scratch.File("MEMORY.DMP"), false},
        {7, u"DumpFile", scratch.File("MEMORY.DMP"), false},
        {3, u"MinidumpDir", scratch.File("nothing"), false},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.enabled);
        // CrashDumpEnabled 1 or 2 reads DumpFile and needs the file to exist; 0, 7, and 3 with a
        // directory that does not exist find nothing.
        SetCrashControl(s.enabled, s.value, s.path);
        long long timeMs = 0;
        files.clear();
        EXPECT_EQ(FindSystemCrashDump(timeMs, files), s.found);
        if (s.found) {
            // The time comes back in milliseconds: base 1705300000 gives 1705300000000.
            EXPECT_EQ(timeMs, static_cast<long long>(base) * 1000);
            EXPECT_EQ(files, wxArrayString(1, wxString::FromUTF8(s.path)));
        }
    }
    // Removes the variable set for the MinidumpDir expansion so later tests do not see it.
    unsetenv("HVA_TEST_DUMPS");
}

} // namespace HvaTest
