// Reading the small text files that /proc and /sys expose, the numbers in
// text files, and their line ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZorPlatform {

// The whole file; 0, or the errno value of the failure.
int ReadTextFile(const std::string& path, std::string& text);

// The first line of the file without its line end; empty when it cannot be read.
std::string ReadFirstLine(const std::string& path);

// The lines of a text split at "\n" (no line end kept); a last line without
// its line end counts, an empty text has none.
std::vector<std::string> SplitLines(const std::string& text);

// Decimal digits only, within 64 bits; false for anything else (a sign, a
// blank, an empty text).
bool ParseDecimal(const std::string& text, std::uint64_t& value);

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The text with each line feed preceded by a carriage return.
std::string WithCrLf(const std::string& text);

} // namespace ZorPlatform
