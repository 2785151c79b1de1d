// Payload filters: the protected rule text, copies and the list.
#include <memory>

#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/PayloadFilter.h"

using namespace ZorRpc;

namespace {

// The rules attribute contains &quot; entities, and the reader turns them into plain quote
// characters.
const char* const RULED_FILTER =
    "<PayloadFilter2 id=\"1001\" name=\"SQL injection\" connectionTypeId=\"80\" mode=\"1\" priority=\"2\" type=\"3\" "
    "severity=\"4\" identifier=\"1000552\" rules=\"drop if text(&quot;' or 1=1&quot;)\" debugMode=\"true\"/>";

// getContentsUtf8 hands back a buffer the caller must release with free. A null buffer yields an
// empty string.
wxString RuleText(const CPayloadFilter& filter)
{
    char* contents = nullptr;
    std::uint64_t length = 0;
    filter.GetRules().getContentsUtf8(&contents, &length);
    wxString text = contents ? wxString::FromUTF8(contents, length) : wxString();
    free(contents);
    return text;
}

} // namespace

TEST(PayloadFilter, ReadsEveryAttribute)
{
    CPayloadFilter filter;
    ASSERT_EQ(filter.FromXML(wxString(RULED_FILTER)), 0);
    EXPECT_EQ(filter.GetID(), 1001);
    EXPECT_EQ(filter.GetConnectionTypeID(), 80);
    EXPECT_EQ(filter.GetMode(), CPayloadFilter::pmDetectOnly);
    EXPECT_EQ(filter.GetPriority(), 2);
    EXPECT_EQ(filter.GetType(), CPayloadFilter::ruleVulnerability);
    EXPECT_EQ(filter.GetSeverity(), 4);
    EXPECT_EQ(filter.GetIdentifier(), "1000552");
    EXPECT_TRUE(filter.GetDebugMode());
    EXPECT_EQ(RuleText(filter), "drop if text(\"' or 1=1\")");
    // The writer uses its own attribute order and escapes the bare apostrophe as &apos;, so the
    // output differs from RULED_FILTER.
    EXPECT_EQ(filter.toString(),
              "<PayloadFilter2 id=\"1001\" priority=\"2\" severity=\"4\" name=\"SQL injection\" mode=\"1\" "
              "debugMode=\"true\" connectionTypeId=\"80\" type=\"3\" identifier=\"1000552\" "
              "rules=\"drop if text(&quot;&apos; or 1=1&quot;)\" />\r\n");
}

// EraseRules empties the rule text, yet HasRules stays true. The writer then omits rules= but
// still writes the other attributes.
TEST(PayloadFilter, ErasedRulesAreNotWrittenButStillCountAsRead)
{
    CPayloadFilter filter;
    ASSERT_EQ(filter.FromXML(wxString(RULED_FILTER)), 0);
    filter.EraseRules();
    EXPECT_TRUE(filter.GetRules().IsEmpty());
    EXPECT_TRUE(filter.HasRules());
    wxString written = filter.toString();
    EXPECT_FALSE(written.Contains("rules=")) << written;
    EXPECT_TRUE(written.Contains("identifier=\"1000552\"")) << written;
    EXPECT_TRUE(written.Contains("severity=\"4\"")) << written;
}

// The copy constructor and assignment each keep their own rule text. It survives the source's
// destruction, and erasing one copy leaves the other intact.
TEST(PayloadFilter, CopiesOwnTheirRuleText)
{
    auto source = std::make_unique<CPayloadFilter>();
    ASSERT_EQ(source->FromXML(wxString(RULED_FILTER)), 0);
    CPayloadFilter assigned;
    assigned = *source;
    CPayloadFilter constructed(*source);
    source.reset();
    EXPECT_EQ(RuleText(assigned), "drop if text(\"' or 1=1\")");
    EXPECT_EQ(RuleText(constructed), "drop if text(\"' or 1=1\")");
    EXPECT_EQ(assigned.GetName(), "SQL injection");

    constructed.EraseRules();
    EXPECT_EQ(RuleText(assigned), "drop if text(\"' or 1=1\")");
}

// Only PayloadFilter2 children are taken and the PayloadFilter element is skipped, so ids 1 and 3
// remain. An empty list writes nothing, not even its tags.
TEST(PayloadFilter, TheListReadsItsItemsOnly)
{
    CPayloadFilters filters;
    ASSERT_EQ(filters.FromXML(wxString("<PayloadFilter2s><PayloadFilter2 id=\"1\"/><PayloadFilter id=\"2\"/>"
                                       "<PayloadFilter2 id=\"3\"/></PayloadFilter2s>")),
              0);
    ASSERT_EQ(filters.GetCount(), 2u);
    EXPECT_EQ(filters.Get(1)->GetID(), 3);
    EXPECT_STREQ(filters.ChildElementName(), L"PayloadFilter2");
    EXPECT_EQ(CPayloadFilters().toString(), "");
}
