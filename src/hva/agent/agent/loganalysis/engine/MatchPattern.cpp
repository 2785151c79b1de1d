// The engine's match lists: alternatives separated by "|", each an exact,
// prefix, suffix or substring test, compared without ASCII case.
#include <cstring>

#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/PatternShared.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

using PatternShared::CheckPatternText;
using PatternShared::Fold;

// The first byte of many UTF-8 encoded Japanese characters: a pattern holding
// it is searched byte for byte, since folding means nothing there.
constexpr unsigned char JAPANESE_LEAD_BYTE = 0xE3;

// Compares length bytes after Fold on both sides; the caller ensures that both ranges hold that
// many bytes.
bool EqualFolded(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return true;
}

bool TestEqual(const char* pattern, size_t patternLength, const char* text, size_t textLength)
{
    return textLength == patternLength && EqualFolded(pattern, text, patternLength);
}

bool TestAlways(const char*, size_t, const char*, size_t)
{
    return true;
}

bool TestPrefix(const char* pattern, size_t patternLength, const char* text, size_t textLength)
{
    return textLength >= patternLength && EqualFolded(pattern, text, patternLength);
}

bool TestSuffix(const char* pattern, size_t patternLength, const char* text, size_t textLength)
{
    // The pattern is compared with the last patternLength bytes of the text.
    return textLength >= patternLength && EqualFolded(pattern, text + textLength - patternLength, patternLength);
}

bool TestContains(const char* pattern, size_t patternLength, const char* text, size_t textLength)
{
    // Tries every start position; a pattern longer than the text never matches.
    for (size_t start = 0; start + patternLength <= textLength; ++start) {
        if (EqualFolded(pattern, text + start, patternLength))
            return true;
    }
    return false;
}

bool TestContainsBytes(const char* pattern, size_t patternLength, const char* text, size_t textLength)
{
    // Used for patterns holding the lead byte: exact bytes, no folding.
    return memmem(text, textLength, pattern, patternLength) != nullptr;
}

// Arrays filled only in part are freed, since calloc left the rest null; the error is recorded
// after that.
bool FailCompile(MatchPattern* pattern, uint32_t error)
{
    MatchFree(pattern);
    pattern->error = error;
    return false;
}

// The tester of one alternative; removes its anchors.
MatchTester TakeTester(char*& alternative, size_t& length, bool byteExact)
{
    // Both anchors are tested before the empty case. "^$" gives TestEqual with length 0, which
    // matches only empty text, while an empty alternative, as in "a||b", matches everything.
    const bool begins = length > 0 && alternative[0] == '^';
    const bool ends = length > 0 && alternative[length - 1] == '$';
    if (begins && ends) {
        ++alternative;
        length -= 2;
        return TestEqual;
    }
    if (length == 0)
        return TestAlways;
    if (begins) {
        ++alternative;
        --length;
        return TestPrefix;
    }
    // The '$' is only counted off here; MatchCompile removes it by writing the terminator at the
    // new length.
    if (ends) {
        --length;
        return TestSuffix;
    }
    // byteExact covers the whole text, so one such byte switches every unanchored alternative to
    // exact bytes.
    return byteExact ? TestContainsBytes : TestContains;
}

} // namespace

bool MatchCompile(const char* text, MatchPattern* pattern)
{
    *pattern = MatchPattern{};
    if (const uint32_t error = CheckPatternText(text))
        return FailCompile(pattern, error);
    const size_t length = strlen(text);

    // Relies on CheckPatternText having rejected texts over PATTERN_MAX_LENGTH characters; the
    // loop copies the terminator too.
    char work[PATTERN_MAX_LENGTH + 1];
    size_t alternatives = 1;
    bool byteExact = false;
    for (size_t i = 0; i <= length; ++i) {
        work[i] = static_cast<char>(Fold(text[i]));
        byteExact = byteExact || static_cast<unsigned char>(text[i]) == JAPANESE_LEAD_BYTE;
        // Each '|' becomes a terminator, so "^foo|bar$" turns into two alternatives: a prefix
        // "foo" and a suffix "bar".
        if (work[i] == '|') {
            work[i] = '\0';
            ++alternatives;
        }
    }

    pattern->lengths = static_cast<int32_t*>(zor_calloc(alternatives, sizeof(int32_t)));
    // One slot more than there are alternatives leaves a null that ends the list for MatchExecute
    // and FreeTextList.
    pattern->patterns = static_cast<char**>(zor_calloc(alternatives + 1, sizeof(char*)));
    pattern->testers = static_cast<MatchTester*>(zor_calloc(alternatives, sizeof(MatchTester)));
    if (!pattern->lengths || !pattern->patterns || !pattern->testers)
        return FailCompile(pattern, PATTERN_NO_MEMORY);
    char* alternative = work;
    for (size_t a = 0; a < alternatives; ++a) {
        // next is found before TakeTester moves the alternative's start.
        char* const next = alternative + strlen(alternative) + 1;
        size_t altLength = strlen(alternative);
        pattern->testers[a] = TakeTester(alternative, altLength, byteExact);
        alternative[altLength] = '\0';
        pattern->patterns[a] = zor_strdup(alternative);
        if (!pattern->patterns[a])
            return FailCompile(pattern, PATTERN_NO_MEMORY);
        pattern->lengths[a] = static_cast<int32_t>(altLength);
        alternative = next;
    }
    return true;
}

int MatchExecute(const char* text, size_t length, MatchPattern* pattern)
{
    if (!text) {
        pattern->error = PATTERN_EXECUTE_NO_TEXT;
        return 0;
    }
    // A pattern whose compile failed holds no list and matches nothing.
    if (!pattern->patterns)
        return 0;
    for (size_t a = 0; pattern->patterns[a]; ++a) {
        if (pattern->testers[a](pattern->patterns[a], static_cast<size_t>(pattern->lengths[a]), text, length))
            return 1;
    }
    return 0;
}

void MatchFree(MatchPattern* pattern)
{
    FreeTextList(pattern->patterns);
    zor_free(pattern->lengths);
    zor_free(pattern->testers);
    const uint32_t error = pattern->error;
    *pattern = MatchPattern{};
    pattern->error = error;
}

} // namespace ZorAgent
