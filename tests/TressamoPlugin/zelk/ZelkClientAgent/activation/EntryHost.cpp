// Runs one rundll-style entry of a module as the runner does and prints what
// it returned, which the runner does not show:
//   zelk_client_entry_host <module> <entry> [<command line>]
// prints "<entry> returned <result>" after whatever the entry printed. Exit
// status 2 when the module or the entry is missing.
#include <cstdio>
#include <string>

#include <dlfcn.h>

#include "platform/WideText.h"
#include "support/ModuleEntry.h"

int main(int argc, char** argv)
{
    using Entry = int (*)(void* window, void* instance, char16_t* commandLine, int show);
    if (argc < 3)
        return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const Entry entry = HvaTest::ModuleEntry<Entry>(module, argv[2]);
    if (!entry) {
        std::fprintf(stderr, "no entry %s in %s\n", argv[2], argv[1]);
        return 2;
    }
    std::u16string commandLine = ZorPlatform::Utf8ToUtf16(argc > 3 ? argv[3] : "");
    const int result = entry(nullptr, nullptr, commandLine.data(), 1);
    std::printf("%s returned %d\n", argv[2], result);
    std::fflush(stdout);
    ::dlclose(module);
    return 0;
}
