// The "cmd" command: a "Message" of typed requests, answered by a "Message"
// of one response per request, in the same order.
#pragma once

#include "comm/CommandTable.h"

namespace ZorRpc {
class CRequest;
class CResponse;
}

namespace ZorAgent {

// The command table handler of "cmd". False, which ends the session without
// a response, when the body is no message or a request failed beyond its
// response.
CommandFunction ProcessRequests;
// The parts of a diagnostic package that a comma-separated item list names.
unsigned DiagnosticParts(const wxString& items);
// Answers one request into its response; false ends the batch.
bool ProcessRequest(CConnectionThread& connection, ZorRpc::CRequest& request, ZorRpc::CResponse& response);

} // namespace ZorAgent
