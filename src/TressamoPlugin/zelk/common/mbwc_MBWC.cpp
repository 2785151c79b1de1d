/*
 * Wraps the platform's code-page calls and builds the UTF-8, UTF-16 and form-encoded results as
 * heap blocks. Each conversion first measures with no output buffer, then converts. The string
 * forms drop the NUL from the text but return the count that includes it. The block functions
 * build a standard string and copy it, terminator included, into a block the caller owns.
 */
#include "zelk/common/mbwc_MBWC.h"

#include <cstring>

#include "platform/CodePages.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"mbwc_MBWC";
constexpr int LOG_LEVEL = 70;

template <typename Char>
std::unique_ptr<Char[]> CopyToBlock(const std::basic_string<Char>& text)
{
    std::unique_ptr<Char[]> block(new Char[text.size() + 1]);
    // Copies size + 1 units so the block keeps the string's terminator.
    std::memcpy(block.get(), text.c_str(), (text.size() + 1) * sizeof(Char));
    return block;
}

int Fail(DWORD* error)
{
    // Reads the error the failed call left; 0 is every function's failure value.
    if (error)
        *error = GetLastError();
    return 0;
}

bool IsFormLiteral(unsigned char c)
{
    // Only ASCII characters pass, so every byte of a multi-byte UTF-8 character is escaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

namespace MBWC {

int WCToMB(const char16_t* text, char* out, int outSize, UINT codePage, DWORD flags)
{
    if (!text || !out)
        return 0;
    const int needed = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    // With -1 the measured length counts the NUL: "héllo" needs 7 bytes in UTF-8, so an outSize of
    // 6 returns 0 without writing.
    if (needed == 0 || needed > outSize) {
        WriteDebugLog(LOG_LEVEL, SOURCE, __LINE__,
                      u"[MBWC::WCToMB] MBWC error. Not enough buffer or wrong function was called. "
                      u"pszWideCharStr=%s, nMultiByteLength=%d, CodePage=%d, dwFlags=%d",
                      text, outSize, codePage, flags);
        return 0;
    }
    return WideCharToMultiByte(codePage, flags, text, -1, out, outSize, nullptr, nullptr);
}

int MBToWC(const char* text, std::u16string& out, UINT codePage, DWORD flags, DWORD* error)
{
    if (!text) {
        // Set here so Fail reports ERROR_INVALID_PARAMETER through error.
        SetLastError(ERROR_INVALID_PARAMETER);
        return Fail(error);
    }
    const int needed = MultiByteToWideChar(codePage, flags, text, -1, nullptr, 0);
    if (needed == 0)
        return Fail(error);
    std::u16string converted(static_cast<size_t>(needed), u'\0');
    if (MultiByteToWideChar(codePage, flags, text, -1, converted.data(), needed) == 0)
        return Fail(error);
    // For "abc" the function returns 4 while out holds 3 units.
    converted.pop_back();
    out = std::move(converted);
    return needed;
}

int WCToMB(const char16_t* text, std::string& out, UINT codePage, DWORD flags, DWORD* error)
{
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return Fail(error);
    }
    const int needed = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed == 0)
        return Fail(error);
    std::string converted(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, flags, text, -1, converted.data(), needed, nullptr, nullptr) == 0)
        return Fail(error);
    converted.pop_back();
    out = std::move(converted);
    return needed;
}

} // namespace MBWC

std::unique_ptr<char[]> EncodeUtf8Alloc(const char16_t* text)
{
    if (!text)
        return nullptr;
    return CopyToBlock(Utf16ToUtf8(text));
}

std::unique_ptr<char16_t[]> DecodeUtf8Alloc(const char* text)
{
    // strlen excludes the NUL, so the decoder never sees it.
    return text ? DecodeUtf8Alloc(text, std::strlen(text)) : nullptr;
}

std::unique_ptr<char16_t[]> DecodeUtf8Alloc(const char* bytes, size_t length)
{
    if (!bytes)
        return nullptr;
    std::u16string decoded;
    for (size_t i = 0; i < length;) {
        // The decoder advances i past each sequence; one invalid sequence drops the whole result
        // rather than substituting for it.
        const std::uint32_t codePoint = NextUtf8(bytes, length, i);
        if (codePoint == INVALID_SEQUENCE)
            return nullptr;
        AppendUtf16(decoded, codePoint);
    }
    return CopyToBlock(decoded);
}

std::unique_ptr<char[]> UrlEncodeA(const char* text)
{
    if (!text)
        return nullptr;
    static const char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (IsFormLiteral(byte)) {
            encoded += *c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return CopyToBlock(encoded);
}
