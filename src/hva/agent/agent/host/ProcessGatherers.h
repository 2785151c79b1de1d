// The running-process gatherer ("getRunningProcesses") with the process's
// owner, identifier and command line, from the platform's process snapshot
// (platform/ProcessSnapshot.h); and the Tcb privilege that the gatherer
// raises.
#pragma once

#include <wx/string.h>

#include "platform/ProcessSnapshot.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// Command lines are cut to this many characters.
constexpr size_t COMMAND_LINE_MAX_CHARS = 1024;

// One "runningProcess" entry per process; options "detailed" and
// "integrityFormat". Always true.
bool GetRunningProcesses(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

// The process's user and primary group as SID texts and account names, from
// its token through the hub's caches; true when both have names.
bool GetProcessOwner(ZorPlatform::DWORD processId, ZorPlatform::HANDLE process, wxString& userSid,
                     wxString& userName, wxString& groupSid, wxString& groupName);

// "<image name>\<process ID>" in integrity form, else the process ID.
wxString FormatProcessIdentifier(bool integrityFormat, ZorPlatform::DWORD processId, const wxString& imageName);

// The command line of a process opened for query and memory reading: its
// arguments joined by blanks, at most COMMAND_LINE_MAX_CHARS characters.
// False when it cannot be read.
bool GetProcessCmdLine(ZorPlatform::HANDLE process, wxString& commandLine);

// Enables SeTcbPrivilege for the agent. Privileges are per thread here (see
// platform/Tokens.h): the calling thread's token is the one adjusted. True
// when the privilege was granted.
bool EnableTcbPrivilege();

} // namespace ZorAgent
