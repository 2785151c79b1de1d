#include "platform/Processes.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

int MillisecondsLeft(CPipedProcess::Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CPipedProcess::Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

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
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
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
    int childError = 0;
    ssize_t got;
    do {
        got = read(execStatus[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(execStatus[0]);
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
        if (MillisecondsLeft(deadline) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return WaitResult::TimedOut;
        }
        usleep(10000);
    }
}

} // namespace ZorPlatform
