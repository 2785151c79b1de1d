// Every program links SQLCipher ahead of the SQLite that wxSQLite3 was built
// against; these tests fail when wxSQLite3's calls reach plain SQLite.
#include <fstream>

#include <gtest/gtest.h>
// wxsqlite3.h names enumerators that sqlite3.h defines as macros: it comes first.
#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include "support/TempDir.h"

namespace {

// Reads up to n bytes from the start of the file. gcount trims the result when the file is
// shorter.
std::string FileStart(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

} // namespace

// Creates a keyed database, checks that its file does not start like plain SQLite, reopens it with
// the same key, then shows that a wrong key cannot read it.
TEST(SqlCipher, WxSQLite3CallsReachSqlCipher)
{
    HvaTest::CTempDir dir;
    std::string path = dir.File("secret.db");
    {
        wxSQLite3Database db;
        db.Open(path);
        db.ExecuteUpdate("PRAGMA key = 'right key'");
        db.ExecuteUpdate("CREATE TABLE t (v TEXT)");
        db.ExecuteUpdate("INSERT INTO t VALUES ('hello')");
        db.Close();
    }
    // A plain SQLite file begins with this 15-byte header; an encrypted one does not.
    EXPECT_NE(FileStart(path, 15), "SQLite format 3");

    {
        wxSQLite3Database db;
        db.Open(path);
        db.ExecuteUpdate("PRAGMA key = 'right key'");
        EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM t"), 1);
    }

    wxSQLite3Database db;
    db.Open(path);
    db.ExecuteUpdate("PRAGMA key = 'wrong key'");
    try {
        db.ExecuteScalar("SELECT count(*) FROM t");
        FAIL() << "a wrong key opened the database";
    } catch (const wxSQLite3Exception& e) {
        // The low byte of an extended result code is the primary code. Under a wrong key, the file
        // reads as not a database.
        EXPECT_EQ(e.GetErrorCode() & 0xFF, SQLITE_NOTADB);
    }
}

TEST(SqlCipher, SqlCipherIsTheLinkedLibrary)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_NE(sqlite3_column_text(statement, 0), nullptr);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_STREQ(sqlite3_libversion(), "3.15.2");
}
