// The machine's name as GetComputerName gives it: the host name without its
// domain part.
#pragma once

#include <string>

namespace ZorPlatform {

// Empty when the host name cannot be read.
std::string GetComputerName();

} // namespace ZorPlatform
