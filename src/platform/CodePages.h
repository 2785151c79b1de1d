// Code-page conversions between UTF-16 and narrow text, with Windows' results:
// a length of -1 takes the text with its NUL (and counts it), an output size
// of 0 asks for the size needed, and an output that does not fit gives 0 with
// ERROR_INSUFFICIENT_BUFFER, the buffer holding the whole characters that fit
// (a cut never splits a character). The ANSI and OEM code pages are UTF-8
// here (file names, environment, CGI variables), so every character maps and
// the composite-check flag changes nothing.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

// Refuse an invalid sequence (ERROR_NO_UNICODE_TRANSLATION) instead of
// replacing it with U+FFFD.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;

// The UTF-16 units written (or needed), or 0 with the error in GetLastError.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* out, int outLength);
// The bytes written (or needed), or 0 with the error in GetLastError.
// defaultChar is never needed; usedDefault, when given, receives FALSE.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* text, int length, char* out, int outLength,
                        const char* defaultChar, BOOL* usedDefault);

// IsTextUnicode's default tests, as far as the system relies on them: text
// with the UTF-16LE byte order mark, or of even length whose odd bytes are
// mostly zero (ASCII written as UTF-16), is UTF-16.
bool IsTextUnicode(const void* bytes, size_t size);

} // namespace ZorPlatform
