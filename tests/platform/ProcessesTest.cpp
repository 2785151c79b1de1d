/*
 * Tests the process layer. Piped child processes are checked for output, exit codes and deadlines.
 * Detached processes are checked from outside through /proc: they must not be the caller's child,
 * must hold only the standard descriptors, must run in a session they do not lead, and must carry
 * no blocked signals. The detached tests also cover the hook that runs before the program and
 * errors in starting it. Windows-rule command-line splitting and CreateProcess from mapped Windows
 * paths close the file.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Processes.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;

namespace {

// A deadline the given number of milliseconds from now, on CPipedProcess's own clock.
CPipedProcess::Clock::time_point In(int ms)
{
    return CPipedProcess::Clock::now() + std::chrono::milliseconds(ms);
}

std::string ReadAll(CPipedProcess& process, CPipedProcess::Clock::time_point deadline)
{
    std::string output;
    char buffer[256];
    long got;
    // Stops when Read returns 0 at the end of the output, or -1 on an error or a deadline, keeping
    // whatever was read before.
    while ((got = process.Read(buffer, sizeof buffer, deadline)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    return output;
}

} // namespace

TEST(Processes, OutputAndExitCode)
{
    CPipedProcess process;
    bool pipeFailed = true;
    ASSERT_TRUE(process.Start({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, pipeFailed));
    EXPECT_FALSE(pipeFailed);
    // stdout and stderr arrive through the one pipe in the order they were written.
    EXPECT_EQ(ReadAll(process, In(30000)), "out\nerr\n");
    int exitCode = 0;
    EXPECT_EQ(process.Wait(In(30000), exitCode), CPipedProcess::WaitResult::Exited);
    EXPECT_EQ(exitCode, 3);
}

TEST(Processes, AProgramThatCannotStartIsReportedAtStart)
{
    CPipedProcess process;
    bool pipeFailed = true;
    // A failed exec is reported by Start itself through errno, not later as an exit code.
    EXPECT_FALSE(process.Start({"/nonexistent/program"}, pipeFailed));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(pipeFailed);
}

TEST(Processes, ADeadlineEndsTheReadAndKillsTheProgram)
{
    CPipedProcess process;
    bool pipeFailed = false;
    ASSERT_TRUE(process.Start({"/bin/sleep", "60"}, pipeFailed));
    char byte;
    const auto deadline = In(200);
    // With nothing to read, Read returns -1 with ETIMEDOUT at the deadline. Wait with that same,
    // now past, deadline reports TimedOut and an exit code of -1.
    EXPECT_EQ(process.Read(&byte, 1, deadline), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    int exitCode = 0;
    EXPECT_EQ(process.Wait(deadline, exitCode), CPipedProcess::WaitResult::TimedOut);
    EXPECT_EQ(exitCode, -1);
}

TEST(Processes, TheProgramDoesNotInheritBlockedSignals)
{
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    // SIGTERM is blocked only while Start runs, so the child would start with it blocked unless
    // Start clears the mask.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &previous), 0);
    CPipedProcess process;
    bool pipeFailed = false;
    const bool started = process.Start({"/bin/sh", "-c", "kill -TERM $$; echo survived"}, pipeFailed);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(started);
    // The shell's own SIGTERM ends it before the echo. The result is no output, and a death by
    // signal reported as Exited with code -1.
    EXPECT_EQ(ReadAll(process, In(30000)), "");
    int exitCode = 0;
    EXPECT_EQ(process.Wait(In(30000), exitCode), CPipedProcess::WaitResult::Exited);
    EXPECT_EQ(exitCode, -1);
}

namespace {

// The descriptors a running process holds.
std::vector<std::string> OpenDescriptors(long process)
{
    std::vector<std::string> names;
    // The entries are the descriptor numbers, sorted as text; for example, "0", "1", "2".
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string StatusLine(long process, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matches "Key:" at the start of a line and returns the rest. For example, "State:\tS
        // (sleeping)" gives "\tS (sleeping)". A key that is missing gives an empty string.
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return line.substr(key.size() + 1);
    }
    return std::string();
}

} // namespace

// A detached program is nobody's child, runs in a session of its own and takes
// none of the caller's descriptors or blocked signals along.
TEST(Processes, ADetachedProgramLeavesTheCallerBehind)
{
    HvaTest::CTempDir dir;
    // Opened without O_CLOEXEC, so this descriptor would be carried into the program unless
    // StartDetachedProcess closes it.
    const int leaked = ::open(dir.File("held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // SIGUSR1 is blocked across the start for the SigBlk check below.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    long process = 0;
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HVA_MARK=detached"};
    const int error = StartDetachedProcess({"sleep", "60"}, environment, process);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::close(leaked);
    ASSERT_EQ(error, 0);
    ASSERT_GT(process, 0);
    const std::string exe = "/proc/" + std::to_string(process) + "/exe";
    std::error_code ignored;
    // Until the program sleeps, exec may not have set its environment yet and
    // the dynamic loader may hold its cache and libraries open; a descriptor
    // taken along never closes.
    ASSERT_TRUE(HvaTest::WaitUntil([&] {
        // The program counts as settled once exec has put sleep in place and the state line starts
        // with "\tS".
        return std::filesystem::read_symlink(exe, ignored).filename() == "sleep" &&
               StatusLine(process, "State").rfind("\tS", 0) == 0;
    }));
    const std::vector<std::string> standardStreams = {"0", "1", "2"};
    // Retried until the program holds exactly 0, 1 and 2, since the loader may still hold other
    // files for a moment.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return OpenDescriptors(process) == standardStreams; }))
        << testing::PrintToString(OpenDescriptors(process));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/fd/1"), "/dev/null");
    // A session of its own, which it does not lead: it can take no terminal.
    EXPECT_NE(getsid(static_cast<pid_t>(process)), getsid(0));
    // Its session id differs from its own pid, so it does not lead its session.
    EXPECT_NE(getsid(static_cast<pid_t>(process)), static_cast<pid_t>(process));
    // All zero means no signal is blocked.
    EXPECT_EQ(StatusLine(process, "SigBlk"), "\t0000000000000000");
    std::ifstream environ("/proc/" + std::to_string(process) + "/environ");
    const std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    // The environment is exactly the given variables, each ending in NUL. sizeof - 1 drops the
    // literal's own final NUL.
    const char expected[] = "PATH=/usr/bin:/bin\0HVA_MARK=detached\0";
    EXPECT_EQ(variables, std::string(expected, sizeof expected - 1));
    errno = 0;
    // waitpid fails with ECHILD, so the program is not this process's child.
    EXPECT_EQ(waitpid(static_cast<pid_t>(process), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    kill(static_cast<pid_t>(process), SIGKILL);
}

// The caller learns the program's id before the program runs: until beforeRun
// returns it is still the copy of the caller, and then it runs.
TEST(Processes, ADetachedProgramWaitsUntilTheCallerRecordedIt)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    long seen = 0;
    std::filesystem::path before;
    long process = 0;
    ASSERT_EQ(StartDetachedProcess({"sleep", "60"}, {"PATH=/usr/bin:/bin"}, process,
                                   [&](long started) {
                                       seen = started;
                                       before = std::filesystem::read_symlink("/proc/" + std::to_string(started) + "/exe");
                                   }),
              0);
    EXPECT_EQ(seen, process);
    EXPECT_EQ(before, self);
    const std::string exe = "/proc/" + std::to_string(process) + "/exe";
    std::error_code ignored;
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return std::filesystem::read_symlink(exe, ignored).filename() == "sleep"; }));
    kill(static_cast<pid_t>(process), SIGKILL);

    // A program that cannot run is reported also after the caller recorded it.
    EXPECT_EQ(StartDetachedProcess({"/nonexistent/program"}, {}, process, [](long) {}), ENOENT);
}

TEST(Processes, ADetachedProgramThatCannotRunIsReported)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("script"), "#!/bin/sh\n");
    long process = 7;
    // process is set to 0 on failure, even when it held 7 before.
    EXPECT_EQ(StartDetachedProcess({"/nonexistent/program"}, {}, process), ENOENT);
    EXPECT_EQ(process, 0);
    // The PATH search uses only the given environment, and that folder has no sleep.
    EXPECT_EQ(StartDetachedProcess({"sleep"}, {"PATH=" + dir.Path()}, process), ENOENT);
    // A file that exists but cannot be executed gives EACCES.
    EXPECT_EQ(StartDetachedProcess({dir.File("script")}, {}, process), EACCES);
    // An empty argument list is refused with EINVAL.
    EXPECT_EQ(StartDetachedProcess({}, {}, process), EINVAL);
    // SearchPath tries the PATH entries in order, skipping the folder without sh. A name that
    // contains a slash is returned as given.
    EXPECT_EQ(SearchPath("sh", {"PATH=" + dir.Path() + ":/bin"}), "/bin/sh");
    EXPECT_EQ(SearchPath("./script", {}), "./script");
}

// Backslashes are literal unless they come before a quote. 2n backslashes and a quote give n
// backslashes, and the quote toggles quoting; 2n+1 backslashes give n backslashes and a literal
// quote. For example, a\\\"b gives a\"b. Inside quotes, "" gives a literal quote.
TEST(CommandLineToArgv, SplitsByTheWindowsRules)
{
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> arguments;
    } cases[] = {
        {u"", {}},
        {u"\"C:\\Program Files\\a b\\sql.exe\" /Q", {u"C:\\Program Files\\a b\\sql.exe", u"/Q"}},
        {u"C:\\dir\\p.exe  one\ttwo ", {u"C:\\dir\\p.exe", u"one", u"two"}},
        {u"p \"a b\" c\"d e\"f", {u"p", u"a b", u"cd ef"}},
        {u"p a\\\\\\\"b c\\\\\"d e\" f", {u"p", u"a\\\"b", u"c\\d e", u"f"}},
        {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},
        {u"p \"a\"\"b\" \"\"", {u"p", u"a\"b", u""}},
        {u"p /SAPWD=\"Ab1!#$%&()*+,-./:;<=>?@[]^_`{\"", {u"p", u"/SAPWD=Ab1!#$%&()*+,-./:;<=>?@[]^_`{"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineToArgv(c.line), c.arguments) << Utf16ToUtf8(c.line);
}

// Programs started from a Windows path text, as the add-on starts them.
class CreatedProcess : public testing::Test {
protected:
    // Maps C:\bin to a host folder and copies sh and false into it, so the tests can start them by
    // Windows path.
    void SetUp() override
    {
        std::string folder;
        ASSERT_EQ(MapWindowsPath(u"C:\\bin", folder), 0u);
        std::filesystem::create_directories(folder);
        for (const char* program : {"sh", "false"})
            std::filesystem::copy_file(std::string("/bin/") + program, folder + "/" + program);
    }
};

TEST_F(CreatedProcess, ExitCodesAreThoseOfTheProgramAndAWaitMayEndFirst)
{
    CCreatedProcess process;
    ASSERT_EQ(CreateProcess(u"C:\\bin\\false", u"false", CREATE_NO_WINDOW, process), 0u);
    // The copied false exits with 1, and that is the exit code reported.
    EXPECT_EQ(process.Wait(INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(process.GetExitCode(code));
    EXPECT_EQ(code, 1u);

    ASSERT_EQ(CreateProcess(u"C:\\bin\\sh", u"sh -c \"exec sleep 30\"", 0, process), 0u);
    // The same process object is reused. Its 50 ms wait ends first, while sleep runs, and the exit
    // code reads STILL_ACTIVE.
    EXPECT_EQ(process.Wait(50), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(process.GetExitCode(code));
    EXPECT_EQ(code, STILL_ACTIVE);
    const pid_t pid = static_cast<pid_t>(process.ProcessId());
    process.Close();
    // Close lets go of the program without ending it: signal 0 still reaches its pid.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(CreatedProcess, AProgramThatCannotRunIsTheStartsFailure)
{
    CCreatedProcess process;
    // The expected errors are: a missing file gives ERROR_FILE_NOT_FOUND, a Unix path instead of a
    // Windows one gives ERROR_INVALID_NAME, and climbing above the drive root gives
    // ERROR_BAD_PATHNAME.
    EXPECT_EQ(CreateProcess(u"C:\\bin\\missing", u"missing", 0, process), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateProcess(u"/bin/sh", u"sh", 0, process), ERROR_INVALID_NAME);
    EXPECT_EQ(CreateProcess(u"C:\\..\\..\\bin\\sh", u"sh", 0, process), ERROR_BAD_PATHNAME);
    DWORD code = 0;
    // After only failed starts there is no process, so no exit code can be read.
    EXPECT_FALSE(process.GetExitCode(code));
}
