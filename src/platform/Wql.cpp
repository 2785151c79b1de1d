/*
 * Parses a subset of WQL, SELECT with "*" or a name list, FROM a class, and an optional WHERE,
 * into a CWqlQuery, and matches LIKE patterns. CWqlReader moves a cursor over the bytes by
 * recursive descent: ReadOr calls ReadAnd, which calls ReadFactor, so AND binds tighter than OR,
 * and NOT or parentheses nest through ReadFactor under a depth limit. Predicates compare a
 * property with a string, number, boolean or NULL literal, or test it with [NOT] LIKE against a
 * string. WqlLike matches "%", "_" and "[...]" sets without regard to case, through UpperCaseUnit.
 */
#include "platform/Wql.h"

#include <cstdlib>
#include <utility>

#include "platform/Utf16.h"

namespace ZorPlatform {

namespace {

bool IsSpace(char c)
{
    // ASCII white space only.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || IsDigit(c);
}

char Upper(char c)
{
    // ASCII letters only; other bytes, including UTF-8 ones, are left as they are.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::u16string Widen(const std::string& ascii)
{
    // Each byte becomes one UTF-16 unit, which is right only for ASCII; names and number text here
    // are ASCII by construction.
    return std::u16string(ascii.begin(), ascii.end());
}

// A recursive-descent reader over the bytes; every Read* answers false at the
// first text outside the subset.
class CWqlReader {
public:
    CWqlReader(const char* bytes, size_t size) : m_at(bytes), m_end(bytes + size) {}

    bool ReadQuery(CWqlQuery& query)
    {
        if (!ReadKeyword("SELECT") || !ReadSelectList(query) || !ReadKeyword("FROM") || !ReadName(query.className))
            return false;
        if (ReadKeyword("WHERE")) {
            query.where = ReadOr(0);
            if (!query.where)
                return false;
        }
        SkipSpace();
        // Text left after the query fails it: "SELECT * FROM A B" is rejected because "B" remains.
        return m_at == m_end;
    }

private:
    using Condition = std::unique_ptr<CWqlCondition>;

    void SkipSpace()
    {
        while (m_at < m_end && IsSpace(*m_at))
            ++m_at;
    }

    // The keyword as a whole word, without regard to case.
    bool ReadKeyword(const char* keyword)
    {
        SkipSpace();
        const char* at = m_at;
        // The keyword is given in upper case and the input is upper-cased before comparing, so
        // "from" and "From" both match FROM.
        for (; *keyword; ++keyword, ++at) {
            if (at == m_end || Upper(*at) != *keyword)
                return false;
        }
        // Requires a word boundary: "SELECTX" is not SELECT. On failure m_at has moved only past
        // white space.
        if (at < m_end && IsNameChar(*at))
            return false;
        m_at = at;
        return true;
    }

    bool ReadSymbol(const char* symbol)
    {
        // Exact bytes with no word-boundary check, unlike ReadKeyword.
        SkipSpace();
        const char* at = m_at;
        for (; *symbol; ++symbol, ++at) {
            if (at == m_end || *at != *symbol)
                return false;
        }
        m_at = at;
        return true;
    }

    bool ReadName(std::u16string& name)
    {
        SkipSpace();
        // Names start with an ASCII letter or underscore and go on with letters, digits or
        // underscores.
        if (m_at == m_end || !IsNameStart(*m_at))
            return false;
        const char* start = m_at;
        while (m_at < m_end && IsNameChar(*m_at))
            ++m_at;
        name = Widen(std::string(start, m_at));
        return true;
    }

    bool ReadSelectList(CWqlQuery& query)
    {
        // "*" stands alone; "SELECT *, Name" fails later, since the comma is left where FROM is
        // expected.
        if (ReadSymbol("*")) {
            query.allProperties = true;
            return true;
        }
        do {
            std::u16string name;
            if (!ReadName(name))
                return false;
            query.properties.push_back(std::move(name));
        } while (ReadSymbol(","));
        return true;
    }

    Condition Joined(CWqlCondition::Kind kind, Condition first, Condition second)
    {
        auto joined = std::make_unique<CWqlCondition>();
        // For Not only first is set; second stays null.
        joined->kind = kind;
        joined->first = std::move(first);
        joined->second = std::move(second);
        return joined;
    }

    Condition ReadOr(int depth)
    {
        Condition condition = ReadAnd(depth);
        while (condition && ReadKeyword("OR")) {
            Condition next = ReadAnd(depth);
            if (!next)
                return nullptr;
            // Left-associative: a OR b OR c gives Or(Or(a, b), c).
            condition = Joined(CWqlCondition::Kind::Or, std::move(condition), std::move(next));
        }
        return condition;
    }

    Condition ReadAnd(int depth)
    {
        Condition condition = ReadFactor(depth);
        while (condition && ReadKeyword("AND")) {
            Condition next = ReadFactor(depth);
            if (!next)
                return nullptr;
            condition = Joined(CWqlCondition::Kind::And, std::move(condition), std::move(next));
        }
        return condition;
    }

    Condition ReadFactor(int depth)
    {
        // Only NOT and parentheses add depth, so deep nesting gives null and fails the parse
        // instead of recursing without bound; long AND or OR chains are loops and add none.
        if (depth > WQL_MAXIMUM_DEPTH)
            return nullptr;
        if (ReadKeyword("NOT")) {
            Condition inner = ReadFactor(depth + 1);
            return inner ? Joined(CWqlCondition::Kind::Not, std::move(inner), nullptr) : nullptr;
        }
        if (ReadSymbol("(")) {
            Condition inner = ReadOr(depth + 1);
            return inner && ReadSymbol(")") ? std::move(inner) : nullptr;
        }
        return ReadPredicate();
    }

    Condition ReadPredicate()
    {
        auto predicate = std::make_unique<CWqlCondition>();
        if (!ReadName(predicate->property))
            return nullptr;
        const bool negated = ReadKeyword("NOT");
        // "Name NOT LIKE 'x'" becomes Not(Like); NOT with anything but LIKE after it fails.
        if (negated || ReadKeyword("LIKE")) {
            if (negated && !ReadKeyword("LIKE"))
                return nullptr;
            predicate->kind = CWqlCondition::Kind::Like;
            // LIKE takes only a string literal; a number or boolean after it fails the parse.
            if (!ReadLiteral(predicate->literal) || predicate->literal.kind != CWqlLiteral::Kind::String)
                return nullptr;
            return negated ? Joined(CWqlCondition::Kind::Not, std::move(predicate), nullptr) : std::move(predicate);
        }
        if (!ReadOperator(predicate->op) || !ReadLiteral(predicate->literal))
            return nullptr;
        return predicate;
    }

    bool ReadOperator(CWqlCondition::Operator& op)
    {
        using Op = CWqlCondition::Operator;
        // Longer symbols first, so that "<=" is not read as "<".
        static const std::pair<const char*, Op> OPERATORS[] = {
            {"<>", Op::NotEqual}, {"!=", Op::NotEqual}, {"<=", Op::LessOrEqual}, {">=", Op::GreaterOrEqual},
            {"=", Op::Equal},     {"<", Op::Less},      {">", Op::Greater},
        };
        for (const auto& candidate : OPERATORS) {
            if (ReadSymbol(candidate.first)) {
                op = candidate.second;
                return true;
            }
        }
        return false;
    }

    bool ReadLiteral(CWqlLiteral& literal)
    {
        SkipSpace();
        if (m_at == m_end)
            return false;
        // The first character chooses the literal kind; an unquoted word other than TRUE, FALSE or
        // NULL fails.
        if (*m_at == '\'' || *m_at == '"')
            return ReadString(literal);
        if (IsDigit(*m_at) || *m_at == '-' || *m_at == '+' || *m_at == '.')
            return ReadNumber(literal);
        for (const auto& word : {std::make_pair("TRUE", true), std::make_pair("FALSE", false)}) {
            if (ReadKeyword(word.first)) {
                literal.kind = CWqlLiteral::Kind::Boolean;
                literal.flag = word.second;
                // The text is the upper-case keyword whatever case the query used.
                literal.text = Widen(word.first);
                return true;
            }
        }
        if (ReadKeyword("NULL")) {
            literal.kind = CWqlLiteral::Kind::Null;
            return true;
        }
        return false;
    }

    bool ReadString(CWqlLiteral& literal)
    {
        const char quote = *m_at++;
        std::string bytes;
        while (m_at < m_end && *m_at != quote) {
            // A backslash takes the next byte literally, so \' puts a quote in the string; a
            // trailing backslash or a missing closing quote fails.
            if (*m_at == '\\' && ++m_at == m_end)
                return false;
            bytes += *m_at++;
        }
        if (m_at == m_end)
            return false;
        ++m_at;
        literal.kind = CWqlLiteral::Kind::String;
        literal.text = Utf8ToUtf16(bytes);
        return true;
    }

    bool ReadDigits(std::string& text)
    {
        const size_t before = text.size();
        while (m_at < m_end && IsDigit(*m_at))
            text += *m_at++;
        // True only when at least one digit was added.
        return text.size() > before;
    }

    bool ReadNumber(CWqlLiteral& literal)
    {
        std::string text;
        if (*m_at == '-' || *m_at == '+')
            text += *m_at++;
        bool digits = ReadDigits(text);
        if (m_at < m_end && *m_at == '.') {
            text += *m_at++;
            digits = ReadDigits(text) || digits;
        }
        // At least one digit must come before or after the dot: "-12", ".5" and "5." pass, while
        // "-" and "." alone fail.
        if (!digits)
            return false;
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            text += *m_at++;
            if (m_at < m_end && (*m_at == '-' || *m_at == '+'))
                text += *m_at++;
            // An exponent needs digits: "1e3" passes, "1e" fails.
            if (!ReadDigits(text))
                return false;
        }
        // A number run into a name, such as "12abc", fails.
        if (m_at < m_end && IsNameChar(*m_at))
            return false;
        literal.kind = CWqlLiteral::Kind::Number;
        literal.text = Widen(text);
        // The text is kept as written beside the parsed value.
        literal.number = std::strtold(text.c_str(), nullptr);
        return true;
    }

    const char* m_at;
    const char* m_end;
};

// The set of a "[...]" at the pattern's position (after the "["): whether the
// unit is in it, and the position after its "]"; npos when it is not closed.
size_t MatchSet(const std::u16string& pattern, size_t at, char16_t unit, bool& matched)
{
    // A leading "^" negates the set, and the member after it is the first one.
    const bool negated = at < pattern.size() && pattern[at] == u'^';
    if (negated)
        ++at;
    matched = false;
    const char16_t upper = UpperCaseUnit(unit);
    for (bool first = true; at < pattern.size(); first = false) {
        // A "]" as the first member is taken literally, so "[]a]" holds "]" and "a".
        if (pattern[at] == u']' && !first)
            break;
        char16_t low = UpperCaseUnit(pattern[at]);
        char16_t high = low;
        // "a-c" is a range; a "-" just before "]" is a literal member.
        if (at + 2 < pattern.size() && pattern[at + 1] == u'-' && pattern[at + 2] != u']') {
            high = UpperCaseUnit(pattern[at + 2]);
            at += 2;
        }
        // Both ends and the unit are upper-cased: "[a-c]" matches 'B', since 'A' <= 'B' <= 'C'.
        matched = matched || (upper >= low && upper <= high);
        ++at;
    }
    if (at >= pattern.size())
        return std::u16string::npos;
    // Negation flips the result: "[^0-9]" matches 'x'.
    matched = matched != negated;
    return at + 1;
}

} // namespace

bool ParseWqlQuery(const char* bytes, size_t size, CWqlQuery& query)
{
    // The query is reset first, so a failed parse leaves no values from an earlier one.
    query = CWqlQuery();
    return CWqlReader(bytes, size).ReadQuery(query);
}

bool WqlLike(const std::u16string& text, const std::u16string& pattern)
{
    // Iterative matching with one backtrack point, the last "%": each "%"
    // supersedes the previous one, so the match takes linear passes.
    size_t t = 0, p = 0;
    size_t starPattern = std::u16string::npos, starText = 0;
    while (t < text.size()) {
        size_t next = std::u16string::npos;
        if (p < pattern.size()) {
            const char16_t c = pattern[p];
            if (c == u'%') {
                // The backtrack point is the pattern position after "%" and the text position
                // where "%" began to absorb.
                starPattern = ++p;
                starText = t;
                continue;
            }
            bool matched = false;
            if (c == u'[') {
                next = MatchSet(pattern, p + 1, text[t], matched);
                if (next == std::u16string::npos) {
                    // An unclosed "[" matches only a literal "[".
                    matched = text[t] == u'[';
                    next = p + 1;
                }
            } else {
                // "_" matches any one unit; other units compare case-insensitively.
                matched = c == u'_' || UpperCaseUnit(c) == UpperCaseUnit(text[t]);
                next = p + 1;
            }
            if (!matched)
                next = std::u16string::npos;
        }
        if (next != std::u16string::npos) {
            p = next;
            ++t;
        } else if (starPattern != std::u16string::npos) {
            p = starPattern;
            // On a mismatch "%" absorbs one more unit: for "abc" against "a%c", 'c' fails against
            // 'b', so the match retries from 'c' at text position 2 and succeeds.
            t = ++starText;
        } else {
            return false;
        }
    }
    // Trailing "%" match empty text, so "%" matches any text, while an empty pattern matches only
    // empty text.
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

} // namespace ZorPlatform
