// Text helpers that the console's CGI library shares: code-page conversions
// into blocks of their own, language flags and packed version numbers.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

// The text (length units, or up to its NUL for -1) in the ANSI code page; null
// for a null text or a failed conversion.
std::unique_ptr<char[]> WideToAnsiAlloc(const char16_t* text, int length);
std::unique_ptr<char16_t[]> AnsiToWideAlloc(const char* text, int length);

// "en" 1, "zh_TW" 2, "ja" 4, "zh_CN" 8, "ko" 16, "de" 32, "fr" 64, "es" 128,
// "pt" 256, "it" 512; any other code 1.
ZorPlatform::DWORD LanguageCodeToFlag(const char16_t* code);

// "major.middle.last" as major * 100 * 10^digits + middle * 100 + the first two
// digits of last (a shorter last part padded with zeros): 10.5.1234 with 1
// digit is 10512. 0 without two dots, when middle has not exactly digits
// characters, or when a part has 16 characters or more.
ZorPlatform::DWORD VersionTextToNumber(const char16_t* text, int digits);
