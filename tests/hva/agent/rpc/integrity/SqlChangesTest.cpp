// Real-time change and change-detail rows, and their view.
#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlChanges.h"

using namespace ZorRpc;
using namespace HvaTest;

TEST(SqlChanges, AChangeWithoutDetailsLoadsItsOwnColumnsOnly)
{
    CRowDatabase db;
    CreateTables(db, {"RealtimeChanges", "ChangeDetails"});
    CreateView(db, "RealtimeChangeDetails");
    CSqlRealtimeChange change;
    change.SetEntityType("File");
    change.SetKeyCanonical("/etc/passwd");
    change.SetEntitySetIds("(1,2)");
    // The test expects 1 from the insert of a single row.
    ASSERT_EQ(change.SQLInsert(db.Db(), nullptr), 1);

    CSqlRealtimeChangeDetails joined;
    // The view is a LEFT JOIN, so the change loads even though it has no detail. Its detail
    // columns come back NULL: each Has* reports false, and the getters give 0 or an empty string.
    ASSERT_TRUE(joined.SQLLoad(db.Db()));
    ASSERT_EQ(joined.GetCount(), 1u);
    const CSqlRealtimeChangeDetail& row = *joined.GetFirst();
    EXPECT_TRUE(row.HasRealtimeChangeId());
    EXPECT_TRUE(row.HasEntitySetIds());
    EXPECT_EQ(row.GetEntitySetIds(), "(1,2)");
    EXPECT_FALSE(row.HasChange());
    EXPECT_FALSE(row.HasWhenChangedFirst());
    EXPECT_FALSE(row.HasUser());
    EXPECT_EQ(row.GetChange(), 0);
    EXPECT_EQ(row.GetKeyCanonicalOld(), "");
}

TEST(SqlChanges, DetailsJoinTheirChange)
{
    CRowDatabase db;
    CreateTables(db, {"RealtimeChanges", "ChangeDetails"});
    CreateView(db, "RealtimeChangeDetails");
    CSqlRealtimeChange change;
    change.SetKeyCanonical("/new");
    ASSERT_EQ(change.SQLInsert(db.Db(), nullptr), 1);
    CSqlChangeDetail detail;
    // Reading the id back after the insert relies on SQLInsert storing the generated
    // realtimeChangeId in the object.
    detail.SetRealtimeChangeId(change.GetRealtimeChangeId());
    detail.SetChange(4);
    detail.SetWhenChangedFirst(100);
    detail.SetWhenChangedLast(200);
    detail.SetKeyCanonicalOld("/old");
    detail.SetKeyCanonicalOld("");
    // After an empty string was set, the null flag makes the stored value NULL rather than '', as
    // the count query below checks.
    detail.SetKeyCanonicalOldNull(true);  // a change that moved nothing
    detail.SetUser("root");
    ASSERT_EQ(detail.SQLInsert(db.Db(), nullptr), 1);
    EXPECT_EQ(db.Count("SELECT count(*) FROM ChangeDetails WHERE keyCanonicalOld IS NULL AND user = 'root'"), 1);

    CSqlRealtimeChangeDetail row;
    // With its id set first, the single row loads the joined columns of that change only.
    row.SetRealtimeChangeId(change.GetRealtimeChangeId());
    ASSERT_TRUE(row.SQLLoad(db.Db(), nullptr));
    EXPECT_EQ(row.GetKeyCanonical(), "/new");
    EXPECT_EQ(row.GetChange(), 4);
    EXPECT_EQ(row.GetWhenChangedLast(), 200);
    EXPECT_FALSE(row.HasKeyCanonicalOld());
    EXPECT_EQ(row.GetUser(), "root");
}

TEST(SqlChanges, ListNamesCompareCaseSensitively)
{
    CSqlRealtimeChanges changes;
    // Here the list element name is compared case-sensitively: "realtimeChanges" yields no rows,
    // though FromXML returns 0.
    ASSERT_EQ(changes.FromXML(wxString("<realtimeChanges><RealtimeChange/></realtimeChanges>")), 0);
    EXPECT_EQ(changes.GetCount(), 0u);
    ASSERT_EQ(changes.FromXML(wxString("<RealtimeChanges><RealtimeChange keyCanonical=\"k\"/></RealtimeChanges>")), 0);
    ASSERT_EQ(changes.GetCount(), 1u);
    EXPECT_EQ(changes.GetFirst()->GetKeyCanonical(), "k");
}
