// The bytes that the hex dumps of a trace show: lines "[mask]   0000 - 3c 4d
// ..." of a log, decoded in order, so that a test can look at a dumped body
// as the bytes it was rather than as lines of sixteen.
#pragma once

#include <cctype>
#include <sstream>
#include <string>

namespace HvaTest {

inline bool IsDumpedByte(const std::string& line, size_t at)
{
    return at + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
           std::isxdigit(static_cast<unsigned char>(line[at + 1])) &&
           (at + 2 == line.size() || line[at + 2] == ' ' || line[at + 2] == '-');
}

inline std::string DumpedBytes(const std::string& log, const std::string& mask)
{
    const std::string tag = "[" + mask + "] ";
    const std::string offsetEnd = " - ";
    std::string bytes;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(tag);
        if (at == std::string::npos)
            continue;
        // The offset's hexadecimal digits, then " - ".
        const size_t offset = line.find_first_not_of(' ', at + tag.size());
        if (offset == std::string::npos)
            continue;
        at = offset;
        while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])))
            ++at;
        if (at == offset || line.compare(at, offsetEnd.size(), offsetEnd) != 0)
            continue;
        at += offsetEnd.size();
        for (int count = 0; count < 16 && IsDumpedByte(line, at); ++count, at += 3)
            bytes += static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

} // namespace HvaTest
