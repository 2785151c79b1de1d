#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HvaTest {

namespace {

// A condition of WaitWhileRunning is asked again after this much waiting.
constexpr auto CONDITION_INTERVAL = std::chrono::milliseconds(5);
// A program that a destructor asked to end gets this long before SIGKILL.
constexpr auto END_GRACE = std::chrono::seconds(60);

int RemainingMs(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& arguments)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Its write end closes in the child with the exec: once the read below
    // ends, the program runs, and a descriptor of the test that the child
    // held between fork and exec is never taken for the program's.
    int started[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(started, O_CLOEXEC) != 0) {
        for (int descriptor : {input[0], input[1], output[0], output[1], started[0], started[1]})
            close(descriptor);
        return;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(started[1]);
    m_Input = input[1];
    m_Output = output[0];
    char ignored;
    while (m_Pid > 0 && read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    // The C library's wrapper lacks C linkage in its header here: the system call.
    if (m_Pid > 0)
        m_PidFd = static_cast<int>(syscall(SYS_pidfd_open, m_Pid, 0));
}

CChildProcess::~CChildProcess()
{
    End();
    CloseOutput();
    if (m_PidFd >= 0)
        close(m_PidFd);
}

void CChildProcess::WriteInput(const std::string& bytes)
{
    size_t written = 0;
    while (m_Input >= 0 && written < bytes.size()) {
        ssize_t n = write(m_Input, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

void CChildProcess::CloseInput()
{
    if (m_Input >= 0)
        close(m_Input);
    m_Input = -1;
}

void CChildProcess::CloseOutput()
{
    if (m_Output >= 0)
        close(m_Output);
    m_Output = -1;
}

bool CChildProcess::ReadOutput()
{
    char buffer[4096];
    const ssize_t n = read(m_Output, buffer, sizeof buffer);
    if (n <= 0) {
        m_OutputEnded = true;
        return false;
    }
    m_Pending.append(buffer, static_cast<size_t>(n));
    m_All.append(buffer, static_cast<size_t>(n));
    return true;
}

bool CChildProcess::Fill(int timeoutMs)
{
    if (m_Output < 0 || m_OutputEnded)
        return false;
    pollfd entry{m_Output, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) != 1)
        return false;
    return ReadOutput();
}

bool CChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    size_t end;
    while ((end = m_Pending.find('\n')) == std::string::npos) {
        if (!Fill(timeoutMs))
            return false;
    }
    line = m_Pending.substr(0, end);
    m_Pending.erase(0, end + 1);
    return true;
}

std::string CChildProcess::ReadAll(int timeoutMs)
{
    while (Fill(timeoutMs)) {
    }
    std::string all;
    all.swap(m_Pending);
    return all;
}

void CChildProcess::Pump(Clock::time_point until)
{
    while (!m_Ended) {
        // A descriptor below zero is left out of the poll.
        pollfd entries[2] = {{m_OutputEnded ? -1 : m_Output, POLLIN, 0}, {m_PidFd, POLLIN, 0}};
        const int timeoutMs = RemainingMs(until);
        if (poll(entries, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (entries[0].revents != 0)
            ReadOutput();
        // Without a process descriptor the end is noticed at the time.
        if ((entries[1].revents != 0 || m_PidFd < 0) && Reap(WNOHANG))
            break;
        if (timeoutMs == 0)
            return;
    }
    // What the program wrote before it ended is in the pipe now.
    while (!m_OutputEnded && m_Output >= 0 && Fill(0)) {
    }
}

bool CChildProcess::Reap(int options)
{
    if (m_Ended || m_Pid <= 0)
        return true;
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_Pid, &status, options);
    } while (reaped < 0 && errno == EINTR);
    // Reaped elsewhere (ECHILD), the program has ended all the same.
    if (reaped < 0 && errno == ECHILD)
        m_StatusLost = true;
    else if (reaped != m_Pid)
        return false;
    m_WaitStatus = status;
    m_Ended = true;
    return true;
}

bool CChildProcess::Running()
{
    return !Reap(WNOHANG);
}

int CChildProcess::Wait()
{
    CloseInput();
    if (m_Pid <= 0)
        return -1;
    // Output is taken in meanwhile: a program blocked on a full pipe never ends.
    while (!m_Ended)
        Pump(Clock::now() + std::chrono::seconds(1));
    return !m_StatusLost && WIFEXITED(m_WaitStatus) ? WEXITSTATUS(m_WaitStatus) : -1;
}

bool CChildProcess::Signal(int signal)
{
    return m_Pid > 0 && Running() && kill(m_Pid, signal) == 0;
}

void CChildProcess::End()
{
    CloseInput();
    if (!Running())
        return;
    kill(m_Pid, SIGTERM);
    Pump(Clock::now() + END_GRACE);
    if (Running())
        kill(m_Pid, SIGKILL);
    Wait();
}

bool CChildProcess::WaitWhileRunning(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    while (!condition()) {
        if (!Running())
            return condition();
        if (Clock::now() > end)
            return false;
        Pump(std::min(end, Clock::now() + CONDITION_INTERVAL));
    }
    return true;
}

std::string CChildProcess::ExitText()
{
    if (m_Pid <= 0)
        return "did not start";
    if (Running())
        return "is still running";
    if (m_StatusLost)
        return "ended, its status taken by another wait";
    if (WIFEXITED(m_WaitStatus))
        return "exited with status " + std::to_string(WEXITSTATUS(m_WaitStatus));
    const int signal = WTERMSIG(m_WaitStatus);
    return "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")" +
           (WCOREDUMP(m_WaitStatus) ? ", core dumped" : "");
}

const std::string& CChildProcess::Output()
{
    while (Fill(0)) {
    }
    return m_All;
}

int RunProgram(const std::vector<std::string>& arguments, std::string& output, const std::string& input, int timeoutMs)
{
    CChildProcess child(arguments);
    child.WriteInput(input);
    child.CloseInput();
    output = child.ReadAll(timeoutMs);
    // A program that is still talking after the time is ended by the destructor.
    return child.OutputEnded() ? child.Wait() : -1;
}

} // namespace HvaTest
