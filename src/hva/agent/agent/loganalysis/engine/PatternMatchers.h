// The two small pattern languages of the log inspection engine: a restricted
// regular expression (RegexPattern), which can capture substrings, and a list of
// plain match strings (MatchPattern). Both are the engine's own: rule and
// decoder texts depend on their exact behaviour, which no general
// regular-expression engine reproduces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZorAgent {

// Error codes of both languages.
enum : uint32_t {
    PATTERN_NO_TEXT = 2,          // no pattern or no text given
    PATTERN_TOO_LONG = 3,         // more than PATTERN_MAX_LENGTH characters
    PATTERN_NO_MEMORY = 4,
    PATTERN_EXECUTE_NO_TEXT = 5,
    PATTERN_BAD_ESCAPE = 6,
    PATTERN_BAD_GROUP = 7,        // nested, unbalanced, or "|" inside a group
};

constexpr size_t PATTERN_MAX_LENGTH = 2048;

// RegexCompile flag: capture the groups' texts.
constexpr int REGEX_SUBSTRINGS = 0x80;
// Per-alternative flags.
constexpr uint32_t REGEX_BEGIN_ANCHOR = 0x80;
constexpr uint32_t REGEX_END_ANCHOR = 0x100;

struct RegexPattern {
    uint32_t error;
    uint32_t* flags;                   // one per alternative
    char** patterns;                   // compiled alternatives, null-terminated
    char** substrings;                 // texts captured by the last match, null-terminated
    const char*** captureMarks;        // per alternative: its group marks, null-terminated
    const char*** capturePositions;    // per alternative: scratch, one text position per mark
};

// Compiles the text into a zeroed pattern; on failure the pattern holds the
// error code and owns nothing.
bool RegexCompile(const char* text, RegexPattern* pattern, int flags);
// The end position the machine reports for the first matching alternative, or
// null. With substrings the captured texts of that alternative replace the
// previous ones.
const char* RegexExecute(const char* text, RegexPattern* pattern);
void RegexFree(RegexPattern* pattern);
void RegexFreeSubstrings(RegexPattern* pattern);

using MatchTester = bool (*)(const char* pattern, size_t patternLength, const char* text, size_t textLength);

struct MatchPattern {
    uint32_t error;
    int32_t* lengths;                  // one per alternative
    char** patterns;                   // lower-cased alternatives without anchors, null-terminated
    MatchTester* testers;              // one per alternative
};

bool MatchCompile(const char* text, MatchPattern* pattern);
// 1 when any alternative matches the text, else 0.
int MatchExecute(const char* text, size_t length, MatchPattern* pattern);
void MatchFree(MatchPattern* pattern);

} // namespace ZorAgent
