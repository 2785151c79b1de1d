/*
 * Provides code-page conversions into zero-filled blocks owned by the caller, a table lookup from
 * language codes to bit flags, and the packing of dotted version text into one number.
 * VersionTextToNumber splits the text at its first two dots, and PartNumber bounds each part
 * before converting it.
 */
#include "zelk/common/ConsoleText.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/CRuntime.h"
#include "platform/CodePages.h"

using namespace ZorPlatform;

namespace {

// The working room of one version part, NUL included.
constexpr size_t VERSION_PART_UNITS = 16;
// The longest version text taken.
constexpr size_t VERSION_TEXT_UNITS = 63;

// The part as an unsigned decimal number; false when it does not fit the working room.
bool PartNumber(std::u16string_view part, DWORD& number)
{
    // Parts of 16 or more units are refused, so a part of 15 digits is still accepted.
    if (part.size() >= VERSION_PART_UNITS)
        return false;
    const std::u16string text(part);
    // wcstoul stops at the first non-digit, so "5a" gives 5 and an empty part gives 0.
    number = wcstoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

std::unique_ptr<char[]> WideToAnsiAlloc(const char16_t* text, int length)
{
    if (!text)
        return nullptr;
    const int needed = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, text, length, nullptr, 0, nullptr, nullptr);
    // A length of 0 honestly needs 0 bytes and yields an empty block; a zero count for any other
    // length is a failure.
    if (needed <= 0 && length != 0)
        return nullptr;
    // The extra unit and value-initialisation keep the result NUL-terminated even when length
    // excludes the NUL.
    std::unique_ptr<char[]> ansi(new char[needed + 1]());
    if (needed > 0 &&
        WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, text, length, ansi.get(), needed, nullptr, nullptr) != needed)
        return nullptr;
    return ansi;
}

std::unique_ptr<char16_t[]> AnsiToWideAlloc(const char* text, int length)
{
    if (!text)
        return nullptr;
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (needed <= 0 && length != 0)
        return nullptr;
    std::unique_ptr<char16_t[]> wide(new char16_t[needed + 1]());
    if (needed > 0 && MultiByteToWideChar(CP_ACP, 0, text, length, wide.get(), needed) != needed)
        return nullptr;
    return wide;
}

DWORD LanguageCodeToFlag(const char16_t* code)
{
    static const struct {
        const char16_t* code;
        DWORD flag;
    } LANGUAGES[] = {{u"en", 1},  {u"zh_TW", 2},  {u"ja", 4},   {u"zh_CN", 8},   {u"ko", 16},
                     {u"de", 32}, {u"fr", 64}, {u"es", 128}, {u"pt", 256}, {u"it", 512}};
    // A null code is treated as empty, which matches no entry.
    const std::u16string_view wanted(code ? code : u"");
    for (const auto& language : LANGUAGES) {
        if (wanted == language.code)
            return language.flag;
    }
    // Unknown codes get the same flag as "en".
    return 1;
}

DWORD VersionTextToNumber(const char16_t* text, int digits)
{
    // The text is cut to 63 units and "00" is appended, so the last part has at least two digits:
    // "10.5.1" becomes "10.5.100", whose last two digits are "10".
    std::u16string version(std::u16string_view(text ? text : u"").substr(0, VERSION_TEXT_UNITS));
    version += u"00";
    const size_t firstDot = version.find(u'.');
    if (firstDot == std::u16string::npos)
        return 0;
    const size_t secondDot = version.find(u'.', firstDot + 1);
    if (secondDot == std::u16string::npos)
        return 0;
    const std::u16string_view view(version);
    const std::u16string_view middle = view.substr(firstDot + 1, secondDot - firstDot - 1);
    // A negative digits value is refused along with a wrong middle width.
    if (digits < 0 || middle.size() != static_cast<size_t>(digits))
        return 0;
    DWORD major = 0;
    DWORD middleNumber = 0;
    DWORD last = 0;
    if (!PartNumber(view.substr(0, firstDot), major) || !PartNumber(middle, middleNumber) ||
        !PartNumber(view.substr(secondDot + 1, 2), last))
        return 0;
    // scale is 100 times 10 to the power digits; with 1 digit, 10.5.1234 gives 10*1000 + 5*100 +
    // 12 = 10512.
    DWORD scale = 100;
    for (int i = 0; i < digits; ++i)
        scale *= 10;
    return major * scale + middleNumber * 100 + last;
}
