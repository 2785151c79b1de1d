// The C run-time's wide-text calls as the Windows run-time does them on UTF-16
// text in its default "C" locale: numbers read the Windows way (32-bit long,
// out-of-range values clamped), white space as Windows classes it, and
// case-insensitive compares that fold A to Z to lower case ("A_b" orders
// before "Aa").
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Leading white space, a sign and decimal digits; 0 when there are none,
// INT_MAX or INT_MIN when the value does not fit.
int _wtoi(const char16_t* text);

// Leading white space, a sign, a "0x" or "0" prefix as base asks (0 for
// either, 16 for "0x"); end receives where the number stops (text when no
// digit was read). Out of range: 0xFFFFFFFF; a minus sign negates.
DWORD wcstoul(const char16_t* text, const char16_t** end, int base);

// Tab, line feed, vertical tab, form feed, carriage return, space and the
// Unicode spaces (no-break space, the general punctuation spaces, the line
// and paragraph separators, the ideographic space).
bool iswspace(char16_t c);

// A to Z as a to z; every other unit as it is.
char16_t towlower(char16_t c);

// Compares after towlower: below 0, 0 or above 0.
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);

} // namespace ZorPlatform
