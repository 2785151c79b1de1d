// Scan, sub-scan and scan-link rows.
#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlScans.h"

using namespace ZorRpc;
using namespace HvaTest;

TEST(SqlScans, TheStepAndTypeAreAlwaysWritten)
{
    EXPECT_EQ(CSqlScan().toString(), "<Scan incrementalScan=\"0\" />\r\n");
    EXPECT_EQ(CSqlSubscan().toString(), "<Subscan scanStep=\"0\" />\r\n");
    CSqlScan scan;
    EXPECT_EQ(scan.AttrScanType(), "incrementalScan");
    scan.SetScanType(CSqlScan::stOnChangePoll);
    EXPECT_EQ(scan.toString(), "<Scan incrementalScan=\"3\" />\r\n");
}

TEST(SqlScans, IncrementEntitiesDeleted)
{
    CRowDatabase db;
    CreateTables(db, {"Subscans"});
    CSqlSubscan subscan;
    subscan.SetScanStep(CSqlSubscan::ssScanEntities);
    subscan.IncrementEntitiesDeleted();
    EXPECT_EQ(subscan.GetNumEntitiesDeleted(), 1);
    subscan.IncrementEntitiesDeleted();
    ASSERT_EQ(subscan.SQLInsert(db.Db(), nullptr), 1);
    EXPECT_EQ(db.Count("SELECT numEntitiesDeleted FROM Subscans WHERE scanStep = 300000"), 2);

    // Back from the database, the count goes on and the row is updated in place.
    CSqlSubscan loaded;
    loaded.SetSubscanId(subscan.GetSubscanId());
    ASSERT_TRUE(loaded.SQLLoad(db.Db(), nullptr));
    loaded.IncrementEntitiesDeleted();
    loaded.SetCheckpointInfoNull(true);
    loaded.SetScanStep(CSqlSubscan::ssFinished);
    EXPECT_EQ(loaded.SQLUpdate(db.Db(), nullptr), 1);
    EXPECT_EQ(db.Count("SELECT numEntitiesDeleted FROM Subscans WHERE scanStep = 999999999 AND checkpointInfo IS NULL"),
              3);
}

TEST(SqlScans, SubscanListsAreNotScanLists)
{
    CRowDatabase db;
    CreateTables(db, {"Scans", "Subscans"});
    db.Execute("INSERT INTO Scans (startTime, incrementalScan) VALUES (10, 1)");
    db.Execute("INSERT INTO Subscans (scanId, entityType, scanStep) VALUES (1, 'File', 0)");
    db.Execute("INSERT INTO Subscans (scanId, entityType, scanStep) VALUES (1, 'Port', 0)");
    CSqlSubscans subscans;
    ASSERT_TRUE(subscans.SQLLoad(db.Db()));
    ASSERT_EQ(subscans.GetCount(), 2u);
    EXPECT_EQ(subscans.Get(1)->GetEntityType(), "Port");
    CSqlScans scans;
    ASSERT_TRUE(scans.SQLLoad(db.Db()));
    ASSERT_EQ(scans.GetCount(), 1u);
    EXPECT_EQ(scans.GetFirst()->GetScanType(), CSqlScan::stScanForChanges);

    CSqlSubscans fromXml;
    ASSERT_EQ(fromXml.FromXML(wxString("<Subscans><Subscan entityType=\"User\"/><Subscan/></Subscans>")), 0);
    EXPECT_EQ(fromXml.GetCount(), 2u);
    CSqlScans notScans;
    ASSERT_EQ(notScans.FromXML(wxString("<Subscans><Subscan/></Subscans>")), 0);
    EXPECT_EQ(notScans.GetCount(), 0u);
}

TEST(SqlScans, LinkRowsHaveNoKey)
{
    CRowDatabase db;
    CreateTables(db, {"ScanEntitySetIds", "ScanIntegrityRuleIds"});
    CSqlScanEntitySetIds sets;
    for (int id : {3, 4}) {
        auto* link = new CSqlScanEntitySetId();
        link->SetScanId(1);
        link->SetEntityType("Service");
        link->SetEntitySetId(id);
        sets.Append(link);
    }
    EXPECT_EQ(sets.SQLInsert(db.Db()), 2);
    CSqlScanEntitySetIds loaded;
    ASSERT_TRUE(loaded.SQLLoad(db.Db()));  // "scanEntitySetIds" names the table ScanEntitySetIds
    EXPECT_EQ(loaded.toString(), sets.toString());
    EXPECT_THROW(sets.SQLDelete(db.Db()), wxSQLite3Exception);
    CSqlScanIntegrityRuleId rule;
    EXPECT_THROW(rule.SQLUpdate(db.Db(), nullptr), wxSQLite3Exception);
}
