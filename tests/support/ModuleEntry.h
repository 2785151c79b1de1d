// A function of a module that a test loaded with dlopen.
#pragma once

#include <cstring>

#include <dlfcn.h>

namespace HvaTest {

// Null when the module or the function is missing. Copied: a cast from an
// object pointer is not portable C++.
template <typename Function>
Function ModuleEntry(void* module, const char* name)
{
    void* symbol = module ? dlsym(module, name) : nullptr;
    Function entry = nullptr;
    static_assert(sizeof entry == sizeof symbol, "function and object pointers have one size here");
    std::memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

} // namespace HvaTest
