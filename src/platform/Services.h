// The service manager, for a program that is its own service: the service's
// record (configuration and last reported status) is a directory under the
// platform root (services/<name>/), control requests come from the program's
// own signal handling, and when systemd supervises the program
// (NOTIFY_SOCKET) the running and stopping states are also told to it.
#pragma once

#include <functional>
#include <string>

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

struct SERVICE_STATUS {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwCurrentState = SERVICE_STOPPED;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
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

// Records the status (file "status" of the record) with the calling
// process's id (0 once stopped) and tells systemd,
// when it supervises the program, READY=1 for running and STOPPING=1 for
// stop-pending and stopped. ERROR_SUCCESS or the Win32 code of the failure.
DWORD SetServiceStatus(const std::string& name, const SERVICE_STATUS& status);
// The last recorded status; ERROR_SERVICE_DOES_NOT_EXIST without a record.
DWORD QueryServiceStatus(const std::string& name, SERVICE_STATUS& status);
// The process id of the last recorded status (0 for none).
DWORD QueryServiceProcessId(const std::string& name, DWORD& processId);

// Hands a control request to the registered handler; false when no service
// handler is registered in this process.
bool ControlService(DWORD control);

// The service's configuration (file "config" of the record, "StartType=<n>").
// ERROR_SERVICE_DOES_NOT_EXIST without a record, ERROR_INVALID_DATA for an
// unreadable configuration.
DWORD CreateService(const std::string& name, DWORD startType);
DWORD QueryServiceStartType(const std::string& name, DWORD& startType);

// Sends one state line to systemd's notification socket; false when
// NOTIFY_SOCKET is not set or the message cannot be sent.
bool NotifySystemd(const std::string& state);

} // namespace ZorPlatform
