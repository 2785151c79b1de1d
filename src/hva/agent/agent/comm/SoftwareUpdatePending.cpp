// The software update is not built yet: its command and its request answer
// "not implemented". It replaces this unit.
#include "comm/SoftwareUpdate.h"

namespace ZorAgent {

bool UpdateAgentSoftware(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText,
                         wxOutputStream&, std::unique_ptr<wxInputStream>&)
{
    SetNotImplemented(status, statusText);
    return true;
}

ZorRpc::CInstallResult* GetInstallResult(CConnectionThread&, int& code, wxString& message)
{
    SetNotImplemented(code, message);
    return nullptr;
}

} // namespace ZorAgent
