/*
 * Reads /proc to list processes and to answer queries about one of them in Windows terms. A
 * snapshot walks the numeric entries of /proc, parses each /proc/<pid>/stat with ParseProcessStat
 * and names the entry from its exe link or its kernel name. OpenProcess stores the ID and the
 * start ticks read at opening in a CProcess handle. Each later query through Referenced or
 * CProcess::Stat rereads the stat and fails when those ticks differ, so a reused ID never answers
 * for the process that was opened. Start times add a process's start ticks to a boot time cached
 * once per process.
 */
#include "platform/ProcessSnapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// The kernel's flag of its own threads (PF_KTHREAD).
constexpr unsigned long KERNEL_THREAD_FLAG = 0x00200000;
constexpr size_t PATH_BUFFER = 4096;

// For example, pid 42 and "stat" give "/proc/42/stat".
std::string ProcPath(pid_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// True only when the file reads, parses and names the same pid it was asked for.
bool ReadStat(pid_t pid, CProcessStat& stat)
{
    std::string text;
    return ReadTextFile(ProcPath(pid, "stat"), text) == 0 && ParseProcessStat(text, stat) && stat.pid == pid;
}

// Seconds since 1970 at boot, as the process first read it; 0 when /proc/stat
// does not tell. Start times stay comparable when the clock is set later.
std::uint64_t BootTime()
{
    // Zero stays when ReadBootTime fails, and call_once makes that first answer the one every
    // later caller and thread gets.
    static std::uint64_t bootTime = 0;
    static std::once_flag once;
    std::call_once(once, [] { ReadBootTime(bootTime); });
    return bootTime;
}

std::uint64_t StartFileTime(const CProcessStat& stat)
{
    // With 100 ticks a second and 12345 start ticks, the result is boot plus 123 seconds and 45
    // ticks, that is 450000000 nanoseconds. Returning 0 marks the time as unknown, and callers
    // test for it.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const std::uint64_t boot = BootTime();
    if (boot == 0 || ticksPerSecond <= 0)
        return 0;
    const unsigned long long ticks = stat.startTicks;
    return UnixNanosToFileTime(static_cast<std::int64_t>(boot + ticks / ticksPerSecond),
                               static_cast<std::int64_t>((ticks % ticksPerSecond) * 1000000000ull / ticksPerSecond));
}

// The link's target; 0 or the errno value.
int ReadLink(const std::string& link, std::string& target)
{
    char buffer[PATH_BUFFER];
    // readlink writes no terminating zero, so the target is taken by its returned length.
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0)
        return errno;
    target.assign(buffer, static_cast<size_t>(length));
    return 0;
}

// Everything after the last slash: "/usr/bin/bash" gives "bash". With no slash, npos plus one
// wraps to 0 and the whole path comes back.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An opened process: its ID and its start, which tells it apart from a later
// process with the same ID.
class CProcess : public CKernelObject {
public:
    CProcess(pid_t pid, unsigned long long startTicks) : m_pid(pid), m_startTicks(startTicks) {}
    pid_t Pid() const { return m_pid; }
    // The process's stat while it is still the one opened.
    DWORD Stat(CProcessStat& stat) const
    {
        // A process that is gone and one whose ID was reused (other start ticks) both answer
        // ERROR_INVALID_PARAMETER.
        return ReadStat(m_pid, stat) && stat.startTicks == m_startTicks ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }

private:
    pid_t m_pid;
    unsigned long long m_startTicks;
};

// Resolves the handle to its CProcess, then checks that the process is still the one opened, so
// callers get one error path for a bad handle and for a vanished process.
DWORD Referenced(HANDLE handle, std::shared_ptr<CProcess>& process)
{
    DWORD error = ReferenceHandle(handle, 0, process);
    if (error != ERROR_SUCCESS)
        return error;
    CProcessStat stat;
    return process->Stat(stat);
}

} // namespace

bool ReadBootTime(std::uint64_t& seconds)
{
    std::string text;
    if (ReadTextFile("/proc/stat", text) != 0)
        return false;
    // Matching with the newline in front means "btime" must begin a line; a key on the very first
    // line would not match.
    const size_t at = text.find("\nbtime ");
    if (at == std::string::npos)
        return false;
    // 7 is the length of "\nbtime ". When no newline follows, npos minus start keeps the rest of
    // the text.
    const size_t start = at + 7;
    return ParseDecimal(text.substr(start, text.find('\n', start) - start), seconds);
}

bool CProcessStat::IsKernelThread() const { return (flags & KERNEL_THREAD_FLAG) != 0; }

bool ParseProcessStat(const std::string& bytes, CProcessStat& stat)
{
    // The name may hold blanks and parentheses: it ends at the last ")".
    const size_t open = bytes.find(" (");
    // "42 (a) b) S 1 ..." gives open at 2 and close at the last ')', so the name becomes "a) b".
    const size_t close = bytes.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::uint64_t pid = 0;
    // The pid is the decimal text before " (" and must fit a pid_t.
    if (!ParseDecimal(bytes.substr(0, open), pid) || pid > INT32_MAX)
        return false;
    std::vector<std::string> fields;
    size_t at = close + 1;
    // Collects the first 20 blank-separated fields after the name. Counted from there, index 0 is
    // the state letter, 1 the parent, 6 the flags, 17 the thread count and 19 the start ticks. A
    // text with fewer fields fails.
    while (fields.size() < 20) {
        at = bytes.find_first_not_of(" \n", at);
        if (at == std::string::npos)
            return false;
        // On the last field end is npos, so substr takes the rest. The next search from npos then
        // returns false unless 20 fields are already in.
        const size_t end = bytes.find_first_of(" \n", at);
        fields.push_back(bytes.substr(at, end - at));
        at = end;
    }
    std::uint64_t parent = 0, flags = 0, threads = 0, start = 0;
    if (fields[0].size() != 1 || !ParseDecimal(fields[1], parent) || parent > INT32_MAX ||
        !ParseDecimal(fields[6], flags) || !ParseDecimal(fields[17], threads) || !ParseDecimal(fields[19], start))
        return false;
    stat.pid = static_cast<pid_t>(pid);
    stat.name = bytes.substr(open + 2, close - open - 2);
    stat.state = fields[0][0];
    stat.parent = static_cast<pid_t>(parent);
    stat.flags = static_cast<unsigned long>(flags);
    stat.threads = static_cast<long>(threads);
    stat.startTicks = start;
    return true;
}

DWORD CreateToolhelp32Snapshot(std::vector<PROCESSENTRY32>& processes)
{
    processes.clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return Win32ErrorFromErrno(errno);
    // Names that are not decimal and processes that end before their stat is read are skipped.
    while (dirent* entry = readdir(proc)) {
        std::uint64_t pid = 0;
        CProcessStat stat;
        if (!ParseDecimal(entry->d_name, pid) || pid > INT32_MAX || !ReadStat(static_cast<pid_t>(pid), stat))
            continue;
        PROCESSENTRY32 process;
        process.th32ProcessID = static_cast<DWORD>(stat.pid);
        process.th32ParentProcessID = static_cast<DWORD>(stat.parent);
        process.cntThreads = static_cast<DWORD>(stat.threads);
        std::string path;
        // Kernel threads and processes whose exe link cannot be read fall back to the stat name;
        // the path itself is not kept.
        if (stat.IsKernelThread() || !ProcessExecutable(stat.pid, path, process.szExeFile))
            process.szExeFile = stat.name;
        processes.push_back(process);
    }
    closedir(proc);
    // readdir gives no order, so the list is sorted to keep the increasing-ID promise.
    std::sort(processes.begin(), processes.end(),
              [](const PROCESSENTRY32& a, const PROCESSENTRY32& b) { return a.th32ProcessID < b.th32ProcessID; });
    return ERROR_SUCCESS;
}

DWORD OpenProcess(DWORD access, DWORD processId, HANDLE& process)
{
    process = nullptr;
    CProcessStat stat;
    const pid_t pid = static_cast<pid_t>(processId);
    // ID 0 and IDs above INT32_MAX are refused like a process that is gone.
    if (processId == 0 || processId > INT32_MAX || !ReadStat(pid, stat))
        return ERROR_INVALID_PARAMETER;
    if (stat.IsKernelThread())
        return ERROR_ACCESS_DENIED;
    // The start ticks read now are what every later query compares against.
    process = CreateHandle(std::make_shared<CProcess>(pid, stat.startTicks), access);
    return process ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD GetProcessId(HANDLE handle)
{
    std::shared_ptr<CProcess> process;
    // Only the handle is checked, not whether the process still runs, so the ID comes back even
    // after it ended.
    return ReferenceHandle(handle, 0, process) == ERROR_SUCCESS ? static_cast<DWORD>(process->Pid()) : 0;
}

DWORD GetModuleFileNameEx(HANDLE handle, std::string& path)
{
    std::shared_ptr<CProcess> process;
    DWORD error = Referenced(handle, process);
    if (error != ERROR_SUCCESS)
        return error;
    // The link is read only after Referenced confirms it is the same process. A refusal by the
    // kernel comes back as its errno, turned into a Win32 error.
    const int failure = ReadLink(ProcPath(process->Pid(), "exe"), path);
    return failure ? Win32ErrorFromErrno(failure) : ERROR_SUCCESS;
}

DWORD GetProcessCreationTime(HANDLE handle, FILETIME& creation)
{
    std::shared_ptr<CProcess> process;
    DWORD error = ReferenceHandle(handle, 0, process);
    CProcessStat stat;
    // The || stops before Stat when the handle does not resolve, so process is used only once it
    // is set.
    if (error != ERROR_SUCCESS || (error = process->Stat(stat)) != ERROR_SUCCESS)
        return error;
    const std::uint64_t start = StartFileTime(stat);
    if (start == 0)
        return ERROR_NOT_SUPPORTED;
    creation = ToFileTime(start);
    return ERROR_SUCCESS;
}

DWORD ReadProcessCommandLine(HANDLE handle, size_t limit, std::string& commandLine)
{
    commandLine.clear();
    std::shared_ptr<CProcess> process;
    DWORD error = Referenced(handle, process);
    if (error != ERROR_SUCCESS)
        return error;
    const int descriptor = open(ProcPath(process->Pid(), "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Win32ErrorFromErrno(errno);
    // Holds at most limit bytes. Reads go on until the buffer is full, at end of file, or on an
    // error other than EINTR.
    std::string bytes(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t length = read(descriptor, &bytes[got], limit - got);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            if (length < 0)
                error = Win32ErrorFromErrno(errno);
            break;
        }
        got += static_cast<size_t>(length);
    }
    close(descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    bytes.resize(got);
    // The arguments end in zeros; those between them become blanks.
    bytes.erase(bytes.find_last_not_of('\0') + 1);
    std::replace(bytes.begin(), bytes.end(), '\0', ' ');
    commandLine = bytes;
    return ERROR_SUCCESS;
}

std::uint64_t ProcessStartFileTime(pid_t pid)
{
    CProcessStat stat;
    // 0 when the stat cannot be read, the same value StartFileTime uses for unknown.
    return ReadStat(pid, stat) ? StartFileTime(stat) : 0;
}

bool ProcessExecutable(pid_t pid, std::string& path, std::string& name)
{
    // Both outputs are emptied on failure, so callers never see a stale path or name.
    if (ReadLink(ProcPath(pid, "exe"), path) != 0) {
        path.clear();
        name.clear();
        return false;
    }
    name = FileName(path);
    return true;
}

} // namespace ZorPlatform
