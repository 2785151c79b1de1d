// msi_custom_action: runs one custom action of a library as the installer's
// custom-action server does. It opens the installation's log, makes a
// session with the properties of the command line, calls the library's entry
// with the session's handle, and prints the entry's result.
//
//   msi_custom_action <log file> <library> <entry> [NAME=value ...]
//
// Each informational message of the action is one line of the log, as it
// came; the exit status is 0 once the entry ran, 2 for a bad command line, a
// log that cannot be written, or a library or entry that cannot be found.
#include <cstdio>
#include <map>
#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/InstallerCustomActions.h"
#include "platform/WideText.h"
#include "platform/standins/installer/InstallerLog.h"

using namespace ZorPlatform;

namespace {

constexpr int IDOK = 1;

bool ReadProperties(int argc, char** argv, std::map<std::string, std::string>& properties)
{
    for (int i = 4; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        properties[argument.substr(0, equals)] = argument.substr(equals + 1);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> properties;
    if (argc < 4 || !ReadProperties(argc, argv, properties)) {
        std::fprintf(stderr, "usage: msi_custom_action <log file> <library> <entry> [NAME=value ...]\n");
        return 2;
    }
    CInstallerLog log;
    const std::string entryName = argv[3];
    const HMODULE library = LoadLibraryA(argv[2]);
    const auto entry =
        library ? reinterpret_cast<UINT (*)(MSIHANDLE)>(GetProcAddress(library, entryName.c_str())) : nullptr;
    if (!log.Open(argv[1]) || !entry) {
        std::fprintf(stderr, "msi_custom_action: cannot open the log, the library or its entry\n");
        return 2;
    }
    const MSIHANDLE session = OpenCustomActionSession(properties, [&](int type, const std::u16string& text) {
        if (type == INSTALLMESSAGE_INFO)
            log.Line(Utf16ToUtf8(text));
        return IDOK;
    });
    log.Message("Doing action: " + entryName);
    const UINT result = entry(session);
    log.Message("Action ended: " + entryName + ". Return value " + std::to_string(result) + ".");
    MsiCloseHandle(session);
    std::printf("%u\n", result);
    return 0;
}
