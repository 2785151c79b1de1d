// The service manager's side of the Services unit: the records listed,
// services started and stopped.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/ServiceRecord.h"
#include "platform/Services.h"

namespace ZorPlatform {

namespace {

constexpr auto SYSTEMCTL_WAIT = std::chrono::seconds(90);

std::mutex g_systemdLock;
std::string g_systemdDirectory = "/run/systemd/system";

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Listed(DWORD wanted, DWORD state)
{
    const bool active = state != SERVICE_STOPPED;
    return (active && (wanted & SERVICE_ACTIVE) != 0) || (!active && (wanted & SERVICE_INACTIVE) != 0);
}

// The record's entry of an enumeration; false when it has no readable status
// or configuration at all.
bool ReadEntry(const std::string& name, ENUM_SERVICE_STATUS_PROCESS& entry, CServiceConfig& config)
{
    const DWORD configResult = QueryServiceConfig(name, config);
    const DWORD statusResult = QueryServiceStatusEx(name, entry.status);
    if (configResult != ERROR_SUCCESS && statusResult != ERROR_SUCCESS)
        return false;
    // A service that never ran has no status yet.
    if (statusResult != ERROR_SUCCESS)
        entry.status = SERVICE_STATUS_PROCESS();
    entry.serviceName = name;
    entry.displayName = config.displayName.empty() ? name : config.displayName;
    return true;
}

// The program's path on PATH; empty when it is not there.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    size_t at = 0;
    while (at <= directories.size()) {
        const size_t end = std::min(directories.find(':', at), directories.size());
        const std::string directory = directories.substr(at, end - at);
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return std::string();
}

// Runs systemctl with the arguments; true when it exited with 0. output
// receives what it wrote.
bool RunSystemctl(const std::vector<std::string>& arguments, std::string& output)
{
    const std::string program = FindOnPath("systemctl");
    if (program.empty())
        return false;
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    CPipedProcess process;
    bool pipeFailed = false;
    if (!process.Start(all, pipeFailed))
        return false;
    const auto deadline = CPipedProcess::Clock::now() + SYSTEMCTL_WAIT;
    char buffer[512];
    long got = 0;
    while ((got = process.Read(buffer, sizeof buffer, deadline)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    int exitCode = -1;
    return process.Wait(deadline, exitCode) == CPipedProcess::WaitResult::Exited && exitCode == 0;
}

std::string UnitName(const std::string& name)
{
    return name + ".service";
}

// systemd runs the host and knows a unit of the service's name.
bool IsSystemdUnit(const std::string& name)
{
    if (!IsDirectory(SystemdRuntimeDirectory()))
        return false;
    std::string output;
    return RunSystemctl({"show", "--property=LoadState", "--value", "--", UnitName(name)}, output) &&
           output.compare(0, 6, "loaded") == 0;
}

DWORD RunUnitCommand(const char* command, const std::string& name)
{
    std::string output;
    return RunSystemctl({command, "--", UnitName(name)}, output) ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Everything a service must not inherit from the manager: descriptors, a
// blocked or ignored signal, the controlling terminal. Only calls that are
// safe between fork and exec.
void PrepareServiceProcess()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &standard, nullptr);
    setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int descriptor = 3; descriptor < 1024; ++descriptor)
            fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
    if (::chdir("/") != 0) {
        // The program still starts; it finds its own folder itself.
    }
}

bool ReadFully(int descriptor, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void WriteFully(int descriptor, const void* buffer, size_t size)
{
    while (::write(descriptor, buffer, size) < 0 && errno == EINTR) {
    }
}

// Runs the program in a session of its own, as a grandchild that init (or
// the nearest subreaper) reaps, so no zombie of it stays with the caller. The
// program waits, before its exec, until onStarted(pid) has returned; an exec
// failure comes back as its errno.
int LaunchDetached(const std::string& program, const std::function<void(pid_t)>& onStarted)
{
    int report[2];
    int go[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(go, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() == 0) {
            // The caller's ends: holding the write end of "go" itself, the
            // program would never see it close.
            ::close(go[1]);
            ::close(report[0]);
            PrepareServiceProcess();
            const pid_t self = getpid();
            WriteFully(report[1], &self, sizeof self);
            char byte = 0;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execv(argv[0], argv);
            const int error = errno;
            WriteFully(report[1], &error, sizeof error);
        }
        _exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    ::close(go[0]);
    int error = 0;
    pid_t pid = -1;
    if (middle < 0) {
        error = forkError;
    } else {
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (ReadFully(report[0], &pid, sizeof pid))
            onStarted(pid);
        else
            error = EAGAIN;
    }
    ::close(go[1]);
    int execError = 0;
    if (error == 0 && ReadFully(report[0], &execError, sizeof execError))
        error = execError != 0 ? execError : ENOEXEC;
    ::close(report[0]);
    return error;
}

DWORD StartRecordedService(const std::string& name, const CServiceConfig& config)
{
    if (config.binaryPathName.empty())
        return ERROR_PATH_NOT_FOUND;
    SERVICE_STATUS pending;
    pending.dwCurrentState = SERVICE_START_PENDING;
    const int error = LaunchDetached(config.binaryPathName,
                                     [&](pid_t pid) { WriteServiceStatus(name, pending, pid); });
    if (error == 0)
        return ERROR_SUCCESS;
    SERVICE_STATUS failed;
    failed.dwWin32ExitCode = Win32ErrorFromErrno(error);
    WriteServiceStatus(name, failed, 0);
    return failed.dwWin32ExitCode;
}

} // namespace

DWORD EnumServiceNames(std::vector<std::string>& names)
{
    names.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PlatformPath("services"), error)) {
        const std::string name = entry.path().filename().string();
        if (IsValidServiceName(name) && IsDirectory(entry.path().string()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return ERROR_SUCCESS;
}

DWORD FindServiceName(const std::string& name, std::string& stored)
{
    if (IsValidServiceName(name) && IsDirectory(ServiceRecordDirectory(name))) {
        stored = name;
        return ERROR_SUCCESS;
    }
    std::vector<std::string> names;
    EnumServiceNames(names);
    for (const std::string& candidate : names) {
        if (SameIgnoringCase(candidate, name)) {
            stored = candidate;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

DWORD EnumServicesStatus(DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services)
{
    services.clear();
    std::vector<std::string> names;
    EnumServiceNames(names);
    for (const std::string& name : names) {
        ENUM_SERVICE_STATUS_PROCESS entry;
        CServiceConfig config;
        if (ReadEntry(name, entry, config) && Listed(state, entry.status.dwCurrentState))
            services.push_back(entry);
    }
    return ERROR_SUCCESS;
}

DWORD EnumDependentServices(const std::string& name, DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services)
{
    services.clear();
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    std::vector<std::string> names;
    EnumServiceNames(names);
    for (const std::string& candidate : names) {
        ENUM_SERVICE_STATUS_PROCESS entry;
        CServiceConfig config;
        if (!ReadEntry(candidate, entry, config) || !Listed(state, entry.status.dwCurrentState))
            continue;
        const bool depends = std::any_of(config.dependencies.begin(), config.dependencies.end(),
                                         [&](const std::string& needed) { return SameIgnoringCase(needed, stored); });
        if (depends)
            services.push_back(entry);
    }
    return ERROR_SUCCESS;
}

DWORD StartService(const std::string& name)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    if (IsSystemdUnit(stored))
        return RunUnitCommand("start", stored);
    SERVICE_STATUS_PROCESS status;
    if (QueryServiceStatusEx(stored, status) == ERROR_SUCCESS && status.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    CServiceConfig config;
    if (const DWORD error = QueryServiceConfig(stored, config))
        return error;
    return StartRecordedService(stored, config);
}

DWORD StopService(const std::string& name, SERVICE_STATUS_PROCESS& status)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    const DWORD queried = QueryServiceStatusEx(stored, status);
    if (IsSystemdUnit(stored))
        return RunUnitCommand("stop", stored);
    if (queried != ERROR_SUCCESS)
        return queried == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_NOT_ACTIVE : queried;
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (::kill(static_cast<pid_t>(status.dwProcessId), SIGTERM) != 0)
        return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

std::string SystemdRuntimeDirectory()
{
    std::lock_guard<std::mutex> lock(g_systemdLock);
    return g_systemdDirectory;
}

void SetSystemdRuntimeDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(g_systemdLock);
    g_systemdDirectory = directory;
}

} // namespace ZorPlatform
