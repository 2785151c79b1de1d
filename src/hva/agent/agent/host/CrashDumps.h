// The agent's crash dumps: the crash filter, which writes a dump of the agent
// when it dies of a fault, and the search for the newest crash dump on the
// machine, the agent's own or one of the system's.
//
// The filter is a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// (on an alternate stack for the thread that installs it). It starts the
// crash reporter hva_crashreport, prepared beforehand, and waits for it: the
// reporter writes a core of the agent with gcore under the crash dump file's
// name (platform/CrashDumps.h) and reports the event 0xC00013EC to the event
// log. Then the signal's default action ends the agent.
#pragma once

#include <string>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

namespace ZorAgent {

// The crash reporter's program name, beside the agent's executable.
constexpr const char* CRASH_REPORTER_PROGRAM = "hva_crashreport";

// Installs the handlers with the reporter and the dump writer's path; the
// dump file is "<program name>.mdmp" in the current directory until
// SetCrashDumpFile names another. False when the handlers cannot be set.
bool InstallCrashFilter(const std::string& reporter, const std::string& gcore);

// The dump file and the event-log source of the crash event, once start-up
// knows them.
void SetCrashDumpFile(const wxString& path, const wxString& eventSource);

// The newest crash: the agent's dump file when it exists, or the system's
// (FindSystemCrashDump) when that is newer. False when neither exists.
bool FindMostRecentCrashDump(const wxString& agentDump, wxDateTime& time, wxArrayString& files);

} // namespace ZorAgent
