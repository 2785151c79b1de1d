#include "platform/ServiceRecord.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Files.h"

namespace ZorPlatform {

bool ReadRecordFile(const std::string& name, const char* file, CRecordLines& lines)
{
    std::ifstream in(ServiceRecordDirectory(name) + "/" + file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return true;
}

DWORD WriteRecordFile(const std::string& name, const char* file, const std::string& text)
{
    if (MakeOwnerDirectories(ServiceRecordDirectory(name)) != 0)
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

bool IsValidServiceName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n\r", 0, 3) == std::string::npos &&
           name.find('\0') == std::string::npos;
}

DWORD ResolveServiceName(const std::string& name, std::string& stored)
{
    if (!IsValidServiceName(name))
        return ERROR_INVALID_NAME;
    return FindServiceName(name, stored);
}

unsigned long long ProcessStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return 0;
    // The command name in parentheses may hold anything, blanks included:
    // the fields after it start at its last ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X")
        return 0;
    // The start time is the 22nd field, the 19th after the state.
    std::string field;
    for (int skip = 0; skip < 18 && fields >> field; ++skip) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

DWORD WriteServiceStatus(const std::string& name, const SERVICE_STATUS& status, pid_t pid)
{
    std::ostringstream text;
    text << "State=" << status.dwCurrentState << "\nControlsAccepted=" << status.dwControlsAccepted
         << "\nWin32ExitCode=" << status.dwWin32ExitCode
         << "\nServiceSpecificExitCode=" << status.dwServiceSpecificExitCode
         << "\nCheckPoint=" << status.dwCheckPoint << "\nWaitHint=" << status.dwWaitHint << "\nProcessId=" << pid
         << "\nProcessStartTime=" << ProcessStartTime(pid) << "\n";
    return WriteRecordFile(name, "status", text.str());
}

} // namespace ZorPlatform
