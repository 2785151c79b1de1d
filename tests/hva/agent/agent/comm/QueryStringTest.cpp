/*
 * Table-driven checks of ParseQueryString and TokenizeToArray. Each parse starts from a map that
 * holds a stale entry, so a successful parse must leave exactly the parsed names and nothing else.
 * A failed parse must log the badly formed message, and its map is not compared.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "comm/QueryString.h"
#include "core/Tokenize.h"
#include "support/LogCapture.h"

using ZorAgent::ParseQueryString;

namespace {

using Parameters = std::map<std::string, std::string>;

struct CQueryCase {
    const char* query;
    bool parsed;
    Parameters parameters;
};

// A repeated name keeps its last value, and names differ by case. Percent escapes are decoded in
// both names and values. A name without = gets an empty value, as does x in =x, and a lone = adds
// nothing. A doubled = as in a==b parses, but a=b=c fails.
const CQueryCase s_queryCases[] = {
    {"", true, {}},
    {"&", true, {}},
    {"host=127.0.0.1&port=4120", true, {{"host", "127.0.0.1"}, {"port", "4120"}}},
    {"a==b", true, {{"a", "b"}}},
    {"a=b=c", false, {}},
    {"tn", true, {{"tn", ""}}},
    {"tn=&max=5", true, {{"tn", ""}, {"max", "5"}}},
    {"&&a=1&&", true, {{"a", "1"}}},
    {"a=1&a=2", true, {{"a", "2"}}},
    {"A=1&a=2", true, {{"A", "1"}, {"a", "2"}}},
    {"p%61ttern=%2Fvar%20log%3D", true, {{"pattern", "/var log="}}},
    {"=", true, {}},
    {"=x", true, {{"x", ""}}},
};

Parameters Collected(const ZorRpc::MapStringToString& map)
{
    Parameters collected;
    for (const auto& [name, value] : map)
        collected[std::string(name.utf8_str())] = std::string(value.utf8_str());
    return collected;
}

} // namespace

TEST(QueryStringTest, ParsesNamesAndValues)
{
    for (const CQueryCase& c : s_queryCases) {
        ZorRpc::MapStringToString parameters;
        parameters[wxS("stale")] = wxS("left from before");
        HvaTest::CLogCapture log;
        EXPECT_EQ(ParseQueryString(wxString(c.query), parameters), c.parsed) << c.query;
        if (c.parsed) {
            EXPECT_EQ(Collected(parameters), c.parameters) << c.query;
            EXPECT_FALSE(log.Contains("Badly formed")) << c.query;
        } else {
            EXPECT_TRUE(log.Contains("ParseQueryString() - Badly formed parameters")) << c.query;
        }
    }
}

TEST(QueryStringTest, TokenizeToArraySkipsEmptyPieces)
{
    wxArrayString array;
    array.Add(wxS("kept"));
    // The existing entry stays and only non-empty pieces are appended: of five pieces, three are
    // empty, so two are added.
    ZorAgent::TokenizeToArray(wxS(",https://a:1/,,https://b:2/,"), wxS(","), array);
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0], "kept");
    EXPECT_EQ(array[1], "https://a:1/");
    EXPECT_EQ(array[2], "https://b:2/");
}
