/*
 * Evaluates the installer's condition language by recursive descent over the text, reading
 * property values from the map, and expands bracketed references in formatted text.
 * CConditionParser keeps one cursor, m_at, which Or, And, Not, Comparison, Term, Keyword and Take
 * all advance, so each rule consumes only what it matched. An empty optional from any rule means
 * the text is no condition, and it is passed up unchanged to Parse.
 */
#include "standins/installer/InstallerConditions.h"

#include <optional>
#include <strings.h>

namespace ZorPlatform {

namespace {

// Deeper nesting is refused rather than followed down the stack.
constexpr int MAX_DEPTH = 64;

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameCharacter(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}

bool IsDigits(const std::string& text)
{
    // At most nine digits, so std::stoul never overflows an unsigned long. "0012" counts as
    // digits, while "1.5" and "-1" do not.
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string PropertyValue(const InstallerProperties& properties, const std::string& name)
{
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

struct CValue {
    std::string text;
    // A number is true when it is not zero, so "0" and "00" are false. Any other non-empty text is
    // true, and an unset property is false.
    bool IsTrue() const { return IsDigits(text) ? std::stoul(text) != 0 : !text.empty(); }
};

class CConditionParser {
public:
    CConditionParser(const std::string& text, const InstallerProperties& properties)
        : m_text(text), m_properties(properties)
    {
    }

    std::optional<bool> Parse()
    {
        const std::optional<bool> value = Or(0);
        SkipBlanks();
        // Text that no rule consumed, such as the second word of "A B", makes the whole condition
        // invalid.
        if (!value || m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    std::optional<bool> Or(int depth)
    {
        std::optional<bool> value = And(depth);
        while (value && Keyword("OR")) {
            const std::optional<bool> right = And(depth);
            value = right ? std::optional<bool>(*value || *right) : std::nullopt;
        }
        return value;
    }

    std::optional<bool> And(int depth)
    {
        std::optional<bool> value = Not(depth);
        while (value && Keyword("AND")) {
            const std::optional<bool> right = Not(depth);
            value = right ? std::optional<bool>(*value && *right) : std::nullopt;
        }
        return value;
    }

    std::optional<bool> Not(int depth)
    {
        // Depth grows by one for each NOT and each parenthesis, so 65 nested levels are refused. A
        // long chain of AND or OR does not deepen it.
        if (depth > MAX_DEPTH)
            return std::nullopt;
        if (Keyword("NOT")) {
            const std::optional<bool> value = Not(depth + 1);
            return value ? std::optional<bool>(!*value) : std::nullopt;
        }
        return Comparison(depth);
    }

    std::optional<bool> Comparison(int depth)
    {
        SkipBlanks();
        if (Take("(")) {
            const std::optional<bool> value = Or(depth + 1);
            SkipBlanks();
            return value && Take(")") ? value : std::nullopt;
        }
        const std::optional<CValue> left = Term();
        if (!left)
            return std::nullopt;
        SkipBlanks();
        // Two-character operators are tried first. Otherwise "<=" would take "<" and then fail on
        // "=" as its right term.
        for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
            if (!Take(op))
                continue;
            SkipBlanks();
            const std::optional<CValue> right = Term();
            return right ? std::optional<bool>(Compare(left->text, op, right->text)) : std::nullopt;
        }
        return left->IsTrue();
    }

    static bool Compare(const std::string& left, const std::string& op, const std::string& right)
    {
        // Two numbers order as -1, 0 or 1, so "10" > "9". If either side is not all digits, the
        // values compare byte-wise as text, so "10" against "9x" is less.
        const int order = IsDigits(left) && IsDigits(right)
                              ? (std::stoul(left) < std::stoul(right) ? -1 : std::stoul(left) > std::stoul(right))
                              : left.compare(right);
        if (op == "=")
            return order == 0;
        if (op == "<>")
            return order != 0;
        if (op == "<")
            return order < 0;
        if (op == ">")
            return order > 0;
        return op == "<=" ? order <= 0 : order >= 0;
    }

    std::optional<CValue> Term()
    {
        // Quoted text has no escapes: it ends at the next quote, and a quote with no partner
        // fails.
        if (Take("\"")) {
            const size_t close = m_text.find('"', m_at);
            if (close == std::string::npos)
                return std::nullopt;
            CValue value{m_text.substr(m_at, close - m_at)};
            m_at = close + 1;
            return value;
        }
        const size_t start = m_at;
        if (m_at < m_text.size() && (IsNameStart(m_text[m_at]) || (m_text[m_at] >= '0' && m_text[m_at] <= '9'))) {
            while (m_at < m_text.size() && IsNameCharacter(m_text[m_at]))
                ++m_at;
        }
        const std::string word = m_text.substr(start, m_at - start);
        if (word.empty())
            return std::nullopt;
        // An unquoted AND, OR or NOT is never read as a property, so "A = OR" is refused.
        if (IsNameStart(word[0])) {
            for (const char* keyword : {"AND", "OR", "NOT"}) {
                if (strcasecmp(word.c_str(), keyword) == 0)
                    return std::nullopt;
            }
            return CValue{PropertyValue(m_properties, word)};
        }
        // A word that starts with a digit must be all digits, so "12ab" or "1.2" fails.
        return IsDigits(word) ? std::optional<CValue>(CValue{word}) : std::nullopt;
    }

    // A keyword stands alone: a name that merely begins with it is a property.
    bool Keyword(const char* keyword)
    {
        SkipBlanks();
        const size_t length = std::string(keyword).size();
        // m_at never passes the end, so the subtraction cannot wrap. The character after the
        // keyword must not continue a name, so "ORDER" or "NOTE" is read as a property.
        if (m_text.size() - m_at < length || strncasecmp(m_text.c_str() + m_at, keyword, length) != 0 ||
            (m_at + length < m_text.size() && IsNameCharacter(m_text[m_at + length])))
            return false;
        m_at += length;
        return true;
    }

    bool Take(const char* token)
    {
        // At the end of the text, the compared tail is empty, so any non-empty token fails.
        if (m_text.compare(m_at, std::string(token).size(), token) != 0)
            return false;
        m_at += std::string(token).size();
        return true;
    }

    void SkipBlanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
    }

    const std::string& m_text;
    const InstallerProperties& m_properties;
    size_t m_at = 0;
};

} // namespace

std::string FormatInstallerText(const std::string& text, const InstallerProperties& properties)
{
    std::string formatted;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '[' without a later ']' leaves inside empty, and the '[' is copied as it is.
        const size_t close = text[i] == '[' ? text.find(']', i + 1) : std::string::npos;
        const std::string inside = close == std::string::npos ? std::string() : text.substr(i + 1, close - i - 1);
        // "[\[]" gives '[' and "[A]" gives the value of A, or nothing when A is not set. "[1]" and
        // "[]" fall through and are copied.
        if (inside.size() == 2 && inside[0] == '\\') {
            formatted += inside[1];
        } else if (!inside.empty() && IsNameStart(inside[0]) &&
                   inside.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.") ==
                       std::string::npos) {
            formatted += PropertyValue(properties, inside);
        } else {
            // Only the '[' is copied and scanning resumes after it, so in "[[A]]" the inner "[A]"
            // is still replaced.
            formatted += text[i];
            continue;
        }
        // Jumps to the ']'; the loop's increment then moves past it.
        i = close;
    }
    return formatted;
}

bool EvaluateInstallerCondition(const std::string& condition, const InstallerProperties& properties, bool& value)
{
    // Text of only spaces and tabs counts as empty and is true without parsing.
    if (condition.find_first_not_of(" \t") == std::string::npos) {
        value = true;
        return true;
    }
    const std::optional<bool> result = CConditionParser(condition, properties).Parse();
    if (!result)
        return false;
    value = *result;
    return true;
}

} // namespace ZorPlatform
