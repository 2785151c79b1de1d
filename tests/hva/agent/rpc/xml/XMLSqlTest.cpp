// Data objects as rows of real SQLite tables.
#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include "SampleObjects.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace HvaTest;

namespace {

// Each test gets a fresh SQLite file in its own temporary folder, holding a Rows table with CRow's
// columns. The table for CKeyless is created only by a test that needs it.
class SqlMapping : public testing::Test {
protected:
    void SetUp() override
    {
        m_db.Open(wxString(m_dir.File("rows.db")));
        m_db.ExecuteUpdate("CREATE TABLE Rows (rowKey INTEGER PRIMARY KEY, label TEXT, flag INTEGER, level INTEGER, "
                           "secret TEXT, blob BLOB)");
    }

    // Declared before m_db, so the folder exists before the database opens and is destroyed only
    // after the database object is gone.
    CTempDir m_dir;
    wxSQLite3Database m_db;
};

} // namespace

TEST_F(SqlMapping, StatementTexts)
{
    CRow row;
    // The exact column order the object produces is pinned here. Insert lists rowKey among the
    // columns, while update leaves it out of SET and binds it last in WHERE.
    EXPECT_EQ(row.GetSQLInsertStatement(), "INSERT INTO [Rows] (flag,blob,rowKey,secret,level,label) VALUES (?,?,?,?,?,?);");
    EXPECT_EQ(row.GetSQLUpdateStatement(), "UPDATE [Rows] SET flag=?,blob=?,secret=?,level=?,label=? WHERE [rowKey]=?;");
    EXPECT_EQ(row.GetSQLLoadStatement(), "SELECT * FROM [Rows] WHERE rowKey=?;");
    EXPECT_EQ(row.GetSQLDeleteStatement(), "DELETE FROM [Rows] WHERE rowKey=?;");
    // Given a schema name, the table is qualified as name.[Rows].
    EXPECT_EQ(row.GetSQLInsertStatement(L"aux"), "INSERT INTO aux.[Rows] (flag,blob,rowKey,secret,level,label) VALUES (?,?,?,?,?,?);");

    CKeyless keyless;
    EXPECT_EQ(keyless.GetSQLInsertStatement(), "INSERT INTO [Keylesss] (text) VALUES (?);");
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // Each call must throw wxSQLite3Exception with extended code -1 and the given message. SQLLoad
    // fails with the same message as GetSQLLoadStatement.
    for (const Case& c : {Case{[&] { keyless.GetSQLUpdateStatement(); }, "Updates require a primary key"},
                          Case{[&] { keyless.GetSQLDeleteStatement(); }, "Deletes require a primary key"},
                          Case{[&] { keyless.GetSQLLoadStatement(); }, "GetSQLLoadStatement() require a primary key"},
                          Case{[&] { keyless.SQLLoad(m_db, nullptr); }, "GetSQLLoadStatement() require a primary key"}}) {
        try {
            c.call();
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << c.message;
        } catch (const wxSQLite3Exception& e) {
            EXPECT_EQ(e.GetExtendedErrorCode(), -1);
            EXPECT_TRUE(e.GetMessage().Contains(c.message)) << e.GetMessage();
        }
    }
}

TEST_F(SqlMapping, InsertStoresNewKeysAndNulls)
{
    CRow row;
    row.SetLabel("first");
    // SQLInsert returns the count of affected rows and writes the generated key back into the
    // object.
    EXPECT_EQ(row.SQLInsert(m_db, nullptr), 1);
    std::int64_t firstKey = row.GetKey();
    EXPECT_GT(firstKey, 0);
    // The key stays marked null: a second insert adds a further row.
    EXPECT_EQ(row.SQLInsert(m_db, nullptr), 1);
    // In a fresh table the first key is 1, so the second insert gets 2.
    EXPECT_EQ(row.GetKey(), firstKey + 1);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows"), 2);
    // Attributes never set went in as NULL, an empty buffer and secret too.
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows WHERE flag IS NULL AND level IS NULL AND secret IS NULL "
                                 "AND blob IS NULL AND label = 'first'"),
              2);
}

TEST_F(SqlMapping, EmptyBuffersAndSecretsThatWereSetAreStoredAsNull)
{
    CRow row;
    // The key is set by hand to 9, and an empty buffer and an empty secret are set explicitly
    // rather than left unset.
    row.SetKey(9);
    row.SetBlob(wxMemoryBuffer());
    row.SetSecret("");
    ASSERT_EQ(row.SQLInsert(m_db, nullptr), 1);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows WHERE rowKey = 9 AND secret IS NULL AND blob IS NULL"), 1);

    CRow loaded;
    loaded.SetKey(9);
    ASSERT_TRUE(loaded.SQLLoad(m_db, nullptr));
    EXPECT_EQ(loaded.GetBlob().GetDataLen(), 0u);
    EXPECT_TRUE(loaded.GetSecret().IsEmpty());
    // A NULL column loads as an unset attribute, so what was set as empty comes back as not set.
    EXPECT_FALSE(loaded.HasBlob());
    EXPECT_FALSE(loaded.HasSecret());
}

TEST_F(SqlMapping, ValuesRoundTripAndNullColumnsStayDefaults)
{
    CRow row;
    row.SetKey(42);
    row.SetFlag(true);
    row.SetLevel(-3);
    row.SetSecret("s3cr3t");
    wxMemoryBuffer blob;
    // AppendData takes an explicit length, so all three bytes are stored, the leading zero byte
    // too.
    blob.AppendData("\x00\x01\x02", 3);
    row.SetBlob(blob);
    ASSERT_EQ(row.SQLInsert(m_db, nullptr), 1);
    EXPECT_EQ(row.GetKey(), 42);

    CRow loaded;
    loaded.SetKey(42);
    ASSERT_TRUE(loaded.SQLLoad(m_db, nullptr));
    EXPECT_TRUE(loaded.GetFlag());
    EXPECT_EQ(loaded.GetLevel(), -3);
    EXPECT_EQ(loaded.GetBlob().GetDataLen(), 3u);
    EXPECT_TRUE(loaded.HasSecret());
    // Comparing the whole text covers every attribute at once, including the label that neither
    // object has.
    EXPECT_EQ(loaded.toString(), row.toString());
    EXPECT_FALSE(loaded.HasLabel());  // stored as NULL

    // Updating binds the key last; the key is never set.
    loaded.SetLabel("changed");
    EXPECT_EQ(loaded.SQLUpdate(m_db, nullptr), 1);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows WHERE rowKey = 42 AND label = 'changed'"), 1);

    EXPECT_EQ(loaded.SQLDelete(m_db, nullptr), 1);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows"), 0);
}

TEST_F(SqlMapping, LoadingAKeyWithoutARowFails)
{
    CRow row;
    row.SetKey(7);
    row.SetLabel("stale");
    // Loading a key with no row returns false and resets the object: the label is cleared and even
    // the key becomes unset.
    EXPECT_FALSE(row.SQLLoad(m_db, nullptr));
    EXPECT_EQ(row.GetLabel(), "");
    EXPECT_FALSE(row.HasKey());
}

TEST_F(SqlMapping, ListsShareOneStatementAndCapLoads)
{
    CRows rows;
    // An empty list returns 0 and never prepares a statement.
    EXPECT_EQ(rows.SQLInsert(m_db), 0);  // nothing to prepare
    // Eleven rows, one more than a list loads.
    for (int i = 0; i < 11; ++i) {
        auto* row = new CRow();
        row->SetLabel(wxString::Format("row %d", i));
        rows.Append(row);
    }
    EXPECT_EQ(rows.SQLInsert(m_db), 11);
    // Keys in the fresh table run from 1 to 11, so the eleventh row gets 11.
    EXPECT_EQ(rows.Get(10)->GetKey(), 11);

    // The capture must exist before the load so that it receives the warning.
    HvaTest::CLogCapture log;
    CRows loaded;
    // Loading with no key reads the whole table, stops at 10 items and returns false.
    EXPECT_FALSE(loaded.SQLLoad(m_db));
    EXPECT_EQ(loaded.GetCount(), 10u);
    EXPECT_TRUE(log.Contains("XMLObjectList::SQLLoad() - Too many child elements encountered."));

    for (CRow* row : rows)
        row->SetLevel(5);
    // Update and delete return the affected rows summed over all 11 rows.
    EXPECT_EQ(rows.SQLUpdate(m_db), 11);
    EXPECT_EQ(m_db.ExecuteScalar("SELECT count(*) FROM Rows WHERE level = 5"), 11);
    EXPECT_EQ(rows.SQLDelete(m_db), 11);
}

TEST_F(SqlMapping, MissingColumnsAreDatabaseErrors)
{
    m_db.ExecuteUpdate("CREATE TABLE Keylesss (other TEXT)");
    CKeyless keyless;
    // With none of the expected columns in the table, insert throws instead of returning 0.
    EXPECT_THROW(keyless.SQLInsert(m_db, nullptr), wxSQLite3Exception);
}
