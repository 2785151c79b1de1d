// hva_config's entry point: the library's GUI entry, which creates the
// application object and runs it.
#include <wx/app.h>

#include "config/AgentConfigApp.h"

wxIMPLEMENT_APP(ZorAgent::AgentConfigApp);
