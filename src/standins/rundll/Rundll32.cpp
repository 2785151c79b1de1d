// The rundll-style runner, which runs an entry of a library from a command
// line as the Windows one does:
//
//   rundll32 <module>,<entry> [<arguments>...]
//
// <module> is a Windows path (mapped under the sandbox root); the text after
// its last comma names the entry. The entry's wide form "<entry>W" is called
// when the module has it, else the entry itself (wide when its name ends in
// W), with no window, no instance, the arguments joined by blanks as one
// writable text (wide for the wide form, narrow for the other), and the show
// flag 1. What the entry returns is not looked at.
// Exit status: 0 once the entry ran; 1 for wrong arguments, a module that
// does not load or an entry it lacks (told on standard error).
#include <cstdio>
#include <string>
#include <utility>

#include <signal.h>

#include "platform/DynamicLibraries.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

using RundllEntryW = void (*)(void* window, void* instance, char16_t* commandLine, int show);
using RundllEntryA = void (*)(void* window, void* instance, char* commandLine, int show);
constexpr int SW_SHOWNORMAL = 1;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "rundll32: %s\n", message.c_str());
    return 1;
}


} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string target = argc > 1 ? argv[1] : "";
    const size_t comma = target.rfind(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == target.size())
        return Fail("usage: rundll32 <module>,<entry> [<arguments>]");
    const std::string modulePath = target.substr(0, comma);
    const std::string entry = target.substr(comma + 1);
    std::string linuxPath;
    if (MapWindowsPath(Utf8ToUtf16(modulePath), linuxPath) != ERROR_SUCCESS)
        return Fail("no such module: " + modulePath);
    HMODULE module = LoadLibraryA(linuxPath.c_str());
    if (!module)
        return Fail("cannot load " + modulePath);
    // A name that ends in W names the wide form itself.
    FARPROC wide = GetProcAddress(module, (entry + "W").c_str());
    FARPROC narrow = wide ? nullptr : GetProcAddress(module, entry.c_str());
    if (narrow && entry.back() == 'W')
        std::swap(wide, narrow);
    if (!wide && !narrow) {
        FreeLibrary(module);
        return Fail("missing entry: " + entry);
    }
    std::string arguments;
    for (int i = 2; i < argc; ++i)
        arguments += (i > 2 ? " " : "") + std::string(argv[i]);
    if (wide) {
        std::u16string commandLine = Utf8ToUtf16(arguments);
        reinterpret_cast<RundllEntryW>(wide)(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
    } else {
        reinterpret_cast<RundllEntryA>(narrow)(nullptr, nullptr, arguments.data(), SW_SHOWNORMAL);
    }
    FreeLibrary(module);
    return 0;
}
