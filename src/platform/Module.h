// The file of the running program, as GetModuleFileName gives it for the
// program's own module, and of a loaded library.
#pragma once

#include <string>

namespace ZorPlatform {

// The full path of the executable; empty when the system does not tell it.
std::string GetModuleFileName();
// The path of the program or library that holds the address (as it was
// loaded); empty when no loaded module holds it.
std::string GetModuleFileNameOf(const void* address);

} // namespace ZorPlatform
