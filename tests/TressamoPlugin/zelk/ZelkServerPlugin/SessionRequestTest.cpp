// The pieces of the console UI request that read outside input: the
// console's cookie, the session request's encoding, the host text and the
// client GUID that names a status file.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WideText.h"
#include "zelk/ZelkServerPlugin/ClientStatus.h"
#include "zelk/ZelkServerPlugin/ConsoleHostName.h"
#include "zelk/ZelkServerPlugin/SessionRequest.h"

using ZorPlatform::Utf16ToUtf8;

// Each case gives a cookie, the session and key expected out of it, and the expected result. Names
// match case-sensitively, so "Session" and "KEY" give nothing. A later repeat wins, so "old" then
// "new" gives "new". A value holding its own '=' is dropped. In these cases the result is true
// just where both values came out non-empty.
TEST(ConsoleCookie, SessionAndKeyComeFromTheirOwnParts)
{
    struct {
        std::u16string cookie;
        std::u16string session;
        std::u16string key;
        bool both;
    } const cases[] = {
        {u"session=S1; key=K1; lang=en", u"S1", u"K1", true},
        {u"session=S1", u"S1", u"", false},
        {u"session=a=b; key=K", u"", u"K", false},
        {u"  session = S2 ;  key\t= K2  ", u"S2", u"K2", true},
        {u";;key=K;session=S;;", u"S", u"K", true},
        {u"session=old; key=K; session=new", u"new", u"K", true},
        {u"Session=S; KEY=K", u"", u"", false},
        {u"session; key=", u"", u"", false},
        {u"", u"", u"", false},
    };
    // Fresh strings on each pass, so an expected empty value cannot be met by one left from the
    // previous case.
    for (const auto& c : cases) {
        std::u16string session;
        std::u16string key;
        EXPECT_EQ(ParseConsoleCookie(c.cookie, session, key), c.both) << Utf16ToUtf8(c.cookie);
        EXPECT_EQ(session, c.session) << Utf16ToUtf8(c.cookie);
        EXPECT_EQ(key, c.key) << Utf16ToUtf8(c.cookie);
    }
}

TEST(ConsoleCookie, TokensAreTrimmedAndRunsOfDelimitersGiveNone)
{
    // Delimiters at either end or in a run add no token. Blanks and tabs are trimmed from each
    // token's ends, while the inner blank of "c d" stays.
    EXPECT_EQ(SplitTokens(u";; a ;b;;\tc d ;", u";"), (std::vector<std::u16string>{u"a", u"b", u"c d"}));
    // Every '=' splits, so "a=b=c" gives three tokens rather than a name and a value.
    EXPECT_EQ(SplitTokens(u"a=b=c", u"="), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(SplitTokens(u";;;", u";"), std::vector<std::u16string>{});
    EXPECT_EQ(SplitTokens(u"", u";"), std::vector<std::u16string>{});
    // A token of blanks is trimmed to nothing but still counts.
    EXPECT_EQ(SplitTokens(u"a; ;b", u";"), (std::vector<std::u16string>{u"a", u"", u"b"}));
}

TEST(ConsoleCookie, TheLoggedCookieShowsNeitherSessionNorKey)
{
    // Only the values after "session" and "key" are replaced, by a fixed eight asterisks whatever
    // their length. A blank before '=' is kept ("key =") and the one after it is dropped; other
    // parts are copied as they are.
    EXPECT_EQ(MaskedConsoleCookie(u"lang=en; session=S1; key = K1;x"), u"lang=en; session=********; key =********;x");
    EXPECT_EQ(MaskedConsoleCookie(u"session=a=b"), u"session=********");
    // "keys" is not "key", and a bare "session" has no value to hide, so the text comes back
    // unchanged.
    EXPECT_EQ(MaskedConsoleCookie(u"keys=1;session"), u"keys=1;session");
}

TEST(SessionRequest, The22CharactersAreEncodedAndNothingElse)
{
    const std::u16string encoded = u"$+,/:;=?@#%&<>{}[]'\\`\"";
    ASSERT_EQ(encoded.size(), 22u);
    for (char16_t c : encoded) {
        char expected[8];
        // "%%" prints a literal percent sign, so '$' (0x24) is expected as "%24", in upper-case
        // hex.
        std::snprintf(expected, sizeof expected, "%%%02X", static_cast<unsigned>(c));
        EXPECT_EQ(Utf16ToUtf8(PercentEncode(std::u16string(1, c))), expected) << static_cast<char>(c);
    }
    // Blank, non-ASCII letters and other punctuation pass through unchanged, so this is narrower
    // than full URL encoding.
    for (const char16_t* kept : {u" ", u"é", u"€", u"abcXYZ019", u"-_.!~*()^|", u"\u4e2d"})
        EXPECT_EQ(PercentEncode(kept), kept) << Utf16ToUtf8(kept);
    // Mixed text: '&' becomes %26, '=' becomes %3D and '%' becomes %25, while the blank stays.
    EXPECT_EQ(PercentEncode(u"a&b=c d%"), u"a%26b%3Dc d%25");
}

TEST(SessionRequest, AnAccountWithABlankAnAmpersandAndAnEqualsSign)
{
    // With the flag false, only username and password appear, even though a session and key are
    // passed. With it true, both follow as sessionID and sessionKey, each encoded ('/' to %2F, '+'
    // to %2B).
    EXPECT_EQ(SessionRequestText(u"zelk admin&ops=1", u"p@ss", false, u"S", u"K"),
              u"username=zelk admin%26ops%3D1&password=p%40ss");
    EXPECT_EQ(SessionRequestText(u"u", u"p", true, u"S/1", u"K+2"),
              u"username=u&password=p&sessionID=S%2F1&sessionKey=K%2B2");
}

TEST(ConsoleHost, ThePortIsDroppedAndBracketsKept)
{
    struct {
        std::u16string text;
        std::u16string host;
    } const cases[] = {
        {u"b:8080", u"b"}, {u"a", u"a"}, {u"[::1]:8080", u"[::1]"}, {u"[::1]", u"[::1]"}, {u"[::1", u"["}, {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostWithoutPort(c.text), c.host) << Utf16ToUtf8(c.text);
}

TEST(ClientStatus, OnlyGuidsNameStatusFiles)
{
    // The 36-character hyphenated hex form is accepted in either case, bare or inside braces.
    for (const char16_t* guid : {u"6F9619FF-8B86-D011-B42D-00C04FC964FF", u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"})
        EXPECT_TRUE(IsClientGuid(guid)) << Utf16ToUtf8(guid);
    // Rejected: path-like text, empty text, an unbalanced brace, one digit short, a non-hex 'G',
    // '+' in place of a hyphen, and braces with the hyphens moved.
    for (const char16_t* guid :
         {u"..\\x", u"a/b", u"", u"{6F9619FF-8B86-D011-B42D-00C04FC964FF", u"6F9619FF-8B86-D011-B42D-00C04FC964F",
          u"6F9619FF-8B86-D011-B42D-00C04FC964FG", u"6F9619FF+8B86-D011-B42D-00C04FC964FF",
          u"..\\..\\6F9619FF-8B86-D011-B42D-00C04FC96", u"{6F9619FF8B86-D011-B42D-00C04FC964FF-}"})
        EXPECT_FALSE(IsClientGuid(guid)) << Utf16ToUtf8(guid);
}
