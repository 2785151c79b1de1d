/*
 * Converts text between UTF-8, UTF-16 and little-endian UTF-16 bytes, and compares UTF-16 strings
 * without case. Malformed UTF-8 sequences and unpaired surrogates become U+FFFD. Upper-casing is
 * done one code unit at a time, ASCII directly and other units through the C.UTF-8 locale.
 */
#include "platform/Utf16.h"

#include <cstdint>
#include <cwctype>

#include <locale.h>

namespace ZorPlatform {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// The length of the well-formed sequence at the start, with its value; 0 when malformed.
size_t DecodeUtf8(const unsigned char* p, size_t available, std::uint32_t& value)
{
    // The lead byte selects the sequence length and the smallest value that length may encode.
    // Callers pass at least one available byte.
    const unsigned char lead = p[0];
    size_t length;
    std::uint32_t minimum;
    if (lead < 0x80) {
        value = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > available)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, values above U+10FFFF and surrogates are rejected. For example, C0 80
    // decodes to 0, which is below 0x80, so it yields 0.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

char16_t UpperCaseUnit(char16_t unit)
{
    // The locale is created once, on the first call. If it cannot be made, units outside ASCII are
    // returned unchanged.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unit < 0x80)
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
    if (!unicode || (unit >= 0xD800 && unit <= 0xDFFF))
        return unit;
    wint_t upper = towupper_l(unit, unicode);
    // A result outside the BMP would not fit in one unit, so the original unit is kept.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

void AppendUtf8(std::string& out, std::uint32_t value)
{
    // Out-of-range values and surrogates are written as U+FFFD. For example, U+00E9 becomes C3 A9.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = REPLACEMENT;
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, std::uint32_t value)
{
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
    if (value >= 0x10000) {
        value -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (value >> 10));
        out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
        out += static_cast<char16_t>(value);
    }
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Each malformed sequence emits one U+FFFD and skips only a single byte, so decoding
    // resynchronizes at the next byte.
    for (size_t at = 0; at < text.size();) {
        std::uint32_t value = 0;
        size_t length = DecodeUtf8(bytes + at, text.size() - at, value);
        if (length == 0) {
            out += REPLACEMENT;
            ++at;
        } else {
            AppendUtf16(out, value);
            at += length;
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        std::uint32_t unit = text[at];
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF) {
            // The pre-increment consumes the low surrogate. An unpaired surrogate falls to the
            // else branch, where AppendUtf8 replaces it with U+FFFD.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++at] - 0xDC00));
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Utf16LeBytes(const std::u16string& text)
{
    std::string bytes;
    bytes.reserve(2 * text.size());
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string FromUtf16LeBytes(const std::string& bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // A trailing odd byte is dropped.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
    return text;
}

bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The comparison is per unit, so surrogate pairs must match exactly.
        if (a[i] != b[i] && UpperCaseUnit(a[i]) != UpperCaseUnit(b[i]))
            return false;
    }
    return true;
}

std::u16string UpToFirstZero(const std::u16string& text)
{
    // If there is no zero, find returns npos and the whole text is kept.
    return text.substr(0, text.find(u'\0'));
}

} // namespace ZorPlatform
