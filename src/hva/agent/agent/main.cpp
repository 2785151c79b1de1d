// hv_agent's entry point: the library's console entry, which creates the
// application object and runs it.
#include <wx/app.h>

#include "core/AgentApp.h"

wxIMPLEMENT_APP_CONSOLE(ZorAgent::CAgentApp);
