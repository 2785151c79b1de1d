// Child programs whose output the caller reads, as CreateProcess with a pipe
// for standard output and standard error: the program gets the caller's
// standard input, its output arrives through Read, and a program that passes
// its deadline is killed and reaped so that no zombie or runaway stays.
// Programs started detached, as a service manager starts them, and programs
// started as CreateProcess starts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/WinTypes.h"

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

// Runs the program (arguments[0], a path) as the caller's child with the
// input on its standard input and its standard output read into output (at
// most maxOutput bytes), its standard error the caller's, and waits for its
// end. 0 with the exit status (-1 when a signal ended it), or the errno value
// of a failure to start it.
int RunWithInput(const std::vector<std::string>& arguments, const std::string& input, std::uint64_t maxOutput,
                 std::string& output, int& exitStatus);

// The calling process's environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

// The program's path (SearchPath): as given when it has a "/", else the first
// executable file of that name in the PATH of the environment; empty when
// there is none.
std::string SearchPath(const std::string& program, const std::vector<std::string>& environment = CurrentEnvironment());

// Programs started as CreateProcess starts them: the command line is split
// into an argument vector by the Windows rules (CommandLineToArgvW's), no
// shell runs it, and the program's file is a Windows path text mapped into
// the sandbox (WindowsPaths.h). The program keeps running when its starter
// stops waiting or closes its handle. A watcher process of its own starts
// it, waits for it and tells its end, so the starter is never its parent and
// no zombie stays, whatever the starter does meanwhile.
//
// Exit statuses are 8 bits on Linux. A program of ours reports a full 32-bit
// exit code with ExitProcess: the start hands it a descriptor (named by the
// environment variable HVA_EXIT_CODE_FD) that takes the four bytes, and
// GetExitCode prefers them to the status.
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;

// The environment variable that names the exit-code descriptor.
inline constexpr const char* EXIT_CODE_DESCRIPTOR_VARIABLE = "HVA_EXIT_CODE_FD";

// CommandLineToArgvW's split: blanks and tabs separate arguments outside
// double quotes; 2n backslashes before a quote give n and the quote opens or
// closes, 2n+1 give n and a literal quote; "" inside quotes is one quote;
// other backslashes stand for themselves. The first argument (the program)
// ends at its closing quote or first blank, backslashes taken as they stand.
std::vector<std::u16string> CommandLineToArgv(std::u16string_view commandLine);

class CCreatedProcess {
public:
    CCreatedProcess() = default;
    // Closes the handle (the program is not stopped).
    ~CCreatedProcess();
    CCreatedProcess(const CCreatedProcess&) = delete;
    CCreatedProcess& operator=(const CCreatedProcess&) = delete;
    CCreatedProcess(CCreatedProcess&& other) noexcept;
    CCreatedProcess& operator=(CCreatedProcess&& other) noexcept;

    DWORD ProcessId() const { return static_cast<DWORD>(m_pid); }
    // WaitForSingleObject: WAIT_OBJECT_0 when the program ended within the
    // time (INFINITE: no limit), WAIT_TIMEOUT, or WAIT_FAILED with the error
    // in GetLastError.
    DWORD Wait(DWORD milliseconds);
    // GetExitCodeProcess: STILL_ACTIVE while it runs; the 32-bit code the
    // program reported, else its exit status, else 0xC000013A for an end by
    // a signal. False with ERROR_INVALID_HANDLE when no program is held.
    bool GetExitCode(DWORD& code);
    // CloseHandle (the program goes on).
    void Close();
    // Ends the program's process group at once (SIGKILL), the program itself
    // when it heads none; true also when it has ended already. False with the
    // error in GetLastError when no program is held or it cannot be ended.
    bool TerminateProcessGroup();

private:
    friend DWORD CreateProcess(const std::u16string&, std::u16string_view, DWORD, CCreatedProcess&);
    friend DWORD CreateProcessWithArguments(const std::u16string&, const std::vector<std::u16string>&, DWORD, DWORD,
                                            CCreatedProcess&);
    // Starts the program (a Windows path text) with the argument vector.
    DWORD Start(const std::u16string& applicationName, const std::vector<std::string>& arguments, DWORD creationFlags,
                DWORD startupFlags);
    enum class ReapResult { Ended, Running, Failed };
    // Takes the end the watcher tells, waiting at most the time (-1: no limit).
    ReapResult Reap(int milliseconds);

    pid_t m_pid = -1;
    int m_statusDescriptor = -1;
    int m_exitCodeDescriptor = -1;
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// Starts the program (a Windows path text) with the command line's arguments
// (argv[0] as the line gives it), standard input on /dev/null, no descriptor of
// the caller but the standard output and error. ERROR_SUCCESS; ERROR_INVALID_NAME
// or ERROR_BAD_PATHNAME for a path the sandbox refuses; the exec error
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...) when it cannot run.
// creationFlags: CREATE_NO_WINDOW and CREATE_NEW_PROCESS_GROUP (a process
// group of its own); no window exists here either way. The copies made of the
// command line are wiped, as it may carry a password.
DWORD CreateProcess(const std::u16string& applicationName, std::u16string_view commandLine, DWORD creationFlags,
                    CCreatedProcess& process);

// STARTUPINFO's flag for the standard handles: the program gets the
// caller's standard input too.
constexpr DWORD STARTF_USESTDHANDLES = 0x100;

// CreateProcess from an argument vector, for arguments that must reach the
// program as they stand: argv[0] is the program's text, the arguments follow
// unchanged, no command line is built or split. Standard output and error are
// the caller's, standard input too with STARTF_USESTDHANDLES in startupFlags
// (else /dev/null); results and creationFlags as CreateProcess's.
DWORD CreateProcessWithArguments(const std::u16string& applicationName, const std::vector<std::u16string>& arguments,
                                 DWORD creationFlags, DWORD startupFlags, CCreatedProcess& process);

// For programs of ours: reports the 32-bit exit code to the starter, when it
// handed a descriptor for it, and exits with its low 8 bits as the status.
[[noreturn]] void ExitProcess(DWORD exitCode);

} // namespace ZorPlatform
