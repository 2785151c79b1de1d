// Include and exclude rows: patterns and features read with their clause
// through the views, and the pattern row's preparation for matching.
#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlClauses.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

std::vector<wxString> Strings(const wxArrayString& array)
{
    // Converted to a vector so EXPECT_EQ can compare against a literal and print both sides.
    return std::vector<wxString>(array.begin(), array.end());
}

// Each test starts with one exclude clause for File set 12. Patterns and features attach to it
// through m_clauseId, and the views join them back to it.
class ClauseViews : public testing::Test {
protected:
    void SetUp() override
    {
        CreateTables(m_db, {"IncludeExcludes", "Patterns", "Features"});
        CreateView(m_db, "IncludeExcludePatterns");
        CreateView(m_db, "IncludeExcludeFeatures");
        CSqlIncludeExclude clause;
        clause.SetEntityType("File");
        clause.SetEntitySetId(12);
        clause.SetExclude(true);
        EXPECT_EQ(clause.SQLInsert(m_db.Db(), nullptr), 1);
        // The insert filled in the generated id, which the rows added later refer to.
        m_clauseId = clause.GetIncludeExcludeId();
    }

    void AddPattern(const wxString& pattern, const wxString& regEx, int caseSensitive)
    {
        CSqlPattern row;
        row.SetIncludeExcludeId(m_clauseId);
        row.SetPattern(pattern);
        row.SetRegExPattern(regEx);
        // The int is cast to the enum so that an out-of-range value such as 7 can be stored and
        // loaded.
        row.SetCaseSensitivity(static_cast<_CaseSensitivity>(caseSensitive));
        EXPECT_EQ(row.SQLInsert(m_db.Db(), nullptr), 1);
    }

    // The pattern rows as the view gives them, in insertion order.
    CSqlIncludeExcludePatterns LoadPatterns()
    {
        CSqlIncludeExcludePatterns rows;
        EXPECT_TRUE(rows.SQLLoad(m_db.Db()));
        return rows;
    }

    CRowDatabase m_db;
    std::int64_t m_clauseId = 0;
};

} // namespace

TEST(SqlClauses, SplitPathComponents)
{
    const struct {
        const char* text;
        std::vector<wxString> components;
    } cases[] = {
        {"/usr//local/", {"usr", "local"}},
        {"", {}},
        {"/", {}},
        {"///", {}},
        {"name", {"name"}},
        {"a\\b/c", {"a\\b", "c"}},
        {"**/*.log", {"**", "*.log"}},
    };
    for (const auto& c : cases) {
        wxArrayString components;
        SplitPathComponents(components, c.text);
        EXPECT_EQ(Strings(components), c.components) << c.text;
    }
    wxArrayString appended;
    appended.Add("first");
    SplitPathComponents(appended, "a/b");
    // The components are appended, so anything already in the array stays ahead of them.
    EXPECT_EQ(Strings(appended), (std::vector<wxString>{"first", "a", "b"}));
}

TEST_F(ClauseViews, PatternRowsArePreparedWithTheirClause)
{
    AddPattern("/var/log/*.log", "^var/log/([^/]*)\\.log$", csCaseSensitive);
    CSqlIncludeExcludePatterns rows = LoadPatterns();
    ASSERT_EQ(rows.GetCount(), 1u);
    const CSqlIncludeExcludePattern& row = *rows.GetFirst();
    EXPECT_EQ(row.GetIncludeExcludeId(), m_clauseId);
    EXPECT_EQ(row.GetEntityType(), "File");
    EXPECT_EQ(row.GetEntitySetId(), 12);
    EXPECT_TRUE(row.GetExclude());
    EXPECT_EQ(row.GetCaseSensitivity(), csCaseSensitive);
    EXPECT_EQ(Strings(row.m_PathComponents), (std::vector<wxString>{"var", "log", "*.log"}));
    ASSERT_TRUE(row.m_RegEx);
    // With csCaseSensitive the compiled expression rejects ".LOG".
    EXPECT_TRUE(row.m_RegEx->Matches("var/log/syslog.log"));
    EXPECT_FALSE(row.m_RegEx->Matches("var/log/syslog.LOG"));
}

TEST_F(ClauseViews, CaseSensitivityOfPatterns)
{
    const struct {
        int caseSensitive;
        bool matchesOtherCase;
    } cases[] = {
        {csIgnoreCase, true},
        {csCaseSensitive, false},
        {csFileSystem, false},  // file names compare case-sensitively here
        {7, false},             // any other value follows the file system
    };
    // The rows are added in the order of cases and load in insertion order, so rows.Get(i) matches
    // cases[i].
    for (const auto& c : cases)
        AddPattern("Readme", "^Readme$", c.caseSensitive);
    CSqlIncludeExcludePatterns rows = LoadPatterns();
    ASSERT_EQ(rows.GetCount(), 4u);
    for (size_t i = 0; i < rows.GetCount(); ++i) {
        ASSERT_TRUE(rows.Get(i)->m_RegEx) << i;
        EXPECT_TRUE(rows.Get(i)->m_RegEx->Matches("Readme"));
        EXPECT_EQ(rows.Get(i)->m_RegEx->Matches("README"), cases[i].matchesOtherCase) << cases[i].caseSensitive;
    }
}

TEST_F(ClauseViews, PatternsWithoutAUsableExpressionStillHaveComponents)
{
    AddPattern("svc/name", "", csIgnoreCase);
    AddPattern("/data/(x", "^data/(x$", csIgnoreCase);
    CLogCapture log;
    CSqlIncludeExcludePatterns rows = LoadPatterns();
    ASSERT_EQ(rows.GetCount(), 2u);
    // An empty regExPattern and an invalid one both leave no expression, yet the components are
    // still split. Only the invalid "(x" is logged, which is why the count is exactly 1.
    for (const CSqlIncludeExcludePattern* row : rows)
        EXPECT_FALSE(row->m_RegEx);
    EXPECT_EQ(Strings(rows.Get(0)->m_PathComponents), (std::vector<wxString>{"svc", "name"}));
    EXPECT_EQ(Strings(rows.Get(1)->m_PathComponents), (std::vector<wxString>{"data", "(x"}));
    EXPECT_EQ(log.Count("Invalid regular expression"), 1u);
}

TEST_F(ClauseViews, ASecondLoadReplacesExpressionAndComponents)
{
    AddPattern("a/b/c", "^a/b/c$", csIgnoreCase);
    AddPattern("z", "", csIgnoreCase);
    // One row object is loaded twice from the same result set, to show that the second load does
    // not keep the first row's expression or components.
    wxSQLite3ResultSet rows = m_db.Db().ExecuteQuery("SELECT * FROM IncludeExcludePatterns");
    CSqlIncludeExcludePattern row;
    ASSERT_TRUE(rows.NextRow());
    ASSERT_TRUE(row.SQLLoad(rows));
    EXPECT_TRUE(row.m_RegEx);
    EXPECT_EQ(row.m_PathComponents.size(), 3u);
    ASSERT_TRUE(rows.NextRow());
    ASSERT_TRUE(row.SQLLoad(rows));
    EXPECT_FALSE(row.m_RegEx);
    EXPECT_EQ(Strings(row.m_PathComponents), (std::vector<wxString>{"z"}));

    // CopyFrom prepares the copied values again.
    CSqlIncludeExcludePattern copy;
    // The XML has no caseSensitive attribute, and the prepared expression then matches "P/Q"
    // against "^p/q$".
    ASSERT_EQ(copy.FromXML(wxString("<IncludeExcludePattern pattern=\"p/q\" regExPattern=\"^p/q$\"/>")), 0);
    row.CopyFrom(copy);
    ASSERT_TRUE(row.m_RegEx);
    EXPECT_TRUE(row.m_RegEx->Matches("P/Q"));
    EXPECT_EQ(Strings(row.m_PathComponents), (std::vector<wxString>{"p", "q"}));
}

TEST_F(ClauseViews, FeatureRowsCarryTheirClause)
{
    CSqlFeature feature;
    feature.SetIncludeExcludeId(m_clauseId);
    feature.SetName("executable");
    feature.SetValue("true");
    feature.SetCaseSensitivity(csFileSystem);
    ASSERT_EQ(feature.SQLInsert(m_db.Db(), nullptr), 1);

    CSqlIncludeExcludeFeatures rows;
    ASSERT_TRUE(rows.SQLLoad(m_db.Db()));
    ASSERT_EQ(rows.GetCount(), 1u);
    const CSqlIncludeExcludeFeature& row = *rows.GetFirst();
    EXPECT_EQ(row.GetName(), "executable");
    EXPECT_EQ(row.GetValue(), "true");
    EXPECT_EQ(row.GetCaseSensitivity(), csFileSystem);
    EXPECT_EQ(row.GetEntityType(), "File");
    EXPECT_EQ(row.GetEntitySetId(), 12);
    EXPECT_TRUE(row.GetExclude());
    // AttrCaseSensitivity gives the column name "caseSensitive", which differs from the
    // CaseSensitivity accessors' name.
    EXPECT_EQ(row.AttrCaseSensitivity(), "caseSensitive");
}
