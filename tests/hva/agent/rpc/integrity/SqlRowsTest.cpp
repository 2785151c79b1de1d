// Every row class of the integrity database against a real table with the
// columns that the row stores: the registered attributes are exactly the
// columns, every value goes in and comes back, the list names its table, and
// the copyable rows copy every value.
#include <functional>
#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

#include "IntegrityRowSchema.h"
#include "rpc/integrity/SqlChanges.h"
#include "rpc/integrity/SqlClauses.h"
#include "rpc/integrity/SqlEntities.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "rpc/integrity/SqlScans.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

struct RowType {
    const char* table;
    std::function<std::unique_ptr<XMLObject>()> makeRow;
    std::function<std::unique_ptr<XMLObjectList>()> makeList;
    bool strictList;
    const char* key;  // null for rows without a primary key
    // Copy assignment where the row has one, else CopyFrom.
    std::function<void(XMLObject&, const XMLObject&)> assign;
};

template <typename Row, typename List>
RowType Type(const char* table, bool strictList, const char* key)
{
    RowType type{table, [] { return std::make_unique<Row>(); }, [] { return std::make_unique<List>(); },
                 strictList, key, [](XMLObject& to, const XMLObject& from) { to.CopyFrom(from); }};
    if constexpr (std::is_copy_assignable<Row>::value)
        type.assign = [](XMLObject& to, const XMLObject& from) {
            static_cast<Row&>(to) = static_cast<const Row&>(from);
        };
    return type;
}

const bool LENIENT = false;
const bool STRICT = true;

const std::vector<RowType> ROW_TYPES = {
    Type<CSqlDirectoryEntitySet, CSqlDirectoryEntitySets>("DirectorySets", LENIENT, "entitySetId"),
    Type<CSqlFileEntitySet, CSqlFileEntitySets>("FileSets", LENIENT, "entitySetId"),
    Type<CSqlGroupEntitySet, CSqlGroupEntitySets>("GroupSets", LENIENT, "entitySetId"),
    Type<CSqlInstalledSoftwareEntitySet, CSqlInstalledSoftwareEntitySets>("InstalledSoftwareSets", LENIENT,
                                                                          "entitySetId"),
    Type<CSqlPortEntitySet, CSqlPortEntitySets>("PortSets", LENIENT, "entitySetId"),
    Type<CSqlProcessEntitySet, CSqlProcessEntitySets>("ProcessSets", LENIENT, "entitySetId"),
    Type<CSqlRegistryKeyEntitySet, CSqlRegistryKeyEntitySets>("RegistryKeySets", LENIENT, "entitySetId"),
    Type<CSqlRegistryValueEntitySet, CSqlRegistryValueEntitySets>("RegistryValueSets", LENIENT, "entitySetId"),
    Type<CSqlServiceEntitySet, CSqlServiceEntitySets>("ServiceSets", LENIENT, "entitySetId"),
    Type<CSqlUserEntitySet, CSqlUserEntitySets>("UserSets", LENIENT, "entitySetId"),
    Type<CSqlWqlEntitySet, CSqlWqlEntitySets>("WqlSets", LENIENT, "entitySetId"),
    Type<CSqlEntity, CSqlEntitys>("Entitys", LENIENT, "entityId"),
    Type<CSqlAttribute, CSqlAttributes>("Attributes", LENIENT, "attributeId"),
    Type<CSqlEntityAttribute, CSqlEntityAttributes>("EntityAttributes", STRICT, "entityId"),
    Type<CSqlIncludeExclude, CSqlIncludeExcludes>("IncludeExcludes", LENIENT, "includeExcludeId"),
    Type<CSqlPattern, CSqlPatterns>("Patterns", LENIENT, nullptr),
    Type<CSqlFeature, CSqlFeatures>("Features", LENIENT, nullptr),
    Type<CSqlIncludeExcludeFeature, CSqlIncludeExcludeFeatures>("IncludeExcludeFeatures", LENIENT, nullptr),
    Type<CSqlIncludeExcludePattern, CSqlIncludeExcludePatterns>("IncludeExcludePatterns", LENIENT, nullptr),
    Type<CSqlScan, CSqlScans>("Scans", LENIENT, "scanId"),
    Type<CSqlSubscan, CSqlSubscans>("Subscans", LENIENT, "subscanId"),
    Type<CSqlScanEntitySetId, CSqlScanEntitySetIds>("ScanEntitySetIds", LENIENT, nullptr),
    Type<CSqlScanIntegrityRuleId, CSqlScanIntegrityRuleIds>("ScanIntegrityRuleIds", LENIENT, nullptr),
    Type<CSqlRealtimeChange, CSqlRealtimeChanges>("RealtimeChanges", STRICT, "realtimeChangeId"),
    Type<CSqlChangeDetail, CSqlChangeDetails>("ChangeDetails", STRICT, nullptr),
    Type<CSqlRealtimeChangeDetail, CSqlRealtimeChangeDetails>("RealtimeChangeDetails", STRICT, "realtimeChangeId"),
};

// The path-keyed rows hold a compiled expression and are not copied.
static_assert(!std::is_copy_assignable<CSqlDirectoryEntitySet>::value, "");
static_assert(!std::is_copy_assignable<CSqlFileEntitySet>::value, "");
static_assert(!std::is_copy_assignable<CSqlRegistryKeyEntitySet>::value, "");
static_assert(!std::is_copy_assignable<CSqlRegistryValueEntitySet>::value, "");
static_assert(!std::is_copy_assignable<CSqlIncludeExcludePattern>::value, "");
static_assert(!std::is_copy_constructible<CSqlEntity>::value, "");

class EveryRowType : public testing::TestWithParam<RowType> {
protected:
    void SetUp() override
    {
        m_db.Execute(wxString("CREATE TABLE [") + GetParam().table + "] (" + IntegrityTables().at(GetParam().table) +
                     ")");
        m_row = GetParam().makeRow();
        ASSERT_EQ(m_row->FromXML(ElementWithEveryAttribute(*m_row)), 0);
    }

    CRowDatabase m_db;
    std::unique_ptr<XMLObject> m_row;  // every attribute set
};

std::string TableName(const testing::TestParamInfo<RowType>& info)
{
    return info.param.table;
}

std::map<wxString, wxString> ValueTexts(const XMLObject& row)
{
    std::map<wxString, wxString> texts;
    for (const auto& [name, value] : AttributeValues(row))
        texts[name] = value.text;
    return texts;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(IntegrityRows, EveryRowType, testing::ValuesIn(ROW_TYPES), TableName);

TEST_P(EveryRowType, RegistersExactlyTheTableColumns)
{
    EXPECT_EQ(AttributeNames(*m_row), m_db.Columns(GetParam().table));
    for (const auto& [name, value] : AttributeValues(*m_row))
        EXPECT_TRUE(value.present) << name;
    // A row is selected by its primary key; rows without one are not loaded one by one.
    if (GetParam().key)
        EXPECT_EQ(m_row->GetSQLLoadStatement(),
                  wxString("SELECT * FROM [") + GetParam().table + "] WHERE " + GetParam().key + "=?;");
    else
        EXPECT_THROW(m_row->GetSQLLoadStatement(), wxSQLite3Exception);
}

TEST_P(EveryRowType, NamesItsTableAndList)
{
    auto list = GetParam().makeList();
    EXPECT_TRUE(wxString(list->GetElementName()).IsSameAs(GetParam().table, false));
    EXPECT_EQ(wxString(list->ChildElementName()), m_row->GetElementName());
    EXPECT_EQ(wxString(m_row->GetElementName()) + "s", GetParam().table);
    EXPECT_EQ(list->IsStrict(), GetParam().strictList);
    EXPECT_FALSE(list->IsUnwrapped());
    EXPECT_TRUE(m_row->IsStrict());
}

TEST_P(EveryRowType, StoresAndLoadsEveryColumn)
{
    ASSERT_EQ(m_row->SQLInsert(m_db.Db(), nullptr), 1);
    auto list = GetParam().makeList();
    ASSERT_TRUE(list->SQLLoad(m_db.Db()));
    ASSERT_EQ(list->GetCount(), 1u);
    XMLObject& loaded = *list->Children()[0];
    EXPECT_EQ(AttributeValues(loaded), AttributeValues(*m_row));
    EXPECT_EQ(loaded.toString(), m_row->toString());

    if (GetParam().key) {
        auto byKey = GetParam().makeRow();
        ASSERT_EQ(byKey->FromXML(m_row->toString()), 0);
        ASSERT_TRUE(byKey->SQLLoad(m_db.Db(), nullptr));
        EXPECT_EQ(AttributeValues(*byKey), AttributeValues(*m_row));
    }
}

TEST_P(EveryRowType, NullColumnsLoadAsAbsentDefaults)
{
    auto fresh = GetParam().makeRow();
    wxString freshText = fresh->toString();
    ASSERT_EQ(fresh->SQLInsert(m_db.Db(), nullptr), 1);
    EXPECT_EQ(m_db.Count(wxString("SELECT count(*) FROM [") + GetParam().table + "]"), 1);

    // Loading into a row that held values: the null columns go back to defaults.
    auto list = GetParam().makeList();
    ASSERT_TRUE(list->SQLLoad(m_db.Db()));
    ASSERT_EQ(list->GetCount(), 1u);
    for (const auto& [name, value] : AttributeValues(*list->Children()[0])) {
        bool isKey = GetParam().key && name == GetParam().key;
        EXPECT_EQ(value.present, isKey) << name;  // the database assigned the key
        if (!isKey) {
            EXPECT_EQ(value.text, AttributeValues(*fresh)[name].text) << name;
        }
    }
}

TEST_P(EveryRowType, ListsCompareElementNamesAsDeclared)
{
    auto row = GetParam().makeRow();
    auto list = GetParam().makeList();
    wxString listName = wxString(list->GetElementName()).Lower();
    wxString rowName = wxString(row->GetElementName()).Lower();
    ASSERT_EQ(list->FromXML("<" + listName + "><" + rowName + "/><" + rowName + "/></" + listName + ">"), 0);
    EXPECT_EQ(list->GetCount(), GetParam().strictList ? 0u : 2u);

    // Rows are strict: an attribute name must begin with a lower-case letter.
    CLogCapture log;
    wxString upper = wxString("<") + row->GetElementName() + " Bogus=\"1\"/>";
    EXPECT_NE(row->FromXML(upper), 0);
    EXPECT_TRUE(log.Contains("Attribute 'Bogus' of element '" + upper.Mid(1).BeforeFirst(' ') +
                             "' does not begin with a lowercase letter."));
}

// Which values are present follows the copy's XML, which leaves out values
// equal to their defaults; the values themselves are all copied.
TEST_P(EveryRowType, CopyTakesEveryValue)
{
    auto copy = GetParam().makeRow();
    GetParam().assign(*copy, *m_row);
    EXPECT_EQ(ValueTexts(*copy), ValueTexts(*m_row));
    EXPECT_EQ(copy->toString(), m_row->toString());
    // A further assignment replaces every value.
    auto fresh = GetParam().makeRow();
    GetParam().assign(*copy, *fresh);
    EXPECT_EQ(ValueTexts(*copy), ValueTexts(*fresh));
}

TEST(IntegrityRowCopy, KeepsCharactersThatXMLCannotCarry)
{
    CSqlEntity entity;
    entity.SetKey(wxString("a\x01" "b"));
    wxMemoryBuffer hash;
    hash.AppendData("\x01\x02", 2);
    entity.SetAttributeHash(hash);
    CSqlEntity copy;
    copy = entity;
    EXPECT_EQ(copy.GetKey(), wxString("a\x01" "b"));
    // The copy owns its bytes.
    hash.SetDataLen(0);
    hash.AppendData("\x09", 1);
    EXPECT_EQ(copy.GetAttributeHash().GetDataLen(), 2u);
    EXPECT_EQ(static_cast<const char*>(copy.GetAttributeHash().GetData())[1], '\x02');
}
