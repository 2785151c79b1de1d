// msi_custom_action: runs one custom action of a library as the installer's
// custom-action server does. It makes a session with the properties, calls
// the library's entry with the session's handle, and gives the entry's
// result:
//
//   msi_custom_action <log file> <library> <entry> [NAME=value ...]
//   msi_custom_action /pipe <library> <entry>
//
// The first form writes the log file and prints the result; the exit status
// is 0 once the entry ran, 2 for a bad command line, a log that cannot be
// written, or a library or entry that cannot be found. With "/pipe", as the
// installer program runs it, the properties come on standard input
// ("NAME=value" entries, each closed by a NUL) and the log lines and the
// result go to standard output as records (InstallerLog.h); what the action
// itself writes to its standard output or error goes nowhere.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/DynamicLibraries.h"
#include "platform/Files.h"
#include "platform/InstallerCustomActions.h"
#include "platform/WideText.h"
#include "standins/installer/InstallerLog.h"

using namespace ZorPlatform;

namespace {

constexpr int IDOK = 1;
constexpr std::uint64_t MAX_PIPED_PROPERTIES = 1 << 20;

bool ReadArgumentProperties(int argc, char** argv, std::map<std::string, std::string>& properties)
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

bool ReadPipedProperties(std::map<std::string, std::string>& properties)
{
    std::string bytes;
    if (!ReadToEnd(STDIN_FILENO, bytes, MAX_PIPED_PROPERTIES))
        return false;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        const size_t equals = bytes.find('=', start);
        if (end == std::string::npos || equals == start || equals >= end)
            return false;
        properties[bytes.substr(start, equals - start)] = bytes.substr(equals + 1, end - equals - 1);
        start = end + 1;
    }
    return true;
}

// The pipe's own descriptor; standard output and error point nowhere, so
// that nothing the action writes mixes with the records.
int TakeRecordPipe()
{
    const int records = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (records < 0 || nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0)
        return -1;
    ::close(nowhere);
    return records;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> properties;
    const bool piped = argc == 4 && std::string(argv[1]) == "/pipe";
    if (argc < 4 || !(piped ? ReadPipedProperties(properties) : ReadArgumentProperties(argc, argv, properties))) {
        std::fprintf(stderr, "usage: msi_custom_action <log file> <library> <entry> [NAME=value ...]\n"
                             "       msi_custom_action /pipe <library> <entry> < NAME=value NUL ...\n");
        return 2;
    }
    CInstallerLog log;
    int records = -1;
    if (piped) {
        records = TakeRecordPipe();
        log.OpenRecords(records);
    }
    const std::string entryName = argv[3];
    const HMODULE library = LoadLibraryA(argv[2]);
    const auto entry =
        library ? reinterpret_cast<UINT (*)(MSIHANDLE)>(GetProcAddress(library, entryName.c_str())) : nullptr;
    if ((piped ? records < 0 : !log.Open(argv[1])) || !entry) {
        log.Message("msi_custom_action: cannot open the log, the library or its entry " + entryName + ".");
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
    if (piped)
        WriteAll(records, CUSTOM_ACTION_RESULT_RECORD + std::to_string(result) + '\0');
    else
        std::printf("%u\n", result);
    return 0;
}
