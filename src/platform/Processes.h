// Child programs whose output the caller reads, as CreateProcess with a pipe
// for standard output and standard error: the program gets the caller's
// standard input, its output arrives through Read, and a program that passes
// its deadline is killed and reaped so that no zombie or runaway stays.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ZorPlatform {

class CPipedProcess {
public:
    using Clock = std::chrono::steady_clock;

    CPipedProcess() = default;
    // Kills and reaps a program still running.
    ~CPipedProcess();
    CPipedProcess(const CPipedProcess&) = delete;
    CPipedProcess& operator=(const CPipedProcess&) = delete;

    // Runs the program arguments[0] (a path, not searched) with the arguments.
    // False with errno set: CreatePipe's failure when pipeFailed, else the
    // program could not be started.
    bool Start(const std::vector<std::string>& arguments, bool& pipeFailed);

    // Reads the output; the bytes read, 0 at its end, -1 with errno on an
    // error (ETIMEDOUT when the deadline passed first).
    long Read(void* buffer, size_t size, Clock::time_point deadline);

    enum class WaitResult { Exited, TimedOut, Failed };
    // Waits for the program's end until the deadline; TimedOut kills and
    // reaps it. exitCode: the exit status, or -1 when it ended by a signal.
    WaitResult Wait(Clock::time_point deadline, int& exitCode);

private:
    void CloseOutput();

    pid_t m_pid = -1;
    int m_output = -1;
};

} // namespace ZorPlatform
