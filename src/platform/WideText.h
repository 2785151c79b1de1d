// Wide text of both kinds the system meets: the agent's wchar_t text (32 bits
// here) and Windows' UTF-16 text (char16_t), which the add-on's formats, pipes
// and buffers, the registry and version resources hold, with their UTF-8 forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZorPlatform {

// UTF-8 to wchar_t text; a byte that is not part of a valid sequence stands for itself.
std::wstring WidenText(const char* text, size_t length);
// The same into an existing string, whose storage is reused.
void WidenTextInto(const char* text, size_t length, std::wstring& out);
// wchar_t text to UTF-8.
std::string NarrowText(const wchar_t* text, size_t length);
// The same into an existing string, whose storage is reused.
void NarrowTextInto(const wchar_t* text, size_t length, std::string& out);

// UTF-16 as Windows' code-page conversion reads and writes it: a byte that
// starts no valid UTF-8 sequence and a lone surrogate become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

// The length of a NUL-terminated UTF-16 text (wcslen); 0 for null.
size_t Utf16Length(const char16_t* text);

// The unit upper-cased by the Unicode tables, whatever locale the program runs
// in; surrogates stay as they are.
char16_t UpperCaseUnit(char16_t unit);
// A name in the form that compares without case as Windows compares the names
// of files, pipes, registry keys and values: each unit by its upper-case form
// (by the Unicode tables, whatever locale the program runs in).
std::u16string UpperCaseName(std::u16string_view name);
// Equal when each unit is equal upper-cased, as UpperCaseName forms them.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Little-endian bytes of the units, as Windows stores them, and back (an odd
// last byte is dropped).
std::string Utf16LeBytes(std::u16string_view text);
std::u16string FromUtf16LeBytes(std::string_view bytes);
// The units before the first zero unit.
std::u16string UpToFirstZero(std::u16string_view text);

// The code points of a text one at a time, for conversions that count or cut.
constexpr std::uint32_t INVALID_SEQUENCE = 0xFFFFFFFFu;
constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFDu;
// The code point of the UTF-8 sequence at i, with i moved past it; for a byte
// that starts no valid sequence INVALID_SEQUENCE, with i moved past that byte.
std::uint32_t NextUtf8(const char* text, size_t length, size_t& i);
// The code point at i of UTF-16 text, a pair joined; a lone surrogate is
// returned as it is.
std::uint32_t NextUtf16(const char16_t* text, size_t length, size_t& i);
bool IsSurrogate(std::uint32_t codePoint);
// Appends a code point; a surrogate or a value beyond Unicode as U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
void AppendUtf16(std::u16string& out, std::uint32_t codePoint);

} // namespace ZorPlatform
