// The running-process gatherer against ps, and against child processes whose
// command lines, owners and start times the test knows.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GathererTestSupport.h"
#include "host/ProcessGatherers.h"
#include "platform/ProcessSnapshot.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

struct CPsLine {
    std::string parent;
    std::string threads;
    std::string user;
    std::string args;
};

// "ps -eo pid,ppid,nlwp,user,args", by process ID (the user column wide
// enough for any name, the arguments not cut).
std::map<std::string, CPsLine> Ps()
{
    std::string output;
    EXPECT_EQ(RunProgram({"ps", "-ww", "-eo", "pid=,ppid=,nlwp=,user:64=,args="}, output), 0) << output;
    std::map<std::string, CPsLine> processes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pid;
        CPsLine process;
        fields >> pid >> process.parent >> process.threads >> process.user;
        std::getline(fields >> std::ws, process.args);
        processes[pid] = process;
    }
    return processes;
}


// The program that the process runs; empty when it cannot be read.
std::string Executable(const std::string& pid)
{
    char path[4096];
    const ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The process's /proc/<pid>/stat text; empty when it cannot be read.
std::string StatText(pid_t pid)
{
    return ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
}

std::string AccountPart(const std::string& name) { return name.substr(name.find('\\') + 1); }

std::string Repeated(const std::string& text, int count)
{
    std::string repeated;
    for (int i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

} // namespace

TEST(RunningProcesses, AgreeWithPsForProcessesAliveAcrossBothReads)
{
    const auto before = Ps();
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetRunningProcesses, {}, result));
    EXPECT_EQ(result.GetCommandVersion(), 2);
    // Executables read before the second ps, which then shows whether the
    // process has run another program since.
    std::map<std::string, std::string> executables;
    for (const auto& process : before)
        executables[process.first] = Executable(process.first);
    const auto after = Ps();
    size_t compared = 0;
    for (const auto& process : before) {
        auto later = after.find(process.first);
        if (later == after.end() || later->second.args != process.second.args ||
            later->second.parent != process.second.parent)
            continue;
        SCOPED_TRACE(process.first + " " + process.second.args);
        const ZorRpc::CHostMetaData* entry = Entry(result, wxString::FromUTF8(process.first.c_str()));
        ASSERT_NE(entry, nullptr);
        auto values = AttributeMap(entry);
        EXPECT_EQ(values["parent"], process.second.parent);
        // Threads come and go between any two reads: a count, at least one.
        EXPECT_GE(std::atoi(values["threads"].c_str()), 1);
        // ps shows a process without a command line (a kernel thread, a
        // zombie, one that is ending) by its name in brackets; a kernel
        // thread (kthreadd and its children) has no owner.
        const bool named = process.second.args.compare(0, 1, "[") == 0;
        const bool kernelThread = named && (process.first == "2" || process.second.parent == "2");
        EXPECT_EQ(AccountPart(values["user"]), kernelThread ? std::string() : process.second.user);
        const std::wstring args = named ? std::wstring() : wxString::FromUTF8(process.second.args.c_str()).ToStdWstring();
        // ps shows control characters of arguments as blanks.
        std::string commandLine = values["commandLine"];
        std::replace_if(commandLine.begin(), commandLine.end(), [](char c) { return c > 0 && c < ' '; }, ' ');
        EXPECT_EQ(commandLine, std::string(wxString(args.substr(0, COMMAND_LINE_MAX_CHARS)).utf8_str()));
        // Without options: the snapshot's, the path and the owner's name only.
        for (const char* extended : {"pid", "userId", "groupId", "group", "created"}) {
            EXPECT_EQ(values.count(extended), 0u) << extended;
        }
        // The executable where it can still be read; a process that ended
        // since (a zombie too) can no longer tell, a kernel thread has none.
        const std::string& executable = executables[process.first];
        if (!executable.empty() || kernelThread) {
            EXPECT_EQ(values["path"], executable);
        }
        ++compared;
    }
    EXPECT_GE(compared, 2u);
}

TEST(RunningProcesses, OptionsAddIdentifiersOwnersAndStartTimes)
{
    CChildProcess child({"sleep", "1000"});
    ASSERT_TRUE(child.Started());
    const std::string pid = std::to_string(child.Pid());
    // Until the child runs the program (not yet the test's copy of itself).
    std::string path, name;
    ASSERT_TRUE(WaitUntil([&] { return ZorPlatform::ProcessExecutable(child.Pid(), path, name) && name == "sleep"; }));
    const struct {
        std::vector<wxString> arguments;
        std::string identifier;
        bool extended;
    } cases[] = {
        {{}, pid, false},
        {{wxS("detailed")}, pid, true},
        {{wxS("integrityFormat")}, "sleep\\" + pid, true},
        {{wxS("Detailed"), wxS("other")}, pid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        ZorRpc::CHostMetaDataQueryResult result;
        ASSERT_TRUE(Gather(GetRunningProcesses, c.arguments, result));
        auto values = AttributeMap(Entry(result, wxString::FromUTF8(c.identifier.c_str())));
        EXPECT_EQ(values["process"], "sleep");
        EXPECT_EQ(values["parent"], std::to_string(getpid()));
        EXPECT_EQ(values["threads"], "1");
        EXPECT_EQ(values["path"], path);
        EXPECT_EQ(values["commandLine"], "sleep 1000");
        EXPECT_EQ(AccountPart(values["user"]), "root");
        std::map<std::string, std::string> expected;
        if (c.extended)
            expected = {{"pid", pid},
                        {"userId", "S-1-22-1-0"},
                        {"groupId", "S-1-22-2-0"},
                        {"group", values["group"]},
                        {"created", std::to_string(ZorPlatform::ProcessStartFileTime(child.Pid()))}};
        for (const char* extended : {"pid", "userId", "groupId", "group", "created"}) {
            EXPECT_EQ(values.count(extended) ? values[extended] : "-", expected.count(extended) ? expected[extended] : "-")
                << extended;
        }
        if (c.extended) {
            EXPECT_EQ(AccountPart(values["group"]), "root");
        }
    }
}

TEST(RunningProcesses, CommandLinesAreCutAfter1024Characters)
{
    const std::string smile = "\xF0\x9F\x98\x80";  // four bytes, one character
    const struct {
        std::string argument;
        std::wstring expected;  // after "sh -c read x "
    } cases[] = {
        {Repeated("\xC3\xA9", 600) + Repeated("x", 1400), std::wstring(600, L'\u00E9') + std::wstring(411, L'x')},
        {Repeated(smile, 2000), std::wstring(1011, static_cast<wchar_t>(0x1F600))},
        {Repeated("y", 1011), std::wstring(1011, L'y')},
    };
    for (const auto& c : cases) {
        CChildProcess child({"sh", "-c", "read x", c.argument});
        // Until the child runs the shell (not yet the test's copy of itself).
        ASSERT_TRUE(WaitUntil([&] {
            std::string commandLine;
            ZorPlatform::HANDLE process = nullptr;
            if (ZorPlatform::OpenProcess(0, static_cast<ZorPlatform::DWORD>(child.Pid()), process))
                return false;
            ZorPlatform::ReadProcessCommandLine(process, 16, commandLine);
            ZorPlatform::CloseHandle(process);
            return commandLine.compare(0, 5, "sh -c") == 0;
        }));
        ZorRpc::CHostMetaDataQueryResult result;
        ASSERT_TRUE(Gather(GetRunningProcesses, {}, result));
        const std::wstring expected = L"sh -c read x " + c.expected;
        EXPECT_EQ(AttributeMap(Entry(result, std::to_string(child.Pid())))["commandLine"],
                  std::string(wxString(expected).utf8_str()));
        EXPECT_LE(expected.size(), COMMAND_LINE_MAX_CHARS);
        // The shell ends when its read finds the end of the input.
        child.CloseInput();
        child.Wait();
    }
}

// A process that ended but was not reaped has no executable and no command
// line: its entry has the snapshot's attributes, without a message.
TEST(RunningProcesses, AZombieKeepsItsSnapshotAttributesWithoutAMessage)
{
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(WaitUntil([&] {
        ZorPlatform::CProcessStat stat;
        return ZorPlatform::ParseProcessStat(StatText(zombie), stat) && stat.state == 'Z';
    }));
    CLogCapture log;
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetRunningProcesses, {wxS("integrityFormat")}, result));
    const ZorRpc::CHostMetaData* entry = nullptr;
    for (const ZorRpc::CHostMetaData* candidate : result.m_HostMetaDatas) {
        if (candidate->GetIdentifier().EndsWith(wxString::Format(wxS("\\%d"), static_cast<int>(zombie))))
            entry = candidate;
    }
    ASSERT_NE(entry, nullptr);
    auto values = AttributeMap(entry);
    EXPECT_EQ(values["pid"], std::to_string(zombie));
    EXPECT_EQ(values["parent"], std::to_string(getpid()));
    EXPECT_EQ(values.count("path"), 0u);
    EXPECT_EQ(values.count("commandLine"), 0u);
    EXPECT_FALSE(log.Contains(wxString::Format(wxS("pid %d "), static_cast<int>(zombie))));
    EXPECT_EQ(waitpid(zombie, nullptr, 0), zombie);
}

TEST(ProcessSnapshot, StatTextsAreReadWithinTheirBytes)
{
    const std::string stat = "4242 (a) b (c)) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 123456 1000 200";
    ZorPlatform::CProcessStat read;
    ASSERT_TRUE(ZorPlatform::ParseProcessStat(stat, read));
    EXPECT_EQ(read.pid, 4242);
    EXPECT_EQ(read.name, "a) b (c)");
    EXPECT_EQ(read.state, 'S');
    EXPECT_EQ(read.parent, 1);
    EXPECT_EQ(read.threads, 3);
    EXPECT_EQ(read.startTicks, 123456u);
    EXPECT_FALSE(read.IsKernelThread());

    const std::string kernel = "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 2 0 0";
    ASSERT_TRUE(ZorPlatform::ParseProcessStat(kernel, read));
    EXPECT_TRUE(read.IsKernelThread());

    for (const char* bad : {"", "4242", "4242 (a", "x (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
                            "4242 (a) S -1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
                            "4242 (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"})
        EXPECT_FALSE(ZorPlatform::ParseProcessStat(bad, read)) << bad;
    for (size_t cut = 0; cut < stat.size(); ++cut)
        ZorPlatform::ParseProcessStat(stat.substr(0, cut), read);

    // The kernel's own thread kthreadd, where this system shows it (not in a
    // process namespace of its own), cannot be opened, as a protected process.
    if (ZorPlatform::ParseProcessStat(StatText(2), read) && read.IsKernelThread()) {
        ZorPlatform::HANDLE handle = nullptr;
        EXPECT_EQ(ZorPlatform::OpenProcess(0, 2, handle), ZorPlatform::ERROR_ACCESS_DENIED);
        std::vector<ZorPlatform::PROCESSENTRY32> processes;
        ASSERT_EQ(ZorPlatform::CreateToolhelp32Snapshot(processes), ZorPlatform::ERROR_SUCCESS);
        ASSERT_GE(processes.size(), 2u);
        EXPECT_EQ(processes[1].th32ProcessID, 2u);
        EXPECT_EQ(processes[1].szExeFile, "kthreadd");
    }
}
