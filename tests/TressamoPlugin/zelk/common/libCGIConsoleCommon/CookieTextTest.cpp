// The two readers of the cookie header, and the login record that the
// parser fills: fields by name, their widths, and the stamp that a newer
// timestamp moves forward.
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_CookieText.h"

using namespace ZorPlatform;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs ForEachLoginCookie over the text in UTF-16 and collects each name and value it reports, in
// the order of the callbacks, back as UTF-8 pairs; maxSegment is passed through and defaults to
// 1023.
Pairs LoginCookies(const std::string& text, size_t maxSegment = 1023)
{
    Pairs pairs;
    ForEachLoginCookie(Utf8ToUtf16(text), maxSegment, [&](const std::u16string& name, const std::u16string& value) {
        pairs.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(value));
    });
    return pairs;
}

// Starts from a copy of before so that a test can show what SplitCookieText does to names already
// present, then lists the whole map, old entries and new, in the map's own order rather than the
// text's.
Pairs SplitCookies(const std::string& text, const CookieMap& before = {})
{
    CookieMap cookies = before;
    SplitCookieText(Utf8ToUtf16(text), cookies);
    Pairs pairs;
    for (const auto& [name, value] : cookies)
        pairs.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(value));
    return pairs;
}

struct SCookieTextCase {
    const char* text;
    Pairs expected;
};

} // namespace

// The cases show which segments yield nothing: one with no "=" ("name"), an empty name ("="), an
// empty value ("k="), and all of ";;" and "". The value runs to the next ";" or line break, with
// any later "=" or ":" kept.
TEST(ConsoleCookieText, TheLoginParserTakesEachSegmentsNameAndValue)
{
    const SCookieTextCase cases[] = {
        {"key=abc", {{"key", "abc"}}},
        // The character that ends the name is skipped, and only that one.
        {"key = abc", {{"key", "= abc"}}},
        {"a=1;b=2; c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"==x=1", {{"x", "1"}}},
        {"k=v\r\nrest", {{"k", "v"}}},
        {"k=a=b:c", {{"k", "a=b:c"}}},
        {"name;=;k=;k==", {{"k", "="}}},
        {";;", {}},
        {"", {}},
    };
    for (const SCookieTextCase& c : cases)
        EXPECT_EQ(LoginCookies(c.text), c.expected) << c.text;
}

// A segment is cut to maxSegment characters before it is split. With 6, "abc=12345" is read as
// "abc=12", giving "12", and "abcdef=1" is read as "abcdef", which has no "=" and gives nothing.
TEST(ConsoleCookieText, TheLoginParserReadsAtMostTheSegmentLimit)
{
    EXPECT_EQ(LoginCookies("abc=12345;d=6", 6), (Pairs{{"abc", "12"}, {"d", "6"}}));
    EXPECT_EQ(LoginCookies("abcdef=1", 6), Pairs{});
}

// Unlike the login parser, the splitter stops at an empty segment ("a=b;;c=d" keeps only a, and
// ";a=1" gives nothing) and treats a line break as part of the value. It drops the spaces before a
// name and keeps the first value of a repeated name.
TEST(ConsoleCookieText, TheSplitterCutsAtSemicolonsOnlyAndKeepsTheFirstOfAName)
{
    const SCookieTextCase cases[] = {
        {"a=b;;c=d", {{"a", "b"}}},
        {"x=12:30", {{"x", "12:30"}}},
        {"a=b=c=d", {{"a", "b=c=d"}}},
        {" a=1;  b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1;a=2", {{"a", "1"}}},
        {"=v;k=;plain;n=1", {{"n", "1"}}},
        {"a=x\r\nb=y", {{"a", "x\r\nb=y"}}},
        {";a=1", {}},
    };
    for (const SCookieTextCase& c : cases)
        EXPECT_EQ(SplitCookies(c.text), c.expected) << c.text;
    // A name already in the map is not overwritten: "a" stays "old" while the new "b" is added.
    EXPECT_EQ(SplitCookies("a=new;b=2", {{u"a", u"old"}}), (Pairs{{"a", "old"}, {"b", "2"}}));
}

// Here the later of two "key" values wins, unlike the splitter. A LogonUser of 300 characters is
// cut to 259. Names the record has no field for ("other") are ignored, and ssoResult and
// ssoVirtualPath come out as 1 and "" after this parse.
TEST(ConsoleCookieText, TheParserFillsTheRecordByNameWithinEachFieldsWidth)
{
    const std::string longUser(300, 'u');
    LoginCookieInfo record{};
    ParseCookieValue(Utf8ToUtf16("key=1;key=2;session=77;DisabledIds=1,2;ReadOnlyIds=3;LogonUser=" + longUser +
                                 ";other=9")
                         .c_str(),
                     record, false);
    EXPECT_EQ(Utf16ToUtf8(record.key), "2");
    EXPECT_EQ(Utf16ToUtf8(record.session), "77");
    EXPECT_EQ(Utf16ToUtf8(record.loginInfo.disabledIds), "1,2");
    EXPECT_EQ(Utf16ToUtf8(record.loginInfo.readOnlyIds), "3");
    EXPECT_EQ(Utf16ToUtf8(record.loginInfo.logonUser), longUser.substr(0, 259));
    EXPECT_EQ(record.ssoResult, 1);
    EXPECT_STREQ(record.ssoVirtualPath, "");
}

TEST(ConsoleCookieText, ANewerTimestampMovesTheStampForwardButNotPastTheTickCount)
{
    // The tick count is frozen so that every expected stamp can be written in terms of TICK.
    constexpr DWORD TICK = 0x40000000u;
    SetTickCount(TICK);
    FreezeTickCount(true);
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string stamp = "stamp=" + std::to_string(TICK - 20000);
    struct SCase {
        std::string cookies;
        // The stamp, and what it is when the clock passes a second during the parse.
        DWORD expected;
        DWORD secondLater;
    };
    // With the stamp at TICK - 20000 ms, a timestamp 10 s old moves it to TICK - 10000. A future
    // one is held at TICK. One an hour old (TICK - 3600000) is older than the stamp and leaves it
    // alone, as does no timestamp at all. A stamp of 0 stays 0.
    const SCase cases[] = {
        {stamp + ";timestamp=" + std::to_string(now - 10), TICK - 10000, TICK - 11000},
        {stamp + ";timestamp=" + std::to_string(now + 3600), TICK, TICK},
        {stamp + ";timestamp=" + std::to_string(now - 3600), TICK - 20000, TICK - 20000},
        {stamp, TICK - 20000, TICK - 20000},
        {"stamp=0;timestamp=" + std::to_string(now), 0, 0},
    };
    for (const SCase& c : cases) {
        LoginCookieInfo record{};
        ParseCookieValue(Utf8ToUtf16(c.cookies).c_str(), record, false);
        const std::string parsed = Utf16ToUtf8(record.stamp);
        // Either value passes, because std::time may tick over between taking now and the parse,
        // which makes the age 11 s instead of 10.
        EXPECT_TRUE(parsed == std::to_string(c.expected) || parsed == std::to_string(c.secondLater))
            << c.cookies << " gave " << parsed;
    }
    FreezeTickCount(false);
}
