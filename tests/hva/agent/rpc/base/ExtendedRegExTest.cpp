// Extended regular expressions compiled on PCRE2 match as POSIX extended
// expressions do.
#include <gtest/gtest.h>

#include "rpc/base/ExtendedRegEx.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

// Each case gives a POSIX extended pattern and the PCRE2 text ExtendedToPcre must produce for it.
// "$" becomes "\z". An escaped ordinary character loses its backslash, so "\d" becomes "d". A
// backslash inside brackets is doubled so that it stays a member. A "]" right after "[" or "[^"
// stays literal, and POSIX classes pass through. Unfinished input, such as a trailing backslash or
// an open bracket, comes back unchanged.
TEST(ExtendedRegEx, TranslatesWhatPcreReadsOtherwise)
{
    const struct {
        const wchar_t* extended;
        const wchar_t* pcre;
    } cases[] = {
        {L"^a$", L"^a\\z"},
        {L"^a\\.b\\$c$", L"^a\\.b\\$c\\z"},
        {L"^a\\d\\Q\\1$", L"^adQ1\\z"},
        {L"^[^\\]*$", L"^[^\\\\]*\\z"},
        {L"[^\\\\]", L"[^\\\\\\\\]"},
        {L"[]$a]", L"[]$a]"},
        {L"[^]\\]", L"[^]\\\\]"},
        {L"[[:alpha:]\\]x", L"[[:alpha:]\\\\]x"},
        {L"[[:<:]]ab", L"[[:<:]]ab"},
        {L"(a|b)+\\(", L"(a|b)+\\("},
        {L"a\\", L"a\\"},
        {L"[abc", L"[abc"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtendedToPcre(c.extended), c.pcre) << c.extended;
}

// Each expression is compiled with its own case flag. The cases show that "." crosses a newline
// and that "$" does not match before a trailing newline. "^a|b$" matches "b" because alternation
// splits the whole pattern.
TEST(ExtendedRegEx, MatchesAsAnExtendedExpression)
{
    const struct {
        const wchar_t* expression;
        const wchar_t* subject;
        bool caseSensitive;
        bool matches;
    } cases[] = {
        {L"^a$", L"a", true, true},
        {L"^a$", L"a\n", true, false},  // "$" is the end of the text only
        {L"^a.b$", L"a\nb", true, true},  // "." matches a newline too
        {L"^a\\d$", L"ad", true, true},   // an escaped letter is the letter
        {L"^a\\d$", L"a5", true, false},
        {L"^\\Qa$", L"Qa", true, true},
        {L"^[^\\]*$", L"abc", true, true},  // a backslash in brackets is a member
        {L"^[^\\]*$", L"a\\b", true, false},
        {L"^C:\\\\Windows\\\\System32\\\\([^\\\\]*)\\.dll(\\\\.+)?$", L"C:\\Windows\\System32\\kernel32.dll", true, true},
        {L"^C:\\\\Windows\\\\System32\\\\([^\\\\]*)\\.dll(\\\\.+)?$", L"c:\\windows\\system32\\x.DLL", false, true},
        {L"^C:\\\\Windows\\\\System32\\\\([^\\\\]*)\\.dll(\\\\.+)?$", L"C:\\Windows\\System32\\x.exe", false, false},
        {L"^/data/([^/]*)\\.log$", L"/data/a.log", true, true},
        {L"^/data/([^/]*)\\.log$", L"/data/a.LOG", true, false},
        {L"^/data/([^/]*)\\.log$", L"/data/a.LOG", false, true},
        {L"^/data/([^/]*)\\.log$", L"/data/a/b.log", false, false},
        {L"^([^/]*)\\.exe$", L"setup.exe", true, true},
        {L"^x(/.*)*$", L"x/y/z", true, true},
        {L"^[[:digit:]]+$", L"2024", true, true},
        {L"^[]a]+$", L"]a]", true, true},
        {L"^a|b$", L"b", true, true},
    };
    for (const auto& c : cases) {
        // A null result means compiling failed; ASSERT stops the test before the pointer is used.
        std::unique_ptr<wxRegEx> regEx = CompileExtendedRegEx(c.expression, c.caseSensitive);
        ASSERT_TRUE(regEx) << c.expression;
        EXPECT_EQ(regEx->Matches(c.subject), c.matches) << c.expression << " on " << c.subject;
    }
}

TEST(ExtendedRegEx, AnEmptyOrBrokenExpressionGivesNone)
{
    // This check sits outside any log capture, so only the null result is checked for the empty
    // expression.
    EXPECT_FALSE(CompileExtendedRegEx(L"", true));
    for (const wchar_t* broken : {L"^(abc$", L"[abc", L"a\\", L"a{2,1}", L"*a"}) {
        // A fresh capture for each pattern means each broken pattern must log the message by
        // itself.
        HvaTest::CLogCapture log;
        EXPECT_FALSE(CompileExtendedRegEx(broken, false)) << broken;
        EXPECT_TRUE(log.Contains("Invalid regular expression")) << broken;
    }
}
