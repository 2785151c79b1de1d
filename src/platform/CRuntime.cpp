/*
 * Implements the Windows-style wide-text helpers over char16_t: number parsing that clamps
 * out-of-range values, white-space classing, and ASCII-only case folding with the case-insensitive
 * compares built on it.
 */
#include "platform/CRuntime.h"

#include <climits>
#include <cstdint>

namespace ZorPlatform {

namespace {

// Letters count as digits 10 to 35; the 99 for anything else exceeds every allowed base, so it
// ends the digit loops.
int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

const char16_t* SkipSpace(const char16_t* p)
{
    while (iswspace(*p))
        ++p;
    return p;
}

} // namespace

int _wtoi(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = SkipSpace(text);
    bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+')
        ++p;
    std::int64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + (*p - u'0');
        // The sum runs in 64 bits and stops once past INT_MAX + 1. That one extra value is kept
        // because, negated, it is INT_MIN, as "-2147483648" gives, while "2147483648" is clamped
        // below.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            return negative ? INT_MIN : INT_MAX;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

DWORD wcstoul(const char16_t* text, const char16_t** end, int base)
{
    // end stays at text unless digits are read, so a bad base, no digits, or only white space and
    // a sign leave it at the start.
    if (end)
        *end = text;
    if (!text || base < 0 || base == 1 || base > 36)
        return 0;
    const char16_t* p = SkipSpace(text);
    bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+')
        ++p;
    // "0x" is consumed only when a hex digit follows; for "0xg" with base 0 the base becomes 8 and
    // only the "0" is read, stopping at "x".
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const char16_t* digits = p;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; DigitValue(*p) < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(*p));
        // Saturating keeps the next multiply small, and the loop still consumes the remaining
        // digits so end lands after them.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (p == digits)
        return 0;
    if (end)
        *end = p;
    if (overflow)
        return 0xFFFFFFFFu;
    auto result = static_cast<DWORD>(value);
    // Negation is modulo 2^32: "-1" gives 0xFFFFFFFF, while an overflowing number gives 0xFFFFFFFF
    // whatever its sign.
    return negative ? static_cast<DWORD>(0u - result) : result;
}

bool iswspace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char16_t towlower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        int difference = static_cast<int>(towlower(a[i])) - static_cast<int>(towlower(b[i]));
        // Stops at the first differing folded unit or at a terminator both texts share; units
        // outside A to Z compare by raw value.
        if (difference != 0 || a[i] == 0)
            return difference;
    }
    return 0;
}

int _wcsicmp(const char16_t* a, const char16_t* b)
{
    // SIZE_MAX lets the compare run until a difference or the terminator.
    return _wcsnicmp(a, b, SIZE_MAX);
}

} // namespace ZorPlatform
