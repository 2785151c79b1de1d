// Entity and attribute rows, and the two read together through their view.
#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlEntities.h"

using namespace ZorRpc;
using namespace HvaTest;

TEST(SqlEntities, AFreshEntityWritesNoAttributes)
{
    CSqlEntity entity;
    EXPECT_EQ(entity.toString(), "<Entity />\r\n");
    EXPECT_EQ(entity.GetAttributeHash().GetDataLen(), 0u);
}

TEST(SqlEntities, ListNamesCompareAsDeclared)
{
    CSqlEntitys entities;
    ASSERT_EQ(entities.FromXML(wxString("<entitys><entity entityType=\"File\" key=\"/etc/hosts\"/></entitys>")), 0);
    ASSERT_EQ(entities.GetCount(), 1u);
    EXPECT_EQ(entities.GetFirst()->GetKey(), "/etc/hosts");

    CSqlEntityAttributes joined;
    ASSERT_EQ(joined.FromXML(wxString("<entityattributes><entityattribute/></entityattributes>")), 0);
    EXPECT_EQ(joined.GetCount(), 0u);
    EXPECT_FALSE(joined.ElementWasParsed());
}

TEST(SqlEntities, EntitiesAndAttributesThroughTheirView)
{
    CRowDatabase db;
    CreateTables(db, {"Entitys", "Attributes"});
    CreateView(db, "EntityAttributes");

    CSqlEntity entity;
    entity.SetEntityType("File");
    entity.SetKey("/etc/Hosts");
    entity.SetKeyCanonical("/etc/Hosts");
    entity.SetWhenScanned(1700000000123LL);
    wxMemoryBuffer hash;
    hash.AppendData("0123456789abcdefghij", 20);
    entity.SetAttributeHash(hash);
    ASSERT_EQ(entity.SQLInsert(db.Db(), nullptr), 1);
    EXPECT_EQ(db.Count("SELECT length(attributeHash) FROM Entitys"), 20);

    // Attribute ids come from the database.
    for (const char* name : {"size", "sha1"}) {
        CSqlAttribute attribute;
        attribute.SetEntityId(entity.GetEntityId());
        attribute.SetName(name);
        attribute.SetValue(wxString(name) + " value");
        ASSERT_EQ(attribute.SQLInsert(db.Db(), nullptr), 1);
        EXPECT_EQ(attribute.GetAttributeId(), name[1] == 'i' ? 1 : 2);
    }

    CSqlEntityAttributes joined;
    ASSERT_TRUE(joined.SQLLoad(db.Db()));
    ASSERT_EQ(joined.GetCount(), 2u);
    for (const CSqlEntityAttribute* row : joined) {
        EXPECT_EQ(row->GetEntityId(), entity.GetEntityId());
        EXPECT_EQ(row->GetKey(), "/etc/Hosts");
        EXPECT_EQ(row->GetWhenScanned(), 1700000000123LL);
        EXPECT_EQ(row->GetAttributeHash().GetDataLen(), 20u);
        EXPECT_EQ(row->GetValue(), row->GetName() + " value");
        EXPECT_FALSE(row->HasFriendlyValue());
    }
    // The joined row is selected by the entity's id.
    CSqlEntityAttribute byEntity;
    byEntity.SetEntityId(entity.GetEntityId());
    EXPECT_EQ(byEntity.GetSQLLoadStatement(), "SELECT * FROM [EntityAttributes] WHERE entityId=?;");
    ASSERT_TRUE(byEntity.SQLLoad(db.Db(), nullptr));
    EXPECT_TRUE(byEntity.HasAttributeId());

    // An entity without a digest stores none.
    CSqlEntity bare;
    ASSERT_EQ(bare.SQLInsert(db.Db(), nullptr), 1);
    EXPECT_EQ(db.Count("SELECT count(*) FROM Entitys WHERE attributeHash IS NULL"), 1);
}
