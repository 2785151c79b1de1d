/*
 * Starts child programs and follows them in several ways. RunWithInput spawns a program, feeds it
 * its input, collects its output and reaps it. StartDetachedProcess forks twice, so the program
 * stops being the caller's child, and pipes report the program's ID and any failed exec.
 * CPipedProcess forks one program whose stdout and stderr the caller reads against deadlines.
 * CCreatedProcess follows Windows process creation: CommandLineToArgv splits the command line by
 * Windows rules, a watcher process starts the program and reports its ID and then its wait status
 * on one pipe, and ExitProcess in the program writes its full exit code to a descriptor named in
 * its environment.
 */
#include "platform/Processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "platform/WipingString.h"

extern char** environ;

namespace ZorPlatform {

namespace {

// Clamped to poll's range, so that a far deadline (time_point::max()) waits
// on instead of wrapping.
int MillisecondsLeft(CPipedProcess::Clock::time_point deadline)
{
    // A deadline already passed gives 0, which poll takes as no wait at all.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CPipedProcess::Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// The pointers stay valid only while texts lives unchanged. The trailing null ends the list, as
// execve needs.
std::vector<char*> PointersOf(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Reads one value that the other end may write before it closes; false at
// the end of the pipe without one.
template <typename Value>
bool ReadValue(int descriptor, Value& value)
{
    // A read shorter than the value also counts as none.
    ssize_t got;
    do {
        got = ::read(descriptor, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof value);
}

template <typename Value>
void WriteValue(int descriptor, const Value& value)
{
    ssize_t written = ::write(descriptor, &value, sizeof value);
    (void)written;
}

// A pipe whose ends close with it.
class CPipe {
public:
    CPipe() = default;
    ~CPipe()
    {
        CloseReadEnd();
        CloseWriteEnd();
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // Both ends get O_CLOEXEC, so an exec drops every end that was not moved elsewhere. The
    // exec-report pipes rely on this to tell success from failure.
    bool Open() { return pipe2(m_ends, O_CLOEXEC) == 0; }
    int ReadEnd() const { return m_ends[0]; }
    int WriteEnd() const { return m_ends[1]; }
    void CloseReadEnd() { CloseEnd(m_ends[0]); }
    void CloseWriteEnd() { CloseEnd(m_ends[1]); }

private:
    static void CloseEnd(int& end)
    {
        if (end >= 0)
            close(end);
        end = -1;
    }

    // -1 marks a closed or never-opened end, so closing twice does nothing.
    int m_ends[2] = {-1, -1};
};

// In the started program's process, before it runs: only calls that are safe
// after a fork of a process with threads. With a go pipe (else -1) it first
// waits for the caller to close its end.
[[noreturn]] void RunDetached(const char* path, char* const* argv, char* const* envp, int execReport, int go)
{
    // The loop ends when read returns 0, because the caller closed its end, or fails with anything
    // but EINTR. The caller only closes go and writes nothing to it.
    char ignored;
    while (go >= 0 && ::read(go, &ignored, 1) < 0 && errno == EINTR) {
    }
    // The signal mask survives exec and ignored signals stay ignored, so both are reset before the
    // program runs.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    // stdin, stdout and stderr all point to /dev/null. If it cannot be opened, they stay as
    // inherited.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int stream = 0; stream < 3; ++stream)
            ::dup2(null, stream);
    }
    // Descriptors of the caller (its listen socket, its locks) stay with it.
    if (execReport > 3)
        ::close_range(3, static_cast<unsigned>(execReport) - 1, 0);
    ::close_range(static_cast<unsigned>(execReport) + 1, ~0U, 0);
    ::execve(path, argv, envp);
    // Reached only when execve fails.
    WriteValue(execReport, errno);
    _exit(127);
}

} // namespace

// A name with a slash is used as given. Otherwise each directory of the search list is tried in
// order, and the last PATH= entry of the environment replaces the default list.
std::string SearchPath(const std::string& program, const std::vector<std::string>& environment)
{
    if (program.find('/') != std::string::npos)
        return program;
    std::string search = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& variable : environment) {
        if (variable.compare(0, 5, "PATH=") == 0)
            search = variable.substr(5);
    }
    for (size_t start = 0; start <= search.size();) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        // An empty entry means the current directory: "/a::/b" tries /a, . and /b. Because the
        // loop runs while start <= size, a trailing colon adds "." last.
        const std::string directory = end == start ? std::string(".") : search.substr(start, end - start);
        const std::string candidate = directory + "/" + program;
        struct stat status {};
        // A candidate must be a regular file this process may execute. An empty result means none
        // matched.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

namespace {

// The program may refuse its input and end: its SIGPIPE is held back for this
// thread and dropped.
void WriteWithoutSigpipe(int descriptor, const std::string& bytes)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // A write to a pipe whose reader is gone raises SIGPIPE on this thread. Blocked, the signal
    // stays pending, and the zero-timeout sigtimedwait takes it away before the old mask returns,
    // so it is never delivered.
    if (!WriteAll(descriptor, bytes) && errno == EPIPE) {
        const timespec none {};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

// Returns 0 or an errno value. argv[0] is the path, with no search; stdin and stdout are pipes,
// stderr is inherited, and exitStatus stays -1 unless the program exits normally.
int RunWithInput(const std::vector<std::string>& arguments, const std::string& input, std::uint64_t maxOutput,
                 std::string& output, int& exitStatus)
{
    output.clear();
    exitStatus = -1;
    int toProgram[2];
    int fromProgram[2];
    if (arguments.empty())
        return EINVAL;
    if (::pipe2(toProgram, O_CLOEXEC) != 0)
        return errno;
    if (::pipe2(fromProgram, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(toProgram[0]);
        ::close(toProgram[1]);
        return error;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 0 and 1 carry no O_CLOEXEC, while every original pipe end closes at exec.
    posix_spawn_file_actions_adddup2(&actions, toProgram[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromProgram[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toProgram[0]);
    ::close(fromProgram[1]);
    // The parent's copies of the child's ends are closed first. The program then sees end of input
    // when toProgram[1] closes, and ReadToEnd sees end of output when the program ends. All input
    // is written before any output is read.
    if (spawned == 0)
        WriteWithoutSigpipe(toProgram[1], input);
    ::close(toProgram[1]);
    if (spawned == 0)
        ReadToEnd(fromProgram[0], output, maxOutput);
    ::close(fromProgram[0]);
    if (spawned != 0)
        return spawned;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal reports -1.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 0;
}

std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> variables;
    // environ may be null, and the walk stops at its null entry.
    for (char** variable = environ; variable && *variable; ++variable)
        variables.emplace_back(*variable);
    return variables;
}

int StartDetachedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         long& processId, const std::function<void(long processId)>& beforeRun)
{
    processId = 0;
    if (arguments.empty())
        return EINVAL;
    // Resolved in the caller, so a missing program fails with ENOENT before any fork.
    const std::string path = SearchPath(arguments[0], environment);
    if (path.empty())
        return ENOENT;
    std::vector<char*> argv = PointersOf(arguments);
    std::vector<char*> envp = PointersOf(environment);
    // The intermediate process reports the program's id, the program a
    // failed exec (a successful exec closes its end); with beforeRun the
    // program waits until the caller closes its end of "go".
    CPipe idReport, execReport, go;
    if (!idReport.Open() || !execReport.Open() || (beforeRun && !go.Open()))
        return errno;
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        idReport.CloseReadEnd();
        execReport.CloseReadEnd();
        // Holding the write end of "go" itself, the program would never see
        // it close.
        go.CloseWriteEnd();
        // setsid puts the intermediate, and the program it forks, in a new session apart from the
        // caller's process group.
        setsid();
        const pid_t program = fork();
        if (program == 0)
            RunDetached(path.c_str(), argv.data(), envp.data(), execReport.WriteEnd(), go.ReadEnd());
        WriteValue(idReport.WriteEnd(), program);
        // Exiting at once leaves the program without its parent, so the caller never has to reap
        // it.
        _exit(program < 0 ? 1 : 0);
    }
    // errno is kept before the closes below can change it.
    const int forkError = errno;
    idReport.CloseWriteEnd();
    // The caller's write ends must close before the reads below, or those reads would never see
    // end of file.
    execReport.CloseWriteEnd();
    go.CloseReadEnd();
    int error = 0;
    pid_t program = -1;
    if (intermediate < 0) {
        error = forkError;
    } else {
        // Reaping the intermediate first avoids a zombie and ensures the program's ID has already
        // been written.
        while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
        }
        // No ID means the second fork failed or the intermediate died. beforeRun runs while the
        // program still waits on go.
        if (!ReadValue(idReport.ReadEnd(), program) || program < 0)
            error = EAGAIN;
        else if (beforeRun)
            beforeRun(program);
        // Closed on every path, so the program never waits forever. Without beforeRun, go was
        // never opened and this does nothing.
        go.CloseWriteEnd();
        // Only a failed exec writes an errno. A successful exec closes the program's O_CLOEXEC
        // write end, so ReadValue sees end of file and error stays 0.
        if (error == 0 && ReadValue(execReport.ReadEnd(), error))
            program = -1;
    }
    if (error == 0)
        processId = program;
    return error;
}

// A program still held is killed and reaped, so none outlives the object as a zombie.
CPipedProcess::~CPipedProcess()
{
    CloseOutput();
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void CPipedProcess::CloseOutput()
{
    if (m_output >= 0)
        close(m_output);
    m_output = -1;
}

// pipeFailed tells a pipe failure apart from a fork or exec failure; for those, errno holds the
// cause.
bool CPipedProcess::Start(const std::vector<std::string>& arguments, bool& pipeFailed)
{
    pipeFailed = false;
    int pipeEnds[2];
    if (arguments.empty()) {
        errno = EINVAL;
        return false;
    }
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        pipeFailed = true;
        return false;
    }
    // The child reports a failed exec through this pipe, so the caller learns it.
    int execStatus[2];
    if (pipe2(execStatus, O_CLOEXEC) != 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        pipeFailed = true;
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The agent blocks its stop signals in every thread so that one thread
        // takes them; the program must not inherit that mask across exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // stdout and stderr share one pipe, and stdin stays inherited.
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        // execv takes argv[0] as the path, with no search.
        execv(argv[0], argv.data());
        const int error = errno;
        ssize_t written = write(execStatus[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    const int forkError = errno;
    close(pipeEnds[1]);
    close(execStatus[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        close(execStatus[0]);
        errno = forkError;
        return false;
    }
    // Blocks until the child execs (its O_CLOEXEC end closes and read gives 0) or writes its
    // errno.
    int childError = 0;
    ssize_t got;
    do {
        got = read(execStatus[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(execStatus[0]);
    // A child whose exec failed is reaped here, and its errno goes back to the caller.
    if (got == sizeof childError) {
        close(pipeEnds[0]);
        waitpid(pid, nullptr, 0);
        errno = childError;
        return false;
    }
    m_pid = pid;
    m_output = pipeEnds[0];
    return true;
}

// Returns the bytes read, or 0 at end of output, after which the output is closed. At the deadline
// it returns -1 with ETIMEDOUT; on a poll error it returns -1 with that error.
long CPipedProcess::Read(void* buffer, size_t size, Clock::time_point deadline)
{
    if (m_output < 0)
        return 0;
    for (;;) {
        pollfd entry{m_output, POLLIN, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t got = read(m_output, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        // errno is kept across CloseOutput, so the caller sees the read's own error.
        if (got <= 0) {
            const int error = errno;
            CloseOutput();
            errno = error;
        }
        return static_cast<long>(got);
    }
}

CPipedProcess::WaitResult CPipedProcess::Wait(Clock::time_point deadline, int& exitCode)
{
    exitCode = -1;
    // Closing the output first lets a program blocked on a full pipe fail its write and end,
    // instead of stalling the wait.
    CloseOutput();
    if (m_pid <= 0)
        return WaitResult::Failed;
    // Polled: waitpid has no time-out, and a child of ours ends quickly.
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_pid = -1;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return WaitResult::Exited;
        }
        if (ended < 0 && errno != EINTR) {
            m_pid = -1;
            return WaitResult::Failed;
        }
        // At the deadline the program is killed and reaped, so TimedOut leaves no zombie.
        if (MillisecondsLeft(deadline) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return WaitResult::TimedOut;
        }
        // Checks again every 10 ms.
        usleep(10000);
    }
}


namespace {

// Reported when neither a written exit code nor a normal exit status is known.
constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;
// Where the watcher parks the pipes it keeps before moving them to 3, 4 and 5.
constexpr int WATCHER_DESCRIPTORS = 10;

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// The program's name: up to its closing quote, or its first blank.
size_t SplitProgramName(std::u16string_view line, std::u16string& name)
{
    size_t at = 0;
    // The line "C:\a b\x.exe" -y, with its quotes, gives the name C:\a b\x.exe and returns the
    // index just past the closing quote. Backslashes in the name are kept as they are, and an
    // unclosed quote takes the rest of the line.
    if (!line.empty() && line[0] == u'"') {
        const size_t close = line.find(u'"', 1);
        name = line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
        return close == std::u16string_view::npos ? line.size() : close + 1;
    }
    while (at < line.size() && !IsBlank(line[at]))
        ++at;
    name = line.substr(0, at);
    return at;
}

// In the program's process before it runs (calls safe after a fork).
[[noreturn]] void RunCreated(const char* path, char* const* argv, char* const* envp, int execReport, int exitCode,
                             bool newGroup, bool keepInput)
{
    // As in RunDetached, the inherited signal mask and handlers are reset, because both would
    // reach the program through exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    // setpgid(0, 0) makes a group whose ID is the program's pid, which TerminateProcessGroup
    // targets with kill(-pid).
    if (newGroup)
        ::setpgid(0, 0);
    // Without keepInput, stdin becomes /dev/null, while stdout and stderr stay inherited. Every
    // descriptor from 3 up is then marked close-on-exec and only 4, the exit-code pipe, is
    // cleared. The program keeps 4 for ExitProcess, while 3, the exec report, closes on a
    // successful exec.
    const int null = keepInput ? -1 : ::open("/dev/null", O_RDONLY);
    if (null >= 0)
        ::dup2(null, 0);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::fcntl(exitCode, F_SETFD, 0);
    ::execve(path, argv, envp);
    WriteValue(execReport, errno);
    _exit(127);
}

// In the watcher, the process between the caller and the program: it starts
// the program, tells its id, waits for its end and tells the wait status. The
// caller is never the program's parent, so nothing of the caller has to stay
// behind to reap it (it goes on after a time-out, and the caller's module may
// be unloaded by then); the watcher's own parent is init.
[[noreturn]] void WatchCreated(const char* path, char* const* argv, char* const* envp, int execReport, int exitCode,
                               int status, bool newGroup, bool keepInput)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Only the three pipes and the standard streams stay, at 3, 4 and 5.
    const int kept[] = {::fcntl(execReport, F_DUPFD, WATCHER_DESCRIPTORS), ::fcntl(exitCode, F_DUPFD, WATCHER_DESCRIPTORS),
                        ::fcntl(status, F_DUPFD, WATCHER_DESCRIPTORS)};
    // The copies are parked at 10 or above first, so no dup2 here overwrites a source still
    // needed. With status at 3 and execReport at 5, dup2(execReport, 3) would otherwise close
    // status before it moved.
    for (int index = 0; index < 3; ++index)
        ::dup2(kept[index], 3 + index);
    ::close_range(6, ~0U, 0);
    // close_range from 6 has by now also closed the parked copies and the original ends.
    const pid_t program = fork();
    if (program == 0)
        RunCreated(path, argv, envp, 3, 4, newGroup, keepInput);
    ::close(3);
    ::close(4);
    // With its own write ends of 3 and 4 closed, only the program holds them, so the caller sees
    // end of file on the exec report after a successful exec. The ID goes out first on 5, and it
    // is -1 when the fork failed.
    WriteValue(5, program);
    int wait = 0;
    while (program > 0 && waitpid(program, &wait, 0) < 0 && errno == EINTR) {
    }
    // After a failed fork there is nothing to wait for, and the status stays 0. SIGPIPE is
    // ignored, so writing after the caller closed its end does not kill the watcher.
    WriteValue(5, wait);
    _exit(0);
}

} // namespace

// Splits a Windows command line: first the program name through SplitProgramName, then arguments
// at blanks outside quotes. An empty line gives no arguments. A bare "" gives an empty argument,
// because it sets inArgument.
std::vector<std::u16string> CommandLineToArgv(std::u16string_view line)
{
    std::vector<std::u16string> arguments;
    if (line.empty())
        return arguments;
    std::u16string current;
    size_t at = SplitProgramName(line, current);
    arguments.push_back(current);
    current.clear();
    bool quoted = false;
    bool inArgument = false;
    while (at < line.size()) {
        const char16_t c = line[at];
        if (IsBlank(c) && !quoted) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++at;
            continue;
        }
        inArgument = true;
        if (c == u'\\') {
            // Backslashes matter only before a quote. 2n of them give n, and the quote toggles
            // quoting; 2n+1 give n and a literal quote. So a\\\"b gives a\"b, while a\\b keeps
            // both backslashes.
            size_t backslashes = 0;
            while (at < line.size() && line[at] == u'\\') {
                ++backslashes;
                ++at;
            }
            const bool beforeQuote = at < line.size() && line[at] == u'"';
            current.append(beforeQuote ? backslashes / 2 : backslashes, u'\\');
            if (beforeQuote && backslashes % 2 == 1) {
                current += u'"';
                ++at;
            }
            continue;
        }
        if (c == u'"') {
            // Inside quotes, "" gives one literal quote and quoting stays on.
            if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
                current += u'"';
                at += 2;
                continue;
            }
            quoted = !quoted;
            ++at;
            continue;
        }
        current += c;
        ++at;
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

CCreatedProcess::~CCreatedProcess()
{
    Close();
}

CCreatedProcess::CCreatedProcess(CCreatedProcess&& other) noexcept
{
    *this = std::move(other);
}

CCreatedProcess& CCreatedProcess::operator=(CCreatedProcess&& other) noexcept
{
    if (this != &other) {
        // This object's descriptors are closed first. The source is left as Close would leave it,
        // so its destructor closes nothing.
        Close();
        m_pid = std::exchange(other.m_pid, -1);
        m_statusDescriptor = std::exchange(other.m_statusDescriptor, -1);
        m_exitCodeDescriptor = std::exchange(other.m_exitCodeDescriptor, -1);
        m_ended = std::exchange(other.m_ended, false);
        m_exitCode = std::exchange(other.m_exitCode, 0);
    }
    return *this;
}

// A timeout of 0 returns at once, -1 waits without end. The status pipe turns readable when the
// watcher writes the wait status or its end closes; the ID was already read off this pipe in
// StartCreated.
CCreatedProcess::ReapResult CCreatedProcess::Reap(int milliseconds)
{
    if (m_ended)
        return ReapResult::Ended;
    pollfd entry{m_statusDescriptor, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return ReapResult::Failed;
    }
    if (ready == 0)
        return ReapResult::Running;
    // No status: the watcher was killed, and the program's end is unknown.
    int status = 0;
    const bool told = ReadValue(m_statusDescriptor, status);
    m_ended = true;
    std::uint32_t reported = 0;
    // Preference order: a code written by ExitProcess on the exit-code pipe (all 32 bits), then
    // the 8-bit exit status, then STATUS_CONTROL_C_EXIT. The pipe is non-blocking, so an empty one
    // answers at once even while another process holds descriptor 4. ExitProcess(0x103) exits with
    // status 3, but the pipe carries 259, and 259 is kept.
    if (ReadValue(m_exitCodeDescriptor, reported))
        m_exitCode = reported;
    else if (told && WIFEXITED(status))
        m_exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    else
        m_exitCode = STATUS_CONTROL_C_EXIT;
    return ReapResult::Ended;
}

DWORD CCreatedProcess::Wait(DWORD milliseconds)
{
    if (m_pid < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const auto deadline = CPipedProcess::Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // INFINITE polls with -1 and never times out. Otherwise the time left is recomputed each
        // round, and only a round that polled with 0 answers WAIT_TIMEOUT.
        const int timeout = milliseconds == INFINITE ? -1 : MillisecondsLeft(deadline);
        const ReapResult result = Reap(timeout);
        if (result != ReapResult::Running)
            return result == ReapResult::Ended ? WAIT_OBJECT_0 : WAIT_FAILED;
        if (timeout == 0)
            return WAIT_TIMEOUT;
    }
}

// Reap(0) does not block; a program still running reports STILL_ACTIVE.
bool CCreatedProcess::GetExitCode(DWORD& code)
{
    if (m_pid < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    code = Reap(0) == ReapResult::Ended ? m_exitCode : STILL_ACTIVE;
    return true;
}

// Only this object's descriptors are dropped. The program and its watcher keep running, and the
// watcher's later writes go to a closed pipe while SIGPIPE is ignored.
void CCreatedProcess::Close()
{
    for (int* descriptor : {&m_statusDescriptor, &m_exitCodeDescriptor}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
    m_pid = -1;
    m_ended = false;
    m_exitCode = 0;
}

namespace {

// Overwrites its texts when it goes.
template <typename Char>
struct CWipedTexts {
    std::vector<std::basic_string<Char>> texts;
    ~CWipedTexts()
    {
        for (std::basic_string<Char>& text : texts)
            WipeMemory(text.data(), text.size() * sizeof(Char));
    }
};

DWORD StartCreated(const std::string& path, const std::vector<std::string>& arguments, DWORD creationFlags,
                   DWORD startupFlags, pid_t& pid, int& statusDescriptor, int& exitCodeDescriptor)
{
    CPipe execReport, exitCode, status;
    if (!execReport.Open() || !exitCode.Open() || !status.Open())
        return Win32ErrorFromErrno(errno);
    std::vector<std::string> environment = CurrentEnvironment();
    // Tells ExitProcess in the program to use descriptor 4, which is where WatchCreated and
    // RunCreated keep the exit-code pipe.
    environment.push_back(std::string(EXIT_CODE_DESCRIPTOR_VARIABLE) + "=4");
    std::vector<char*> argv = PointersOf(arguments);
    std::vector<char*> envp = PointersOf(environment);
    // The intermediate forks the watcher and exits at once. Reaping it below leaves the watcher no
    // parent on the caller's side.
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        if (fork() == 0)
            WatchCreated(path.c_str(), argv.data(), envp.data(), execReport.WriteEnd(), exitCode.WriteEnd(),
                         status.WriteEnd(), (creationFlags & CREATE_NEW_PROCESS_GROUP) != 0,
                         (startupFlags & STARTF_USESTDHANDLES) != 0);
        _exit(0);
    }
    const int forkError = errno;
    // The caller closes its write ends, so each read below ends at end of file once the watcher
    // and the program let go of theirs.
    execReport.CloseWriteEnd();
    exitCode.CloseWriteEnd();
    status.CloseWriteEnd();
    if (intermediate < 0)
        return Win32ErrorFromErrno(forkError);
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Blocks until the watcher reports the ID. No value, or -1 because its fork failed, maps to
    // ERROR_NOT_ENOUGH_MEMORY.
    if (!ReadValue(status.ReadEnd(), pid) || pid < 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    int execError = 0;
    // An errno here means the exec failed. The watcher still reaps the failed program by itself.
    if (ReadValue(execReport.ReadEnd(), execError))
        return execError == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(execError);
    ::fcntl(exitCode.ReadEnd(), F_SETFL, O_NONBLOCK);
    // The read ends are duplicated because the CPipe objects close theirs on return. The exit-code
    // copy keeps the O_NONBLOCK set just above, since duplicates share their file status flags.
    statusDescriptor = ::fcntl(status.ReadEnd(), F_DUPFD_CLOEXEC, 0);
    exitCodeDescriptor = ::fcntl(exitCode.ReadEnd(), F_DUPFD_CLOEXEC, 0);
    return ERROR_SUCCESS;
}

} // namespace

// Earlier descriptors are dropped first, and members change only after StartCreated succeeds, so a
// failure leaves the object closed.
DWORD CCreatedProcess::Start(const std::u16string& applicationName, const std::vector<std::string>& arguments,
                             DWORD creationFlags, DWORD startupFlags)
{
    Close();
    std::string path;
    if (const DWORD mapped = MapWindowsPath(applicationName, path))
        return mapped;
    pid_t pid = -1;
    int statusDescriptor = -1;
    int exitCodeDescriptor = -1;
    if (const DWORD started =
            StartCreated(path, arguments, creationFlags, startupFlags, pid, statusDescriptor, exitCodeDescriptor))
        return started;
    m_pid = pid;
    m_statusDescriptor = statusDescriptor;
    m_exitCodeDescriptor = exitCodeDescriptor;
    return ERROR_SUCCESS;
}

// The UTF-16 split and its UTF-8 copies are overwritten when they go. An empty command line makes
// the application name the only argument. startupFlags 0 sends stdin to /dev/null.
DWORD CreateProcess(const std::u16string& applicationName, std::u16string_view commandLine, DWORD creationFlags,
                    CCreatedProcess& process)
{
    CWipedTexts<char> arguments;
    {
        CWipedTexts<char16_t> split;
        split.texts = CommandLineToArgv(commandLine);
        for (const std::u16string& argument : split.texts)
            arguments.texts.push_back(Utf16ToUtf8(argument));
    }
    if (arguments.texts.empty())
        arguments.texts.push_back(Utf16ToUtf8(applicationName));
    return process.Start(applicationName, arguments.texts, creationFlags, 0);
}

// argv[0] is the application name, ahead of the given arguments.
DWORD CreateProcessWithArguments(const std::u16string& applicationName, const std::vector<std::u16string>& arguments,
                                 DWORD creationFlags, DWORD startupFlags, CCreatedProcess& process)
{
    CWipedTexts<char> argv;
    argv.texts.push_back(Utf16ToUtf8(applicationName));
    for (const std::u16string& argument : arguments)
        argv.texts.push_back(Utf16ToUtf8(argument));
    return process.Start(applicationName, argv.texts, creationFlags, startupFlags);
}

bool CCreatedProcess::TerminateProcessGroup()
{
    if (m_pid < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // An ended program needs no signal. ESRCH from the fallback kill counts as success, because
    // the program is already gone.
    if (m_ended)
        return true;
    // The group may not exist yet when the program has not run its set-up:
    // the program itself is ended then.
    if (::kill(-m_pid, SIGKILL) != 0 && ::kill(m_pid, SIGKILL) != 0 && errno != ESRCH) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// The full 32-bit code goes to the descriptor named in the environment, where a CCreatedProcess
// reads it in Reap. The process status keeps only the low 8 bits, so 256 exits with 0.
void ExitProcess(DWORD exitCode)
{
    const char* descriptor = std::getenv(EXIT_CODE_DESCRIPTOR_VARIABLE);
    if (descriptor && *descriptor) {
        const int target = std::atoi(descriptor);
        const std::uint32_t code = exitCode;
        WriteValue(target, code);
    }
    std::exit(static_cast<int>(exitCode & 0xFF));
}

} // namespace ZorPlatform
