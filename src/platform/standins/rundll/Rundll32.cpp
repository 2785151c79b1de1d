// The rundll-style runner, which runs an entry of a library from a command
// line as the Windows one does:
//
//   rundll32 <module>,<entry> [<arguments>...]
//
// <module> is a Windows path (mapped under the sandbox root); the text after
// its last comma names the entry. The entry's wide form "<entry>W" is called
// (or the entry itself when its name already ends in W) with no window, no
// instance, the arguments joined by blanks as one writable wide text, and the
// show flag 1. What the entry returns is not looked at.
// Exit status: 0 once the entry ran; 1 for wrong arguments, a module that
// does not load or an entry it lacks (told on standard error).
#include <cstdio>
#include <string>

#include <signal.h>

#include "platform/DynamicLibraries.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

using RundllEntry = void (*)(void* window, void* instance, char16_t* commandLine, int show);
constexpr int SW_SHOWNORMAL = 1;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "rundll32: %s\n", message.c_str());
    return 1;
}

FARPROC FindWideEntry(HMODULE module, const std::string& entry)
{
    FARPROC found = GetProcAddress(module, (entry + "W").c_str());
    if (!found && !entry.empty() && entry.back() == 'W')
        found = GetProcAddress(module, entry.c_str());
    return found;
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
    auto run = reinterpret_cast<RundllEntry>(FindWideEntry(module, entry));
    if (!run) {
        FreeLibrary(module);
        return Fail("missing entry: " + entry);
    }
    std::string arguments;
    for (int i = 2; i < argc; ++i)
        arguments += (i > 2 ? " " : "") + std::string(argv[i]);
    std::u16string commandLine = Utf8ToUtf16(arguments);
    run(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
    FreeLibrary(module);
    return 0;
}
