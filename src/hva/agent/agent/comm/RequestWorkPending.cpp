// Request work whose parts of the agent are not built yet: each answers
// "not implemented" and gives nothing. A part that is built replaces its
// functions here by its own.
#include "comm/RequestWork.h"

#include "comm/CommandTable.h"

namespace ZorAgent {

bool StartDiagnostic(unsigned, std::int64_t, int& code, wxString& message)
{
    SetNotImplemented(code, message);
    return false;
}

bool StartIntegrityScan(int, const wxString&, int& code, wxString& message)
{
    SetNotImplemented(code, message);
    return false;
}

void RemoveStaleDiagnosticFiles() {}

ZorRpc::CEntitys* GetIntegrityEntities(CConnectionThread&, std::int64_t, int, int& code, wxString& message)
{
    SetNotImplemented(code, message);
    return nullptr;
}

ZorRpc::CEvents* GetIntegrityEvents(CConnectionThread&, std::int64_t, std::int64_t, std::int64_t, std::int64_t, int,
                                    int& code, wxString& message)
{
    SetNotImplemented(code, message);
    return nullptr;
}

} // namespace ZorAgent
