// The host's services: systemd's unit files and the service records.
#include <algorithm>
#include <chrono>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Processes.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

constexpr unsigned long long DEFAULT_RESTART_MS = 100;
constexpr unsigned long long DEFAULT_START_LIMIT_MS = 10000;
constexpr auto SYSTEMCTL_WAIT = std::chrono::seconds(60);
const char* const SYSTEMCTL_PATHS[] = {"/usr/bin/systemctl", "/bin/systemctl"};

std::string Joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

DWORD StartType(EUnitFileState state)
{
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
    if (text.empty() || !ParseTimeSpanMillis(text, milliseconds))
        return fallback;
    return milliseconds;
}

DWORD Clamped(unsigned long long value) { return value >= INFINITE ? INFINITE : static_cast<DWORD>(value); }

// The state and main process of each unit, by asking systemctl; false when
// it cannot be asked.
bool AskSystemd(const std::vector<std::string>& units, std::map<std::string, SERVICE_STATUS_PROCESS>& states)
{
    std::string program;
    for (const char* candidate : SYSTEMCTL_PATHS) {
        if (access(candidate, X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    if (program.empty())
        return false;
    std::vector<std::string> arguments = {program, "show", "--no-pager", "--property=Id,ActiveState,MainPID", "--"};
    arguments.insert(arguments.end(), units.begin(), units.end());
    CPipedProcess systemctl;
    bool pipeFailed = false;
    if (!systemctl.Start(arguments, pipeFailed))
        return false;
    const auto deadline = CPipedProcess::Clock::now() + SYSTEMCTL_WAIT;
    std::string output;
    char buffer[4096];
    long got;
    while ((got = systemctl.Read(buffer, sizeof buffer, deadline)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    int exitCode = -1;
    if (got < 0 || systemctl.Wait(deadline, exitCode) != CPipedProcess::WaitResult::Exited || exitCode != 0)
        return false;
    states = ParseSystemctlShow(output);
    return true;
}

} // namespace

bool SystemdIsRunning()
{
    struct stat status;
    return lstat("/run/systemd/system", &status) == 0 && S_ISDIR(status.st_mode);
}

std::map<std::string, SERVICE_STATUS_PROCESS> ParseSystemctlShow(const std::string& bytes)
{
    std::map<std::string, SERVICE_STATUS_PROCESS> states;
    std::string id;
    SERVICE_STATUS_PROCESS status;
    auto finish = [&] {
        if (!id.empty())
            states[id] = status;
        id.clear();
        status = SERVICE_STATUS_PROCESS();
    };
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            finish();
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        std::uint64_t number = 0;
        if (key == "Id")
            id = value;
        else if (key == "ActiveState")
            status.dwCurrentState = StateOfActiveState(value);
        else if (key == "MainPID" && ParseDecimal(value, number) && number <= UINT32_MAX)
            status.dwProcessId = static_cast<DWORD>(number);
    }
    finish();
    return states;
}

DWORD CServiceObject::QueryServiceConfig(QUERY_SERVICE_CONFIG& config) const
{
    config = QUERY_SERVICE_CONFIG();
    config.displayName = m_name;
    if (!m_hasUnit)
        return QueryServiceStartType(m_name, config.dwStartType);
    config.dwStartType = StartType(m_unit.state);
    config.binaryPathName = Joined(m_settings.execStart, "; ");
    config.dependencies = m_settings.requires;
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
    actions.resetPeriod = startLimit == UINT64_MAX ? INFINITE : Clamped(startLimit / 1000);
    if (RestartsOnFailure(m_settings.restart))
        actions.actions.push_back({SC_ACTION_RESTART, Clamped(Span(m_settings.restartSec, DEFAULT_RESTART_MS))});
    if (!m_settings.failureAction.empty() && m_settings.failureAction != "none")
        actions.actions.push_back({SC_ACTION_REBOOT, 0});
    return ERROR_SUCCESS;
}

CServiceManager::CServiceManager(const std::string& root) : m_unitFiles(root) {}

DWORD CServiceManager::Open()
{
    m_units.clear();
    m_services.clear();
    for (const CServiceUnitFile& unit : m_unitFiles.ListServiceUnitFiles()) {
        if (unit.state != EUnitFileState::Alias)
            m_units.emplace(unit.name, unit);
    }
    std::vector<std::string> names;
    for (const auto& unit : m_units)
        names.push_back(unit.first);
    for (const std::string& record : EnumServiceRecords()) {
        if (!m_units.count(record))
            names.push_back(record);
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, SERVICE_STATUS_PROCESS> systemd;
    if (SystemdIsRunning()) {
        std::vector<std::string> askable;
        for (const auto& unit : m_units) {
            // A template is no unit that can run.
            if (unit.first.find("@.") == std::string::npos)
                askable.push_back(unit.first);
        }
        if (!askable.empty() && !AskSystemd(askable, systemd))
            return RPC_S_SERVER_UNAVAILABLE;
    }
    for (const std::string& name : names) {
        ENUM_SERVICE_STATUS_PROCESS service;
        service.serviceName = name;
        auto unit = m_units.find(name);
        auto running = systemd.find(name);
        SERVICE_STATUS_PROCESS recorded;
        if (running != systemd.end())
            service.status = running->second;
        else if (QueryServiceStatusEx(name, recorded) == ERROR_SUCCESS)
            service.status = recorded;
        service.displayName = name;
        CServiceUnitSettings settings;
        if (unit != m_units.end() && m_unitFiles.Load(unit->second, settings) && !settings.description.empty())
            service.displayName = settings.description;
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
        if (!m_unitFiles.Load(unit->second, service.m_settings))
            return ERROR_ACCESS_DENIED;
        service.m_hasUnit = true;
        service.m_unit = unit->second;
        service.m_securityObject = unit->second.fragment;
        return ERROR_SUCCESS;
    }
    const std::string record = ServiceRecordDirectory(name);
    struct stat status;
    if (name.empty() || name.find('/') != std::string::npos || stat(record.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    service.m_securityObject = record;
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
