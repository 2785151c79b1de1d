// Functions that a module keeps to itself, found in a loaded module through
// its symbol table: a test host can then call the module's own code as the
// module's entries will, without the module exporting it. Names are the
// demangled ones nm prints ("Report(int, int, int*, char16_t const*, int)",
// "log4x_init").
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <link.h>

namespace HvaTest {

class CModuleSymbols {
public:
    // module: a handle from dlopen of file.
    CModuleSymbols(void* module, const std::string& file)
    {
        link_map* map = nullptr;
        if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
            return;
        m_base = map->l_addr;
        std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(("nm --defined-only -C '" + file + "'").c_str(), "r"), pclose);
        char line[4096];
        while (listing && std::fgets(line, sizeof line, listing.get())) {
            unsigned long long value = 0;
            char type = 0;
            int consumed = 0;
            if (std::sscanf(line, "%llx %c %n", &value, &type, &consumed) < 2 || (type != 't' && type != 'T'))
                continue;
            std::string name(line + consumed);
            name.erase(name.find_last_not_of("\n") + 1);
            m_functions.emplace(name, value);
        }
    }

    // Null when the module has no function of that name.
    template <typename Function>
    Function Get(const std::string& name) const
    {
        auto found = m_functions.find(name);
        if (found == m_functions.end())
            return nullptr;
        const ElfW(Addr) address = m_base + found->second;
        Function function = nullptr;
        static_assert(sizeof function == sizeof address, "function pointers are addresses here");
        std::memcpy(&function, &address, sizeof function);
        return function;
    }

private:
    ElfW(Addr) m_base = 0;
    std::map<std::string, unsigned long long> m_functions;
};

} // namespace HvaTest
