// What is mapped into the test's own process, from /proc/self/maps.
#pragma once

#include <fstream>
#include <string>

namespace HvaTest {

// Whether a file of that path (a loaded library) is mapped.
inline bool IsMappedHere(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

} // namespace HvaTest
