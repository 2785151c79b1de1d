// The agent's handle on its four local databases. A handle is short-lived: its
// user creates it, opens one database by number, works, closes it, on one
// thread. Threads blocked on a locked database wait on that database's
// condition, which every commit, rollback, close and vacuum signals.
#pragma once

#include <cstdint>

// wxsqlite3.h names enumerators that sqlite3.h defines as macros: it comes first.
#include <wx/wxsqlite3.h>
#include <wx/string.h>

struct sqlite3;
struct sqlite3_file;

namespace ZorRpc {
class CRunnable;
}

namespace ZorAgent {

// Database numbers.
enum EDatabase {
    DB_MAIN = 0,            // {work}/{name}.db
    DB_LOG_INSPECTION = 1,  // {work}/lca.db, encrypted
    DB_INTEGRITY = 2,       // {work}/si.db, encrypted
    DB_ANTI_MALWARE = 3,    // {work}/am.db
    DB_COUNT = 4,           // also "no database chosen yet"
};

class CSqliteDatabase : public wxSQLite3Database {
public:
    // owner: its thread name appears in busy-wait messages (may be null).
    // traceCategory: busy-wait traces and memory statistics (may be null).
    explicit CSqliteDatabase(ZorRpc::CRunnable* owner = nullptr, const wchar_t* traceCategory = nullptr);
    ~CSqliteDatabase() override;

    // The file of a database number; empty (and an error logged) for any other number.
    static void GetDatabaseFilename(int number, wxString& fileName);
    static bool IsEncrypted(int number);
    static bool UsesHashAggregate(int number);
    static int GetSynchronous(int number);

    // Opens (creating when missing) the database of the number; encrypted
    // databases with the application's database key. False, with the reason
    // logged, when it cannot be opened.
    bool Open(int number, wxSQLite3JournalMode journalMode);
    int GetDatabaseNumber() const { return m_number; }

    // Each does its work, then wakes one thread waiting on this database. A
    // rollback of a transaction that SQLite has ended already does nothing.
    void Commit();
    void Rollback();
    void Close();
    void Vacuum();
    void SignalWaiters();

    // Copies the write-ahead log into the database and empties its file,
    // as far as other handles allow at once: never waits. True when the log
    // is empty now. schema: one attached database, or null for all.
    bool CheckpointAndTruncate(const char* schema = nullptr);

    void SetSynchronous(int level);
    int GetFreelistCount();
    // Attaches a database file without a key.
    void Attach(const wxString& file, const wxString& alias);
    void Detach(const wxString& alias);
    // Creates the table with its indexes and triggers in the target schema, as
    // they are in the source schema; copySequence also copies its AUTOINCREMENT counter.
    void CopyTableSchema(const wxString& sourceAlias, const wxString& targetAlias, const wxString& table,
                         bool copySequence);
    // Traces SQLite's memory use under the category (or the handle's own).
    void LogMemoryStats(const wchar_t* traceCategory, bool reset);

    // SQLite's busy callback for this handle: true retries the locked operation.
    bool BusyHandler(int retries);
    // The longest single wait and the longest total wait of the busy handler
    // (3000 ms and 120000 ms; tests shorten them).
    static void SetBusyWaitLimits(std::uint32_t waitMs, std::uint32_t totalMs);

    // Shuts SQLite down and frees the memory that ConfigureSQLite gave it.
    static void ShutdownSQLite();

protected:
    // When the current busy wait began (tick count, ms).
    std::uint32_t m_busyStart;

private:
    static int OnBusy(void* handle, int retries);
    // After each commit in write-ahead-log mode, in place of SQLite's own
    // checkpoint, which lets the log grow to some 4 MiB whatever room is left.
    static int OnLogCommitted(void* handle, sqlite3* database, const char* schema, int frames);
    void CheckpointAfterCommit(const char* schema, int frames);
    // One attempt of steps that open the file and check its key; see Open.
    enum class EAccess { Ok, Retry, Failed };
    EAccess OpenAndCheckAccess(const wxString& file, bool encrypted, bool firstAttempt);
    void OpenFile(const wxString& file, bool encrypted);
    // The busy handler and the checkpoint after each commit.
    void InstallHandlers();
    sqlite3* Handle();
    // The main file of the database of the schema, as the file layer has it.
    sqlite3_file* DatabaseFile(const char* schema);
    // Replaces a plain database file by an encrypted copy under the database key.
    bool EncryptPlainFile(const wxString& file);
    void RegisterHashAggregate();
    const char* OwnerName() const;

    ZorRpc::CRunnable* m_owner;
    const wchar_t* m_traceCategory;
    int m_number = DB_COUNT;
};

// Process-wide SQLite memory set-up, once, before the first database is opened.
// Throws a wxSQLite3Exception when SQLite refuses it.
void ConfigureSQLite();

} // namespace ZorAgent
