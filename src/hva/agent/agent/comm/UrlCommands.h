// The handlers of the URL commands other than "cmd" and "UpdateAgentSoftware"
// (see CommandTable.h for their signature and flags).
#pragma once

#include "comm/CommandTable.h"

namespace ZorAgent {

CommandFunction ActivateAgent;
CommandFunction ExecuteScript;
CommandFunction GetConfiguration;
CommandFunction GetDiagnostic;
CommandFunction GetHostInfo;
CommandFunction GetLogData;
CommandFunction ResetAgent;
CommandFunction SetAgentCredentials;
CommandFunction SetHVMCert;

} // namespace ZorAgent
