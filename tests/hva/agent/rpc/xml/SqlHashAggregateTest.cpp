// The hash aggregate in real queries over a database file.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "integrity/IntegrityRowFixtures.h"
#include "rpc/base/Helpers.h"
#include "rpc/xml/SqlHashAggregate.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

// The expected digest, in hexadecimal, computed with OpenSSL directly.
wxString Digest(const char* name, const std::string& data)
{
    // EVP_MAX_MD_SIZE holds the longest digest OpenSSL produces, and length receives the actual
    // size, e.g. 20 for sha1 or 32 for sha256.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One call hashes the whole string with the digest looked up by name; the nullptr engine takes
    // the default implementation.
    EVP_Digest(data.data(), data.size(), bytes, &length, EVP_get_digestbyname(name), nullptr);
    // Lowered so it compares equal to Hex() of a result blob and to the lowercase literals in the
    // tests.
    return toHexString(std::string(reinterpret_cast<const char*>(bytes), length), true).Lower();
}

wxString Hex(const wxMemoryBuffer& bytes)
{
    return toHexString(bytes, true).Lower();
}

// Each test gets a fresh database and aggregate object; SetUp registers the aggregate as the
// two-argument SQL function "hash" before the table it reads exists.
class HashAggregate : public testing::Test {
protected:
    void SetUp() override
    {
        m_db.Db().CreateFunction("hash", 2, m_hash);
        // Column x has no declared type, so each value keeps the storage class of its literal
        // (text, integer, real, blob or NULL), which the feeding test depends on.
        m_db.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x)");
    }

    // The value as an SQL literal in UTF-8.
    void Insert(int group, const char* valueSql)
    {
        // Example: Insert(2, "x'00ff'") executes INSERT INTO t (g, x) VALUES (2, x'00ff');
        // FromUTF8 keeps multibyte literals such as é intact.
        m_db.Execute(wxString::Format("INSERT INTO t (g, x) VALUES (%d, ", group) + wxString::FromUTF8(valueSql) + ")");
    }

    // The single result of the query: a BLOB in hexadecimal, or "NULL".
    wxString Query(const wxString& sql)
    {
        wxSQLite3ResultSet rows = m_db.Db().ExecuteQuery(sql);
        // An aggregate without GROUP BY yields exactly one row even over an empty table, so a
        // missing row is itself a failure.
        EXPECT_TRUE(rows.NextRow());
        if (rows.IsNull(0))
            return "NULL";
        // The digest must come back as raw bytes in a BLOB, not as text.
        EXPECT_EQ(rows.GetColumnType(0), WXSQLITE_BLOB);
        wxMemoryBuffer blob;
        rows.GetBlob(0, blob);
        return Hex(blob);
    }

    CRowDatabase m_db;
    CSqlHashAggregate m_hash;
};

} // namespace

TEST_F(HashAggregate, DigestsTheValuesInRowOrder)
{
    for (const char* value : {"'a'", "'b'", "'c'"})
        Insert(1, value);
    // The expected hex is the one the second connection below gets for the single value 'abc', so
    // the three rows are fed as "abc" with nothing between them.
    EXPECT_EQ(Query("SELECT hash(x, 'sha1') FROM t ORDER BY id"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A NULL name and the upper-case 'SHA1' both give the sha1 result.
    EXPECT_EQ(Query("SELECT hash(x, NULL) FROM t ORDER BY id"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Query("SELECT hash(x, 'SHA1') FROM t ORDER BY id"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The subquery delivers c, b, a, so the digest follows the order the rows arrive in, not the
    // id order.
    EXPECT_EQ(Query("SELECT hash(x, 'sha256') FROM (SELECT x FROM t ORDER BY id DESC)"), Digest("sha256", "cba"));
}

TEST_F(HashAggregate, NoRowsGiveTheSha1OfNothing)
{
    const wxString emptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // With no row, no name is ever read, so even 'md5' yields the 40-digit sha1 of empty input.
    EXPECT_EQ(Query("SELECT hash(x, 'sha1') FROM t"), emptySha1);
    EXPECT_EQ(Query("SELECT hash(x, 'md5') FROM t"), emptySha1);
}

TEST_F(HashAggregate, TheFirstRowChoosesTheDigest)
{
    Insert(1, "'a'");
    Insert(1, "'b'");
    // Row id 1 names md5 and row 2 names sha512; only the first row's name counts, so the result
    // is md5 over "ab".
    wxString md5 = Query("SELECT hash(x, CASE id WHEN 1 THEN 'md5' ELSE 'sha512' END) FROM t ORDER BY id");
    EXPECT_EQ(md5.length(), 32u);  // 16 bytes
    EXPECT_EQ(md5, Digest("md5", "ab"));
    // A digest name bound as a value works as well as one in the text.
    wxSQLite3Statement statement = m_db.Db().PrepareStatement("SELECT hash(x, ?1) FROM t ORDER BY id");
    statement.Bind(1, "sha384");
    wxSQLite3ResultSet rows = statement.ExecuteQuery();
    ASSERT_TRUE(rows.NextRow());
    int length = 0;
    // GetBlob with a length reference reports the blob's size; 48 bytes is the size of a sha384
    // digest.
    rows.GetBlob(0, length);
    EXPECT_EQ(length, 48);
}

TEST_F(HashAggregate, ValuesAreFedAsTheirTextWithoutSeparators)
{
    struct Case {
        std::vector<const char*> values;
        std::string fed;
    };
    // Each case goes into its own group so the WHERE clause sees only its rows: NULL and '' add
    // nothing, numbers add their text ("42" then "1.5"), and a blob adds its raw bytes with the
    // zero byte included, which is why that expected string is built with an explicit length of 2.
    const Case cases[] = {
        {{"'ab'", "'c'"}, "abc"},
        {{"'a'", "'bc'"}, "abc"},
        {{"'a'", "NULL", "''", "'b'"}, "ab"},
        {{"42", "1.5"}, "421.5"},
        {{"x'00ff'", "'z'"}, std::string("\x00\xff", 2) + "z"},
        {{"'\xc3\xa9t\xc3\xa9'"}, "\xc3\xa9t\xc3\xa9"},  // UTF-8 text stays UTF-8
    };
    int group = 0;
    for (const Case& c : cases) {
        ++group;
        for (const char* value : c.values)
            Insert(group, value);
        EXPECT_EQ(Query(wxString::Format("SELECT hash(x, 'sha256') FROM t WHERE g = %d ORDER BY id", group)),
                  Digest("sha256", c.fed))
            << c.fed;
    }
}

TEST_F(HashAggregate, EachGroupHasItsOwnDigest)
{
    Insert(1, "'a'");
    Insert(2, "'b'");
    Insert(1, "'c'");
    // Group 1 holds ids 1 and 3 ('a', 'c') and group 2 holds 'b', so each group digests only its
    // own rows, "ac" and "b".
    wxSQLite3ResultSet rows = m_db.Db().ExecuteQuery("SELECT g, hash(x, 'sha1') FROM t GROUP BY g ORDER BY g");
    std::vector<wxString> digests;
    while (rows.NextRow()) {
        wxMemoryBuffer blob;
        rows.GetBlob(1, blob);
        digests.push_back(Hex(blob));
    }
    EXPECT_EQ(digests, (std::vector<wxString>{Digest("sha1", "ac"), Digest("sha1", "b")}));

    // One object serves a second connection too.
    CRowDatabase other;
    // The same aggregate object registered on a second connection digests there independently of
    // the first.
    other.Db().CreateFunction("hash", 2, m_hash);
    other.Execute("CREATE TABLE t (x)");
    other.Execute("INSERT INTO t VALUES ('abc')");
    wxSQLite3ResultSet otherRows = other.Db().ExecuteQuery("SELECT hash(x, 'sha1') FROM t");
    ASSERT_TRUE(otherRows.NextRow());
    wxMemoryBuffer blob;
    otherRows.GetBlob(0, blob);
    EXPECT_EQ(Hex(blob), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(HashAggregate, OnlyOfferedDigestsAreUsed)
{
    Insert(1, "'a'");
    // Each name must be refused, including the empty one and one with a trailing space; the error
    // reaches the test as a wxSQLite3Exception from Query, and a normal return is recorded as a
    // failure.
    for (const char* name : {"'md4'", "'shake128'", "'RSA-SHA1'", "''", "'sha1 '"}) {
        try {
            Query(wxString("SELECT hash(x, ") + name + ") FROM t");
            ADD_FAILURE() << name << " was accepted";
        } catch (const wxSQLite3Exception& e) {
            EXPECT_TRUE(e.GetMessage().Contains("hash(): unknown digest name")) << e.GetMessage();
        }
    }
}

TEST_F(HashAggregate, CallsWithAnotherArgumentCountAreIgnored)
{
    // Registered for any number of arguments, the calls with other than two add nothing.
    m_db.Db().CreateFunction("hashany", -1, m_hash);
    Insert(1, "'a'");
    // Calls with one or three arguments feed nothing, so they give the empty-input sha1 seen
    // above, while the two-argument call digests "a".
    EXPECT_EQ(Query("SELECT hashany(x) FROM t"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Query("SELECT hashany(x, 'md5', 1) FROM t"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Query("SELECT hashany(x, 'md5') FROM t"), Digest("md5", "a"));
}
