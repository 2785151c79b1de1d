// The packed local time of a print record and its text. Bits 26 to 31: the
// year less 2013 (mod 64); 22 to 25: the month; 17 to 21: the day; 12 to 16:
// the hour; 6 to 11: the minute; 0 to 5: the second. The text is
// "2015/1/16 5:1:30": decimal, no leading zeros. Internal to log4x.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace Log4x {

constexpr unsigned int PACKED_TIME_BASE_YEAR = 2013;
// Room for the longest text, its terminator included.
constexpr size_t TIME_TEXT_SIZE = 24;

unsigned int PackTime(const ZorPlatform::SYSTEMTIME& time);
// The length of the text.
size_t FormatPackedTime(unsigned int packed, char (&text)[TIME_TEXT_SIZE]);
size_t FormatPackedTime(unsigned int packed, char16_t (&text)[TIME_TEXT_SIZE]);

} // namespace Log4x
