// Byte strings written as hexadecimal text, for fixtures of binary layouts:
// pairs of digits, with blanks and line breaks anywhere between pairs.
#pragma once

#include <cctype>
#include <fstream>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

namespace HvaTest {

inline std::string FromHex(const std::string& text)
{
    std::string bytes;
    std::string pair;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hexadecimal digit in a fixture");
        pair += c;
        if (pair.size() == 2) {
            bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
            pair.clear();
        }
    }
    if (!pair.empty())
        throw std::invalid_argument("odd number of digits in a fixture");
    return bytes;
}

// Lower-case pairs, each followed by a blank.
inline std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes)
        text += std::string{digits[byte >> 4], digits[byte & 15], ' '};
    return text;
}

// The entries of a fixture file under tests/fixtures: "[name]" starts an
// entry, the lines after it hold its bytes, "#" starts a comment.
inline std::map<std::string, std::string> ReadHexFixtures(const std::string& file)
{
    std::ifstream in(std::string(HVA_FIXTURES_DIR) + "/" + file);
    if (!in)
        throw std::invalid_argument("missing fixture file " + file);
    std::map<std::string, std::string> entries;
    std::string* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        size_t open = line.find('[');
        if (open != std::string::npos) {
            current = &entries[line.substr(open + 1, line.find(']') - open - 1)];
            continue;
        }
        if (current)
            *current += FromHex(line);
    }
    return entries;
}

// One entry of a fixture file, which is read once.
inline const std::string& HexFixture(const std::string& file, const std::string& name)
{
    static std::map<std::string, std::map<std::string, std::string>> files;
    auto found = files.find(file);
    if (found == files.end())
        found = files.emplace(file, ReadHexFixtures(file)).first;
    return found->second.at(name);
}

// The bytes with the values written from the offset on.
inline std::string Patched(std::string bytes, size_t offset, std::initializer_list<unsigned char> values)
{
    for (unsigned char value : values)
        bytes.at(offset++) = static_cast<char>(value);
    return bytes;
}

} // namespace HvaTest
