// The engine's restricted regular expressions. A compiled alternative keeps the
// source syntax: a backslash and a class code (optionally followed by "+" or
// "*"), "(" and ")" as group marks, and lower-cased literal bytes.
#include <array>
#include <cstring>
#include <initializer_list>

#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/PatternShared.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

using PatternShared::CheckPatternText;
using PatternShared::Fold;

// The class codes that may follow a backslash, in the order of CLASS_TABLE.
constexpr char CLASS_CODES[] = "dwspDWS.t$()\\|";
// There are fourteen codes, so only the first fourteen of CLASS_TABLE's sixteen rows are filled;
// sizeof counts the closing NUL, hence the minus one.
constexpr int CLASS_COUNT = sizeof CLASS_CODES - 1;

constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Class tests work on the raw byte, not the case-folded one. \w includes "-", "@" and "_", while
// \W excludes only digits, letters, "_" and 0x7F, so "-" and "@" belong to both \w and \W.
constexpr bool InClassByCode(char code, int c)
{
    switch (code) {
    case 'd': return IsDigit(c);
    case 'w': return IsDigit(c) || IsLetter(c) || c == '-' || c == '@' || c == '_';
    case 's': return c == ' ';
    case 'p':
        for (const char* p = "()*+,-.:;<=>?[]"; *p; ++p) {
            if (*p == c)
                return true;
        }
        return false;
    case 'D': return !IsDigit(c);
    case 'W': return !(IsDigit(c) || IsLetter(c) || c == '_' || c == 0x7F);
    case 'S': return c != ' ';
    case '.': return true;
    case 't': return c == '\t';
    default: return c == code;    // "$", "(", ")", "\\", "|" stand for themselves
    }
}

struct ClassTable {
    bool member[16][256];
};

// Evaluated at compile time, so a class test during matching is one table lookup.
constexpr ClassTable MakeClassTable()
{
    ClassTable table{};
    for (int k = 0; k < CLASS_COUNT; ++k) {
        for (int c = 0; c < 256; ++c)
            table.member[k][c] = InClassByCode(CLASS_CODES[k], c);
    }
    return table;
}

constexpr ClassTable CLASS_TABLE = MakeClassTable();

// The row of each class code in CLASS_TABLE, -1 for other bytes.
constexpr std::array<int8_t, 256> MakeCodeIndex()
{
    std::array<int8_t, 256> index{};
    for (int c = 0; c < 256; ++c)
        index[c] = -1;
    for (int k = 0; k < CLASS_COUNT; ++k)
        index[static_cast<unsigned char>(CLASS_CODES[k])] = static_cast<int8_t>(k);
    return index;
}

constexpr std::array<int8_t, 256> CODE_INDEX = MakeCodeIndex();

int ClassIndex(char code)
{
    return CODE_INDEX[static_cast<unsigned char>(code)];
}

// element[1] must be a valid code: Normalise rejects any other escape, so ClassIndex never yields
// -1 here.
bool InClass(const char* element, unsigned char c)
{
    return CLASS_TABLE.member[ClassIndex(element[1])][c];
}

// Elements of a compiled alternative.
bool IsMark(char c) { return c == '(' || c == ')'; }
bool IsClass(const char* element) { return element[0] == '\\'; }
bool IsQuantifier(char c) { return c == '+' || c == '*'; }

// Only a class takes a quantifier; after a literal, "+" or "*" is itself a literal byte.
char QuantifierOf(const char* element)
{
    return IsClass(element) && IsQuantifier(element[2]) ? element[2] : '\0';
}

// Steps over one element: from "\d+x" it moves from the backslash to "x", and an escaped "\("
// moves two bytes, so it is never read as a group mark.
const char* NextElement(const char* element)
{
    if (!IsClass(element))
        return element + 1;
    return element + (QuantifierOf(element) ? 3 : 2);
}

const char* SkipMarks(const char* element)
{
    while (IsMark(*element))
        ++element;
    return element;
}

// ------------------------------------------------------------------ compile

char** NewTextArray(size_t entries)
{
    // One extra zeroed entry keeps the list null-terminated.
    return static_cast<char**>(zor_calloc(entries + 1, sizeof(char*)));
}

// Checks the source and writes it lower-cased, with "|" between alternatives
// replaced by NUL. Returns 0 or the error code; counts the alternatives.
uint32_t Normalise(const char* source, char* target, size_t& alternatives)
{
    // Each source byte yields at most one target byte, so target needs room for strlen(source) +
    // 1. Groups cannot nest, cannot hold "|" and must close. A backslash at the very end meets the
    // NUL, which is no class code. Example: "^A\d+|b(c)" becomes "^a\d+", a NUL and "b(c)", with
    // two alternatives; anchors pass through as literals here and are taken later.
    bool inGroup = false;
    alternatives = 1;
    while (*source) {
        const char c = *source++;
        if (c == '\\') {
            if (ClassIndex(*source) < 0)
                return PATTERN_BAD_ESCAPE;
            *target++ = c;
            *target++ = *source++;
        } else if (c == '(' || c == ')') {
            if (inGroup == (c == '('))
                return PATTERN_BAD_GROUP;
            inGroup = c == '(';
            *target++ = c;
        } else if (c == '|') {
            if (inGroup)
                return PATTERN_BAD_GROUP;
            *target++ = '\0';
            ++alternatives;
        } else {
            *target++ = static_cast<char>(Fold(c));
        }
    }
    *target = '\0';
    return inGroup ? PATTERN_BAD_GROUP : 0u;
}

// Removes the anchors of one alternative and returns its flags.
uint32_t TakeAnchors(char*& alternative)
{
    // "^" counts only as the first byte and "$" only as the last element. An escaped "\$" is a
    // class element, so it stays a literal match. "^ab$" becomes "ab" with both flags.
    uint32_t flags = 0;
    if (*alternative == '^') {
        flags |= REGEX_BEGIN_ANCHOR;
        ++alternative;
    }
    char* last = nullptr;
    for (char* element = alternative; *element; element = const_cast<char*>(NextElement(element)))
        last = element;
    if (last && *last == '$') {
        flags |= REGEX_END_ANCHOR;
        *last = '\0';
    }
    return flags;
}

// Counts unescaped parentheses; groups cannot nest, so each group adds two.
size_t CountMarks(const char* alternative)
{
    size_t marks = 0;
    for (const char* element = alternative; *element; element = NextElement(element))
        marks += IsMark(*element);
    return marks;
}

// The substring array is sized for the alternative with the most marks. With no marks at all,
// every capture array stays null, so RegexExecute records nothing and substrings remains null.
// Each mark list holds pointers into the stored alternative, which the machine compares by
// address.
bool PrepareCaptures(RegexPattern* pattern, size_t alternatives)
{
    size_t mostMarks = 0;
    for (size_t a = 0; a < alternatives; ++a) {
        const size_t marks = CountMarks(pattern->patterns[a]);
        if (marks > mostMarks)
            mostMarks = marks;
    }
    if (mostMarks == 0)
        return true;
    // NewTextArray(mostMarks + 1) leaves more null slots than groups, so the filled groups are
    // always followed by a null.
    pattern->substrings = NewTextArray(mostMarks + 1);
    pattern->captureMarks = static_cast<const char***>(zor_calloc(alternatives + 1, sizeof(const char**)));
    pattern->capturePositions = static_cast<const char***>(zor_calloc(alternatives + 1, sizeof(const char**)));
    if (!pattern->substrings || !pattern->captureMarks || !pattern->capturePositions)
        return false;
    for (size_t a = 0; a < alternatives; ++a) {
        const size_t marks = CountMarks(pattern->patterns[a]);
        auto* markList = static_cast<const char**>(zor_calloc(marks + 1, sizeof(const char*)));
        pattern->captureMarks[a] = markList;
        pattern->capturePositions[a] = static_cast<const char**>(zor_calloc(marks + 1, sizeof(const char*)));
        if (!markList || !pattern->capturePositions[a])
            return false;
        for (const char* element = pattern->patterns[a]; *element; element = NextElement(element)) {
            if (IsMark(*element))
                *markList++ = element;
        }
    }
    return true;
}

// RegexFree keeps the old error across its reset, so the new code is written after it.
bool FailCompile(RegexPattern* pattern, uint32_t error)
{
    RegexFree(pattern);
    pattern->error = error;
    return false;
}

// ------------------------------------------------------------------ execute

constexpr ptrdiff_t NOTHING = -2;       // no position
// Ends are indexes of the last matched character; BEFORE_TEXT stands for an empty match before
// index 0.
constexpr ptrdiff_t BEFORE_TEXT = -1;   // the position before the first character

// One alternative matched against one text by the engine's machine.
class CRegexMachine {
public:
    // The machine copies nothing, so the alternative, the text and the mark lists must outlive it.
    // It scans forward greedily and keeps at most four resume points instead of backtracking
    // fully.
    CRegexMachine(const char* alternative, uint32_t flags, const char* text, const char** marks,
                  const char** positions)
        : m_alternative(alternative), m_flags(flags), m_text(reinterpret_cast<const unsigned char*>(text)),
          m_marks(marks), m_positions(positions)
    {
    }

    // The end position the machine reports, or NOTHING.
    ptrdiff_t Run()
    {
        // Tries starting points from left to right. After a RETRY, the next try starts one past
        // m_restart, which is the first byte a firm element took or else where the attempt failed;
        // since m_restart is never before start, the loop always advances. An empty text returns
        // NOTHING before any attempt.
        size_t start = 0;
        while (m_text[start]) {
            const ptrdiff_t result = Attempt(start);
            if (result != RETRY)
                return result;
            start = static_cast<size_t>(m_restart) + 1;
        }
        return NOTHING;
    }

private:
    // RETRY asks Run for another start; an attempt that must not be retried returns NOTHING
    // instead. SLOTS caps the resume points, and yields beyond four are neither recorded nor
    // revisited.
    static constexpr ptrdiff_t RETRY = -3;
    static constexpr int SLOTS = 4;

    struct ResumeSlot {
        const char* element;
        size_t position;
    };

    void Consume()
    {
        // m_last is the index of the byte just taken, which becomes the reported match end.
        m_last = static_cast<ptrdiff_t>(m_position++);
        m_consumed = true;
    }

    // A literal or a class without quantifier took the character.
    void ConsumeFirm()
    {
        // Only the first firm byte of an attempt sets the restart point.
        if (m_restart == NOTHING)
            m_restart = static_cast<ptrdiff_t>(m_position);
        Consume();
    }

    void RecordMark(const char* mark, size_t position)
    {
        // Without captures there are no mark lists. Marks are found by pointer identity, not by
        // character.
        if (!m_marks)
            return;
        for (size_t i = 0; m_marks[i]; ++i) {
            if (m_marks[i] == mark)
                m_positions[i] = reinterpret_cast<const char*>(m_text + position);
        }
    }

    void RecordMarksUpTo(const char* from, const char* to, size_t position)
    {
        // Every mark passed between the two elements gets the same text position.
        for (const char* element = from; element != to; element = NextElement(element)) {
            if (IsMark(*element))
                RecordMark(element, position);
        }
    }

    // The rest of the alternative matched: the marks not yet passed close at
    // the end position.
    ptrdiff_t Matched(const char* rest, size_t position, ptrdiff_t result)
    {
        RecordMarksUpTo(rest, rest + strlen(rest), position);
        return result;
    }

    ptrdiff_t Attempt(size_t start)
    {
        // Each attempt resets its state and clears every recorded mark position.
        m_position = start;
        m_last = NOTHING;
        m_restart = NOTHING;
        m_consumed = false;
        bool repeating = false;
        ResumeSlot slots[SLOTS];
        int used = 0;
        if (m_marks) {
            for (size_t i = 0; m_marks[i]; ++i)
                m_positions[i] = nullptr;
        }

        const char* element = m_alternative;
        for (;;) {
            bool mismatch = false;
            // At the end of the alternative the attempt succeeds with m_last, unless it is
            // end-anchored and text remains.
            if (!*element) {
                if (!(m_flags & REGEX_END_ANCHOR) || !m_text[m_position])
                    return m_last;
                mismatch = true;
            } else if (IsMark(*element)) {
                RecordMark(element, m_position);
                ++element;
                continue;
            } else if (!m_text[m_position]) {
                // Out of text: if nothing was consumed, the whole run gives no match; otherwise
                // TextEnded decides from the remaining elements.
                return m_consumed ? TextEnded(element, repeating) : NOTHING;
            } else if (IsClass(element)) {
                const unsigned char c = m_text[m_position];
                const char quantifier = QuantifierOf(element);
                if (InClass(element, c)) {
                    if (!quantifier) {
                        ConsumeFirm();
                        element = NextElement(element);
                        continue;
                    }
                    // The first byte of a "+" is mandatory and taken without looking ahead.
                    if (quantifier == '+' && !repeating) {
                        repeating = true;
                        Consume();
                        continue;
                    }
                    repeating = true;
                    // next is the element after this repetition, past any group marks.
                    const char* next = SkipMarks(NextElement(element));
                    if (!*next) {
                        ++m_position;       // taken, but not the last consumed position
                        m_consumed = true;
                        continue;
                    }
                    // Look-ahead: if next would not accept this byte, the repetition keeps it.
                    if (IsClass(next) ? !InClass(next, c) : static_cast<unsigned char>(*next) != Fold(c)) {
                        Consume();
                        continue;
                    }
                    // The repetition yields the character to the next element.
                    if (used < SLOTS)
                        slots[used++] = {element, m_position};
                    // Marks passed over get this position. Example: with "\d+1" on "212", "2"
                    // starts the repetition, and "1" is yielded to the literal with a slot at
                    // index 1. The literal consumes it, and the match ends with m_last 1.
                    RecordMarksUpTo(NextElement(element), next, m_position);
                    if (!IsClass(next)) {
                        ConsumeFirm();
                        repeating = false;
                        element = next + 1;
                    } else if (!QuantifierOf(next)) {
                        ConsumeFirm();
                        element = next + 2;
                    } else {
                        // next is itself quantified: it takes over with repeating still set, so
                        // this byte counts as its first.
                        Consume();
                        element = next;
                    }
                    continue;
                }
                const char* after = NextElement(element);
                // A refused byte after the final repetition ends the match and reports the refused
                // byte's index, unless the end anchor demands the text's end.
                if (!*SkipMarks(after) && repeating && m_consumed) {
                    if (!(m_flags & REGEX_END_ANCHOR))
                        return Matched(after, m_position, static_cast<ptrdiff_t>(m_position));
                    repeating = false;
                    mismatch = true;
                } else if ((quantifier == '+' && repeating) || quantifier == '*') {
                    // A "*", or a "+" that has taken a byte, moves on. A "*" that took nothing
                    // sets m_last to the byte before, or to BEFORE_TEXT at index 0, so an empty
                    // repetition still reports an end.
                    if (quantifier == '*' && !repeating)
                        m_last = m_position == 0 ? BEFORE_TEXT : static_cast<ptrdiff_t>(m_position) - 1;
                    repeating = false;
                    element = after;
                    continue;
                } else {
                    repeating = false;
                    mismatch = true;
                }
            } else if (static_cast<unsigned char>(*element) == Fold(m_text[m_position])) {
                ConsumeFirm();
                ++element;
                continue;
            } else {
                mismatch = true;
            }

            if (mismatch) {
                // The newest slot is resumed first, and the repetition continues one byte past the
                // one it yielded.
                if (used > 0) {
                    --used;
                    element = slots[used].element;
                    m_position = slots[used].position + 1;
                    continue;
                }
                // A start-anchored alternative gets only the attempt at index 0.
                if (m_flags & REGEX_BEGIN_ANCHOR)
                    return NOTHING;
                if (m_restart == NOTHING)
                    m_restart = static_cast<ptrdiff_t>(m_position);
                return RETRY;
            }
        }
    }

    // The text ended after a consumed character: the rest of the pattern decides.
    ptrdiff_t TextEnded(const char* element, bool repeating)
    {
        // Succeeds when only marks remain, when the started repetition is the last element, or
        // when a single "*" class is all that is left. E.g. "a\d*" on "a" reports the end at index
        // 0.
        const char* rest = element;
        element = SkipMarks(element);
        if (!*element)
            return Matched(rest, m_position, m_last);
        if (repeating && QuantifierOf(element)) {
            element = SkipMarks(NextElement(element));
            if (!*element)
                return Matched(rest, m_position, m_last);
        }
        if (QuantifierOf(element) == '*' && !*SkipMarks(NextElement(element)))
            return Matched(rest, m_position, m_last);
        return NOTHING;
    }

    const char* m_alternative;
    uint32_t m_flags;
    const unsigned char* m_text;
    const char** m_marks;
    const char** m_positions;
    size_t m_position = 0;
    // Index of the last byte taken, NOTHING or BEFORE_TEXT.
    ptrdiff_t m_last = NOTHING;
    // The first position a firm element took in this attempt, or else where the attempt failed.
    ptrdiff_t m_restart = NOTHING;
    bool m_consumed = false;
};

// Marks come in pairs per group: group g spans positions 2g to 2g + 1. An unset or reversed pair
// yields an empty string. Earlier captures are released first.
bool CopySubstrings(RegexPattern* pattern, size_t alternative)
{
    RegexFreeSubstrings(pattern);
    const char** positions = pattern->capturePositions[alternative];
    const size_t marks = CountMarks(pattern->patterns[alternative]);
    for (size_t group = 0; group * 2 + 1 < marks; ++group) {
        const char* begin = positions[group * 2];
        const char* end = positions[group * 2 + 1];
        const size_t length = begin && end && end > begin ? static_cast<size_t>(end - begin) : 0;
        auto* text = static_cast<char*>(zor_malloc(length + 1));
        if (!text)
            return false;
        memcpy(text, begin, length);
        text[length] = '\0';
        pattern->substrings[group] = text;
    }
    return true;
}

} // namespace

// The struct is overwritten first, so an earlier compile must be released with RegexFree
// beforehand. On any failure the struct is reset and error holds the code.
bool RegexCompile(const char* text, RegexPattern* pattern, int flags)
{
    *pattern = RegexPattern{};
    if (const uint32_t error = CheckPatternText(text))
        return FailCompile(pattern, error);

    // Big enough, because CheckPatternText caps the text at PATTERN_MAX_LENGTH and Normalise never
    // lengthens it.
    char work[PATTERN_MAX_LENGTH + 1];
    size_t alternatives = 0;
    if (const uint32_t error = Normalise(text, work, alternatives))
        return FailCompile(pattern, error);

    pattern->patterns = NewTextArray(alternatives);
    pattern->flags = static_cast<uint32_t*>(zor_calloc(alternatives, sizeof(uint32_t)));
    if (!pattern->patterns || !pattern->flags)
        return FailCompile(pattern, PATTERN_NO_MEMORY);
    char* alternative = work;
    for (size_t a = 0; a < alternatives; ++a) {
        // The next alternative is located before TakeAnchors moves the start past "^" or writes a
        // NUL over "$", either of which would throw off a later strlen.
        char* const next = alternative + strlen(alternative) + 1;
        pattern->flags[a] = TakeAnchors(alternative);
        pattern->patterns[a] = zor_strdup(alternative);
        if (!pattern->patterns[a])
            return FailCompile(pattern, PATTERN_NO_MEMORY);
        alternative = next;
    }
    // Capture arrays exist only when REGEX_SUBSTRINGS is asked for.
    if ((flags & REGEX_SUBSTRINGS) && !PrepareCaptures(pattern, alternatives))
        return FailCompile(pattern, PATTERN_NO_MEMORY);
    return true;
}

// Tries the alternatives in order. The first one that matches wins and, when capturing, its groups
// replace the previous substrings. Returns a pointer to the last matched byte, or to the text's
// start for an empty match there. A null text sets an error, while an uncompiled pattern just
// returns null.
const char* RegexExecute(const char* text, RegexPattern* pattern)
{
    if (!text) {
        pattern->error = PATTERN_EXECUTE_NO_TEXT;
        return nullptr;
    }
    if (!pattern->patterns)
        return nullptr;
    for (size_t a = 0; pattern->patterns[a]; ++a) {
        const char** marks = pattern->captureMarks ? pattern->captureMarks[a] : nullptr;
        const char** positions = pattern->capturePositions ? pattern->capturePositions[a] : nullptr;
        CRegexMachine machine(pattern->patterns[a], pattern->flags[a], text, marks, positions);
        const ptrdiff_t end = machine.Run();
        if (end == NOTHING)
            continue;
        if (marks && !CopySubstrings(pattern, a)) {
            pattern->error = PATTERN_NO_MEMORY;
            return nullptr;
        }
        // An empty match at the very start has no character before it to report.
        return text + (end == BEFORE_TEXT ? 0 : end);
    }
    return nullptr;
}

// Frees the slots up to the first null and keeps the array itself for reuse.
void RegexFreeSubstrings(RegexPattern* pattern)
{
    if (!pattern->substrings)
        return;
    for (char** text = pattern->substrings; *text; ++text) {
        zor_free(*text);
        *text = nullptr;
    }
}

// Frees every array, including each alternative's null-terminated mark and position lists. The
// error code survives the reset.
void RegexFree(RegexPattern* pattern)
{
    FreeTextList(pattern->patterns);
    FreeTextList(pattern->substrings);
    zor_free(pattern->flags);
    for (const char*** lists : {pattern->captureMarks, pattern->capturePositions}) {
        if (!lists)
            continue;
        for (const char*** list = lists; *list; ++list)
            zor_free(*list);
        zor_free(lists);
    }
    const uint32_t error = pattern->error;
    *pattern = RegexPattern{};
    pattern->error = error;
}

} // namespace ZorAgent
