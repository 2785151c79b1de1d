/*
 * Converts between UTF-8 and UTF-16 for the code pages treated as UTF-8, following Windows'
 * conventions for lengths, size queries and the last error. Both converters check their arguments
 * with CheckArguments and then decode one character at a time. They encode each character into a
 * small scratch string and pass it to Put, which either writes it whole or only counts it. Every
 * return path sets the last error to success, insufficient buffer or no translation.
 */
#include "platform/CodePages.h"

#include <cstring>
#include <string>

#include "platform/LastError.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

bool IsUtf8CodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

bool CheckArguments(UINT codePage, const void* text, int length, const void* out, int outLength)
{
    // A length of 0 and lengths below -1 are refused; out may be null only when outLength is 0,
    // which is the size query.
    if (!IsUtf8CodePage(codePage) || !text || length == 0 || length < -1 || outLength < 0 || (outLength > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Writes the units of one character when they fit; false (nothing written) otherwise.
template <typename T>
bool Put(const std::basic_string<T>& units, T* out, int outLength, int& written)
{
    if (outLength > 0) {
        // A character is written whole or not at all: with outLength 3 and one byte already
        // written, a four-byte character fails here and the buffer keeps only that first byte.
        if (written + static_cast<int>(units.size()) > outLength)
            return false;
        memcpy(out + written, units.data(), units.size() * sizeof(T));
    }
    written += static_cast<int>(units.size());
    return true;
}

int Finish(int written)
{
    SetLastError(ERROR_SUCCESS);
    return written;
}

int Overflow()
{
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

int Untranslatable()
{
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* out, int outLength)
{
    if (!CheckArguments(codePage, text, length, out, outLength))
        return 0;
    // With -1 the terminating NUL is converted and counted, so "ab" gives three units.
    size_t size = length < 0 ? strlen(text) + 1 : static_cast<size_t>(length);
    int written = 0;
    std::u16string units;
    for (size_t i = 0; i < size;) {
        std::uint32_t cp = NextUtf8(text, size, i);
        if (cp == INVALID_SEQUENCE && (flags & MB_ERR_INVALID_CHARS))
            return Untranslatable();
        units.clear();
        // Without MB_ERR_INVALID_CHARS, an invalid sequence becomes U+FFFD instead of making the
        // call fail.
        AppendUtf16(units, cp == INVALID_SEQUENCE ? REPLACEMENT_CHARACTER : cp);
        if (!Put(units, out, outLength, written))
            return Overflow();
    }
    return Finish(written);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* text, int length, char* out, int outLength,
                        const char* defaultChar, BOOL* usedDefault)
{
    if (!CheckArguments(codePage, text, length, out, outLength))
        return 0;
    if (usedDefault)
        *usedDefault = 0;
    size_t size = length < 0 ? Utf16Length(text) + 1 : static_cast<size_t>(length);
    int written = 0;
    std::string units;
    for (size_t i = 0; i < size;) {
        std::uint32_t cp = NextUtf16(text, size, i);
        if (IsSurrogate(cp) && (flags & WC_ERR_INVALID_CHARS))
            return Untranslatable();
        units.clear();
        AppendUtf8(units, cp);
        if (!Put(units, out, outLength, written))
            return Overflow();
    }
    return Finish(written);
}

bool IsTextUnicode(const void* bytes, size_t size)
{
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return true;
    if (size < 2 || size % 2 != 0)
        return false;
    size_t zeros = 0;
    for (size_t i = 1; i < size; i += 2)
        zeros += data[i] == 0;
    // More than half of the odd (high) bytes must be zero: with 8 bytes, at least 3 of the 4 odd
    // bytes.
    return zeros * 2 > size / 2;
}

} // namespace ZorPlatform
