// The file of the running program, as GetModuleFileName gives it for the
// program's own module, and of a loaded library.
#pragma once

#include <string>

namespace ZorPlatform {

// The full path of the executable; empty when the system does not tell it.
std::string GetModuleFileName();
// The loaded library or program whose image holds the address: its base, as
// a module's own instance handle; null when no loaded image holds it.
void* GetModuleHandleOf(const void* address);
// The file of the loaded image that holds the address (the path it was
// loaded by), as GetModuleFileName gives it for a library's own handle;
// empty when no loaded image holds it.
std::string GetModuleFileNameOf(const void* address);

} // namespace ZorPlatform
