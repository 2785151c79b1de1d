#include <climits>
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "rpc/base/Format.h"

using ZorRpc::Format;
using ZorRpc::FormatNarrow;

TEST(Format, WindowsConventionsInWideFormats)
{
    struct Case {
        wxString got;
        const wchar_t* want;
    };
    // Each Format call runs while the array is built, and the loop then compares them all. Note
    // that %ld reads 32 bits here, so 4000000000u prints in full only as unsigned, and -1 under %x
    // prints eight f's.
    const Case cases[] = {
        {Format(L"%d|%i", 5, -7), L"5|-7"},
        {Format(L"%hs", "narrow"), L"narrow"},
        {Format(L"%S", "narrow"), L"narrow"},
        {Format(L"%s", wxString(L"wide")), L"wide"},
        {Format(L"%ls", L"wide"), L"wide"},
        {Format(L"%.3hs|%.2s", "abcdef", wxString(L"xyz")), L"abc|xy"},
        {Format(L"%I64d", LLONG_MIN), L"-9223372036854775808"},
        {Format(L"%I64u", ULLONG_MAX), L"18446744073709551615"},
        {Format(L"%Iu", size_t(4096)), L"4096"},
        {Format(L"%ld|%lu", -1, 4000000000u), L"-1|4000000000"},
        {Format(L"%x|%X", -1, 255), L"ffffffff|FF"},
        {Format(L"%I64x", -1LL), L"ffffffffffffffff"},
        {Format(L"%d", 0x100000005LL), L"5"},  // a 32-bit conversion prints 32 bits
        {Format(L"%08lx-%04x", 0xABCu, 0x12u), L"00000abc-0012"},
        {Format(L"%#x", 255u), L"0xff"},
        {Format(L"100%%"), L"100%"},
        {Format(L"%2$s-%1$d", 7, wxString(L"b")), L"b-7"},
        {Format(L"[%-5d][%5d]", 42, 42), L"[42   ][   42]"},
        {Format(L"[%-4hs][%4s]", "ab", wxString(L"cd")), L"[ab  ][  cd]"},
        {Format(L"%5.1f", 3.14159), L"  3.1"},
        {Format(L"%c%hc", L'\u00e9', 'x'), L"\u00e9x"},
        {Format(L"%hs", "\xc3\xa9t\xc3\xa9"), L"\u00e9t\u00e9"},
        {Format(L"%hs", "a\xff" "b"), L"a\u00ffb"},  // a stray byte stands for itself
        {Format(L"%hs", static_cast<const char*>(nullptr)), L"(null)"},
        {Format(L"%*d", 4, 7), L"   7"},
        {Format(L"%d %d", 1), L"1 0"},  // a missing argument never reads past the list
        {Format(L"%"), L"%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, wxString(c.want));
}

TEST(Format, NarrowFormatsWriteUtf8)
{
    EXPECT_EQ(FormatNarrow("%s/%ls/%S", "a", L"\u00e9", L"b"), "a/\xc3\xa9/b");
    EXPECT_EQ(FormatNarrow("%I64d", 1LL << 40), "1099511627776");
}

namespace {

// A real variadic function, so that FormatList gets a va_list built the way C callers build it.
std::wstring FromList(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = ZorRpc::FormatList(format, args);
    va_end(args);
    return text;
}

// The same for FormatBounded: the arguments reach it through a va_list.
int Bounded(char* target, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = ZorRpc::FormatBounded(target, count, format, args);
    va_end(args);
    return result;
}

} // namespace

TEST(Format, ArgumentListsAreReadWithWindowsTypes)
{
    // 1LL << 33 is 8589934592, which only %I64d reads whole; 12 is read by %ld as a 32-bit int.
    EXPECT_EQ(FromList(L"%s %hs %I64d %ld %c", L"w", "n", 1LL << 33, 12, L'z'), L"w n 8589934592 12 z");
    EXPECT_EQ(FromList(L"%2$hs %1$d", 3, "x"), L"x 3");
}

TEST(Format, BoundedFormattingFollowsTheWindowsRuntime)
{
    char buffer[8];
    // Filling with 'X' makes a missing terminator show up as trailing X's.
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(Bounded(buffer, sizeof buffer, "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
    // Exactly filling: no terminator, the length is returned.
    EXPECT_EQ(Bounded(buffer, 4, "%s", "wxyz"), 4);
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
    // Cut: -1.
    EXPECT_EQ(Bounded(buffer, sizeof buffer, "%s", "0123456789"), -1);
    // On a cut, all 8 bytes are filled with the first 8 of the 10 characters, and there is no
    // terminator.
    EXPECT_EQ(std::string(buffer, 8), "01234567");
}

TEST(Format, WidenedTextDecodesUtf8AndKeepsStrayBytes)
{
    struct Case {
        std::string utf8;
        std::wstring want;
    };
    const Case cases[] = {
        {"", L""},
        {"plain text", L"plain text"},
        {"x\xc3\xa9y", L"x\u00e9y"},
        {"\xe2\x82\xac", L"\u20ac"},
        {"\xf0\x9f\x98\x80!", L"\U0001F600!"},
        // Stray, cut-off, overlong and surrogate sequences stand for their bytes.
        {"a\x80", L"a\u0080"},
        {"\xc3", L"\u00c3"},
        {"\xe2\x82", L"\u00e2\u0082"},
        {"\xc0\xaf", L"\u00c0\u00af"},
        {"\xed\xa0\x80", L"\u00ed\u00a0\u0080"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    // One string reused from longer to shorter texts, as the XML reader does.
    std::wstring reused = L"a previous, longer content than any case";
    // Reusing one string checks that WidenTextInto sets the whole content, leaving nothing of a
    // longer earlier text. The embedded-NUL case checks that the length comes from the size
    // argument, not from a terminator.
    for (const Case& c : cases) {
        ZorRpc::WidenTextInto(c.utf8.data(), c.utf8.size(), reused);
        EXPECT_EQ(reused, c.want) << c.utf8;
        EXPECT_EQ(ZorRpc::WidenText(c.utf8.data(), c.utf8.size()), c.want) << c.utf8;
    }
}
