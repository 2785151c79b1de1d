/*
 * Prints the usage that was asked for on standard output and records that it was asked for; after
 * wxEntry returns, RunApplication answers 0 in place of the code of the start that the usage
 * ended.
 */
#include "rpc/base/ProgramEntry.h"

#include <atomic>
#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

namespace ZorRpc {

namespace {

std::atomic<bool> g_usageRequested{false};

} // namespace

bool ShowRequestedUsage(const wxCmdLineParser& parser)
{
    wxString usage = parser.GetUsageString();
    if (!usage.EndsWith(wxS("\n")))
        usage += wxS("\n");
    const wxScopedCharBuffer bytes = usage.utf8_str();
    std::fwrite(bytes.data(), 1, bytes.length(), stdout);
    std::fflush(stdout);
    g_usageRequested = true;
    return false;
}

int RunApplication(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    const int code = wxEntry(argc, argv);
    return g_usageRequested ? 0 : code;
}

} // namespace ZorRpc
