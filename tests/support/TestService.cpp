/*
 * Sets up a service for a test and tears it down again. The constructor copies a program into the
 * object's own folder under the service's name and writes the optional mode file beside it. It
 * then records the service with the platform's service manager, naming the copy as its binary.
 * State and Process read the manager's status, while Start and Stop act through the manager and
 * then poll with WaitUntil. The free functions check /proc for a process's end and stop any
 * service whose record says it is running; the destructor relies on them.
 */
#include "support/TestService.h"

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/WaitUntil.h"

namespace HvaTest {

using namespace ZorPlatform;

// m_program is built from m_folder, which works because m_folder is declared before m_program and
// so is constructed first; reordering the fields would break this.
CTestService::CTestService(const std::string& name, const std::string& mode,
                           const std::vector<std::string>& dependencies, const std::string& displayName,
                           const std::string& program)
    : m_name(name), m_program(m_folder.File(name))
{
    // The throwing copy_file fails if the copy cannot be made, so the service is only recorded
    // once the program is in place.
    std::filesystem::copy_file(program, m_program);
    // An empty mode writes no mode file, which suits programs other than the small service
    // program.
    if (!mode.empty())
        SetMode(mode);
    QUERY_SERVICE_CONFIG config;
    config.displayName = displayName;
    config.binaryPathName = m_program;
    config.dependencies = dependencies;
    CreateService(name, config);
}

CTestService::~CTestService()
{
    // The process is stopped before its record directory goes, and errors from the removal are
    // swallowed so the destructor never throws.
    StopServiceProcess(m_name);
    std::error_code error;
    std::filesystem::remove_all(ServiceRecordDirectory(m_name), error);
}

std::string CTestService::ServiceProgram()
{
    return HVA_TEST_SERVICE_PROGRAM;
}

void CTestService::SetMode(const std::string& mode)
{
    // The file sits beside the copied program, for example "svc.mode" next to "svc", and is
    // truncated so that only the last mode set counts.
    std::ofstream(m_program + ".mode", std::ios::trunc) << mode << "\n";
}

DWORD CTestService::State() const
{
    SERVICE_STATUS status;
    // A failed query counts as stopped, so waiting for SERVICE_STOPPED also succeeds once the
    // record is gone.
    return QueryServiceStatus(m_name, status) == ERROR_SUCCESS ? status.dwCurrentState : SERVICE_STOPPED;
}

int CTestService::Process() const
{
    SERVICE_STATUS_PROCESS status;
    return QueryServiceStatusEx(m_name, status) == ERROR_SUCCESS ? static_cast<int>(status.dwProcessId) : 0;
}

bool CTestService::WaitForState(DWORD state, std::chrono::milliseconds limit) const
{
    return WaitUntil([&] { return State() == state; }, limit);
}

bool CTestService::Start()
{
    return StartService(m_name) == ERROR_SUCCESS && WaitForState(SERVICE_RUNNING);
}

bool CTestService::Stop()
{
    SERVICE_STATUS_PROCESS status;
    // The process id comes from StopService's status and is checked only after the state reads
    // stopped, so Stop returns only once that process has ended.
    return StopService(m_name, status) == ERROR_SUCCESS && WaitForState(SERVICE_STOPPED) &&
           WaitUntil([&] { return ProcessEnded(static_cast<int>(status.dwProcessId)); });
}

bool ProcessEnded(int pid)
{
    if (pid <= 0)
        return true;
    // The stat line reads "pid (comm) state ...", and comm may itself contain ')' characters. For
    // "1234 (svc) S 1", the last ')' is at index 9 and the state 'S' is at 11, so the process is
    // running. A missing file counts as ended.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

void StopServiceProcess(const std::string& name)
{
    SERVICE_STATUS_PROCESS status;
    if (QueryServiceStatusEx(name, status) != ERROR_SUCCESS || status.dwCurrentState == SERVICE_STOPPED)
        return;
    const int pid = static_cast<int>(status.dwProcessId);
    SERVICE_STATUS_PROCESS ignored;
    StopService(name, ignored);
    // The process gets 60 seconds to stop through the manager and is then killed, after which the
    // code waits again for it to end.
    if (!WaitUntil([pid] { return ProcessEnded(pid); }, std::chrono::seconds(60)))
        kill(pid, SIGKILL);
    WaitUntil([pid] { return ProcessEnded(pid); });
}

} // namespace HvaTest
