// The service manager, for a program that is its own service: the service's
// record (configuration and last reported status) is a directory under the
// platform root (services/<name>/), control requests come from the program's
// own signal handling, and when systemd supervises the program
// (NOTIFY_SOCKET) the running and stopping states are also told to it.
//
// For the host's services (CServiceManager) the service manager lists
// systemd's service units (platform/SystemdUnits.h; aliases are names of
// other units and are left out) and the services with a record. A unit's
// configuration comes from its files:
//   display name     Description=, else the unit's name
//   binary path      the ExecStart= command lines, joined by "; "
//   service type     SERVICE_WIN32_OWN_PROCESS for every Type=: each unit
//                    runs its own processes
//   start type       enabled 2 (automatic), masked 4 (disabled), any other
//                    enablement 3 (on demand)
//   dependencies     Requires=
//   start name       User=, else "root"
//   description      Description=
//   failure actions  reset period: StartLimitIntervalSec= (default 10 s,
//                    "infinity" INFINITE); first a restart after RestartSec=
//                    (default 100 ms) when Restart= restarts a failed service
//                    (on-failure, on-abnormal, on-abort, on-watchdog,
//                    always), then a reboot when FailureAction= is set to
//                    anything but "none"
// A service with only a record has its recorded configuration (start type,
// display name, program, dependencies), no description or failure actions;
// the security of a unit is its unit file's, of a record its directory's.
// States: where systemd runs as PID 1 it tells those of its units
// (systemctl show: active and reloading running, activating start-pending,
// deactivating stop-pending, others stopped; MainPID the process). Elsewhere
// units are stopped, except a service with a record, whose recorded state
// and process count.
//
// The manager's side for records: listing them, starting a service (its
// program run without arguments, detached from the caller) and stopping it
// (SIGTERM, the service's stop request); where systemd runs with a unit of
// the service's name, systemctl starts and stops it instead. Record names are
// matched without regard to case, as the Windows service manager matches
// them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/SystemdUnits.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls and the bits that accept them.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

// Start types.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

struct SERVICE_STATUS {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwCurrentState = SERVICE_STOPPED;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// The status with the service's process; 0 when it has none.
struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
    DWORD dwProcessId = 0;
};

// Failure action types.
constexpr DWORD SC_ACTION_NONE = 0;
constexpr DWORD SC_ACTION_RESTART = 1;
constexpr DWORD SC_ACTION_REBOOT = 2;
constexpr DWORD SC_ACTION_RUN_COMMAND = 3;

// Which services an enumeration lists.
constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

// The service manager cannot be reached.
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

struct ENUM_SERVICE_STATUS_PROCESS {
    std::string serviceName;
    std::string displayName;
    SERVICE_STATUS_PROCESS status;
};

// A record keeps the start type, the display name (the service's name when
// empty), the program (binaryPathName, started without arguments) and the
// dependencies.
struct QUERY_SERVICE_CONFIG {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwStartType = SERVICE_DEMAND_START;
    std::string binaryPathName;
    std::string loadOrderGroup;
    std::vector<std::string> dependencies;
    std::string serviceStartName;
    std::string displayName;
};

struct SC_ACTION {
    DWORD type = SC_ACTION_NONE;
    DWORD delay = 0;  // milliseconds
};

struct SERVICE_FAILURE_ACTIONS {
    DWORD resetPeriod = 0;  // seconds
    std::string rebootMessage;
    std::string command;
    std::vector<SC_ACTION> actions;
};

// A service opened for queries: its unit, its record, or both.
class CServiceObject {
public:
    const std::string& Name() const { return m_name; }
    DWORD QueryServiceConfig(QUERY_SERVICE_CONFIG& config) const;
    DWORD QueryDescription(std::string& description) const;
    DWORD QueryFailureActions(SERVICE_FAILURE_ACTIONS& actions) const;
    // The file whose security the service's is.
    const std::string& SecurityObject() const { return m_securityObject; }

private:
    friend class CServiceManager;

    std::string m_name;
    bool m_hasUnit = false;
    CServiceUnitFile m_unit;
    CServiceUnitSettings m_settings;
    std::string m_securityObject;
};

class CServiceManager {
public:
    // The units under the root ("/" for this system).
    explicit CServiceManager(const std::string& root = "/");

    // Lists the services and, where systemd runs, asks it for their states:
    // the Win32 code of a failure to ask it.
    DWORD Open();
    // Every service, by name.
    const std::vector<ENUM_SERVICE_STATUS_PROCESS>& EnumServicesStatusEx() const { return m_services; }
    // ERROR_SERVICE_DOES_NOT_EXIST, or ERROR_ACCESS_DENIED when the unit's
    // file cannot be read.
    DWORD OpenService(const std::string& name, CServiceObject& service) const;

private:
    CSystemdUnitFiles m_unitFiles;
    std::map<std::string, CServiceUnitFile> m_units;
    std::vector<ENUM_SERVICE_STATUS_PROCESS> m_services;
};

// Whether systemd runs as the system's service manager (PID 1), which it
// marks with its runtime folder, /run/systemd/system; tests point that
// elsewhere.
bool SystemdIsRunning();
std::string SystemdRuntimeDirectory();
void SetSystemdRuntimeDirectory(const std::string& directory);

// The blocks of "systemctl show --property=Id,ActiveState,MainPID" for
// several units: each unit's state and main process, by its Id.
std::map<std::string, SERVICE_STATUS_PROCESS> ParseSystemctlShow(const std::string& bytes);

// The names of the services that have a record, as stored, sorted.
std::vector<std::string> EnumServiceRecords();

using ServiceControlHandler = std::function<void(DWORD control)>;

// The record directory of a service.
std::string ServiceRecordDirectory(const std::string& name);

// Runs the service's main function on the calling thread and returns when it
// has returned and no call of its control handler runs any more. False (and nothing run) while another dispatcher runs.
bool StartServiceCtrlDispatcher(const std::string& name, const std::function<void()>& serviceMain);

// Registers the control handler of the running service; false when the
// service's record cannot be written.
bool RegisterServiceCtrlHandler(const std::string& name, ServiceControlHandler handler);
// Forgets the handler (the dispatcher does this when the service returns) and
// returns once no call of it runs any more, so its owner may go; never call it
// from the handler itself.
void UnregisterServiceCtrlHandler();

// Records the status (file "status" of the record) with the calling process
// as the service's, and tells systemd, when it supervises the program,
// READY=1 for running and STOPPING=1 for stop-pending and stopped.
// ERROR_SUCCESS or the Win32 code of the failure.
DWORD SetServiceStatus(const std::string& name, const SERVICE_STATUS& status);
// The last recorded status with the service's process (none while stopped);
// ERROR_SERVICE_DOES_NOT_EXIST without a record. A status other than stopped
// whose process is gone reads stopped, with the exit code
// ERROR_PROCESS_ABORTED: the service ended without saying so.
DWORD QueryServiceStatus(const std::string& name, SERVICE_STATUS& status);
DWORD QueryServiceStatusEx(const std::string& name, SERVICE_STATUS_PROCESS& status);

// Hands a control request to the registered handler; false when no service
// handler is registered in this process.
bool ControlService(DWORD control);

// The service's configuration (file "config" of the record: "StartType=<n>",
// then "DisplayName=", "BinaryPathName=" and one "DependOnService=" line for
// each service this one needs). ERROR_SERVICE_DOES_NOT_EXIST without a
// record, ERROR_INVALID_DATA for an unreadable configuration,
// ERROR_INVALID_NAME for a name that is empty, "." or "..", or holds "/"; a
// text that holds a line end is ERROR_INVALID_PARAMETER.
DWORD CreateService(const std::string& name, const QUERY_SERVICE_CONFIG& config);
DWORD CreateService(const std::string& name, DWORD startType);
DWORD QueryServiceConfig(const std::string& name, QUERY_SERVICE_CONFIG& config);
DWORD QueryServiceStartType(const std::string& name, DWORD& startType);

// Removes the service's record (its configuration and status):
// ERROR_SERVICE_DOES_NOT_EXIST without one, ERROR_INVALID_NAME for a name
// that is not valid, else the Win32 code of a failure to remove it.
DWORD DeleteService(const std::string& name);

// The record's name that the name matches without regard to case, the exact
// match first; ERROR_SERVICE_DOES_NOT_EXIST when none does.
DWORD FindServiceName(const std::string& name, std::string& stored);
// The records in SERVICE_ACTIVE (any state but stopped), SERVICE_INACTIVE or
// SERVICE_STATE_ALL, in the order of their names.
DWORD EnumServicesStatus(DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services);
// The records that depend on the service, in the same order.
DWORD EnumDependentServices(const std::string& name, DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services);

// Services that the system runs in its own processes (the firewall's
// "SharedAccess"): a record without a program whose configuration says
// "Hosted=1". Starting one records it running at once, stopping it stopped;
// its recorded state stands without a process. Tests hold a hosted service
// in a pending state until a tick count (TickCount.h) of the querying
// process has passed, and read the ticks at which its status was queried
// (file "queries" of the record), so that a caller's waits show without a
// test waiting itself.
DWORD CreateHostedService(const std::string& name, DWORD startType);
// ChangeServiceConfig with only a new start type.
DWORD ChangeServiceStartType(const std::string& name, DWORD startType);
// The record reads pending until GetTickCount() reaches untilTick, then then.
DWORD HoldServiceState(const std::string& name, DWORD pending, DWORD untilTick, DWORD then);
// The ticks of the status queries of a hosted service, oldest first.
std::vector<DWORD> ServiceQueryTicks(const std::string& name);
bool IsHostedService(const std::string& name);

// Starts the service: systemctl where systemd runs with a unit of the name,
// else the record's program, started detached (StartDetachedProcess) without
// arguments; the record reads start-pending with the program's process before
// the program runs. ERROR_SERVICE_ALREADY_RUNNING when it is not stopped, the
// program's exec error (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED ...) when it
// cannot run, ERROR_SERVICE_DISABLED for a record whose start type is
// disabled.
DWORD StartService(const std::string& name);
// Asks the service to stop (SIGTERM to its process, or systemctl) and gives
// the status it had; ERROR_SERVICE_NOT_ACTIVE when it is stopped.
DWORD StopService(const std::string& name, SERVICE_STATUS_PROCESS& status);

// Sends one state line to systemd's notification socket; false when
// NOTIFY_SOCKET is not set or the message cannot be sent.
bool NotifySystemd(const std::string& state);

} // namespace ZorPlatform
