// Process snapshots and process queries, as the tool-help snapshot,
// OpenProcess, GetModuleFileNameEx, GetProcessTimes and the reading of a
// process's command line give them, from /proc.
//
// A snapshot entry's image name is the file name of /proc/<pid>/exe, or the
// kernel's name of the process (its "comm") when the executable cannot be
// read. Kernel threads have no executable: opening one answers
// ERROR_ACCESS_DENIED, as a protected process does. A process that is gone
// answers ERROR_INVALID_PARAMETER. Any other process opens: its status and
// command line are readable to all, its executable only to whom the kernel
// lets trace it (GetModuleFileNameEx answers ERROR_ACCESS_DENIED then). Start times are FILETIME counts: the
// boot time of /proc/stat plus the start of /proc/<pid>/stat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;

struct PROCESSENTRY32 {
    DWORD th32ProcessID = 0;
    DWORD th32ParentProcessID = 0;
    DWORD cntThreads = 0;
    std::string szExeFile;
};

// The fields of /proc/<pid>/stat that the queries use.
struct CProcessStat {
    pid_t pid = 0;
    std::string name;
    char state = '?';
    pid_t parent = 0;
    unsigned long flags = 0;
    long threads = 0;
    // Clock ticks after boot.
    unsigned long long startTicks = 0;

    bool IsKernelThread() const;
};

// The system's boot time in seconds since 1970, as /proc/stat tells it now
// (it moves when the clock is set); false when it does not tell.
bool ReadBootTime(std::uint64_t& seconds);

// One /proc/<pid>/stat text; false when it does not hold the fields.
bool ParseProcessStat(const std::string& bytes, CProcessStat& stat);

// The processes running now, by increasing ID.
DWORD CreateToolhelp32Snapshot(std::vector<PROCESSENTRY32>& processes);

DWORD OpenProcess(DWORD access, DWORD processId, HANDLE& process);
// The process's ID; 0 for a handle that is not a process's.
DWORD GetProcessId(HANDLE process);
// The path of its executable.
DWORD GetModuleFileNameEx(HANDLE process, std::string& path);
DWORD GetProcessCreationTime(HANDLE process, FILETIME& creation);
// The arguments of its command line joined by blanks, read up to the limit
// in bytes (cut where it falls; the caller cuts on a character boundary).
// Empty for a process without a command line (a kernel thread, a zombie).
DWORD ReadProcessCommandLine(HANDLE process, size_t limit, std::string& commandLine);

// For callers that know only an ID: the start time (0 when unknown), the
// executable's path and file name (empty when it cannot be read).
std::uint64_t ProcessStartFileTime(pid_t pid);
bool ProcessExecutable(pid_t pid, std::string& path, std::string& name);

} // namespace ZorPlatform
