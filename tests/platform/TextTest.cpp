// UTF-16 text, the run-time calls on it, code pages and the Windows printf's UTF-16 forms.
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/CodePages.h"
#include "platform/CRuntime.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"

using namespace ZorPlatform;

TEST(CRuntime, NumbersAreReadTheWindowsWay)
{
    struct Case {
        const char16_t* text;
        int wtoi;
        DWORD wcstoul;
    };
    // _wtoi clamps to INT_MAX or INT_MIN on overflow, while wcstoul negates the magnitude modulo
    // 2^32: -17 gives 2^32 - 17 = 0xFFFFFFEF and -2147483649 gives 2147483647; magnitudes past 32
    // bits saturate at 0xFFFFFFFF.
    const Case cases[] = {
        {u"42", 42, 42},
        {u"  \t-17xyz", -17, 0xFFFFFFEFu},
        {u"+8", 8, 8},
        {u"junk", 0, 0},
        {u"", 0, 0},
        {u"2147483648", INT_MAX, 2147483648u},
        {u"-2147483649", INT_MIN, 2147483647u},
        {u"4294967296", INT_MAX, 0xFFFFFFFFu},
        {u"1234567890123456789", INT_MAX, 0xFFFFFFFFu},
        {u"\u30003", 3, 3},  // an ideographic space is white space too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_wtoi(c.text), c.wtoi) << Utf16ToUtf8(c.text);
        EXPECT_EQ(ZorPlatform::wcstoul(c.text, nullptr, 10), c.wcstoul) << Utf16ToUtf8(c.text);
    }
    const char16_t* end = nullptr;
    const char16_t* hex = u" 0x1fZ";
    // Base 0 reads the 0x prefix as hex, and end stops at Z, five units past the start.
    EXPECT_EQ(ZorPlatform::wcstoul(hex, &end, 0), 0x1Fu);
    EXPECT_EQ(end, hex + 5);
    EXPECT_EQ(ZorPlatform::wcstoul(u"z", &end, 10), 0u);
}

TEST(CRuntime, CaseInsensitiveComparesFoldToLowerCase)
{
    EXPECT_EQ(_wcsicmp(u"Log_ServerNamePipe", u"LOG_SERVERNAMEPIPE"), 0);
    // "_" sorts before the letters once folded to lower case.
    EXPECT_LT(_wcsicmp(u"A_b", u"Aa"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"abcd"), 0);
    EXPECT_GT(_wcsicmp(u"b", u"A"), 0);
    // A count of 5 compares only the prefixes before the differing last character.
    EXPECT_EQ(_wcsnicmp(u"PIPE_x", u"pipe_y", 5), 0);
    EXPECT_TRUE(ZorPlatform::iswspace(u'\x0B'));
    EXPECT_TRUE(ZorPlatform::iswspace(u'\u00A0'));
    EXPECT_FALSE(ZorPlatform::iswspace(u'x'));
}

TEST(CodePages, ResultsAndErrorsAreWindows)
{
    const char16_t wide[] = u"a\u00e9\u20ac\U0001F600";  // 1 + 1 + 1 + 2 units; 1 + 2 + 3 + 4 bytes
    const char utf8[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    char narrow[32];
    // -1 counts the NUL; a size of 0 asks for the size.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 11);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_COMPOSITECHECK, wide, -1, narrow, sizeof narrow, nullptr, nullptr), 11);
    EXPECT_STREQ(narrow, utf8);
    char16_t back[16];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, back, 16), 6);
    EXPECT_EQ(std::u16string(back), wide);

    // Too small: 0 and ERROR_INSUFFICIENT_BUFFER; what was written ends at a whole character.
    memset(narrow, 0, sizeof narrow);
    // The first 4 units end in half of the surrogate pair; the bytes written stop at 6, after the
    // last whole character, and the earlier memset lets EXPECT_STREQ read them.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 4, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(narrow, "a\xc3\xa9\xe2\x82\xac");
    char16_t cut[8] = {};
    // Three units are written: the pair would need units 4 and 5, but the buffer holds 4.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, 10, cut, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(cut), u"a\u00e9\u20ac");  // the pair did not fit and is not split

    // Invalid input is replaced, or refused when asked.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "x\x80", 2, back, 16), 2);
    EXPECT_EQ(back[1], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "x\x80", 2, back, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    const char16_t lone[] = {u'a', 0xD800, 0};
    // The lone surrogate is replaced by 3 bytes, so 1 + 3 + NUL gives 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, narrow, sizeof narrow, nullptr, nullptr), 5);
    EXPECT_STREQ(narrow, "a\xef\xbf\xbd");
    // A code page the conversion does not support fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WideCharToMultiByte(1252 + 1, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A length of 0 is an error, unlike -1, which means NUL-terminated.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, 0, back, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

namespace {

// Packs its arguments into a va_list so the test can call _vsnprintf, which takes one.
int Narrow(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = ZorPlatform::_vsnprintf(buffer, count, format, args);
    va_end(args);
    return result;
}

} // namespace

TEST(WinPrintf, Utf16FormsTakeUtf16Text)
{
    char16_t buffer[64];
    // %s takes UTF-16, %hs and %S narrow text, %ld a 32-bit long so 4000000000 wraps to
    // -294967296, and %I64d 64 bits. The 40 units are 4 + 4 + 3 + 2 + 1 + 10 + 1 + 13 + 1 + 1.
    EXPECT_EQ(_snwprintf(buffer, 64, u"[%s][%hs][%S]%d|%ld|%I64d|%c", u"w\u00e9", "n\xc3\xa9", "s", -5, 4000000000u, 1LL << 40,
                   u'\u20ac'),
              40);
    EXPECT_EQ(std::u16string(buffer), u"[w\u00e9][n\u00e9][s]-5|-294967296|1099511627776|\u20ac");
    // Cut: -1 and count units, no terminator; an exact fit has none either.
    std::u16string cut(8, u'#');
    // Output longer than count gives -1 and exactly count units with no terminator; the # fill
    // shows where writing stopped.
    EXPECT_EQ(_snwprintf(cut.data(), 4, u"%s", u"abcdef"), -1);
    EXPECT_EQ(cut, u"abcd####");
    EXPECT_EQ(_snwprintf(cut.data(), 4, u"%s", u"wxyz"), 4);
    EXPECT_EQ(cut, u"wxyz####");
    // A character beyond the BMP is a surrogate pair; precision counts units.
    EXPECT_EQ(_snwprintf(buffer, 64, u"%.3s", u"\U0001F600xy"), 3);
    EXPECT_EQ(std::u16string(buffer), u"\U0001F600x");

    char narrow[32];
    // In the narrow form %S and %ls take UTF-16 and write UTF-8, so the result is 2 + 1 + 1 + 1 +
    // 1 = 6 bytes.
    EXPECT_EQ(Narrow(narrow, sizeof narrow, "%S-%ls-%s", u"\u00e9", u"w", "n"), 6);
    EXPECT_STREQ(narrow, "\xc3\xa9-w-n");
    EXPECT_EQ(FormatText(u"%s=%d", std::u16string(u"k"), 7), u"k=7");
}

TEST(WideText, Utf16ConversionsReplaceWhatIsNotText)
{
    EXPECT_EQ(Utf8ToUtf16("a\xf0\x9f\x98\x80"), u"a\U0001F600");
    // Each of these two bytes is replaced on its own, giving two U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(u"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(Utf16ToWide(u"\U0001F600"), L"\U0001F600");
    EXPECT_EQ(WideToUtf16(L"\U0001F600"), u"\U0001F600");
    EXPECT_EQ(UpperCaseName(u"Log_ServerNamePipe\u00e9"), u"LOG_SERVERNAMEPIPE\u00c9");
}
