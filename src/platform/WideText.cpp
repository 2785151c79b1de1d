/*
 * Converts text between UTF-8, UTF-16, UTF-16LE bytes and wchar_t strings, and compares UTF-16
 * names without regard to case. NextUtf8 and NextUtf16 decode one code point and advance an index,
 * and AppendUtf8 and AppendUtf16 encode one. The conversion functions loop over these, each with
 * its own policy for bad input. Case mapping goes through a C.UTF-8 locale created once, on first
 * use.
 */
#include "platform/WideText.h"

#include <cwctype>

#include <locale.h>

namespace ZorPlatform {

namespace {

bool IsUnicodeScalar(std::uint32_t cp)
{
    // Scalar values are code points up to 0x10FFFF other than surrogates.
    return cp <= 0x10FFFF && !IsSurrogate(cp);
}

} // namespace

bool IsSurrogate(std::uint32_t codePoint)
{
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

std::uint32_t NextUtf8(const char* text, size_t length, size_t& i)
{
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // Requires i < length. Lead bytes C2..DF, E0..EF and F0..F4 start sequences of 2, 3 and 4
    // bytes. Any other lead, a truncated sequence, a bad continuation byte, an overlong form or a
    // surrogate consumes one byte and gives INVALID_SEQUENCE.
    unsigned char lead = s[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    bool valid = extra > 0 && i + extra < length;
    // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
    std::uint32_t cp = lead & (0x3F >> extra);
    for (size_t k = 1; valid && k <= extra; ++k) {
        valid = (s[i + k] & 0xC0) == 0x80;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused. ED A0 80
    // decodes to the surrogate 0xD800 and is refused as well.
    if (valid && cp >= minimum[extra] && IsUnicodeScalar(cp)) {
        i += extra + 1;
        return cp;
    }
    ++i;
    return INVALID_SEQUENCE;
}

std::uint32_t NextUtf16(const char16_t* text, size_t length, size_t& i)
{
    std::uint32_t unit = text[i++];
    // Only a high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. A lone surrogate is returned as is, for the caller to handle.
    if (unit >= 0xD800 && unit <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i++]) - 0xDC00);
    return unit;
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    // Values that are not scalars, lone surrogates included, are written as the replacement
    // character; 0xE9 gives the bytes C3 A9.
    if (!IsUnicodeScalar(cp))
        cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, std::uint32_t cp)
{
    if (!IsUnicodeScalar(cp))
        cp = REPLACEMENT_CHARACTER;
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // 0x1F600 gives 0xD800 + (0xF600 >> 10) = D83D, then 0xDC00 + 0x200 = DE00.
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
}

std::wstring WidenText(const char* text, size_t length)
{
    std::wstring out;
    WidenTextInto(text, length, out);
    return out;
}

void WidenTextInto(const char* text, size_t length, std::wstring& out)
{
    // Never more characters than bytes: written in place, then cut to length.
    out.resize(length);
    wchar_t* units = &out[0];
    size_t written = 0;
    size_t i = 0;
    while (i < length) {
        size_t start = i;
        std::uint32_t cp = NextUtf8(text, length, i);
        // An invalid byte becomes the wide character of the same value, so a lone 0xFF gives
        // U+00FF rather than the replacement character.
        units[written++] = static_cast<wchar_t>(cp == INVALID_SEQUENCE ? static_cast<unsigned char>(text[start]) : cp);
    }
    out.resize(written);
}

std::string NarrowText(const wchar_t* text, size_t length)
{
    std::string out;
    NarrowTextInto(text, length, out);
    return out;
}

void NarrowTextInto(const wchar_t* text, size_t length, std::string& out)
{
    // The leading ASCII run, most often the whole text, is copied in place.
    out.resize(length);
    size_t i = 0;
    for (; i < length && static_cast<std::uint32_t>(text[i]) < 0x80; ++i)
        out[i] = static_cast<char>(text[i]);
    out.resize(i);
    // From the first non-ASCII character on, values go through AppendUtf8, so any that are not
    // scalars become the replacement character.
    for (; i < length; ++i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else
            AppendUtf8(out, cp);
    }
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = NextUtf8(text.data(), text.size(), i);
        // Each invalid byte yields its own replacement character.
        AppendUtf16(out, cp == INVALID_SEQUENCE ? REPLACEMENT_CHARACTER : cp);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
        AppendUtf8(out, NextUtf16(text.data(), text.size(), i));
    return out;
}

std::u16string WideToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // Each wchar_t is taken as one code point, so surrogate values in the input become replacement
    // characters.
    for (wchar_t c : text)
        AppendUtf16(out, static_cast<std::uint32_t>(c));
    return out;
}

std::wstring Utf16ToWide(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = NextUtf16(text.data(), text.size(), i);
        // Lone surrogates returned by NextUtf16 become the replacement character.
        out += static_cast<wchar_t>(IsSurrogate(cp) ? REPLACEMENT_CHARACTER : cp);
    }
    return out;
}

size_t Utf16Length(const char16_t* text)
{
    // A null pointer counts as an empty string.
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

namespace {

// Freed when the program or the module holding this code unloads.
class CUnicodeLocale {
public:
    // newlocale returns null when C.UTF-8 is not available; Get then gives null, and UpperCaseUnit
    // maps only ASCII.
    CUnicodeLocale() : m_handle(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
    ~CUnicodeLocale()
    {
        if (m_handle)
            freelocale(m_handle);
    }
    CUnicodeLocale(const CUnicodeLocale&) = delete;
    CUnicodeLocale& operator=(const CUnicodeLocale&) = delete;
    locale_t Get() const { return m_handle; }

private:
    locale_t m_handle;
};

} // namespace

// The case mappings of Unicode, whatever locale the program runs in.
char16_t UpperCaseUnit(char16_t unit)
{
    // A function-local static, built once on the first call with thread-safe initialisation.
    static const CUnicodeLocale locale;
    const locale_t unicode = locale.Get();
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
    if (IsSurrogate(unit) || !unicode)
        return unit;
    auto mapped = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(unit), unicode));
    // A mapping that leaves the BMP or lands on a surrogate cannot fit in one unit, so the unit
    // stays unchanged.
    return mapped <= 0xFFFF && !IsSurrogate(mapped) ? static_cast<char16_t>(mapped) : unit;
}

std::u16string UpperCaseName(std::u16string_view name)
{
    std::u16string upper(name);
    for (char16_t& unit : upper)
        unit = UpperCaseUnit(unit);
    return upper;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Compares unit by unit and only at equal lengths, so a mapping that changes length never
        // matches; identical units skip the case lookup.
        if (a[i] != b[i] && UpperCaseUnit(a[i]) != UpperCaseUnit(b[i]))
            return false;
    }
    return true;
}

std::string Utf16LeBytes(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(2 * text.size());
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string FromUtf16LeBytes(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd trailing byte is dropped: 3 bytes give 1 unit.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
    return text;
}

std::u16string UpToFirstZero(std::u16string_view text)
{
    // With no zero unit the whole text is kept.
    return std::u16string(text.substr(0, text.find(u'\0')));
}

} // namespace ZorPlatform
