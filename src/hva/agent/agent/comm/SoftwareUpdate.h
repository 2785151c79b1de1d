// The agent's software update: the "UpdateAgentSoftware" command, which takes
// an installer package from the manager, checks it and starts the installer
// that replaces the agent, and the "GetInstallResult" request, which reports
// how the update went from the installer's log and the version file.
#pragma once

#include "comm/CommandTable.h"

namespace ZorRpc {
class CInstallResult;
}

namespace ZorAgent {

CommandFunction UpdateAgentSoftware;

// The checks before the installer starts: no other installation runs, the
// package's signature and database can be read (a trusted publisher signed
// it), and its ProductVersion is above this agent's. False with the status
// and text of the refusal.
bool CheckInstallerPackage(const wxString& package, int& status, wxString& statusText);

// The "GetInstallResult" request: always a new result; code and message set
// when the log cannot be read.
ZorRpc::CInstallResult* GetInstallResult(CConnectionThread& connection, int& code, wxString& message);

} // namespace ZorAgent
