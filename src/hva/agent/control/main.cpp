// hva_control's entry point: the library's console entry, which creates the
// application object and runs it.
#include <wx/app.h>

#include "control/AgentControlApp.h"
#include "rpc/base/ProgramEntry.h"

wxIMPLEMENT_APP_NO_MAIN(ZorAgent::CAgentControlApp);

int main(int argc, char** argv)
{
    return ZorRpc::RunApplication(argc, argv);
}
