// The agent's software update: the "UpdateAgentSoftware" command and the
// result of the installer it started.
#pragma once

#include "comm/CommandTable.h"

namespace ZorRpc {
class CInstallResult;
}

namespace ZorAgent {

CommandFunction UpdateAgentSoftware;

// The "GetInstallResult" request: a new result, or null with code and message set.
ZorRpc::CInstallResult* GetInstallResult(CConnectionThread& connection, int& code, wxString& message);

} // namespace ZorAgent
