/*
 * Installs a handler for fault signals that runs a crash-reporter command prepared in advance,
 * waits for it, then re-raises the signal with its default action. A single CCrashFilter holds the
 * reporter and gcore paths. It keeps every command it has ever prepared alive and publishes the
 * newest through an atomic pointer, so the handler reads it without taking a lock.
 * InstallCrashFilter must run first: SetCrashDumpFile re-prepares only once a command exists.
 * FindMostRecentCrashDump separately picks the newer of the agent's own dump and the system's.
 */
#include "host/CrashDumps.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "host/PlatformServices.h"
#include "platform/CrashDumps.h"
#include "platform/Module.h"

namespace ZorAgent {

namespace {

const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Room for the handler's few calls after a stack overflow.
constexpr size_t ALTERNATE_STACK_SIZE = 64 * 1024;

// What the handler reads: the reporter's prepared command. Commands are
// replaced, never freed, so that a handler running meanwhile keeps a valid one.
class CCrashFilter {
public:
    // The argv is built under the lock: reporter, this process's pid, dump file, gcore path, event
    // source. The command is stored in m_commands before its pointer is published. Growing the
    // vector moves unique_ptrs, not the commands themselves, so a pointer the handler already
    // holds stays valid.
    void Prepare(const std::string& dumpFile, const std::string& eventSource)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(std::make_unique<ZorPlatform::CPreparedProgram>(std::vector<std::string>{
            m_reporter, std::to_string(getpid()), dumpFile, m_gcore, eventSource}));
        m_current.store(m_commands.back().get());
    }

    // Must run before Prepare, which copies m_reporter and m_gcore into the argv it builds.
    void SetPrograms(const std::string& reporter, const std::string& gcore)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporter = reporter;
        m_gcore = gcore;
    }

    // True once a command has been prepared, which InstallCrashFilter does before calling
    // sigaction. So this reports true even if installing the handlers then fails.
    bool IsInstalled() const { return m_current.load() != nullptr; }
    const ZorPlatform::CPreparedProgram* Current() const { return m_current.load(); }

private:
    std::mutex m_lock;
    std::string m_reporter;
    std::string m_gcore;
    std::vector<std::unique_ptr<ZorPlatform::CPreparedProgram>> m_commands;
    std::atomic<const ZorPlatform::CPreparedProgram*> m_current{nullptr};
};

CCrashFilter& Filter()
{
    // Built on first use, in InstallCrashFilter, before any handler is installed, so the handler
    // never constructs it.
    static CCrashFilter filter;
    return filter;
}

std::atomic<bool> g_crashing{false};

void OnCrashSignal(int signal, siginfo_t*, void*)
{
    // exchange returns the previous value, so only the first thread to crash runs the reporter.
    // Any later one blocks in pause() until the process ends.
    if (g_crashing.exchange(true)) {
        // Another thread writes the dump and then ends the process.
        for (;;)
            pause();
    }
    // When no command has been prepared, the handler goes straight to the re-raise.
    if (const ZorPlatform::CPreparedProgram* reporter = Filter().Current())
        reporter->RunAndWait();
    // Raised again with the default action, it ends the process when the
    // handler returns (a fault would recur anyway; a sent signal would not).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // A zeroed sigaction with SIG_DFL and no flags restores the default. The raised signal then
    // ends the process instead of re-entering this handler.
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

bool InstallAlternateStack()
{
    // The buffer is static so that the stack outlives this call. sigaltstack covers only the
    // calling thread.
    static std::vector<char> stack(ALTERNATE_STACK_SIZE);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    return sigaltstack(&alternate, nullptr) == 0;
}

std::string ProgramName()
{
    const std::string path = ZorPlatform::GetModuleFileName();
    // rfind returns npos when there is no '/', and npos + 1 wraps to 0, giving the whole string.
    // "/opt/x/agent" gives "agent".
    return path.substr(path.rfind('/') + 1);
}

} // namespace

bool InstallCrashFilter(const std::string& reporter, const std::string& gcore)
{
    CCrashFilter& filter = Filter();
    filter.SetPrograms(reporter, gcore);
    const std::string name = ProgramName();
    // Until SetCrashDumpFile is called, the dump is "<name>.mdmp" relative to the current
    // directory, and the event source is the program name.
    filter.Prepare(name + ".mdmp", name);
    InstallAlternateStack();
    struct sigaction handler {};
    handler.sa_sigaction = OnCrashSignal;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    for (int signal : CRASH_SIGNALS) {
        // Stops at the first signal that fails. Handlers already set for earlier signals stay
        // installed.
        if (sigaction(signal, &handler, nullptr) != 0)
            return false;
    }
    return true;
}

void SetCrashDumpFile(const wxString& path, const wxString& eventSource)
{
    // Called before InstallCrashFilter, this does nothing, because no programs are set yet.
    if (Filter().IsInstalled())
        Filter().Prepare(std::string(path.utf8_str()), std::string(eventSource.utf8_str()));
}

// When neither dump exists, time and files are left untouched. Otherwise files is replaced with
// the chosen dump's files.
bool FindMostRecentCrashDump(const wxString& agentDump, wxDateTime& time, wxArrayString& files)
{
    long long agentMillis = 0, systemMillis = 0;
    wxArrayString systemFiles;
    const bool agentHas = FileModificationMillis(agentDump, agentMillis);
    const bool systemHas = FindSystemCrashDump(systemMillis, systemFiles);
    if (!agentHas && !systemHas)
        return false;
    files.clear();
    // The system dump wins only when it is strictly newer, or when the agent has none. Agent 1000
    // ms against system 2000 ms picks the system's files; 1000 against 1000 picks the agent's
    // dump.
    if (systemHas && (!agentHas || systemMillis > agentMillis)) {
        time = wxDateTime(wxLongLong(systemMillis));
        files = systemFiles;
    } else {
        time = wxDateTime(wxLongLong(agentMillis));
        files.push_back(agentDump);
    }
    return true;
}

} // namespace ZorAgent
