// The file of the running program, as GetModuleFileName gives it for the
// program's own module.
#pragma once

#include <string>

namespace ZorPlatform {

// The full path of the executable; empty when the system does not tell it.
std::string GetModuleFileName();

} // namespace ZorPlatform
