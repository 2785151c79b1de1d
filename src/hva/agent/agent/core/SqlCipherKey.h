// The database key of the encrypted databases, applied through SQLCipher's
// pragmas. The statements that carry the key are built, run and wiped here, so
// the key never reaches a log, a trace or an exception text.
#pragma once

#include <string>

#include <wx/buffer.h>
#include <wx/string.h>

struct sqlite3;

namespace ZorAgent {

// Page size of every encrypted database (SQLCipher sets it with its own pragma).
constexpr int ENCRYPTED_PAGE_SIZE = 4096;

// Keys a connection right after opening, before its first access. Throws a
// wxSQLite3Exception when SQLite refuses (or the key holds a zero byte).
void ApplyDatabaseKey(sqlite3* database, const wxMemoryBuffer& key);

// Writes an encrypted copy of the plain database open on the connection
// (schema, rows and user_version) into a new file. Throws a wxSQLite3Exception:
// SQLITE_NOTADB when the open database is not a plain one.
void ExportEncryptedCopy(sqlite3* plain, const wxString& targetFile, const wxMemoryBuffer& key);

// The text as an SQL string literal, quotes doubled.
std::string SqlQuote(const std::string& text);

} // namespace ZorAgent
