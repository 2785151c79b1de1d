// The WQL subset of the WMI stand-in: what the parser accepts, the condition
// tree it builds, what it refuses, and LIKE matching.
#include <string>

#include <gtest/gtest.h>

#include "platform/Utf16.h"
#include "platform/Wql.h"

using namespace ZorPlatform;

namespace {

std::string Narrow(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

// Gives the text form of each operator, and "?" for a value outside the enumeration.
const char* OperatorText(CWqlCondition::Operator op)
{
    using Op = CWqlCondition::Operator;
    switch (op) {
    case Op::Equal: return "=";
    case Op::NotEqual: return "<>";
    case Op::Less: return "<";
    case Op::LessOrEqual: return "<=";
    case Op::Greater: return ">";
    case Op::GreaterOrEqual: return ">=";
    }
    return "?";
}

// Strings are always printed in single quotes, whatever quote they were parsed from. Numbers get
// "#" plus std::to_string's six decimals, so 2 becomes "#2.000000".
std::string LiteralText(const CWqlLiteral& literal)
{
    switch (literal.kind) {
    case CWqlLiteral::Kind::String: return "'" + Narrow(literal.text) + "'";
    case CWqlLiteral::Kind::Number: return "#" + std::to_string(static_cast<double>(literal.number));
    case CWqlLiteral::Kind::Boolean: return literal.flag ? "TRUE" : "FALSE";
    case CWqlLiteral::Kind::Null: return "NULL";
    }
    return "?";
}

// The tree in a fully parenthesised text.
std::string TreeText(const CWqlCondition& condition)
{
    switch (condition.kind) {
    case CWqlCondition::Kind::And: return "(" + TreeText(*condition.first) + " AND " + TreeText(*condition.second) + ")";
    case CWqlCondition::Kind::Or: return "(" + TreeText(*condition.first) + " OR " + TreeText(*condition.second) + ")";
    case CWqlCondition::Kind::Not: return "NOT " + TreeText(*condition.first);
    case CWqlCondition::Kind::Like: return Narrow(condition.property) + " LIKE " + LiteralText(condition.literal);
    case CWqlCondition::Kind::Compare:
        return Narrow(condition.property) + " " + OperatorText(condition.op) + " " + LiteralText(condition.literal);
    }
    return "?";
}

// The length is passed explicitly, so the parser never relies on a terminating NUL.
bool Parse(const std::string& text, CWqlQuery& query)
{
    return ParseWqlQuery(text.data(), text.size(), query);
}

} // namespace

TEST(Wql, ReadsTheSelectListTheClassAndTheCondition)
{
    const struct {
        const char* text;
        const char* properties;  // joined by ","; "*" for all
        const char* className;
        const char* where;       // empty without a condition
    } cases[] = {
        {"select * from Win32_Process", "*", "Win32_Process", ""},
        {"SELECT __Path,LastBootUpTime FROM Win32_OperatingSystem", "__Path,LastBootUpTime", "Win32_OperatingSystem", ""},
        {"  Select Name , ProcessId\r\n\tFrom Win32_Process  ", "Name,ProcessId", "Win32_Process", ""},
        {"select * from C where A = 'x' and B <> 2 or not C like 'a%'", "*", "C",
         "((A = 'x' AND B <> #2.000000) OR NOT C LIKE 'a%')"},
        {"select * from C where A = 1 and (B = 2 or C = 3)", "*", "C",
         "(A = #1.000000 AND (B = #2.000000 OR C = #3.000000))"},
        {"select * from C where A != -1.5e1 and B>=+.5 and C<=3. and D>4 and E<5", "*", "C",
         "((((A <> #-15.000000 AND B >= #0.500000) AND C <= #3.000000) AND D > #4.000000) AND E < #5.000000)"},
        {"select * from C where A not like \"%\\\\x\\\"y\"", "*", "C", "NOT A LIKE '%\\x\"y'"},
        {"select * from C where A = TRUE or B = false or C = null", "*", "C",
         "((A = TRUE OR B = FALSE) OR C = NULL)"},
        {"select * from C where Name = 'caf\xC3\xA9'", "*", "C", "Name = 'caf\xC3\xA9'"},
        {"select * from C where NOTE = 1", "*", "C", "NOTE = #1.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CWqlQuery query;
        ASSERT_TRUE(Parse(c.text, query));
        std::string properties;
        for (const std::u16string& property : query.properties)
            properties += (properties.empty() ? "" : ",") + Narrow(property);
        // When allProperties is set, the property list is ignored and "*" is expected.
        EXPECT_EQ(query.allProperties ? "*" : properties, c.properties);
        EXPECT_EQ(Narrow(query.className), c.className);
        EXPECT_EQ(query.where ? TreeText(*query.where) : "", c.where);
    }
}

TEST(Wql, RefusesTextOutsideTheSubset)
{
    // Each text must be refused: a missing or extra part, a bad name or number, an unclosed quote
    // or bracket, "==", LIKE with a non-string, a property on the right-hand side, trailing text,
    // or a statement other than SELECT.
    const char* const cases[] = {
        "",
        "select",
        "select * from",
        "select from C",
        "select *, Name from C",
        "select Name, from C",
        "select * from 1C",
        "select * from C where",
        "select * from C where A",
        "select * from C where A = ",
        "select * from C where A == 1",
        "select * from C where A = 'open",
        "select * from C where A = 'x\\",
        "select * from C where A like 5",
        "select * from C where A not = 5",
        "select * from C where (A = 1",
        "select * from C where A = 1)",
        "select * from C where A = 1 and",
        "select * from C where A = 12abc",
        "select * from C where A = 1e",
        "select * from C where A = -",
        "select * from C where A = B",
        "select * from C extra",
        "select * from C where A = 1; drop",
        "delete from C",
    };
    for (const char* text : cases) {
        CWqlQuery query;
        EXPECT_FALSE(Parse(text, query)) << text;
    }
    // A zero byte is no space.
    CWqlQuery query;
    EXPECT_FALSE(ParseWqlQuery("select * from C\0", 16, query));
}

TEST(Wql, ConditionsNestOnlySoDeep)
{
    const auto nested = [](int depth) {
        // Layers alternate "(" and "not ", and a ")" is added for each "(". For example, depth 3
        // gives "(not (A = 1))". Both kinds of layer count toward the depth.
        std::string text = "select * from C where ";
        for (int i = 0; i < depth; ++i)
            text += i % 2 ? "not " : "(";
        text += "A = 1";
        for (int i = 0; i < depth; ++i)
            text += i % 2 ? "" : ")";
        return text;
    };
    CWqlQuery query;
    EXPECT_TRUE(Parse(nested(WQL_MAXIMUM_DEPTH), query));
    EXPECT_FALSE(Parse(nested(WQL_MAXIMUM_DEPTH + 1), query));
    // A depth of 100000 must also come back false.
    EXPECT_FALSE(Parse(nested(100000), query));
}

TEST(Wql, LikeMatchesWithoutRegardToCase)
{
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        bool matches;
    } cases[] = {
        {u"hv_agent", u"hv_agent", true},
        {u"HV_AGENT", u"hv_agent", true},
        {u"hv_agent", u"hv%", true},
        {u"hv_agent", u"%agent", true},
        {u"hv_agent", u"%_AG%", true},
        {u"hv_agent", u"hv", false},
        {u"hv", u"hv%", true},
        {u"", u"%", true},
        {u"", u"_", false},
        {u"abc", u"a_c", true},
        {u"ac", u"a_c", false},
        {u"b1", u"[a-c]1", true},
        {u"B1", u"[a-c]1", true},
        {u"d1", u"[a-c]1", false},
        {u"d1", u"[^a-c]1", true},
        {u"a1", u"[^a-c]1", false},
        {u"]", u"[]]", true},
        {u"-", u"[a-]", true},
        {u"[x", u"[x", true},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"%a%a%a%a%a%a%a%a%c", false},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WqlLike(c.text, c.pattern), c.matches) << Narrow(c.text) << " LIKE " << Narrow(c.pattern);
}
