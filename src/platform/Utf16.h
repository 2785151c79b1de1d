// UTF-16 text, the form of the Windows wide-character calls and of the
// strings that the registry and version resources keep.
#pragma once

#include <cstdint>
#include <string>

namespace ZorPlatform {

// One code point; a surrogate or a value beyond Unicode becomes U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
// One code point, as a surrogate pair beyond the Basic Multilingual Plane.
void AppendUtf16(std::u16string& out, std::uint32_t codePoint);

// Malformed UTF-8 becomes U+FFFD, one per bad byte.
std::u16string Utf8ToUtf16(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Little-endian bytes of the units, as Windows stores them, and back (an odd
// last byte is dropped).
std::string Utf16LeBytes(const std::u16string& text);
std::u16string FromUtf16LeBytes(const std::string& bytes);

// The unit upper-cased by the Unicode tables, whatever locale the program runs
// in; surrogates stay as they are.
char16_t UpperCaseUnit(char16_t unit);

// Equal when each UTF-16 unit is equal upper-cased (by the Unicode tables,
// whatever locale the program runs in), as Windows compares names.
bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b);

// The units before the first zero unit.
std::u16string UpToFirstZero(const std::u16string& text);

} // namespace ZorPlatform
