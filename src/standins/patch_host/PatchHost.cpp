// patch_host: the console's patch program (the Brix Manager) as it installs a
// server package of an add-on. It runs from a sandbox folder beside the
// update library, as the patch program does:
//   patch_host <package folder> <add-on id> <from version> <to version> [<options> [<item result>]]
//   patch_host <package folder> <add-on id> install-w <to version>
// or, as the antivirus client's patch program installs the add-on's client
// package, with "--client" first:
//   patch_host --client <package folder> <from version> <to version> [<options> [<item result>]]
//   patch_host --client <package folder> install-w
// The package folder is a Windows path text; versions are "major.minor.build";
// the item result is the success flag of the host's own processing of the
// item (default: StartItem's result).
// The client's patch program loads ZelkClientAgent.dll instead, with the item
// "ZelkClientPlugin_<platform>.zip" of type 190 (platform "x86_64" or "i386"),
// keeps no component record and prints no record values; its InstallW prints
// "InstallW: <result>".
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
#include <vector>

#include "platform/DynamicLibraries.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/UpdateLibrary.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

constexpr const char16_t* COMPONENT_ROOT = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor";
constexpr int ITEM_CLASS = 1;

// What the patch program installs: the server package or the client package.
struct CPackageKind {
    const char* agentFile;
    std::string itemFile;
    int itemType;
    // The console's patch program keeps the add-on's component record.
    bool componentRecord;
};

CPackageKind ServerPackage()
{
    return {"ZelkPatchAgent.dll", "ZelkServerPlugin.zip", 189, true};
}

CPackageKind ClientPackage()
{
    CSystemInfo info;
    GetNativeSystemInfo(info);
    const char* platform = info.processorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "i386" : "x86_64";
    return {"ZelkClientAgent.dll", std::string("ZelkClientPlugin_") + platform + ".zip", 190, false};
}

using NoArgumentEntry = int (*)();
using StartItemEntry = int (*)(const char*, int, int, int, const QKU_VERSION*, const QKU_VERSION*);
using CheckFileExEntry = int (*)(const char*);
using EndItemEntry = int (*)(int, const QKU_VERSION*, const QKU_VERSION*);
using RundllEntry = void (*)(void*, void*, char16_t*, int);
using ClientRundllEntry = int (*)(void*, void*, char16_t*, int);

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

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <package folder> <add-on id> <from version> <to version> [<options> [<item result>]]\n"
                 "       %s <package folder> <add-on id> install-w <to version>\n"
                 "       %s --client <package folder> <from version> <to version> [<options> [<item result>]]\n"
                 "       %s --client <package folder> install-w\n",
                 program, program, program, program);
    return 1;
}

// InstallW of the module: the server's has no result, the client's has one.
void CallInstallW(FARPROC entry, const CPackageKind& kind)
{
    char16_t commandLine[] = u"";
    if (kind.componentRecord) {
        reinterpret_cast<RundllEntry>(entry)(nullptr, nullptr, commandLine, 0);
        std::printf("InstallW: done\n");
    } else {
        std::printf("InstallW: %d\n", reinterpret_cast<ClientRundllEntry>(entry)(nullptr, nullptr, commandLine, 0));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool client = argc > 1 && std::string(argv[1]) == "--client";
    const CPackageKind kind = client ? ClientPackage() : ServerPackage();
    // The client's arguments as the server's, with no add-on id and no version for install-w.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (client) {
        arguments[0] = arguments.size() > 1 ? arguments[1] : "";
        arguments[1] = "";
        if (arguments.size() == 3 && arguments[2] == "install-w")
            arguments.push_back("0.0.0");
    }
    QKU_VERSION from;
    QKU_VERSION to;
    const bool installW = arguments.size() == 4 && arguments[2] == "install-w";
    if (arguments.size() < 4 || arguments.size() > 6 || (!installW && !ParseVersion(arguments[2], from)) ||
        !ParseVersion(arguments[3], to))
        return Usage(argv[0]);
    const int options = arguments.size() >= 5 ? std::atoi(arguments[4].c_str()) : 0;
    const std::u16string id = Utf8ToUtf16(arguments[1]);
    if (kind.componentRecord) {
        if (const DWORD error = CreateComponentRecord(id, arguments[3]))
            return Fail("cannot create the component record", error);
    }
    std::string agent;
    if (const DWORD error = MapWindowsPath(Utf8ToUtf16(arguments[0]) + u"\\" + Utf8ToUtf16(kind.agentFile), agent))
        return Fail("no file for the package folder", error);
    HMODULE module = LoadLibraryA(agent.c_str());
    if (module == nullptr)
        return Fail("cannot load " + agent, GetLastError());
    const auto entry = [module](const char* name) { return GetProcAddress(module, name); };
    if (installW) {
        const FARPROC install = entry("InstallW");
        if (!install)
            return Fail("the module lacks InstallW", ERROR_PROC_NOT_FOUND);
        CallInstallW(install, kind);
    } else {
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
            const int itemStarted = startItem(kind.itemFile.c_str(), ITEM_CLASS, kind.itemType, options, &from, &to);
            Print("StartItem", itemStarted);
            Print("CheckFileEx", checkFile(kind.agentFile));
            Print("EndItem", endItem(arguments.size() == 6 ? std::atoi(arguments[5].c_str()) : itemStarted, &from, &to));
            Print("IsRollbackEx", isRollback());
        }
        Print("EndAction", endAction());
    }
    std::fflush(stdout);
    FreeLibrary(module);
    if (kind.componentRecord)
        PrintRecordValues(id, arguments[3]);
    return 0;
}
