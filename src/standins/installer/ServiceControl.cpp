/*
 * Stops, and later restarts, the single service that the installer's environment names. That
 * service is either a systemd unit driven through systemctl or a service record whose process is
 * signalled directly. Helpers also start or stop a service by name and wait for it. Stop must come
 * before Start: Stop records whether the service was running and, for a record, which program it
 * ran, and Start acts only on that. Every wait polls its condition every 20 ms for at most 120
 * seconds.
 */
#include "standins/installer/ServiceControl.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/Installer.h"
#include "platform/ProcessSnapshot.h"
#include "platform/Processes.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"
#include "standins/installer/InstallerLog.h"

namespace ZorPlatform {

namespace {

// As long as a service manager gives a service to stop or start.
constexpr auto STATE_WAIT = std::chrono::seconds(120);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

// The condition is checked before sleeping, so one that is already true returns at once. The
// deadline allows about 6000 polls.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + STATE_WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

// Gone, or ended and not yet collected by its parent.
bool ProcessEnded(unsigned long process)
{
    // Signal 0 only probes the process. ESRCH means there is no such process; other errors, such
    // as EPERM, leave it counted as alive.
    if (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH)
        return true;
    std::string bytes;
    CProcessStat stat;
    // An unreadable or unparsable stat file counts as ended. Otherwise only state 'Z' (zombie) or
    // 'X' (dead) does.
    if (ReadTextFile("/proc/" + std::to_string(process) + "/stat", bytes) != 0 || !ParseProcessStat(bytes, stat))
        return true;
    return stat.state == 'Z' || stat.state == 'X';
}

std::string ProgramOf(unsigned long process)
{
    std::string path, name;
    ProcessExecutable(static_cast<pid_t>(process), path, name);
    return path;
}

// The program is a file directly in the folder.
bool IsInFolder(const std::string& program, const std::string& folder)
{
    // Only the folder is resolved, not the program. With folder /opt/app, '/opt/app/svc' matches
    // and '/opt/app/bin/svc' does not. A folder that realpath cannot resolve matches nothing.
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return false;
    const std::string prefix = std::string(resolved) + "/";
    return program.compare(0, prefix.size(), prefix) == 0 && program.find('/', prefix.size()) == std::string::npos;
}

bool RecordShowsRunning(const std::string& name, unsigned long process)
{
    SERVICE_STATUS_PROCESS status;
    // Running counts only for the exact process that was started, not for another process id.
    return QueryServiceStatusEx(name, status) == ERROR_SUCCESS && status.dwCurrentState == SERVICE_RUNNING &&
           status.dwProcessId == process;
}

} // namespace

CServiceControl CServiceControl::FromEnvironment()
{
    CServiceControl control;
    // The unit variable takes precedence over the service variable. Empty values are ignored, so
    // no name is set when both are empty or unset.
    if (const char* unit = std::getenv(INSTALLER_UNIT_VARIABLE); unit && *unit) {
        control.m_name = unit;
        control.m_systemd = true;
    } else if (const char* service = std::getenv(INSTALLER_SERVICE_VARIABLE); service && *service) {
        control.m_name = service;
    }
    return control;
}

bool CServiceControl::Stop(const std::string& targetFolder, CInstallerLog& log)
{
    // Cleared first, so a Start after a Stop that found nothing to stop does nothing.
    m_wasRunning = false;
    if (!HasService())
        return true;
    if (!m_systemd)
        return StopRecord(targetFolder, log);
    // is-active fails for an inactive unit, which is a normal answer, so its failure is not
    // logged.
    m_wasRunning = RunSystemctl("is-active", log, false);
    if (!m_wasRunning) {
        log.Message("Service " + m_name + " is not running.");
        return true;
    }
    log.Message("Stopping service " + m_name + ".");
    return RunSystemctl("stop", log);
}

bool CServiceControl::Start(CInstallerLog& log)
{
    if (!m_wasRunning)
        return true;
    if (!m_systemd)
        return StartRecord(log);
    log.Message("Starting service " + m_name + ".");
    return RunSystemctl("start", log);
}

bool CServiceControl::StopRecord(const std::string& targetFolder, CInstallerLog& log)
{
    SERVICE_STATUS_PROCESS status;
    // A failed query, a stopped state, a zero process id or an already ended process all count as
    // not running. Start then does nothing.
    if (QueryServiceStatusEx(m_name, status) != ERROR_SUCCESS || status.dwCurrentState == SERVICE_STOPPED ||
        status.dwProcessId == 0 || ProcessEnded(status.dwProcessId)) {
        log.Message("Service " + m_name + " is not running.");
        return true;
    }
    const DWORD process = status.dwProcessId;
    const std::string program = ProgramOf(process);
    // A process running a program outside the target folder is not signalled. m_wasRunning stays
    // false, so it is not restarted either.
    if (!IsInFolder(program, targetFolder)) {
        log.Message("Service " + m_name + ": process " + std::to_string(process) + " runs '" + program +
                    "', no program of the target folder; it is left alone.");
        return true;
    }
    log.Message("Stopping service " + m_name + " (process " + std::to_string(process) + ").");
    // ESRCH means the process ended between the check and the signal, which still counts as
    // stopped.
    if (::kill(static_cast<pid_t>(process), SIGTERM) != 0 && errno != ESRCH) {
        log.Message("Service " + m_name + " could not be stopped: " + std::strerror(errno));
        return false;
    }
    if (!WaitFor([process] { return ProcessEnded(process); })) {
        log.Message("Service " + m_name + " did not stop.");
        return false;
    }
    log.Message("Service " + m_name + " stopped.");
    // Set only once the process has ended, together with the program that Start will launch.
    m_wasRunning = true;
    m_program = program;
    return true;
}

bool CServiceControl::StartRecord(CInstallerLog& log)
{
    long process = 0;
    // Starts the remembered program detached and without arguments, in the environment that
    // EnvironmentWithoutInstallerService returns.
    if (const int error = StartDetachedProcess({m_program}, EnvironmentWithoutInstallerService(), process)) {
        log.Message("Service " + m_name + " could not be started from '" + m_program + "': " + std::strerror(error));
        return false;
    }
    log.Message("Starting service " + m_name + ": process " + std::to_string(process) + ".");
    const unsigned long started = static_cast<unsigned long>(process);
    // The wait ends when the record shows this process running or when the process ends. The
    // second check turns an ended process into a failure.
    if (!WaitFor([this, started] { return RecordShowsRunning(m_name, started) || ProcessEnded(started); }) ||
        !RecordShowsRunning(m_name, started)) {
        log.Message("Service " + m_name + " did not start.");
        return false;
    }
    log.Message("Service " + m_name + " started.");
    return true;
}

bool CServiceControl::RunSystemctl(const std::string& verb, CInstallerLog& log, bool logFailure)
{
    const std::string systemctl = SearchPath("systemctl");
    CPipedProcess process;
    bool pipeFailed = false;
    if (systemctl.empty() || !process.Start({systemctl, verb, m_name}, pipeFailed)) {
        log.Message("systemctl could not be run.");
        return false;
    }
    // Reading output and waiting for exit share one deadline, so a systemctl call takes at most
    // 120 seconds in all.
    const auto deadline = CPipedProcess::Clock::now() + STATE_WAIT;
    std::string output;
    char buffer[4096];
    for (long got; (got = process.Read(buffer, sizeof buffer, deadline)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    int exitCode = -1;
    // Only a normal exit with code 0 succeeds. exitCode starts at -1 for the log.
    const bool succeeded = process.Wait(deadline, exitCode) == CPipedProcess::WaitResult::Exited && exitCode == 0;
    if (!succeeded && logFailure) {
        log.Message("systemctl " + verb + " " + m_name + " failed (" + std::to_string(exitCode) + "): " + output);
    }
    return succeeded;
}

bool StartServiceAndWait(const std::string& name, CInstallerLog& log)
{
    if (const DWORD started = StartService(name); started != ERROR_SUCCESS) {
        log.Message("Service " + name + " could not be started: error " + std::to_string(started) + ".");
        return false;
    }
    SERVICE_STATUS_PROCESS status;
    // The wait settles on running or stopped, or when the status can no longer be queried. Only a
    // running state counts as started.
    const auto settled = [&name, &status] {
        return QueryServiceStatusEx(name, status) != ERROR_SUCCESS || status.dwCurrentState == SERVICE_RUNNING ||
               status.dwCurrentState == SERVICE_STOPPED;
    };
    if (!WaitFor(settled) || status.dwCurrentState != SERVICE_RUNNING) {
        log.Message("Service " + name + " did not start.");
        return false;
    }
    log.Message("Service " + name + " started: process " + std::to_string(status.dwProcessId) + ".");
    return true;
}

bool StopServiceAndWait(const std::string& name, CInstallerLog& log)
{
    SERVICE_STATUS_PROCESS status;
    const DWORD stopped = StopService(name, status);
    // A service that is not active needs no stop and no wait.
    if (stopped == ERROR_SERVICE_NOT_ACTIVE)
        return true;
    if (stopped != ERROR_SUCCESS) {
        log.Message("Service " + name + " could not be stopped: error " + std::to_string(stopped) + ".");
        return false;
    }
    // A failed query counts as ended, as does the stopped state.
    const auto ended = [&name, &status] {
        return QueryServiceStatusEx(name, status) != ERROR_SUCCESS || status.dwCurrentState == SERVICE_STOPPED;
    };
    if (!WaitFor(ended)) {
        log.Message("Service " + name + " did not stop.");
        return false;
    }
    log.Message("Service " + name + " stopped.");
    return true;
}

} // namespace ZorPlatform
