// Reading the small text files that /proc and /sys expose.
#pragma once

#include <string>

namespace ZorPlatform {

// The whole file; 0, or the errno value of the failure.
int ReadTextFile(const std::string& path, std::string& text);

// The first line of the file without its line end; empty when it cannot be read.
std::string ReadFirstLine(const std::string& path);

} // namespace ZorPlatform
