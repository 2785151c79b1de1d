// WQL, the query language of WMI, in the subset that the WMI stand-in answers:
//
//   SELECT * | property [, property]... FROM class [WHERE condition]
//
// A condition compares a property with a literal (=, <>, !=, <, <=, >, >=),
// matches one with [NOT] LIKE 'pattern', and joins conditions with AND, OR,
// NOT and parentheses (AND binds closer than OR). Literals: strings in single
// or double quotes, where a backslash takes the next character as it is;
// numbers with an optional sign, fraction and exponent; TRUE, FALSE and NULL.
// Keywords and names are compared without regard to case; names are letters,
// digits and "_", not starting with a digit. The text is UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ZorPlatform {

struct CWqlLiteral {
    enum class Kind { String, Number, Boolean, Null };
    Kind kind = Kind::Null;
    std::u16string text;  // a string's characters, a number as written
    long double number = 0;
    bool flag = false;
};

struct CWqlCondition {
    enum class Kind { And, Or, Not, Compare, Like };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    Kind kind = Kind::Compare;
    // And and Or: both; Not: first.
    std::unique_ptr<CWqlCondition> first;
    std::unique_ptr<CWqlCondition> second;
    // Compare and Like.
    std::u16string property;
    Operator op = Operator::Equal;
    // Like: the pattern, a string.
    CWqlLiteral literal;
};

struct CWqlQuery {
    bool allProperties = false;
    std::vector<std::u16string> properties;
    std::u16string className;
    // Null without a WHERE clause.
    std::unique_ptr<CWqlCondition> where;
};

// Conditions nest at most this deep (parentheses and NOT).
constexpr int WQL_MAXIMUM_DEPTH = 64;

// The query of the bytes; false for text outside the subset, conditions
// nested deeper than WQL_MAXIMUM_DEPTH, or anything after the query.
bool ParseWqlQuery(const char* bytes, size_t size, CWqlQuery& query);

// LIKE: "%" matches any run of characters, "_" one character, "[abc]" one
// of a set, "[a-f]" one of a range and "[^...]" one not in the set; all
// compared without regard to case. An unclosed "[" stands for itself.
bool WqlLike(const std::u16string& text, const std::u16string& pattern);

} // namespace ZorPlatform
