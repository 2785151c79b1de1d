// Entry point of the window's test programs: the library starts with each
// test's window (CConfigWindow), not here; named events of the window go to
// a runtime directory of this run.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TempDir.h"

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    HvaTest::CTempDir platformRoot;
    setenv("HVA_PLATFORM_ROOT", platformRoot.Path().c_str(), 1);
    HvaTest::CTempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
