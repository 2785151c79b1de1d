/*
 * Packs a SYSTEMTIME into the 32-bit layout and turns a packed value back into text, with one
 * digit loop shared by the narrow and wide forms.
 */
#include "zelk/ZelkClientAgent/log4x/log4x_time.h"

namespace Log4x {

unsigned int PackTime(const ZorPlatform::SYSTEMTIME& time)
{
    // Masked to six bits, so the year wraps: 2015 packs as 2, and 2077 packs as 0 again.
    const unsigned int year = (static_cast<unsigned int>(time.wYear) - PACKED_TIME_BASE_YEAR) & 0x3F;
    return year << 26 | (time.wMonth & 0xFu) << 22 | (time.wDay & 0x1Fu) << 17 | (time.wHour & 0x1Fu) << 12 |
           (time.wMinute & 0x3Fu) << 6 | (time.wSecond & 0x3Fu);
}

namespace {

// By hand rather than through snprintf: every print makes this text.
template <typename C>
size_t FormatPacked(unsigned int packed, C (&text)[TIME_TEXT_SIZE])
{
    const unsigned int fields[] = {(packed >> 26) + PACKED_TIME_BASE_YEAR, packed >> 22 & 0xF, packed >> 17 & 0x1F,
                                   packed >> 12 & 0x1F, packed >> 6 & 0x3F, packed & 0x3F};
    const char separators[] = {'/', '/', ' ', ':', ':', '\0'};
    size_t length = 0;
    for (size_t i = 0; i < 6; ++i) {
        C digits[4];
        size_t count = 0;
        // The count == 0 test forces one digit, so a zero field prints as "0". Digits come out
        // least significant first and are reversed by the loop below.
        for (unsigned int value = fields[i]; count == 0 || value > 0; value /= 10)
            digits[count++] = static_cast<C>('0' + value % 10);
        while (count > 0)
            text[length++] = digits[--count];
        // The last separator is the terminator, which the returned length leaves out.
        text[length++] = static_cast<C>(separators[i]);
    }
    return length - 1;
}

} // namespace

size_t FormatPackedTime(unsigned int packed, char (&text)[TIME_TEXT_SIZE])
{
    return FormatPacked(packed, text);
}

size_t FormatPackedTime(unsigned int packed, char16_t (&text)[TIME_TEXT_SIZE])
{
    return FormatPacked(packed, text);
}

} // namespace Log4x
