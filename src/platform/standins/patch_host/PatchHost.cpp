// patch_host: the console's patch program (the Brix Manager) as it installs a
// server package of an add-on. It runs from a sandbox folder beside the
// update library, as the patch program does:
//   patch_host <package folder> <add-on id> <from version> <to version> [<options> [<item result>]]
//   patch_host <package folder> <add-on id> install-w <to version>
// The package folder is a Windows path text; versions are "major.minor.build";
// the item result is the success flag of the host's own processing of the
// item (default: StartItem's result).
// It creates the add-on's component record (the add-on registry's key
// "<id>\1_1033_<to version>" with "ID", "Platform" 1, "Language" 1033,
// "Version" and "Status" 7, installing), loads the package's
// ZelkPatchAgent.dll, calls StartAction, StartItem, CheckFileEx, EndItem,
// IsRollbackEx and EndAction in this order, printing "<entry>: <result>" for
// each (with install-w: only the rundll-style InstallW, "InstallW: done"), and prints the record's last-error values ("LastErrorOccurred=...",
// "LastErrorCode=...", "LastErrorMsg=..."). Exit status: 0; 1 for wrong
// arguments; otherwise the Win32 error that kept it from calling the module.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/UpdateLibrary.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

constexpr const char16_t* COMPONENT_ROOT = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor";
constexpr const char* AGENT_FILE = "ZelkPatchAgent.dll";
constexpr const char* ITEM_FILE = "ZelkServerPlugin.zip";
constexpr int ITEM_CLASS = 1;
constexpr int ITEM_TYPE = 189;

using NoArgumentEntry = int (*)();
using StartItemEntry = int (*)(const char*, int, int, int, const QKU_VERSION*, const QKU_VERSION*);
using CheckFileExEntry = int (*)(const char*);
using EndItemEntry = int (*)(int, const QKU_VERSION*, const QKU_VERSION*);
using RundllEntry = void (*)(void*, void*, char16_t*, int);

bool ParseVersion(const std::string& text, QKU_VERSION& version)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &end) != 3 || major > 0xFFFF || minor > 0xFFFF)
        return false;
    version.version = major << 16 | minor;
    version.build = build;
    return true;
}

std::u16string ComponentKey(const std::u16string& id, const std::string& version)
{
    return std::u16string(COMPONENT_ROOT) + u"\\" + id + u"\\1_1033_" + Utf8ToUtf16(version);
}

DWORD CreateComponentRecord(const std::u16string& id, const std::string& version)
{
    CRegistryKey key;
    DWORD error = key.Create(HKEY_LOCAL_MACHINE, ComponentKey(id, version), KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    const std::pair<std::u16string, std::u16string> values[] = {
        {u"ID", id}, {u"Platform", u"1"}, {u"Language", u"1033"}, {u"Version", Utf8ToUtf16(version)}, {u"Status", u"7"}};
    for (const auto& [name, value] : values) {
        if (error == ERROR_SUCCESS)
            error = key.SetValue(name, REG_SZ, Utf16LeBytes(value + u'\0'));
    }
    return error;
}

void PrintRecordValues(const std::u16string& id, const std::string& version)
{
    CRegistryKey key;
    key.Open(HKEY_LOCAL_MACHINE, ComponentKey(id, version), KEY_READ | KEY_WOW64_32KEY);
    for (const char16_t* name : {u"LastErrorOccurred", u"LastErrorCode", u"LastErrorMsg"}) {
        DWORD type = REG_NONE;
        std::string data;
        std::string shown;
        if (key.QueryValue(name, type, data) == ERROR_SUCCESS)
            shown = type == REG_DWORD && data.size() == 4 ? std::to_string(static_cast<unsigned char>(data[0]) |
                                                                            static_cast<unsigned char>(data[1]) << 8 |
                                                                            static_cast<unsigned char>(data[2]) << 16 |
                                                                            static_cast<unsigned>(static_cast<unsigned char>(data[3])) << 24)
                                                          : Utf16ToUtf8(UpToFirstZero(FromUtf16LeBytes(data)));
        std::printf("%s=%s\n", Utf16ToUtf8(name).c_str(), shown.c_str());
    }
}

void Print(const char* entry, int result)
{
    std::printf("%s: %d\n", entry, result);
    std::fflush(stdout);
}

int Fail(const std::string& what, DWORD error)
{
    std::fprintf(stderr, "patch_host: %s: %u\n", what.c_str(), error);
    return static_cast<int>(error);
}

} // namespace

int main(int argc, char** argv)
{
    QKU_VERSION from;
    QKU_VERSION to;
    const bool installW = argc == 5 && std::string(argv[3]) == "install-w";
    if (argc < 5 || argc > 7 || (!installW && !ParseVersion(argv[3], from)) || !ParseVersion(argv[4], to)) {
        std::fprintf(stderr,
                     "usage: %s <package folder> <add-on id> <from version> <to version> [<options> [<item result>]]\n"
                     "       %s <package folder> <add-on id> install-w <to version>\n",
                     argv[0], argv[0]);
        return 1;
    }
    const int options = argc >= 6 ? std::atoi(argv[5]) : 0;
    const std::u16string id = Utf8ToUtf16(argv[2]);
    if (const DWORD error = CreateComponentRecord(id, argv[4]))
        return Fail("cannot create the component record", error);
    std::string agent;
    if (const DWORD error = MapWindowsPath(Utf8ToUtf16(argv[1]) + u"\\" + Utf8ToUtf16(AGENT_FILE), agent))
        return Fail("no file for the package folder", error);
    HMODULE module = LoadLibraryA(agent.c_str());
    if (module == nullptr)
        return Fail("cannot load " + agent, GetLastError());
    const auto entry = [module](const char* name) { return GetProcAddress(module, name); };
    if (installW) {
        const auto install = reinterpret_cast<RundllEntry>(entry("InstallW"));
        if (!install)
            return Fail("the module lacks InstallW", ERROR_PROC_NOT_FOUND);
        char16_t commandLine[] = u"";
        install(nullptr, nullptr, commandLine, 0);
        std::printf("InstallW: done\n");
        FreeLibrary(module);
        PrintRecordValues(id, argv[4]);
        return 0;
    }
    const auto startAction = reinterpret_cast<NoArgumentEntry>(entry("StartAction"));
    const auto startItem = reinterpret_cast<StartItemEntry>(entry("StartItem"));
    const auto checkFile = reinterpret_cast<CheckFileExEntry>(entry("CheckFileEx"));
    const auto endItem = reinterpret_cast<EndItemEntry>(entry("EndItem"));
    const auto isRollback = reinterpret_cast<NoArgumentEntry>(entry("IsRollbackEx"));
    const auto endAction = reinterpret_cast<NoArgumentEntry>(entry("EndAction"));
    if (!startAction || !startItem || !checkFile || !endItem || !isRollback || !endAction)
        return Fail("the module lacks an entry", ERROR_PROC_NOT_FOUND);
    // The patch program goes on to the item only after a good start.
    const int started = startAction();
    Print("StartAction", started);
    if (started == 0) {
        const int itemStarted = startItem(ITEM_FILE, ITEM_CLASS, ITEM_TYPE, options, &from, &to);
        Print("StartItem", itemStarted);
        Print("CheckFileEx", checkFile(AGENT_FILE));
        Print("EndItem", endItem(argc == 7 ? std::atoi(argv[6]) : itemStarted, &from, &to));
        Print("IsRollbackEx", isRollback());
    }
    Print("EndAction", endAction());
    FreeLibrary(module);
    PrintRecordValues(id, argv[4]);
    return 0;
}
