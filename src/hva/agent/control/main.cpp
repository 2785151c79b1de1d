// hva_control's entry point: the library's console entry, which creates the
// application object and runs it.
#include <wx/app.h>

#include "control/AgentControlApp.h"

wxIMPLEMENT_APP_CONSOLE(ZorAgent::CAgentControlApp);
