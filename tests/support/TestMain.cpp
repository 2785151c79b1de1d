// Entry point of every test program.
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/TempDir.h"

int main(int argc, char** argv)
{
    // A write to a closed peer must fail with EPIPE, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    // Platform state of a test never touches the machine's own.
    HvaTest::CTempDir platformRoot;
    setenv("HVA_PLATFORM_ROOT", platformRoot.Path().c_str(), 1);

    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    // Messages are checked through CLogCapture; everything else stays quiet.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    wxLog::SetLogLevel(wxLOG_Max);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
