/*
 * Reads and writes the key=value files of a service's record directory. Reads first match the
 * caller's name to the stored record name, then split each line at its first '=' into a multimap.
 * Writes go to a ".new" file that is then renamed over the target. WriteServiceStatus pairs the
 * status with a process id and that process's start time from /proc, which ProcessStartTime reads
 * again later to tell the same process from a reused id.
 */
#include "platform/ServiceRecord.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/ProcessSnapshot.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

DWORD ReadRecordFile(const std::string& name, const char* file, CRecordLines& lines)
{
    std::string stored;
    if (const DWORD error = ResolveServiceName(name, stored))
        return error;
    std::string bytes;
    if (ReadTextFile(ServiceRecordDirectory(stored) + "/" + file, bytes) != 0)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    lines = ParseRecordLines(bytes);
    return ERROR_SUCCESS;
}

CRecordLines ParseRecordLines(const std::string& bytes)
{
    CRecordLines lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        // Only the first '=' splits: "BinaryPathName=/bin/x --a=b" gives the key BinaryPathName
        // and the value "/bin/x --a=b".
        if (equals != std::string::npos)
            lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return lines;
}

DWORD WriteRecordFile(const std::string& name, const char* file, const std::string& text)
{
    // No case matching here: the directory and file are used under the name exactly as passed.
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
    // rename replaces the target in one step, so readers see the old file or the new one whole.
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool IsValidServiceName(const std::string& name)
{
    // Line ends are refused as well, since a name also goes into DependOnService= lines of a
    // config.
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
    std::string text;
    CProcessStat stat;
    // A pid of 0 or below never touches /proc; a zombie ('Z') or dead ('X') process counts as not
    // running and gives 0.
    if (pid <= 0 || ReadTextFile("/proc/" + std::to_string(pid) + "/stat", text) != 0 || !ParseProcessStat(text, stat) ||
        stat.state == 'Z' || stat.state == 'X')
        return 0;
    return stat.startTicks;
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
