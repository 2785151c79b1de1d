// Crash dumps, as the debugging helper library writes them for a crashing
// program: here the dump writer is gdb's gcore, which writes an ELF core of
// a process (one that gdb reads back) under the dump file's name.
//
// A crashing process cannot run gcore itself: it starts a program of its own
// from a signal handler, which may only do async-signal-safe work. A
// CPreparedProgram builds that program's argument vector beforehand; running
// it only forks, execs and waits.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace ZorPlatform {

// The program of the name in the first folder of PATH that holds an
// executable one, as execvp finds it; empty when none does.
std::string FindProgramOnPath(const std::string& name);

// Writes a core of the process with the dump writer (the path of gcore) to
// the file, which is replaced, owner-only (0600), once the core is complete.
// 0, or the errno value of the failure (ECHILD when gcore wrote no core).
int WriteProcessCore(const std::string& gcore, pid_t pid, const std::string& file);

class CPreparedProgram {
public:
    // arguments[0] is the program's path.
    explicit CPreparedProgram(std::vector<std::string> arguments);
    CPreparedProgram(const CPreparedProgram&) = delete;
    CPreparedProgram& operator=(const CPreparedProgram&) = delete;

    // Runs the program with this process's environment, no signal blocked and
    // SIGPIPE at its default, lets it trace this process (the kernel's ptrace
    // rules may otherwise refuse a child), and waits for its end.
    // Async-signal-safe.
    void RunAndWait() const;

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
};

} // namespace ZorPlatform
