// The service manager. A service's record (configuration and last reported
// status) is a directory under the platform root (services/<name>/).
//
// The service's side: a program that is its own service reports its status to
// the record, control requests come from the program's own signal handling,
// and when systemd supervises the program (NOTIFY_SOCKET) the running and
// stopping states are also told to it.
//
// The manager's side: listing the records, starting a service (its program
// run without arguments, detached from the caller) and stopping it (SIGTERM,
// the service's stop request); on a host that runs systemd with a unit of the
// service's name, systemctl starts and stops it instead. Names are matched
// without regard to case, as the Windows service manager matches them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

// Controls and the bits that accept them.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

// Start types.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

// Which records an enumeration lists.
constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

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

struct ENUM_SERVICE_STATUS_PROCESS {
    std::string serviceName;
    std::string displayName;
    SERVICE_STATUS_PROCESS status;
};

// The configuration of a record (file "config": "StartType=<n>", then
// "DisplayName=", "BinaryPathName=" and one "DependOnService=" line for each
// service this one needs).
struct CServiceConfig {
    DWORD startType = SERVICE_DEMAND_START;
    std::string displayName;     // the service's name when empty
    std::string binaryPathName;  // the program, started without arguments
    std::vector<std::string> dependencies;
};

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
// as the service's process, and tells systemd, when it supervises the program,
// READY=1 for running and STOPPING=1 for stop-pending and stopped.
// ERROR_SUCCESS or the Win32 code of the failure.
DWORD SetServiceStatus(const std::string& name, const SERVICE_STATUS& status);
// The last recorded status; ERROR_SERVICE_DOES_NOT_EXIST without a record. A
// status other than stopped whose process is gone reads stopped, with the exit
// code ERROR_PROCESS_ABORTED: the service ended without saying so.
DWORD QueryServiceStatus(const std::string& name, SERVICE_STATUS& status);
DWORD QueryServiceStatusEx(const std::string& name, SERVICE_STATUS_PROCESS& status);

// Hands a control request to the registered handler; false when no service
// handler is registered in this process.
bool ControlService(DWORD control);

// The service's configuration. ERROR_SERVICE_DOES_NOT_EXIST without a record,
// ERROR_INVALID_DATA for an unreadable configuration, ERROR_INVALID_NAME for a
// name that is empty, "." or "..", or holds "/"; a text that holds a line end
// is ERROR_INVALID_PARAMETER.
DWORD CreateService(const std::string& name, const CServiceConfig& config);
DWORD CreateService(const std::string& name, DWORD startType);
DWORD QueryServiceConfig(const std::string& name, CServiceConfig& config);
DWORD QueryServiceStartType(const std::string& name, DWORD& startType);

// The manager's side.

// The records' names as stored; ERROR_SUCCESS also when there is none.
DWORD EnumServiceNames(std::vector<std::string>& names);
// The name of the record that the name matches without regard to case, the
// exact match first; ERROR_SERVICE_DOES_NOT_EXIST when none does.
DWORD FindServiceName(const std::string& name, std::string& stored);
// The records in SERVICE_ACTIVE (any state but stopped), SERVICE_INACTIVE or
// SERVICE_STATE_ALL, in the order of their names.
DWORD EnumServicesStatus(DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services);
// The records that depend on the service, in the same order.
DWORD EnumDependentServices(const std::string& name, DWORD state, std::vector<ENUM_SERVICE_STATUS_PROCESS>& services);

// Starts the service: systemctl on a systemd host with a unit of the name,
// else the record's program, run without arguments in a session of its own
// with its standard streams on /dev/null; the record reads start-pending from
// then on. ERROR_SERVICE_ALREADY_RUNNING when it is not stopped, the program's
// exec error (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED ...) when it cannot run.
DWORD StartService(const std::string& name);
// Asks the service to stop (SIGTERM to its process, or systemctl) and gives
// the status it had; ERROR_SERVICE_NOT_ACTIVE when it is stopped.
DWORD StopService(const std::string& name, SERVICE_STATUS_PROCESS& status);

// Where systemd, when it runs the host, keeps its runtime state
// (/run/systemd/system); tests point it elsewhere.
std::string SystemdRuntimeDirectory();
void SetSystemdRuntimeDirectory(const std::string& directory);

// Sends one state line to systemd's notification socket; false when
// NOTIFY_SOCKET is not set or the message cannot be sent.
bool NotifySystemd(const std::string& state);

} // namespace ZorPlatform
