/*
 * Keeps the in-process control handler and the record-based status and configuration of services.
 * StartServiceCtrlDispatcher runs serviceMain, which registers a handler under g_lock.
 * ControlService calls a copy of that handler unlocked while CHandlerCall counts the call, so
 * ForgetHandler can wait for the count to reach zero before the owner goes. SetServiceStatus
 * writes the record's status file and notifies systemd; QueryServiceStatusEx reads it back and
 * reports a non-stopped status whose process is gone as stopped. Hosted services skip that process
 * check, may carry a test hold (HoldUntilTick, HoldThen) and log each query's tick to a "queries"
 * file.
 */
#include "platform/Services.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/ServiceRecord.h"
#include "platform/TextFiles.h"
#include "platform/TickCount.h"

namespace ZorPlatform {

namespace {

std::mutex g_lock;
ServiceControlHandler g_handler;
// Set while a dispatcher runs serviceMain; a second dispatcher is refused meanwhile.
bool g_dispatching = false;
// Calls of the handler running now; the handler's owner may go only at none.
int g_handlerCalls = 0;
std::condition_variable g_handlerIdle;

// Forgets the handler and waits until no call of it runs any more.
void ForgetHandler(std::unique_lock<std::mutex>& lock)
{
    g_handler = nullptr;
    // The handler is cleared first so no new call can begin; the wait releases g_lock so running
    // calls can finish and count down.
    g_handlerIdle.wait(lock, [] { return g_handlerCalls == 0; });
}

// Counts a handler call while it runs; made under the lock, and outlives the
// caller's copy of the handler.
class CHandlerCall {
public:
    CHandlerCall() { ++g_handlerCalls; }
    ~CHandlerCall()
    {
        // Takes g_lock anew: ControlService released it before calling the handler, so there is no
        // deadlock, and the decrement and notify stay ordered with ForgetHandler's wait.
        std::lock_guard<std::mutex> lock(g_lock);
        if (--g_handlerCalls == 0)
            g_handlerIdle.notify_all();
    }
    CHandlerCall(const CHandlerCall&) = delete;
    CHandlerCall& operator=(const CHandlerCall&) = delete;
};

bool MakeRecordDirectory(const std::string& name)
{
    return MakeOwnerDirectories(ServiceRecordDirectory(name)) == 0;
}

// A number of the record; false when the key is missing or not a number.
bool RecordNumber(const CRecordLines& lines, const std::string& key, unsigned long long& value)
{
    const auto found = lines.find(key);
    // An empty value is refused here because strtoull on "" stops at once and the end check below
    // would pass with 0.
    if (found == lines.end() || found->second.empty())
        return false;
    char* end = nullptr;
    // Base 10, whole value only: "12" gives 12, "12x" stops at 'x' and fails.
    value = std::strtoull(found->second.c_str(), &end, 10);
    return *end == '\0';
}

bool RecordNumber(const CRecordLines& lines, const std::string& key, DWORD& value)
{
    unsigned long long number = 0;
    if (!RecordNumber(lines, key, number))
        return false;
    value = static_cast<DWORD>(number);
    return true;
}

std::string RecordText(const CRecordLines& lines, const std::string& key)
{
    const auto found = lines.find(key);
    return found == lines.end() ? std::string() : found->second;
}

// A hosted service's state as a hold leaves it, each query noted with its tick.
void ReadHeldState(const std::string& name, const CRecordLines& lines, DWORD& state)
{
    const DWORD now = GetTickCount();
    DWORD until = 0, then = 0;
    // The signed difference survives the counter wrapping: until 0xFFFFFFF0 and now 5 give 21, so
    // the hold is over; until 200 and now 100 give -100 and the pending state stands. Only a
    // record with both hold keys changes the state.
    if (RecordNumber(lines, "HoldUntilTick", until) && RecordNumber(lines, "HoldThen", then) &&
        static_cast<std::int32_t>(now - until) >= 0)
        state = then;
    std::string stored;
    if (ResolveServiceName(name, stored) == ERROR_SUCCESS) {
        CLockedFile queries(ServiceRecordDirectory(stored) + "/queries", O_WRONLY | O_CREAT | O_APPEND, LOCK_EX);
        if (queries.Fd() >= 0)
            WriteAll(queries.Fd(), std::to_string(now) + "\n");
    }
}

bool HasLineEnd(const std::string& text)
{
    // A line end would split a config line or start a line of its own.
    return text.find_first_of("\r\n") != std::string::npos;
}

const char* SystemdState(DWORD state)
{
    switch (state) {
    case SERVICE_RUNNING:
        return "READY=1";
    case SERVICE_STOP_PENDING:
    case SERVICE_STOPPED:
        return "STOPPING=1";
    default:
        return nullptr;
    }
}

} // namespace

std::string ServiceRecordDirectory(const std::string& name)
{
    return PlatformPath("services/" + name);
}

bool StartServiceCtrlDispatcher(const std::string& name, const std::function<void()>& serviceMain)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Checked and set under one lock, so two threads never both dispatch.
        if (g_dispatching)
            return false;
        g_dispatching = true;
    }
    // Runs unlocked so serviceMain can register a handler and take control calls.
    serviceMain();
    std::unique_lock<std::mutex> lock(g_lock);
    // The handler is forgotten and its calls waited out before g_dispatching clears, so a new
    // dispatcher never overlaps an old handler call.
    ForgetHandler(lock);
    g_dispatching = false;
    return true;
}

bool RegisterServiceCtrlHandler(const std::string& name, ServiceControlHandler handler)
{
    if (!MakeRecordDirectory(name))
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    // Replaces an earlier handler without waiting for its running calls.
    g_handler = std::move(handler);
    return true;
}

void UnregisterServiceCtrlHandler()
{
    std::unique_lock<std::mutex> lock(g_lock);
    ForgetHandler(lock);
}

bool ControlService(DWORD control)
{
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_handler)
        return false;
    // Called without the lock, so that the handler may take as long as it
    // needs and control requests from other threads still get through.
    CHandlerCall call;
    // A copy, so ForgetHandler clearing g_handler cannot destroy the function while it runs;
    // declared after call, so it is destroyed before the count drops.
    ServiceControlHandler handler = g_handler;
    lock.unlock();
    handler(control);
    return true;
}

DWORD SetServiceStatus(const std::string& name, const SERVICE_STATUS& status)
{
    const DWORD result = WriteServiceStatus(name, status, getpid());
    if (const char* state = SystemdState(status.dwCurrentState))
        NotifySystemd(state);
    return result;
}

DWORD QueryServiceStatus(const std::string& name, SERVICE_STATUS& status)
{
    SERVICE_STATUS_PROCESS read;
    const DWORD result = QueryServiceStatusEx(name, read);
    // On failure status is left untouched; on success only the SERVICE_STATUS part is copied.
    if (result == ERROR_SUCCESS)
        status = read;
    return result;
}

DWORD QueryServiceStatusEx(const std::string& name, SERVICE_STATUS_PROCESS& status)
{
    CRecordLines lines;
    if (const DWORD error = ReadRecordFile(name, "status", lines))
        return error;
    SERVICE_STATUS_PROCESS read;
    unsigned long long startTime = 0;
    // These five keys are required: a missing or non-numeric one gives ERROR_INVALID_DATA.
    if (!RecordNumber(lines, "State", read.dwCurrentState) ||
        !RecordNumber(lines, "ControlsAccepted", read.dwControlsAccepted) ||
        !RecordNumber(lines, "Win32ExitCode", read.dwWin32ExitCode) ||
        !RecordNumber(lines, "CheckPoint", read.dwCheckPoint) || !RecordNumber(lines, "WaitHint", read.dwWaitHint))
        return ERROR_INVALID_DATA;
    // Optional keys; a missing one leaves 0, so a record without ProcessId or ProcessStartTime
    // reads as not alive unless hosted.
    RecordNumber(lines, "ServiceSpecificExitCode", read.dwServiceSpecificExitCode);
    RecordNumber(lines, "ProcessId", read.dwProcessId);
    RecordNumber(lines, "ProcessStartTime", startTime);
    const bool hosted = IsHostedService(name);
    // The hold is applied before the liveness check; hosted services count as alive, so the held
    // state stands.
    if (hosted)
        ReadHeldState(name, lines, read.dwCurrentState);
    // Alive means the recorded start time matches the current one: ProcessId=4200 with
    // ProcessStartTime=9000 but /proc now giving 9500 is a reused id, and a zombie gives 0.
    const bool alive = hosted || (read.dwProcessId != 0 && startTime != 0 &&
                                  ProcessStartTime(static_cast<pid_t>(read.dwProcessId)) == startTime);
    // For example State=4 with its process gone reads stopped with ERROR_PROCESS_ABORTED and no
    // controls, check point or wait hint.
    if (read.dwCurrentState != SERVICE_STOPPED && !alive) {
        read.dwCurrentState = SERVICE_STOPPED;
        read.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        read.dwControlsAccepted = 0;
        read.dwCheckPoint = 0;
        read.dwWaitHint = 0;
    }
    if (read.dwCurrentState == SERVICE_STOPPED)
        read.dwProcessId = 0;
    status = read;
    return ERROR_SUCCESS;
}

DWORD CreateService(const std::string& name, const QUERY_SERVICE_CONFIG& config)
{
    if (!IsValidServiceName(name))
        return ERROR_INVALID_NAME;
    std::ostringstream text;
    text << "StartType=" << config.dwStartType << "\n";
    for (const std::string& value : {config.displayName, config.binaryPathName}) {
        if (HasLineEnd(value))
            return ERROR_INVALID_PARAMETER;
    }
    // Empty texts are left out; QueryServiceConfig reads missing keys as empty, so they
    // round-trip.
    if (!config.displayName.empty())
        text << "DisplayName=" << config.displayName << "\n";
    if (!config.binaryPathName.empty())
        text << "BinaryPathName=" << config.binaryPathName << "\n";
    for (const std::string& dependency : config.dependencies) {
        if (!IsValidServiceName(dependency))
            return ERROR_INVALID_PARAMETER;
        text << "DependOnService=" << dependency << "\n";
    }
    return WriteRecordFile(name, "config", text.str());
}

DWORD CreateService(const std::string& name, DWORD startType)
{
    QUERY_SERVICE_CONFIG config;
    config.dwStartType = startType;
    return CreateService(name, config);
}

DWORD DeleteService(const std::string& name)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    std::error_code error;
    // Removes the whole directory, status and query log included; the error_code form reports
    // failure instead of throwing.
    std::filesystem::remove_all(ServiceRecordDirectory(stored), error);
    return error ? Win32ErrorFromErrno(error.value()) : ERROR_SUCCESS;
}

DWORD QueryServiceConfig(const std::string& name, QUERY_SERVICE_CONFIG& config)
{
    CRecordLines lines;
    if (const DWORD error = ReadRecordFile(name, "config", lines))
        return error;
    QUERY_SERVICE_CONFIG read;
    if (!RecordNumber(lines, "StartType", read.dwStartType))
        return ERROR_INVALID_DATA;
    read.displayName = RecordText(lines, "DisplayName");
    read.binaryPathName = RecordText(lines, "BinaryPathName");
    // A multimap keeps equal keys in insertion order, so dependencies come back in file order.
    const auto dependencies = lines.equal_range("DependOnService");
    for (auto it = dependencies.first; it != dependencies.second; ++it)
        read.dependencies.push_back(it->second);
    config = read;
    return ERROR_SUCCESS;
}

DWORD QueryServiceStartType(const std::string& name, DWORD& startType)
{
    QUERY_SERVICE_CONFIG config;
    const DWORD result = QueryServiceConfig(name, config);
    if (result == ERROR_SUCCESS)
        startType = config.dwStartType;
    return result;
}

DWORD CreateHostedService(const std::string& name, DWORD startType)
{
    if (const DWORD error = CreateService(name, startType))
        return error;
    std::string config;
    // Reads the text CreateService just wrote and appends Hosted=1, so the flag is the last line.
    if (ReadTextFile(ServiceRecordDirectory(name) + "/config", config) != 0)
        return ERROR_INVALID_DATA;
    if (const DWORD error = WriteRecordFile(name, "config", config + "Hosted=1\n"))
        return error;
    // The system has it, stopped, from the start.
    return WriteServiceStatus(name, SERVICE_STATUS(), 0);
}

bool IsHostedService(const std::string& name)
{
    CRecordLines lines;
    // Only the exact value "1" marks a hosted service; an unreadable config reads as not hosted.
    return ReadRecordFile(name, "config", lines) == ERROR_SUCCESS && RecordText(lines, "Hosted") == "1";
}

DWORD ChangeServiceStartType(const std::string& name, DWORD startType)
{
    std::string stored, config;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    if (ReadTextFile(ServiceRecordDirectory(stored) + "/config", config) != 0)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    // The new StartType goes first; every old StartType= line is dropped and the other lines keep
    // their order.
    std::string changed = "StartType=" + std::to_string(startType) + "\n";
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 10, "StartType=") != 0)
            changed += line + "\n";
    return WriteRecordFile(stored, "config", changed);
}

DWORD HoldServiceState(const std::string& name, DWORD pending, DWORD untilTick, DWORD then)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    SERVICE_STATUS status;
    status.dwCurrentState = pending;
    if (const DWORD error = WriteServiceStatus(stored, status, 0))
        return error;
    std::string text;
    // The hold keys are appended to the text just written, so the file ends with HoldUntilTick and
    // HoldThen.
    if (ReadTextFile(ServiceRecordDirectory(stored) + "/status", text) != 0)
        return ERROR_INVALID_DATA;
    return WriteRecordFile(stored, "status",
                           text + "HoldUntilTick=" + std::to_string(untilTick) + "\nHoldThen=" + std::to_string(then) +
                               "\n");
}

std::vector<DWORD> ServiceQueryTicks(const std::string& name)
{
    std::string stored, text;
    std::vector<DWORD> ticks;
    // No record or no query log gives an empty list.
    if (ResolveServiceName(name, stored) != ERROR_SUCCESS ||
        ReadTextFile(ServiceRecordDirectory(stored) + "/queries", text) != 0)
        return ticks;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        ticks.push_back(static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10)));
    return ticks;
}

bool NotifySystemd(const std::string& state)
{
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (socketPath == nullptr || socketPath[0] == '\0')
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(socketPath);
    // No terminator is needed, since the address length is passed explicitly; a path of the full
    // sun_path size or more is refused.
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath, length);
    // A leading '@' names an abstract socket.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    // The length covers the path without a terminator, as an abstract name needs, where every byte
    // counts.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    // MSG_NOSIGNAL avoids SIGPIPE; success only when the whole datagram went out.
    const bool sent = sendto(descriptor, state.data(), state.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), size) == static_cast<ssize_t>(state.size());
    close(descriptor);
    return sent;
}

} // namespace ZorPlatform
