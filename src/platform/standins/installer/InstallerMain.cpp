// msiexec: the stand-in of the Windows Installer's program. It installs a
// signed package (InstallerDatabase.h) into the folder of its TARGETDIR
// property, writing its verbose log:
//   msiexec /I <package> /q /l*v! <log> [NAME=value ...] TARGETDIR=<folder>
// The result is in the log ("MainEngineThread is returning <code>"); the exit
// status is 0 for success and 1 for a failure (8 bits hold no Win32 code).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/standins/installer/InstallerCommand.h"
#include "platform/standins/installer/InstallerSession.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ZorPlatform::CInstallerCommand command;
    if (!ZorPlatform::ParseInstallerCommand(arguments, command)) {
        std::fprintf(stderr, "usage: %s /I <package> [/q] [/l*v! <log>] [NAME=value ...] TARGETDIR=<folder>\n",
                     argv[0]);
        return 1;
    }
    ZorPlatform::CInstallerSession session(command);
    return session.Run() == ZorPlatform::ERROR_SUCCESS ? 0 : 1;
}
