// Code-page conversions of the add-on libraries (the ANSI code page is UTF-8
// here), the UTF-8 and form (URL) encoders, each into a block of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/WinTypes.h"

namespace MBWC {

// Converts only when out (outSize bytes) holds the whole result with its NUL:
// the bytes written, NUL included; else 0, out untouched, and one line of
// level 70 in the debug log.
int WCToMB(const char16_t* text, char* out, int outSize, ZorPlatform::UINT codePage, ZorPlatform::DWORD flags);
// The converted text in out; the length with the NUL, or 0 with the Windows
// error stored through error (when not null).
int MBToWC(const char* text, std::u16string& out, ZorPlatform::UINT codePage, ZorPlatform::DWORD flags,
           ZorPlatform::DWORD* error);
int WCToMB(const char16_t* text, std::string& out, ZorPlatform::UINT codePage, ZorPlatform::DWORD flags,
           ZorPlatform::DWORD* error);

} // namespace MBWC

// UTF-16 to UTF-8: a surrogate pair becomes one four-byte sequence, a lone
// surrogate U+FFFD. Null in, null out.
std::unique_ptr<char[]> EncodeUtf8Alloc(const char16_t* text);
// UTF-8 to UTF-16, characters beyond U+FFFF as surrogate pairs. Null for null
// and for text that is not UTF-8: a stray continuation byte, a sequence cut
// short, an overlong form, an encoded surrogate or a value beyond U+10FFFF.
std::unique_ptr<char16_t[]> DecodeUtf8Alloc(const char* text);
// The bytes-taking form of the decoder, for text that is not NUL-terminated.
std::unique_ptr<char16_t[]> DecodeUtf8Alloc(const char* bytes, size_t length);

// Owns the UTF-8 form of one wide string.
class CUtf8String {
public:
    explicit CUtf8String(const std::u16string& text) : m_text(EncodeUtf8Alloc(text.c_str())) {}
    const char* c_str() const { return m_text.get(); }

private:
    std::unique_ptr<char[]> m_text;
};

// Form encoding: letters, digits and "_" stay, a space becomes "+", every
// other byte "%XX" (upper-case hexadecimal). Null in, null out.
std::unique_ptr<char[]> UrlEncodeA(const char* text);
