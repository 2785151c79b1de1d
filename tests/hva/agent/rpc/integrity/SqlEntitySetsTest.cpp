// Entity-set rows: their types, and the search expression that the path-keyed
// rows compile at the end of every XML read or row load.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

struct SetType {
    std::function<std::unique_ptr<CSqlEntitySet>()> make;
    const char* entityType;
    bool hierarchical;
};

template <typename Row>
SetType Set(const char* entityType, bool hierarchical)
{
    return {[] { return std::make_unique<Row>(); }, entityType, hierarchical};
}

// A directory row as stored, with its search base and expression.
void InsertDirectorySet(CRowDatabase& db, const wxString& searchBase, const wxString& regEx)
{
    CSqlDirectoryEntitySet row;
    row.SetDirectory(searchBase + "/*");
    row.SetDirectorySearchBase(searchBase);
    row.SetDirectoryRegEx(regEx);
    ASSERT_EQ(row.SQLInsert(db.Db(), nullptr), 1);
}

class DirectoryRows : public testing::Test {
protected:
    void SetUp() override { CreateTables(m_db, {"DirectorySets"}); }

    // Loads the row with the id into the object.
    bool Load(CSqlDirectoryEntitySet& row, std::int64_t id)
    {
        row.SetEntitySetId(id);
        return row.SQLLoad(m_db.Db(), nullptr);
    }

    CRowDatabase m_db;
};

} // namespace

TEST(SqlEntitySets, TypesAndHierarchy)
{
    const SetType types[] = {
        Set<CSqlDirectoryEntitySet>("Directory", true),
        Set<CSqlFileEntitySet>("File", true),
        Set<CSqlGroupEntitySet>("Group", false),
        Set<CSqlInstalledSoftwareEntitySet>("InstalledSoftware", false),
        Set<CSqlPortEntitySet>("Port", false),
        Set<CSqlProcessEntitySet>("Process", false),
        Set<CSqlRegistryKeyEntitySet>("RegistryKey", true),
        Set<CSqlRegistryValueEntitySet>("RegistryValue", true),
        Set<CSqlServiceEntitySet>("Service", false),
        Set<CSqlUserEntitySet>("User", false),
        Set<CSqlWqlEntitySet>("Wql", false),
    };
    const wxString* sharedEmpty = &CSqlUserEntitySet().GetSearchBase();
    for (const SetType& type : types) {
        std::unique_ptr<CSqlEntitySet> row = type.make();
        EXPECT_EQ(wxString(row->EntityType()), type.entityType);
        EXPECT_EQ(row->HasHierarchicalNames(), type.hierarchical) << type.entityType;
        EXPECT_TRUE(row->GetSearchBase().empty());
        EXPECT_EQ(row->GetSearchRegEx(), nullptr);
        EXPECT_TRUE(row->GetOnChange());
        // The flat types share one empty search base, whatever they hold.
        if (!type.hierarchical) {
            ASSERT_EQ(row->FromXML(ElementWithEveryAttribute(*row)), 0);
            EXPECT_EQ(&row->GetSearchBase(), sharedEmpty) << type.entityType;
            EXPECT_EQ(row->GetSearchRegEx(), nullptr);
        }
    }
}

TEST_F(DirectoryRows, LoadCompilesTheExpressionCaseSensitively)
{
    InsertDirectorySet(m_db, "/data", "^/data/([^/]*)\\.log$");
    CSqlDirectoryEntitySet row;
    ASSERT_TRUE(Load(row, 1));
    EXPECT_EQ(row.GetSearchBase(), "/data");
    EXPECT_EQ(&row.GetSearchBase(), &row.GetDirectorySearchBase());
    EXPECT_EQ(row.GetDirectoryRegEx(), "^/data/([^/]*)\\.log$");  // the stored text stays as it was
    const wxRegEx* regEx = row.GetSearchRegEx();
    ASSERT_NE(regEx, nullptr);
    EXPECT_TRUE(regEx->Matches("/data/app.log"));
    EXPECT_FALSE(regEx->Matches("/data/app.LOG"));  // file names compare case-sensitively here
    EXPECT_FALSE(regEx->Matches("/data/app.log\n"));
    EXPECT_FALSE(regEx->Matches("/data/sub/app.log"));
}

TEST_F(DirectoryRows, EachLoadReplacesTheExpression)
{
    InsertDirectorySet(m_db, "/a", "^/a/x$");
    InsertDirectorySet(m_db, "/b", "^/b/y$");
    InsertDirectorySet(m_db, "/c", "");
    CSqlDirectoryEntitySet row;
    ASSERT_TRUE(Load(row, 1));
    ASSERT_TRUE(Load(row, 2));
    ASSERT_NE(row.GetSearchRegEx(), nullptr);
    EXPECT_TRUE(row.GetSearchRegEx()->Matches("/b/y"));
    EXPECT_FALSE(row.GetSearchRegEx()->Matches("/a/x"));
    // An empty text leaves the row without an expression, but with its search base.
    ASSERT_TRUE(Load(row, 3));
    EXPECT_EQ(row.GetSearchRegEx(), nullptr);
    EXPECT_EQ(row.GetSearchBase(), "/c");
}

TEST_F(DirectoryRows, AnExpressionThatDoesNotCompileLoadsWithoutOne)
{
    InsertDirectorySet(m_db, "/data", "^/data/(unclosed$");
    CLogCapture log;
    CSqlDirectoryEntitySets rows;
    ASSERT_TRUE(rows.SQLLoad(m_db.Db()));
    ASSERT_EQ(rows.GetCount(), 1u);
    EXPECT_EQ(rows.GetFirst()->GetSearchRegEx(), nullptr);
    EXPECT_EQ(rows.GetFirst()->GetDirectoryRegEx(), "^/data/(unclosed$");
    EXPECT_EQ(rows.GetFirst()->GetSearchBase(), "/data");
    EXPECT_EQ(log.Count("Invalid regular expression"), 1u);
}

TEST(SqlEntitySets, SettingTheTextDoesNotRecompileButCopyFromDoes)
{
    CSqlDirectoryEntitySet row;
    row.SetDirectoryRegEx("^/x$");
    EXPECT_EQ(row.GetSearchRegEx(), nullptr);

    CSqlFileEntitySet file;
    ASSERT_EQ(file.FromXML(wxString("<FileSet entitySetId=\"4\" directorySearchBase=\"/srv\" "
                                    "directoryRegEx=\"^/srv/([^/]*)$\" monitorSha256=\"1\" monitorInodeNumber=\"1\"/>")),
              0);
    ASSERT_NE(file.GetSearchRegEx(), nullptr);
    EXPECT_TRUE(file.GetSearchRegEx()->Matches("/srv/www"));
    EXPECT_TRUE(file.GetMonitorSha256());
    EXPECT_TRUE(file.GetMonitorInodeNumber());
    EXPECT_EQ(wxString(file.EntityType()), "File");

    CSqlFileEntitySet copy;
    copy.CopyFrom(file);
    ASSERT_NE(copy.GetSearchRegEx(), nullptr);
    EXPECT_NE(copy.GetSearchRegEx(), file.GetSearchRegEx());
    EXPECT_TRUE(copy.GetSearchRegEx()->Matches("/srv/www"));
}

TEST(SqlEntitySets, RegistryExpressionsIgnoreCase)
{
    CRowDatabase db;
    CreateTables(db, {"RegistryKeySets", "RegistryValueSets"});
    const wxString regEx = "^HKEY_LOCAL_MACHINE\\\\Software\\\\([^\\\\]*)\\\\Run$";
    CSqlRegistryKeyEntitySet key;
    key.SetRegistryKeySearchBase("HKEY_LOCAL_MACHINE\\Software");
    key.SetRegistryKeyRegEx(regEx);
    key.SetMonitorClass(true);
    ASSERT_EQ(key.SQLInsert(db.Db(), nullptr), 1);
    CSqlRegistryValueEntitySet value;
    value.SetRegistryKeyRegEx(regEx);
    ASSERT_EQ(value.SQLInsert(db.Db(), nullptr), 1);

    CSqlRegistryKeyEntitySets keys;
    CSqlRegistryValueEntitySets values;
    ASSERT_TRUE(keys.SQLLoad(db.Db()));
    ASSERT_TRUE(values.SQLLoad(db.Db()));
    for (const CSqlEntitySet* row : {static_cast<const CSqlEntitySet*>(keys.GetFirst()),
                                     static_cast<const CSqlEntitySet*>(values.GetFirst())}) {
        ASSERT_NE(row->GetSearchRegEx(), nullptr);
        EXPECT_TRUE(row->GetSearchRegEx()->Matches("hkey_local_machine\\SOFTWARE\\Vendor\\run"));
        EXPECT_FALSE(row->GetSearchRegEx()->Matches("HKEY_LOCAL_MACHINE\\Software\\Vendor\\Sub\\Run"));
    }
    EXPECT_EQ(keys.GetFirst()->GetSearchBase(), "HKEY_LOCAL_MACHINE\\Software");
    EXPECT_TRUE(keys.GetFirst()->GetMonitorClass());
}

TEST(SqlEntitySets, WqlTimeoutDefaultsTo5000)
{
    CSqlWqlEntitySet fresh;
    EXPECT_EQ(fresh.GetTimeout(), 5000);
    EXPECT_EQ(fresh.toString(), "<WqlSet />\r\n");

    CRowDatabase db;
    CreateTables(db, {"WqlSets"});
    db.Execute("INSERT INTO WqlSets (entitySetId, wql, timeout) VALUES (9, 'SELECT * FROM Win32_Share', 0)");
    CSqlWqlEntitySet loaded;
    loaded.SetEntitySetId(9);
    ASSERT_TRUE(loaded.SQLLoad(db.Db(), nullptr));
    EXPECT_TRUE(loaded.toString().Contains(" timeout=\"0\""));
    EXPECT_EQ(loaded.GetWql(), "SELECT * FROM Win32_Share");
}

TEST(SqlEntitySets, GroupSetListsFromXML)
{
    CSqlGroupEntitySets sets;
    ASSERT_EQ(sets.FromXML(wxString("<groupsets><GroupSet entitySetId=\"1\" monitorMembers=\"1\"/>"
                                    "<GroupSet entitySetId=\"2\" onChange=\"0\"/></groupsets>")),
              0);
    ASSERT_EQ(sets.GetCount(), 2u);
    EXPECT_TRUE(sets.Get(0)->GetMonitorMembers());
    EXPECT_FALSE(sets.Get(1)->GetOnChange());
    EXPECT_EQ(wxString(sets.Get(1)->EntityType()), "Group");

    CSqlGroupEntitySets copy(sets);
    EXPECT_EQ(copy.toString(), sets.toString());

    CLogCapture log;
    CSqlGroupEntitySets upper;
    EXPECT_NE(upper.FromXML(wxString("<GroupSets><GroupSet MonitorMembers=\"1\"/></GroupSets>")), 0);
    EXPECT_TRUE(log.Contains("Attribute 'MonitorMembers' of element 'GroupSet' does not begin with a lowercase letter."));
}
