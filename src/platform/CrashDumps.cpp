/*
 * Finds gcore on PATH, runs it to write a process's core that appears under its final name only
 * when it is complete and owner-only, and runs a program prepared ahead of time from a crashing
 * process. CPreparedProgram keeps its strings and the argv that points into them side by side, so
 * RunAndWait allocates nothing; its child may trace the parent before it execs.
 */
#include "platform/CrashDumps.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Processes.h"

extern char** environ;

namespace ZorPlatform {

namespace {

// gdb attaches, reads every mapping of the process and writes them out.
constexpr auto CORE_WRITE_LIMIT = std::chrono::minutes(5);
constexpr mode_t OWNER_ONLY = 0600;

} // namespace

std::string FindProgramOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // An unset PATH, an empty name or a name holding a slash gives an empty result, and no folder
    // is searched.
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return std::string();
    const std::string folders = path;
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry stands for the current folder, so PATH "/usr/bin::/bin" tries
        // /usr/bin, then ., then /bin.
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

int WriteProcessCore(const std::string& gcore, pid_t pid, const std::string& file)
{
    // gcore names its core "<prefix>.<pid>".
    const std::string prefix = file + ".partial";
    // For file "/tmp/app.core" and pid 42 this is "/tmp/app.core.partial.42".
    const std::string core = prefix + "." + std::to_string(pid);
    CPipedProcess process;
    bool pipeFailed = false;
    if (!process.Start({gcore, "-o", prefix, std::to_string(pid)}, pipeFailed))
        return errno;
    const auto deadline = CPipedProcess::Clock::now() + CORE_WRITE_LIMIT;
    char discard[4096];
    // gcore's output is read and thrown away so it never stalls on a full pipe; the loop ends at
    // end of output or when the deadline passes.
    while (process.Read(discard, sizeof discard, deadline) > 0) {
    }
    int exitCode = -1;
    const bool finished = process.Wait(deadline, exitCode) == CPipedProcess::WaitResult::Exited && exitCode == 0;
    // The mode is set before the rename, so the core never shows under its final name with wider
    // rights.
    if (!finished || chmod(core.c_str(), OWNER_ONLY) != 0) {
        unlink(core.c_str());
        return ECHILD;
    }
    return rename(core.c_str(), file.c_str()) == 0 ? 0 : errno;
}

CPreparedProgram::CPreparedProgram(std::vector<std::string> arguments) : m_arguments(std::move(arguments))
{
    // m_argv points into m_arguments' own strings, which is why copying is deleted: a copy's argv
    // would point into the source object.
    for (std::string& argument : m_arguments)
        m_argv.push_back(&argument[0]);
    m_argv.push_back(nullptr);
}

void CPreparedProgram::RunAndWait() const
{
    // The child waits at the gate until it may trace this process.
    int gate[2];
    if (m_arguments.empty() || pipe2(gate, O_CLOEXEC) != 0)
        return;
    // _Fork, unlike fork, runs no atfork handlers, which keeps the child's path async-signal-safe.
    const pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        close(gate[1]);
        char open;
        // read returns once the parent writes a byte or closes its end, so the child goes on even
        // if the parent's write fails.
        while (read(gate[0], &open, 1) < 0 && errno == EINTR) {
        }
        // execve does no PATH search, so arguments[0] must be a path such as FindProgramOnPath
        // gives; 127 reports a failed exec.
        execve(m_argv[0], m_argv.data(), environ);
        _exit(127);
    }
    if (child > 0) {
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
        const char open = 1;
        while (write(gate[1], &open, 1) < 0 && errno == EINTR) {
        }
    }
    close(gate[0]);
    close(gate[1]);
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace ZorPlatform
