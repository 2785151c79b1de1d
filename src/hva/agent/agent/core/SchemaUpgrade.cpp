/*
 * Brings each agent database to the schema version its scripts target. UpgradeSchemas upgrades the
 * databases in pairs. UpdateDatabaseSchema opens one database in WAL mode, rebuilds it from
 * nothing when its version is above the target, and runs the scripts from its current version. It
 * then restores the main database's wrapped key, adds a DatabaseInfo row if there is none,
 * compacts the file when the volume has room and secures it. A SQLite exception during these steps
 * is logged and reported as false.
 */
#include "core/SchemaUpgrade.h"

#include <random>

#include <openssl/rand.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "core/AgentApp.h"
#include "core/SchemaScripts.h"
#include "core/SqliteDatabase.h"
#include "core/SqliteRoomGuard.h"
#include "host/PlatformServices.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// Caps the loop in RunScripts, so a script that leaves user_version unchanged cannot make it run
// forever.
constexpr int MAX_SCRIPT_RUNS = 100;

// The script that starts from a version; null past the end of the array.
const char* ScriptFor(const char* const* scripts, int version)
{
    // Walks only up to the null entry, so a version at or past the script count, or a negative
    // one, yields null.
    for (int i = 0; scripts[i]; ++i) {
        if (i == version)
            return scripts[i];
    }
    return nullptr;
}

int UserVersion(CSqliteDatabase& database)
{
    return database.ExecuteScalar("PRAGMA user_version;");
}

void RunScripts(CSqliteDatabase& database, const wxString& file, int targetVersion, const char* const* scripts)
{
    int version = UserVersion(database);
    // Re-reads the version after each script instead of adding one. Script 0 jumps straight to the
    // target, for example 0 to 23 for the integrity database, while a database at 20 runs scripts
    // 20, 21 and 22.
    for (int runs = 0; version < targetVersion && runs < MAX_SCRIPT_RUNS; ++runs) {
        const char* script = ScriptFor(scripts, version);
        if (!script)
            break;
        ZorRpc::LogInfo(L"Updating database %s from schema version %d to version %d", file, version,
                        version == 0 ? targetVersion : version + 1);
        database.ExecuteUpdate(script);
        version = UserVersion(database);
    }
}

wxString NewGuidText()
{
    ZorPlatform::GUID guid;
    auto* bytes = reinterpret_cast<unsigned char*>(&guid);
    // RAND_bytes returns 1 on success; on failure, each byte instead takes the low byte of a
    // random_device draw.
    if (RAND_bytes(bytes, sizeof guid) != 1) {
        std::random_device device;
        for (size_t i = 0; i < sizeof guid; ++i)
            bytes[i] = static_cast<unsigned char>(device());
    }
    return ZorRpc::toString(&guid);
}

wxString HostName()
{
    wxString full = wxGetFullHostName();
    return full.empty() ? wxGetHostName() : full;
}

// Adds the row that identifies the database when the table has none.
void EnsureDatabaseInfo(CSqliteDatabase& database, const wxString& file)
{
    int rows = 0;
    try {
        // A database whose scripts never create this table makes the query throw; that case is
        // logged and skipped.
        rows = database.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;");
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogWarning(L"Table 'DatabaseInfo' doesn't exist in %s: %s", file, e.GetMessage());
        return;
    }
    if (rows >= 1)
        return;
    wxSQLite3Statement insert = database.PrepareStatement(
        "INSERT INTO DatabaseInfo (guid, creationTime, createdOnHostname, agentPlatform) VALUES (?1, ?2, ?3, ?4);");
    insert.Bind(1, NewGuidText());
    insert.Bind(2, wxLongLong(ZorRpc::TimeNowMillis()));
    insert.Bind(3, HostName());
    insert.Bind(4, GetOSDescription());
    insert.ExecuteUpdate();
}

// The wrapped database key, which must outlive a rebuilt main database:
// without it the encrypted databases could not be read again.
class CKeptDatabaseKey {
public:
    void Keep(CSqliteDatabase& database)
    {
        // Only the main database stores the wrapped key.
        if (database.GetDatabaseNumber() != DB_MAIN)
            return;
        try {
            wxSQLite3Statement select = database.PrepareStatement("SELECT [valueBinary] FROM Settings WHERE [name]=?1;");
            select.Bind(1, wxString(SETTING_WRAPPED_DATABASE_KEY));
            wxSQLite3ResultSet rows = select.ExecuteQuery();
            if (rows.NextRow() && !rows.IsNull(0)) {
                int length = 0;
                const unsigned char* blob = rows.GetBlob(0, length);
                m_key.AppendData(blob, static_cast<size_t>(length));
                m_kept = true;
            }
        } catch (const wxSQLite3Exception&) {
            // A newer schema without that row has no key to keep.
        }
    }

    void Restore(CSqliteDatabase& database)
    {
        // Runs after the scripts have recreated Settings in the rebuilt file. INSERT OR REPLACE
        // relies on the unique name index to overwrite any existing row with that name.
        if (!m_kept)
            return;
        wxSQLite3Statement insert =
            database.PrepareStatement("INSERT OR REPLACE INTO [Settings] ([name],[valueBinary]) VALUES (?1,?2);");
        insert.Bind(1, wxString(SETTING_WRAPPED_DATABASE_KEY));
        insert.Bind(2, static_cast<const unsigned char*>(m_key.GetData()), static_cast<int>(m_key.GetDataLen()));
        insert.ExecuteUpdate();
    }

private:
    wxMemoryBuffer m_key;
    bool m_kept = false;
};

// Compacting rewrites the whole file: into a copy, then through the log,
// whose checkpoint moves it back. Without room for all three it waits for a
// start that has it.
bool HasRoomToCompact(const wxString& file)
{
    const wxULongLong size = wxFileName::GetSize(file);
    // A 100 MB file needs 300 MB above the guard's floor; a size that cannot be read counts as no
    // room.
    return size != wxInvalidSize &&
           CSqliteRoomGuard::RoomAboveFloor(std::string(file.utf8_str())) >= 3 * size.GetValue();
}

// The database file and the journal files that belong to it.
bool RemoveDatabaseFiles(const wxString& file)
{
    // The main file goes last, so a failure on a journal file leaves it in place; files that don't
    // exist are skipped.
    for (const wxString& path : {file + wxS("-wal"), file + wxS("-shm"), file + wxS("-journal"), file}) {
        if (wxFileExists(path) && !wxRemoveFile(path))
            return false;
    }
    return true;
}

} // namespace

bool UpdateDatabaseSchema(int number, int targetVersion, const char* const* scripts)
{
    wxString file;
    CSqliteDatabase::GetDatabaseFilename(number, file);
    CSqliteDatabase database;
    if (!database.Open(number, WXSQLITE_JOURNALMODE_WAL))
        return false;
    try {
        CKeptDatabaseKey kept;
        // A version above the target is a schema these scripts cannot step down from. The key is
        // kept, the files are deleted, and an empty database at version 0 is reopened for script 0
        // to build.
        if (UserVersion(database) > targetVersion) {
            kept.Keep(database);
            database.Close();
            if (!RemoveDatabaseFiles(file)) {
                ZorRpc::LogError(L"!3010!Unable to delete existing unsupported database file.");
                return false;
            }
            if (!database.Open(number, WXSQLITE_JOURNALMODE_WAL))
                return false;
        }
        RunScripts(database, file, targetVersion, scripts);
        kept.Restore(database);
        EnsureDatabaseInfo(database, file);
        if (HasRoomToCompact(file))
            database.Vacuum();
        else
            ZorRpc::LogInfo(L"Not compacting %s: its volume lacks the room to rewrite it.", file);
        database.LogMemoryStats(L"SQL-Mem", true);
        database.Close();
        ZorRpc::SecureFileOrDirectory(file);
        return true;
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!Error updating schema of %s: %s", file, e.GetMessage());
        return false;
    }
}

bool UpgradeSchemas(bool unencrypted, bool encrypted)
{
    auto upgrade = [](int number) {
        const CSchemaScripts& schema = SchemaScriptsOf(number);
        return UpdateDatabaseSchema(number, schema.targetVersion, schema.scripts);
    };
    // Short-circuits: if the main database fails, the anti-malware one is not tried, and no step
    // after a failure runs.
    if (unencrypted && (!upgrade(DB_MAIN) || !upgrade(DB_ANTI_MALWARE)))
        return false;
    if (encrypted && (!upgrade(DB_INTEGRITY) || !upgrade(DB_LOG_INSPECTION)))
        return false;
    return true;
}

} // namespace ZorAgent
