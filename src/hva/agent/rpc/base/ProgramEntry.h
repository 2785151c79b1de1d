// The entry of the agent and of its tools: the library's entry, and the usage
// that -h or --help asks for. wx shows usage as it shows a command-line
// error, on standard error, and ends the start with the error exit code; a
// usage asked for goes to standard output and the program exits with 0.
#pragma once

#include <wx/cmdline.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// The answer of a program's OnCmdLineHelp: prints the usage on standard
// output and answers false, which ends the start without an error.
ZORRPC_API bool ShowRequestedUsage(const wxCmdLineParser& parser);

// A program's main (beside wxIMPLEMENT_APP_NO_MAIN): runs its application
// as the library's own main does and answers its exit code.
ZORRPC_API int RunApplication(int argc, char** argv);

} // namespace ZorRpc
