#include "platform/Services.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"

namespace ZorPlatform {

namespace {

std::mutex g_lock;
ServiceControlHandler g_handler;
bool g_dispatching = false;
// Calls of the handler running now; the handler's owner may go only at none.
int g_handlerCalls = 0;
std::condition_variable g_handlerIdle;

// Forgets the handler and waits until no call of it runs any more.
void ForgetHandler(std::unique_lock<std::mutex>& lock)
{
    g_handler = nullptr;
    g_handlerIdle.wait(lock, [] { return g_handlerCalls == 0; });
}

// Counts a handler call while it runs; made under the lock, and outlives the
// caller's copy of the handler.
class CHandlerCall {
public:
    CHandlerCall() { ++g_handlerCalls; }
    ~CHandlerCall()
    {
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

// Replaces a file of the record whole, so a reader never sees half a status.
DWORD WriteRecordFile(const std::string& name, const std::string& file, const std::string& text)
{
    if (!MakeRecordDirectory(name))
        return ERROR_ACCESS_DENIED;
    const std::string path = ServiceRecordDirectory(name) + "/" + file;
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush())
            return ERROR_DISK_FULL;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The "key=value" lines of a record file; false when it cannot be read.
bool ReadRecordValue(const std::string& path, const std::string& key, DWORD& value)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        char* end = nullptr;
        const unsigned long number = std::strtoul(line.c_str() + key.size() + 1, &end, 10);
        if (end == line.c_str() + key.size() + 1)
            return false;
        value = static_cast<DWORD>(number);
        return true;
    }
    return false;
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
        if (g_dispatching)
            return false;
        g_dispatching = true;
    }
    serviceMain();
    std::unique_lock<std::mutex> lock(g_lock);
    ForgetHandler(lock);
    g_dispatching = false;
    return true;
}

bool RegisterServiceCtrlHandler(const std::string& name, ServiceControlHandler handler)
{
    if (!MakeRecordDirectory(name))
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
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
    ServiceControlHandler handler = g_handler;
    lock.unlock();
    handler(control);
    return true;
}

DWORD SetServiceStatus(const std::string& name, const SERVICE_STATUS& status)
{
    std::ostringstream text;
    text << "State=" << status.dwCurrentState << "\nControlsAccepted=" << status.dwControlsAccepted
         << "\nWin32ExitCode=" << status.dwWin32ExitCode
         << "\nServiceSpecificExitCode=" << status.dwServiceSpecificExitCode
         << "\nCheckPoint=" << status.dwCheckPoint << "\nWaitHint=" << status.dwWaitHint
         << "\nProcessId=" << (status.dwCurrentState == SERVICE_STOPPED ? 0 : getpid()) << "\n";
    const DWORD result = WriteRecordFile(name, "status", text.str());
    if (const char* state = SystemdState(status.dwCurrentState))
        NotifySystemd(state);
    return result;
}

DWORD QueryServiceStatus(const std::string& name, SERVICE_STATUS& status)
{
    const std::string path = ServiceRecordDirectory(name) + "/status";
    if (access(path.c_str(), F_OK) != 0)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    SERVICE_STATUS read;
    if (!ReadRecordValue(path, "State", read.dwCurrentState) ||
        !ReadRecordValue(path, "ControlsAccepted", read.dwControlsAccepted) ||
        !ReadRecordValue(path, "Win32ExitCode", read.dwWin32ExitCode) ||
        !ReadRecordValue(path, "CheckPoint", read.dwCheckPoint) ||
        !ReadRecordValue(path, "WaitHint", read.dwWaitHint))
        return ERROR_INVALID_DATA;
    ReadRecordValue(path, "ServiceSpecificExitCode", read.dwServiceSpecificExitCode);
    status = read;
    return ERROR_SUCCESS;
}

DWORD QueryServiceStatusEx(const std::string& name, SERVICE_STATUS_PROCESS& status)
{
    SERVICE_STATUS_PROCESS read;
    const DWORD error = QueryServiceStatus(name, read);
    if (error != ERROR_SUCCESS)
        return error;
    ReadRecordValue(ServiceRecordDirectory(name) + "/status", "ProcessId", read.dwProcessId);
    status = read;
    return ERROR_SUCCESS;
}

std::vector<std::string> EnumServiceRecords()
{
    std::vector<std::string> names;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(PlatformPath("services"), failure)) {
        if (entry.is_directory(failure))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

DWORD CreateService(const std::string& name, DWORD startType)
{
    return WriteRecordFile(name, "config", "StartType=" + std::to_string(startType) + "\n");
}

DWORD QueryServiceStartType(const std::string& name, DWORD& startType)
{
    const std::string path = ServiceRecordDirectory(name) + "/config";
    if (access(path.c_str(), F_OK) != 0)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    return ReadRecordValue(path, "StartType", startType) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

bool NotifySystemd(const std::string& state)
{
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (socketPath == nullptr || socketPath[0] == '\0')
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(socketPath);
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath, length);
    // A leading '@' names an abstract socket.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const bool sent = sendto(descriptor, state.data(), state.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), size) == static_cast<ssize_t>(state.size());
    close(descriptor);
    return sent;
}

} // namespace ZorPlatform
