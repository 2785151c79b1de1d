// msiexec: the stand-in of the Windows Installer's program. It installs a
// signed package (InstallerDatabase.h) into the folder of its TARGETDIR
// property, writing its verbose log:
//   msiexec /I <package> /q /l*v! <log> [NAME=value ...] TARGETDIR=<folder>
// or removes an installed product (/X <product code>). The result is in the
// log ("MainEngineThread is returning <code>"); the exit status is 0 for
// success (also with a restart, 1641 or 3010) and 1 for a failure (8 bits hold no Win32 code). With "/pipe" the
// properties come on standard input (InstallerCommand.h) and the result, in
// decimal, goes to standard output.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/WinTypes.h"
#include "standins/installer/InstallerCommand.h"
#include "standins/installer/InstallerSession.h"

namespace {
constexpr std::uint64_t MAX_PIPED_PROPERTIES = 1 << 20;
}

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ZorPlatform::CInstallerCommand command;
    std::string piped;
    if (!ZorPlatform::ParseInstallerCommand(arguments, command) ||
        (command.pipe && (!ZorPlatform::ReadToEnd(STDIN_FILENO, piped, MAX_PIPED_PROPERTIES) ||
                          !ZorPlatform::ParsePipedProperties(piped, command)))) {
        std::fprintf(stderr,
                     "usage: %s /I <package> [/q] [/l*v! <log>] [NAME=value ...] TARGETDIR=<folder>\n"
                     "       %s /I <package> [/q] [/l*v! <log>] /pipe < NAME=value NUL ...\n"
                     "       %s /X <product code> [/q] [/l*! <log>] /pipe\n",
                     argv[0], argv[0], argv[0]);
        return 1;
    }
    ZorPlatform::CInstallerSession session(command);
    const ZorPlatform::DWORD result = session.Run();
    if (command.pipe)
        std::printf("%u\n", static_cast<unsigned>(result));
    return ZorPlatform::IsInstallerSuccess(result) ? 0 : 1;
}
