// The work of "cmd" requests that other parts of the agent carry: diagnostic
// packages, integrity monitoring and log inspection. Each answers as the
// request needs it; the code and message go into the request's response.
#pragma once

#include <cstdint>

#include <wx/string.h>

namespace ZorRpc {
class CEntitys;
class CEvents;
}

namespace ZorAgent {

class CConnectionThread;

// Diagnostic packages: on true the message is the new package's token.
bool StartDiagnostic(unsigned parts, std::int64_t maximumUncompressedFileSize, int& code, wxString& message);
// Removes diagnostic packages and their left-overs that have outlived their use.
void RemoveStaleDiagnosticFiles();

// Integrity monitoring. kind 0 scans for changes, 1 rebuilds the baseline;
// entitySetIds is a comma-separated list, empty for all.
bool StartIntegrityScan(int kind, const wxString& entitySetIds, int& code, wxString& message);
ZorRpc::CEntitys* GetIntegrityEntities(CConnectionThread& connection, std::int64_t lastEntityID, int limit, int& code,
                                       wxString& message);
ZorRpc::CEvents* GetIntegrityEvents(CConnectionThread& connection, std::int64_t lastID, std::int64_t lastEntityID,
                                    std::int64_t fromTime, std::int64_t toTime, int limit, int& code,
                                    wxString& message);

// Log inspection events (CLogInspectionThread::GetEvents).
ZorRpc::CEvents* GetLogInspectionEvents(CConnectionThread& connection, std::int64_t lastID, std::int64_t fromTime,
                                        std::int64_t toTime, int limit, int& code, wxString& message);

} // namespace ZorAgent
