// hva_config's entry point: the library's GUI entry, which creates the
// application object and runs it.
#include <wx/app.h>

#include "config/AgentConfigApp.h"
#include "rpc/base/ProgramEntry.h"

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(ZorAgent::AgentConfigApp);

int main(int argc, char** argv)
{
    return ZorRpc::RunApplication(argc, argv);
}
