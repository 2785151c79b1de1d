// The library's growable strings. The holder owns the block; a string that
// holds text keeps a terminating zero, and an append grows the block to
// exactly the length needed. Internal to log4x.
#pragma once

#include <cstddef>

#include "zelk/ZelkClientAgent/log4x/log4x.h"

struct log4x_str {
    char* data = nullptr;
    unsigned int capacity = 0;  // bytes
    unsigned int length = 0;
};

struct log4x_wstr {
    char16_t* data = nullptr;
    unsigned int capacity = 0;  // characters
    unsigned int length = 0;
};

namespace Log4x {

// 0, 3 for a null text, 2 when the block cannot grow.
log4x_rc Append(log4x_str& string, const char* text, size_t length);
log4x_rc Append(log4x_str& string, const char* text);
log4x_rc Append(log4x_wstr& string, const char16_t* text, size_t length);
log4x_rc Append(log4x_wstr& string, const char16_t* text);
// Narrow text widened byte by byte (no code-page conversion).
log4x_rc AppendWidened(log4x_wstr& string, const char* text, size_t length);
// A decimal number.
log4x_rc AppendNumber(log4x_wstr& string, long value);

// The text, "" while the string holds none.
const char* Text(const log4x_str& string);
const char16_t* Text(const log4x_wstr& string);

void Free(log4x_str& string);
void Free(log4x_wstr& string);

} // namespace Log4x
