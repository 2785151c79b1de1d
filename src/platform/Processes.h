// Child programs whose output the caller reads, as CreateProcess with a pipe
// for standard output and standard error: the program gets the caller's
// standard input, its output arrives through Read, and a program that passes
// its deadline is killed and reaped so that no zombie or runaway stays.
// Programs started detached, as a service manager starts them.
#pragma once

#include <chrono>
#include <functional>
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

// Starts a program detached from the caller: in a session of its own, with its
// standard streams on /dev/null, no other descriptor of the caller, default
// signal handling and no blocked signal. It is never the caller's child (an
// intermediate process starts it and ends at once), so nobody has to wait for
// it and it outlives the caller. arguments[0] is a path, or a name searched in
// the PATH of the environment, which is the program's whole environment
// ("NAME=value" each). 0 and the program's process id, or the errno value of
// the failure (a program that cannot be executed included). beforeRun, when
// given, is called with the process id before the program runs, which waits
// for it to return: a service manager records the process before the program
// can report a state of its own.
int StartDetachedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         long& processId, const std::function<void(long processId)>& beforeRun = nullptr);

// The calling process's environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

// The program's path (SearchPath): as given when it has a "/", else the first
// executable file of that name in the PATH of the environment; empty when
// there is none.
std::string SearchPath(const std::string& program, const std::vector<std::string>& environment = CurrentEnvironment());

} // namespace ZorPlatform
