/*
 * Builds the SQLCipher statements that carry the database key, runs them with sqlite3_exec and
 * wipes their text on success and on failure. ApplyDatabaseKey keys a freshly opened connection
 * and sets its page size. ExportEncryptedCopy attaches a new keyed file to a plain connection,
 * copies everything into it with sqlcipher_export and sets the copy's user_version to the
 * source's. Each key statement is reserved large enough beforehand, so quoting the key never moves
 * the key to new memory.
 */
#include "core/SqlCipherKey.h"

#include <cstring>
#include <string>

#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include "rpc/base/Helpers.h"

namespace ZorAgent {

namespace {

// Runs statements on the connection; throws with SQLite's code and message.
void Execute(sqlite3* handle, const std::string& sql)
{
    char* error = nullptr;
    int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK)
        return;
    // Prefers the message that sqlite3_exec allocated; without one it falls back to the
    // connection's last error text.
    wxString message = wxString::FromUTF8(error ? error : sqlite3_errmsg(handle));
    // sqlite3_free accepts null, so this line serves both branches.
    sqlite3_free(error);
    throw wxSQLite3Exception(rc, message);
}

// The statement holds the key: it is wiped whatever happens.
void ExecuteSecret(sqlite3* database, std::string& sql)
{
    try {
        Execute(database, sql);
    } catch (...) {
        // The statement is wiped on the error path too, before the exception leaves.
        ZorRpc::Scrub(sql);
        throw;
    }
    ZorRpc::Scrub(sql);
}

int UserVersion(sqlite3* handle)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA main.user_version;", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    // The column is read before finalize frees the statement. A failed prepare leaves rc as that
    // error and the statement null, and finalizing null is harmless.
    int version = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW)
        throw wxSQLite3Exception(rc, wxString::FromUTF8(sqlite3_errmsg(handle)));
    return version;
}

// Appends the text as an SQL string literal without reallocating: no copy of
// a key is left behind in freed memory.
void AppendQuoted(std::string& sql, const char* text, size_t length)
{
    // In the worst case every byte is a quote and doubles. For a 10-byte key that is 20 bytes plus
    // the two enclosing quotes, which fit within 2*10+16.
    sql.reserve(sql.size() + 2 * length + 16);
    sql += '\'';
    for (size_t i = 0; i < length; ++i) {
        sql += text[i];
        if (text[i] == '\'')
            sql += '\'';
    }
    sql += '\'';
}

// The statement: the prefix, the key as a literal, ";".
std::string KeyStatement(std::string prefix, const wxMemoryBuffer& key)
{
    const char* bytes = static_cast<const char*>(key.GetData());
    size_t length = key.GetDataLen();
    // sqlite3_exec reads the statement as a C string, so a zero byte would cut the key short.
    if (length == 0 || std::memchr(bytes, 0, length))
        throw wxSQLite3Exception(SQLITE_MISUSE, wxS("The database key is empty or holds a zero byte"));
    // This reserve is larger than the one in AppendQuoted, which leaves room for the quoted key
    // and the closing ';' in the same buffer.
    prefix.reserve(prefix.size() + 2 * length + 32);
    AppendQuoted(prefix, bytes, length);
    prefix += ';';
    return prefix;
}

std::string PageSizePragma(const char* schema)
{
    return std::string("PRAGMA ") + schema + ".cipher_page_size = " + std::to_string(ENCRYPTED_PAGE_SIZE) + ";";
}

} // namespace

std::string SqlQuote(const std::string& text)
{
    std::string quoted;
    AppendQuoted(quoted, text.data(), text.size());
    return quoted;
}

void ApplyDatabaseKey(sqlite3* database, const wxMemoryBuffer& key)
{
    std::string sql = KeyStatement("PRAGMA main.key = ", key);
    ExecuteSecret(database, sql);
    Execute(database, PageSizePragma("main"));
}

void ExportEncryptedCopy(sqlite3* plain, const wxString& targetFile, const wxMemoryBuffer& key)
{
    // Read from the plain main schema before the attach, so it can be written onto the copy
    // afterwards.
    int version = UserVersion(plain);
    std::string sql = KeyStatement("ATTACH DATABASE " + SqlQuote(std::string(targetFile.utf8_str())) +
                                       " AS encrypted KEY ",
                                   key);
    ExecuteSecret(plain, sql);
    try {
        // The page size is set on the attached schema before the export writes any page to it.
        Execute(plain, PageSizePragma("encrypted"));
        Execute(plain, "SELECT sqlcipher_export('encrypted');");
        Execute(plain, "PRAGMA encrypted.user_version = " + std::to_string(version) + ";");
    } catch (...) {
        // Detaching restores the connection to its state before the attach. EncryptPlainFile then
        // removes the partial file.
        try {
            Execute(plain, "DETACH DATABASE encrypted;");
        } catch (const wxSQLite3Exception&) {
            // The export's own failure is the one to report.
        }
        throw;
    }
    Execute(plain, "DETACH DATABASE encrypted;");
}

} // namespace ZorAgent
