// What both pattern languages share: ASCII case folding by a fixed table and
// the check of a pattern text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "loganalysis/engine/PatternMatchers.h"

namespace ZorAgent {
namespace PatternShared {

constexpr std::array<unsigned char, 256> MakeFoldTable()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}

constexpr std::array<unsigned char, 256> FOLD = MakeFoldTable();

inline unsigned char Fold(char c)
{
    return FOLD[static_cast<unsigned char>(c)];
}

// 0 for a text that can be compiled, else its error code.
inline uint32_t CheckPatternText(const char* text)
{
    if (!text)
        return PATTERN_NO_TEXT;
    return strnlen(text, PATTERN_MAX_LENGTH + 1) > PATTERN_MAX_LENGTH ? PATTERN_TOO_LONG : 0u;
}

} // namespace PatternShared
} // namespace ZorAgent
