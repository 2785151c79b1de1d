// The service manager's side: the host's services (systemd's unit files and
// the service records), and services started and stopped.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Processes.h"
#include "platform/ServiceRecord.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Restart delay in milliseconds used when the unit sets no RestartSec or it cannot be parsed.
constexpr unsigned long long DEFAULT_RESTART_MS = 100;
// Start-limit interval in milliseconds (10 s) used when the unit sets none; QueryFailureActions
// turns it into seconds.
constexpr unsigned long long DEFAULT_START_LIMIT_MS = 10000;
// As long as systemctl may take to start or stop a unit.
constexpr auto SYSTEMCTL_WAIT = std::chrono::seconds(90);

// Guards g_systemdDirectory, which SetSystemdRuntimeDirectory may change while other threads read
// it.
std::mutex g_systemdLock;
std::string g_systemdDirectory = "/run/systemd/system";

std::string Joined(const std::vector<std::string>& parts, const char* separator)
{
    // The separator goes only between parts: {"a", "b"} with "; " gives "a; b", and an empty list
    // gives "".
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

DWORD StartType(EUnitFileState state)
{
    // Enabled units start automatically and masked ones are disabled; every other unit state maps
    // to demand start.
    switch (state) {
    case EUnitFileState::Enabled:
    case EUnitFileState::EnabledRuntime: return SERVICE_AUTO_START;
    case EUnitFileState::Masked:
    case EUnitFileState::MaskedRuntime: return SERVICE_DISABLED;
    default: return SERVICE_DEMAND_START;
    }
}

DWORD StateOfActiveState(const std::string& activeState)
{
    // "reloading" still counts as running; "failed", "inactive" and any unknown state map to
    // stopped.
    if (activeState == "active" || activeState == "reloading")
        return SERVICE_RUNNING;
    if (activeState == "activating")
        return SERVICE_START_PENDING;
    if (activeState == "deactivating")
        return SERVICE_STOP_PENDING;
    return SERVICE_STOPPED;
}

bool RestartsOnFailure(const std::string& restart)
{
    // Only these Restart= values restart after a failure; "no", "on-success" or anything else
    // yields no restart action.
    for (const char* kind : {"on-failure", "on-abnormal", "on-abort", "on-watchdog", "always"}) {
        if (restart == kind)
            return true;
    }
    return false;
}

// A span in milliseconds, the default when unset or unreadable.
unsigned long long Span(const std::string& text, unsigned long long fallback)
{
    unsigned long long milliseconds = fallback;
    // Unparsable text falls back too, not just empty text, so a bad unit setting never yields a
    // zero span.
    if (text.empty() || !ParseTimeSpanMillis(text, milliseconds))
        return fallback;
    return milliseconds;
}

// Values at or above INFINITE become INFINITE instead of wrapping: 5000000000 ms gives INFINITE,
// 100 gives 100.
DWORD Clamped(unsigned long long value) { return value >= INFINITE ? INFINITE : static_cast<DWORD>(value); }

// Runs systemctl (found on PATH) with the arguments; true when it exited
// with 0. output receives what it wrote.
bool RunSystemctl(const std::vector<std::string>& arguments, std::string& output)
{
    const std::string program = SearchPath("systemctl");
    // Without systemctl on PATH this reports failure, the same as a command that failed.
    if (program.empty())
        return false;
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    CPipedProcess systemctl;
    bool pipeFailed = false;
    if (!systemctl.Start(all, pipeFailed))
        return false;
    // One deadline covers both the reading and the wait, so a hung systemctl costs at most 90
    // seconds in all.
    const auto deadline = CPipedProcess::Clock::now() + SYSTEMCTL_WAIT;
    char buffer[4096];
    long got;
    while ((got = systemctl.Read(buffer, sizeof buffer, deadline)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    int exitCode = -1;
    // Reads end on a result of 0 or less; only a clean end of output (0), followed by an exit with
    // code 0, counts as success.
    return got == 0 && systemctl.Wait(deadline, exitCode) == CPipedProcess::WaitResult::Exited && exitCode == 0;
}

// The state and main process of each unit, by asking systemctl; false when
// it cannot be asked.
bool AskSystemd(const std::vector<std::string>& units, std::map<std::string, SERVICE_STATUS_PROCESS>& states)
{
    // "--" keeps a unit name that begins with '-' from being taken as an option.
    std::vector<std::string> arguments = {"show", "--no-pager", "--property=Id,ActiveState,MainPID", "--"};
    arguments.insert(arguments.end(), units.begin(), units.end());
    std::string output;
    if (!RunSystemctl(arguments, output))
        return false;
    states = ParseSystemctlShow(output);
    return true;
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool Listed(DWORD wanted, DWORD state)
{
    // Stopped means inactive and any other state, pending ones included, means active; wanted may
    // hold both bits to list all.
    const bool active = state != SERVICE_STOPPED;
    return (active && (wanted & SERVICE_ACTIVE) != 0) || (!active && (wanted & SERVICE_INACTIVE) != 0);
}

// The record's configuration with its display name, the service's name when
// it records none.
DWORD QueryRecordConfig(const std::string& name, QUERY_SERVICE_CONFIG& config)
{
    // The query's result is passed through, but the display name is filled in even when the query
    // failed.
    const DWORD result = QueryServiceConfig(name, config);
    if (config.displayName.empty())
        config.displayName = name;
    return result;
}

// The record's entry of an enumeration; false when it has no readable status
// or configuration at all.
bool ReadEntry(const std::string& name, ENUM_SERVICE_STATUS_PROCESS& entry, QUERY_SERVICE_CONFIG& config)
{
    const DWORD configResult = QueryRecordConfig(name, config);
    const DWORD statusResult = QueryServiceStatusEx(name, entry.status);
    // An entry is dropped only when both queries fail; either one alone is enough to list it.
    if (configResult != ERROR_SUCCESS && statusResult != ERROR_SUCCESS)
        return false;
    // A service that never ran has no status yet.
    if (statusResult != ERROR_SUCCESS)
        entry.status = SERVICE_STATUS_PROCESS();
    entry.serviceName = name;
    entry.displayName = config.displayName;
    return true;
}

std::string UnitName(const std::string& name)
{
    // "ssh" becomes "ssh.service".
    return name + ".service";
}

// systemd runs the host and knows a unit of the service's name.
bool IsSystemdUnit(const std::string& name)
{
    // Checked first so that systemctl is not run on a host that systemd does not run.
    if (!SystemdIsRunning())
        return false;
    std::string output;
    // Output such as "not-found" fails the prefix test; compare stays within bounds on output
    // shorter than six bytes.
    return RunSystemctl({"show", "--property=LoadState", "--value", "--", UnitName(name)}, output) &&
           output.compare(0, 6, "loaded") == 0;
}

DWORD RunUnitCommand(const char* command, const std::string& name)
{
    std::string output;
    // Every failure of systemctl, whatever its cause, is reported as a request timeout.
    return RunSystemctl({command, "--", UnitName(name)}, output) ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

DWORD RecordHostedState(const std::string& name, DWORD state)
{
    SERVICE_STATUS status;
    status.dwCurrentState = state;
    // Only the running state accepts a stop; any other state accepts no controls.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    return WriteServiceStatus(name, status, 0);
}

DWORD StartRecordedService(const std::string& name, const QUERY_SERVICE_CONFIG& config)
{
    if (config.binaryPathName.empty())
        return ERROR_PATH_NOT_FOUND;
    SERVICE_STATUS pending;
    pending.dwCurrentState = SERVICE_START_PENDING;
    long process = 0;
    // The callback records START_PENDING with the id of the started process.
    const int error = StartDetachedProcess({config.binaryPathName}, CurrentEnvironment(), process,
                                           [&](long started) { WriteServiceStatus(name, pending, started); });
    if (error == 0)
        return ERROR_SUCCESS;
    SERVICE_STATUS failed;
    // The failure is recorded with the Win32 form of the errno and process id 0, and that same
    // code is returned.
    failed.dwWin32ExitCode = Win32ErrorFromErrno(error);
    WriteServiceStatus(name, failed, 0);
    return failed.dwWin32ExitCode;
}

} // namespace

bool SystemdIsRunning()
{
    struct stat status;
    // lstat does not follow links, so a symbolic link to a directory does not count as systemd
    // running.
    return lstat(SystemdRuntimeDirectory().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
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

std::map<std::string, SERVICE_STATUS_PROCESS> ParseSystemctlShow(const std::string& bytes)
{
    std::map<std::string, SERVICE_STATUS_PROCESS> states;
    std::string id;
    SERVICE_STATUS_PROCESS status;
    // A block is stored only when it had an Id; the status is reset either way, so one unit's
    // fields never carry into the next block.
    auto finish = [&] {
        if (!id.empty())
            states[id] = status;
        id.clear();
        status = SERVICE_STATUS_PROCESS();
    };
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines separate units: "Id=a\nActiveState=active\nMainPID=42\n\nId=b\n" gives a
        // running with process 42, and b with the default status.
        if (line.empty()) {
            finish();
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        // Splits at the first '=', so a value that holds '=' is kept whole.
        const std::string value = line.substr(equals + 1);
        std::uint64_t number = 0;
        if (key == "Id")
            id = value;
        else if (key == "ActiveState")
            status.dwCurrentState = StateOfActiveState(value);
        else if (key == "MainPID" && ParseDecimal(value, number) && number <= UINT32_MAX)
            status.dwProcessId = static_cast<DWORD>(number);
    }
    // Stores the last block, which has no blank line after it.
    finish();
    return states;
}

DWORD CServiceObject::QueryServiceConfig(QUERY_SERVICE_CONFIG& config) const
{
    config = QUERY_SERVICE_CONFIG();
    if (!m_hasUnit)
        return QueryRecordConfig(m_name, config);
    config.dwStartType = StartType(m_unit.state);
    // Every ExecStart command goes into one path, joined by "; ".
    config.binaryPathName = Joined(m_settings.execStart, "; ");
    config.dependencies = m_settings.requires;
    // A unit with no User= runs as root.
    config.serviceStartName = m_settings.user.empty() ? "root" : m_settings.user;
    config.displayName = m_settings.description.empty() ? m_name : m_settings.description;
    return ERROR_SUCCESS;
}

DWORD CServiceObject::QueryDescription(std::string& description) const
{
    description = m_settings.description;
    return ERROR_SUCCESS;
}

DWORD CServiceObject::QueryFailureActions(SERVICE_FAILURE_ACTIONS& actions) const
{
    actions = SERVICE_FAILURE_ACTIONS();
    if (!m_hasUnit)
        return ERROR_SUCCESS;
    const unsigned long long startLimit = Span(m_settings.startLimitIntervalSec, DEFAULT_START_LIMIT_MS);
    // A span of UINT64_MAX maps to INFINITE; other spans go from milliseconds to seconds, so the
    // default 10000 gives 10.
    actions.resetPeriod = startLimit == UINT64_MAX ? INFINITE : Clamped(startLimit / 1000);
    if (RestartsOnFailure(m_settings.restart))
        actions.actions.push_back({SC_ACTION_RESTART, Clamped(Span(m_settings.restartSec, DEFAULT_RESTART_MS))});
    // Any FailureAction other than "none" becomes a reboot with no delay.
    if (!m_settings.failureAction.empty() && m_settings.failureAction != "none")
        actions.actions.push_back({SC_ACTION_REBOOT, 0});
    return ERROR_SUCCESS;
}

CServiceManager::CServiceManager(const std::string& root) : m_unitFiles(root) {}

DWORD CServiceManager::Open()
{
    // Both lists are rebuilt from scratch, so calling Open again never duplicates entries.
    m_units.clear();
    m_services.clear();
    for (const CServiceUnitFile& unit : m_unitFiles.ListServiceUnitFiles()) {
        // Alias entries are left out; units are listed under the unit files' own names.
        if (unit.state != EUnitFileState::Alias)
            m_units.emplace(unit.name, unit);
    }
    std::vector<std::string> names;
    for (const auto& unit : m_units)
        names.push_back(unit.first);
    const std::vector<std::string> records = EnumServiceRecords();
    for (const std::string& record : records) {
        // A record whose name also has a unit file is listed once, as the unit.
        if (!m_units.count(record))
            names.push_back(record);
    }
    // The combined names are sorted, so m_services comes out in name order.
    std::sort(names.begin(), names.end());
    std::map<std::string, SERVICE_STATUS_PROCESS> systemd;
    if (SystemdIsRunning()) {
        std::vector<std::string> askable;
        for (const auto& unit : m_units) {
            // A template is no unit that can run.
            if (unit.first.find("@.") == std::string::npos)
                askable.push_back(unit.first);
        }
        // A failing systemctl fails the whole Open, leaving m_services empty; with no askable
        // units systemctl is not run at all.
        if (!askable.empty() && !AskSystemd(askable, systemd))
            return RPC_S_SERVER_UNAVAILABLE;
    }
    for (const std::string& name : names) {
        ENUM_SERVICE_STATUS_PROCESS service;
        service.serviceName = name;
        auto unit = m_units.find(name);
        auto running = systemd.find(name);
        // binary_search relies on EnumServiceRecords returning its names sorted.
        const bool hasRecord = std::binary_search(records.begin(), records.end(), name);
        SERVICE_STATUS_PROCESS recorded;
        // systemd's state wins over the recorded status; a name found in neither keeps the default
        // status.
        if (running != systemd.end())
            service.status = running->second;
        else if (hasRecord && QueryServiceStatusEx(name, recorded) == ERROR_SUCCESS)
            service.status = recorded;
        service.displayName = name;
        CServiceUnitSettings settings;
        QUERY_SERVICE_CONFIG recordConfig;
        // A unit shows its description, or its name when the description is empty or the file
        // cannot be loaded; only names without a unit use the record's display name.
        if (unit != m_units.end() && m_unitFiles.Load(unit->second, settings) && !settings.description.empty())
            service.displayName = settings.description;
        else if (unit == m_units.end() && QueryRecordConfig(name, recordConfig) == ERROR_SUCCESS)
            service.displayName = recordConfig.displayName;
        m_services.push_back(service);
    }
    return ERROR_SUCCESS;
}

DWORD CServiceManager::OpenService(const std::string& name, CServiceObject& service) const
{
    service = CServiceObject();
    service.m_name = name;
    auto unit = m_units.find(name);
    if (unit != m_units.end()) {
        // A unit file that is listed but cannot be loaded is reported as access denied.
        if (!m_unitFiles.Load(unit->second, service.m_settings))
            return ERROR_ACCESS_DENIED;
        service.m_hasUnit = true;
        service.m_unit = unit->second;
        // The security object is the unit's fragment path for units and the record's folder for
        // records.
        service.m_securityObject = unit->second.fragment;
        return ERROR_SUCCESS;
    }
    const std::string record = ServiceRecordDirectory(name);
    struct stat status;
    // An empty name or one holding '/' is refused before its folder is looked up, so "a/b" is
    // never taken as a nested path.
    if (name.empty() || name.find('/') != std::string::npos || stat(record.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    service.m_securityObject = record;
    return ERROR_SUCCESS;
}

std::vector<std::string> EnumServiceRecords()
{
    std::vector<std::string> names;
    std::error_code failure;
    // Errors go to failure instead of throwing: a missing services folder gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(PlatformPath("services"), failure)) {
        const std::string name = entry.path().filename().string();
        if (IsValidServiceName(name) && entry.is_directory(failure))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

DWORD FindServiceName(const std::string& name, std::string& stored)
{
    // An exact match wins; otherwise the first record equal ignoring case, in sorted order, is
    // used, so "Spooler" finds "spooler".
    if (IsValidServiceName(name) && IsDirectory(ServiceRecordDirectory(name))) {
        stored = name;
        return ERROR_SUCCESS;
    }
    for (const std::string& candidate : EnumServiceRecords()) {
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
    for (const std::string& name : EnumServiceRecords()) {
        ENUM_SERVICE_STATUS_PROCESS entry;
        QUERY_SERVICE_CONFIG config;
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
    for (const std::string& candidate : EnumServiceRecords()) {
        ENUM_SERVICE_STATUS_PROCESS entry;
        QUERY_SERVICE_CONFIG config;
        if (!ReadEntry(candidate, entry, config) || !Listed(state, entry.status.dwCurrentState))
            continue;
        // Dependencies are compared with the resolved name, ignoring case.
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
    // A systemd unit is started by systemctl alone; the record checks below do not apply to it.
    if (IsSystemdUnit(stored))
        return RunUnitCommand("start", stored);
    SERVICE_STATUS_PROCESS status;
    // Any state but stopped, pending ones included, counts as running; a service with no status
    // yet may start.
    if (QueryServiceStatusEx(stored, status) == ERROR_SUCCESS && status.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    QUERY_SERVICE_CONFIG config;
    if (const DWORD error = QueryServiceConfig(stored, config))
        return error;
    if (config.dwStartType == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    // A hosted service is only recorded as running; no process is started for it.
    if (IsHostedService(stored))
        return RecordHostedState(stored, SERVICE_RUNNING);
    return StartRecordedService(stored, config);
}

DWORD StopService(const std::string& name, SERVICE_STATUS_PROCESS& status)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    // Queried before the systemd check, so status holds the recorded status even when systemctl
    // does the stop.
    const DWORD queried = QueryServiceStatusEx(stored, status);
    if (IsSystemdUnit(stored))
        return RunUnitCommand("stop", stored);
    if (queried != ERROR_SUCCESS)
        return queried == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_NOT_ACTIVE : queried;
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (IsHostedService(stored))
        return RecordHostedState(stored, SERVICE_STOPPED);
    // Success means only that SIGTERM was sent; the recorded status is not changed here, and a
    // process already gone (ESRCH) reads as not active.
    if (::kill(static_cast<pid_t>(status.dwProcessId), SIGTERM) != 0)
        return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
