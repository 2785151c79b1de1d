// The engine's regular expressions and match lists, case by case.
#include <string>
#include <vector>

#include "loganalysis/engine/PatternMatchers.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

class PatternMatchersTest : public HvaTest::CEngineTest {};

// The position used when RegexExecute returns null.
constexpr int NO_MATCH = -1;

struct RegexCase {
    const char* pattern;
    const char* text;
    int end;    // the reported position, or NO_MATCH
};

// The position RegexExecute reports, or NO_MATCH.
int RegexEnd(const char* pattern, const char* text)
{
    // Compiled without substrings; the returned pointer becomes an offset from the start of the
    // text.
    RegexPattern compiled{};
    EXPECT_TRUE(RegexCompile(pattern, &compiled, 0)) << pattern << ": " << compiled.error;
    const char* end = RegexExecute(text, &compiled);
    RegexFree(&compiled);
    return end ? static_cast<int>(end - text) : NO_MATCH;
}

} // namespace

TEST_F(PatternMatchersTest, RegexMachineCases)
{
    // Without repetition, the position is that of the last character matched: "ABC" in "xxabc"
    // gives 4, and "^abc$" on "ABC" gives 2, with letters compared regardless of case. The
    // engine's classes are its own: "\s" takes a space but not a tab, and "\w" takes "@".
    const RegexCase cases[] = {
        // Anchors and case folding.
        {"^abc$", "ABC", 2},
        {"^abc$", "xabc", NO_MATCH},
        {"^abc$", "abcd", NO_MATCH},
        {"ABC", "xxabc", 4},
        {"a$", "ba", 1},
        {"a$", "ab", NO_MATCH},
        {"^a", "ba", NO_MATCH},
        // Repetitions: the reported end and the character after it.
        {"a\\d+b", "a12b", 3},
        {"a\\d+", "a12", 1},
        {"a\\d+", "a12c", 3},
        {"a\\d+$", "a12c", NO_MATCH},
        {"a\\d+$", "a12", 1},
        {"\\w+@", "user@host", 4},
        {"\\d+x", "12y3x", 4},
        {"\\w+ab", "xaab", NO_MATCH},
        {"\\w+ab", "aaaab", 4},
        {"\\w+b\\d", "abab1", 4},
        {"x\\d*", "x", 0},
        {"x\\d+", "x", NO_MATCH},
        {"x\\d*y", "xy", 1},
        {"x\\d*y", "x12y", 3},
        {"\\d*", "abc", 0},
        // Classes.
        {"\\s", "\t", NO_MATCH},
        {"\\s", " ", 0},
        {"\\t", "\t", 0},
        {"\\W", "-", 0},
        {"\\W", "a", NO_MATCH},
        {"\\w", "@", 0},
        {"\\p", ";", 0},
        {"\\p", "!", NO_MATCH},
        {"\\D", "7", NO_MATCH},
        {"\\S", " x", 1},
        {"a\\.c", "abc", 2},
        {"a\\$", "a$", 1},
        {"\\(x\\)", "(x)", 2},
        {"\\|", "a|b", 1},
        {"\\\\", "a\\", 1},
        // Alternatives, tried in order.
        {"foo|bar", "xbar", 3},
        {"zzz|^x", "xy", 0},
        // Literal "+" and "*" after a literal, and a "^" that is not first.
        {"a+", "a+", 1},
        {"a^b", "a^b", 2},
        // An empty text is read no further than its end and never matches.
        {"\\d*", "", NO_MATCH},
        {"x", "", NO_MATCH},
        {"^$", "", NO_MATCH},
    };
    // Each failure names the pattern and the text.
    for (const RegexCase& c : cases)
        EXPECT_EQ(RegexEnd(c.pattern, c.text), c.end) << c.pattern << " on \"" << c.text << "\"";
}

TEST_F(PatternMatchersTest, RegexCapturesGroupsInOrder)
{
    // "a(\d*)" on "a" captures an empty string, and "x|(\d+)" on "42" captures through the second
    // alternative.
    const struct {
        const char* pattern;
        const char* text;
        std::vector<std::string> captured;
    } cases[] = {
        {"(\\w+)@(\\w+)", "user@host", {"user", "host"}},
        {"^(\\d+)", "12a", {"12"}},
        {"from (\\S+) port (\\d+)", "Failed password from 10.0.0.1 port 22 ssh2", {"10.0.0.1", "22"}},
        {"a(\\d*)", "a", {""}},
        {"x|(\\d+)", "42", {"42"}},
    };
    for (const auto& c : cases) {
        RegexPattern compiled{};
        // REGEX_SUBSTRINGS makes each execute fill compiled.substrings.
        ASSERT_TRUE(RegexCompile(c.pattern, &compiled, REGEX_SUBSTRINGS)) << c.pattern;
        ASSERT_NE(RegexExecute(c.text, &compiled), nullptr) << c.pattern;
        std::vector<std::string> captured;
        // The substrings list ends at a null pointer.
        for (char** text = compiled.substrings; *text; ++text)
            captured.emplace_back(*text);
        EXPECT_EQ(captured, c.captured) << c.pattern;
        RegexFree(&compiled);
    }
    // Back to zero once every compiled pattern is freed.
    EXPECT_EQ(g_EngineMemoryTable.count, 0);
}

TEST_F(PatternMatchersTest, RegexSubstringsOfTheLastMatchReplaceTheEarlierOnes)
{
    RegexPattern compiled{};
    ASSERT_TRUE(RegexCompile("user (\\w+)", &compiled, REGEX_SUBSTRINGS));
    ASSERT_NE(RegexExecute("user root", &compiled), nullptr);
    EXPECT_STREQ(compiled.substrings[0], "root");
    ASSERT_NE(RegexExecute("user admin", &compiled), nullptr);
    EXPECT_STREQ(compiled.substrings[0], "admin");
    // Empties the substrings but keeps the compiled pattern, so RegexFree is still needed
    // afterwards.
    RegexFreeSubstrings(&compiled);
    EXPECT_EQ(compiled.substrings[0], nullptr);
    RegexFree(&compiled);
    EXPECT_EQ(g_EngineMemoryTable.count, 0);
}

TEST_F(PatternMatchersTest, RegexCompileErrors)
{
    // longest is the largest pattern accepted; tooLong is one byte more.
    const std::string longest(PATTERN_MAX_LENGTH, 'a');
    const std::string tooLong(PATTERN_MAX_LENGTH + 1, 'a');
    // Groups may not nest or hold an alternation, parentheses must balance, and a trailing
    // backslash counts as a bad escape.
    const struct {
        const char* pattern;
        uint32_t error;
    } cases[] = {
        {nullptr, PATTERN_NO_TEXT},
        {tooLong.c_str(), PATTERN_TOO_LONG},
        {"a\\q", PATTERN_BAD_ESCAPE},
        {"abc\\", PATTERN_BAD_ESCAPE},
        {"(a(b))", PATTERN_BAD_GROUP},
        {"(a|b)", PATTERN_BAD_GROUP},
        {"(ab", PATTERN_BAD_GROUP},
        {"ab)", PATTERN_BAD_GROUP},
    };
    for (const auto& c : cases) {
        RegexPattern compiled{};
        EXPECT_FALSE(RegexCompile(c.pattern, &compiled, REGEX_SUBSTRINGS)) << (c.pattern ? c.pattern : "null");
        EXPECT_EQ(compiled.error, c.error) << (c.pattern ? c.pattern : "null");
        // A failed compile sets the error and leaves patterns null.
        EXPECT_EQ(compiled.patterns, nullptr);
    }
    EXPECT_EQ(g_EngineMemoryTable.count, 0) << "a failed compile owns nothing";

    RegexPattern compiled{};
    ASSERT_TRUE(RegexCompile(longest.c_str(), &compiled, 0));
    // A pattern at the length limit matches itself, and the position reported is its last
    // character, at PATTERN_MAX_LENGTH - 1.
    EXPECT_EQ(RegexExecute(longest.c_str(), &compiled), longest.c_str() + PATTERN_MAX_LENGTH - 1);
    // A null text gives no match and sets PATTERN_EXECUTE_NO_TEXT in the compiled pattern.
    EXPECT_EQ(RegexExecute(nullptr, &compiled), nullptr);
    EXPECT_EQ(compiled.error, PATTERN_EXECUTE_NO_TEXT);
    RegexFree(&compiled);
}

TEST_F(PatternMatchersTest, MatchListCases)
{
    // matched is MatchExecute's result: 1 for a match, 0 for none. "^" alone, "$" alone and an
    // empty alternative match any text, while "^$" matches only an empty one.
    const struct {
        const char* pattern;
        const char* text;
        int matched;
    } cases[] = {
        {"^abc$", "ABC", 1},
        {"^abc$", "abcd", 0},
        {"^ab", "ABxx", 1},
        {"^ab", "xab", 0},
        {"ab$", "xxAB", 1},
        {"ab$", "b", 0},
        {"bc", "ABCD", 1},
        {"zz", "ABCD", 0},
        {"a|b|c", "zzc", 1},
        {"abc|", "anything", 1},     // the empty alternative always matches
        {"^", "x", 1},
        {"$", "x", 1},
        {"^$", "", 1},
        {"^$", "x", 0},
        {"x|y", "", 0},
        // A pattern with the lead byte of Japanese UTF-8 is compared byte for byte.
        {"\xE3\x81\x82" "A", "\xE3\x81\x82" "a", 1},
        {"\xE3\x81\x82" "a", "\xE3\x81\x82" "A", 0},
        {"XA", "xa", 1},
    };
    for (const auto& c : cases) {
        MatchPattern compiled{};
        ASSERT_TRUE(MatchCompile(c.pattern, &compiled)) << c.pattern;
        // The length is passed with the text rather than found by the matcher.
        EXPECT_EQ(MatchExecute(c.text, strlen(c.text), &compiled), c.matched) << c.pattern << " on " << c.text;
        MatchFree(&compiled);
    }
    EXPECT_EQ(g_EngineMemoryTable.count, 0);
}

TEST_F(PatternMatchersTest, MatchListErrorsAndBounds)
{
    MatchPattern compiled{};
    EXPECT_FALSE(MatchCompile(nullptr, &compiled));
    EXPECT_EQ(compiled.error, PATTERN_NO_TEXT);
    // The same object is reused; the over-long pattern also fails and leaves patterns null.
    EXPECT_FALSE(MatchCompile(std::string(PATTERN_MAX_LENGTH + 1, 'a').c_str(), &compiled));
    EXPECT_EQ(compiled.error, PATTERN_TOO_LONG);
    EXPECT_EQ(compiled.patterns, nullptr);

    const std::string longest(PATTERN_MAX_LENGTH, 'a');
    ASSERT_TRUE(MatchCompile(longest.c_str(), &compiled));
    // The single alternative keeps all PATTERN_MAX_LENGTH bytes in lengths[0].
    EXPECT_EQ(compiled.lengths[0], static_cast<int32_t>(PATTERN_MAX_LENGTH));
    EXPECT_EQ(MatchExecute(longest.c_str(), longest.size(), &compiled), 1);
    // A null text of length 0 gives 0 and sets PATTERN_EXECUTE_NO_TEXT.
    EXPECT_EQ(MatchExecute(nullptr, 0, &compiled), 0);
    EXPECT_EQ(compiled.error, PATTERN_EXECUTE_NO_TEXT);
    MatchFree(&compiled);
}
