/*
 * Wraps a wxSQLite3Database opened on one of the agent's numbered databases. Open maps the number
 * to a file, keys the encrypted ones, encrypts a plain file when it meets one, registers the hash
 * aggregate for the integrity database and sets the sync level and journal mode. Threads
 * contending for one database wait in a busy handler on a per-number condition, which Commit,
 * Rollback, Close and Vacuum signal. The wait is bounded by a per-wait and a total limit shared by
 * all handles. A WAL hook checkpoints after commits, and ConfigureSQLite must run before any open
 * because it hands SQLite fixed memory that ShutdownSQLite frees.
 */
#include "core/SqliteDatabase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <sqlite3.h>
#include <wx/filefn.h>
#include <wx/thread.h>

#include "core/AgentApp.h"
#include "core/SqlCipherKey.h"
#include "core/SqliteRoomGuard.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Runnable.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

// One mutex and condition per database number: a thread blocked on a locked
// database waits on them until another handle of that number lets go.
struct CWaitPoint {
    std::mutex mutex;
    std::condition_variable condition;
};

// Callers check the number first: SignalWaiters does so through IsNumbered, and BusyHandler relies
// on the handle being open. The array is built once, on first use, with thread-safe static
// initialization.
CWaitPoint& WaitPoint(int number)
{
    static CWaitPoint points[DB_COUNT];
    return points[number];
}

bool IsNumbered(int number)
{
    return number >= 0 && number < DB_COUNT;
}

// The per-wait and total busy limits in milliseconds, shared by every handle and changed by
// SetBusyWaitLimits. They are atomic because busy handlers read them on any thread.
std::atomic<std::uint32_t> s_busyWaitMs{3000};
std::atomic<std::uint32_t> s_busyTotalMs{120000};

// Holds the buffers given to SQLite, so that ShutdownSQLite can free them.
struct CSqliteMemory {
    bool configured = false;
    void* pageCache = nullptr;
    void* scratch = nullptr;
};

CSqliteMemory& SqliteMemory()
{
    static CSqliteMemory memory;
    return memory;
}

// 1024 pages of 4096 bytes give 4 MiB of page cache.
constexpr int PAGE_CACHE_PAGE = 4096;
constexpr int PAGE_CACHE_PAGES = 1024;
// Three scratch buffers of 0x6000 = 24576 bytes each.
constexpr int SCRATCH_SIZE = 0x6000;
constexpr int SCRATCH_BUFFERS = 3;
// 256 lookaside slots of 128 bytes give 32 KiB for each connection.
constexpr int LOOKASIDE_SLOT = 128;
constexpr int LOOKASIDE_SLOTS = 256;
// SQLite's own checkpoint comes after this many pages of log.
constexpr int AUTO_CHECKPOINT_FRAMES = 1000;

bool HasDatabaseKey()
{
    CAgentApp* app = FindAgentApp();
    return app && app->HasDatabaseKey();
}

bool IsTerminating()
{
    CAgentApp* app = FindAgentApp();
    return app && app->IsTerminating();
}

// Prints one SQLite memory pool: its used and overflow counters with their high marks, and its
// largest request.
void TraceStatus(const wchar_t* category, const wchar_t* title, int used, int usedHigh, int overflow,
                 int overflowHigh, int largest)
{
    ZorRpc::LogTrace(category, title);
    ZorRpc::LogTrace(category, L"  Used  current: %d, high %d", used, usedHigh);
    ZorRpc::LogTrace(category, L"  Oflow current: %d, high %d", overflow, overflowHigh);
    ZorRpc::LogTrace(category, L"  Max request  : %d bytes", largest);
}

// Reads one global SQLite counter and optionally resets its high mark. A failure throws, which
// ends LogMemoryStats at that point.
void Status(int operation, int& current, int& high, bool reset)
{
    if (sqlite3_status(operation, &current, &high, reset ? 1 : 0) != SQLITE_OK)
        throw wxSQLite3Exception(SQLITE_ERROR, wxS("sqlite3_status() failed"));
}

} // namespace

// m_busyStart only needs a value here; BusyHandler sets it again at the first retry of each busy
// episode.
CSqliteDatabase::CSqliteDatabase(ZorRpc::CRunnable* owner, const wchar_t* traceCategory)
    : m_busyStart(ZorRpc::SystemTickCount()), m_owner(owner), m_traceCategory(traceCategory)
{
}

CSqliteDatabase::~CSqliteDatabase()
{
    // Nothing may leave a destructor: the handle goes whatever the close says.
    try {
        Close();
    } catch (...) {
    }
}

void CSqliteDatabase::GetDatabaseFilename(int number, wxString& fileName)
{
    // The application's paths may be set while threads start.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    fileName.clear();
    // An out-of-range number leaves the name empty, and Open rejects an empty name.
    if (!IsNumbered(number)) {
        ZorRpc::LogError(L"Invalid database ID %d supplied to CSqliteDatabase::GetDatabaseFilename()", number);
        return;
    }
    CAgentApp* app = FindAgentApp();
    if (!app)
        return;
    const CAgentPaths& paths = app->Paths();
    // The array is indexed by number, so its order must match the values of the DB_ constants.
    const wxString* files[DB_COUNT] = {&paths.mainDatabase, &paths.logInspectionDatabase, &paths.integrityDatabase,
                                       &paths.antiMalwareDatabase};
    fileName = *files[number];
}

bool CSqliteDatabase::IsEncrypted(int number)
{
    return number == DB_LOG_INSPECTION || number == DB_INTEGRITY;
}

bool CSqliteDatabase::UsesHashAggregate(int number)
{
    return number == DB_INTEGRITY;
}

// These are SQLite synchronous levels: 2 (FULL) for the main database, 0 (OFF) for integrity and 1
// (NORMAL) for the rest.
int CSqliteDatabase::GetSynchronous(int number)
{
    switch (number) {
    case DB_MAIN: return 2;
    case DB_INTEGRITY: return 0;
    default: return 1;
    }
}

bool CSqliteDatabase::Open(int number, wxSQLite3JournalMode journalMode)
{
    // A negative number passes this check, but it gets an empty name below and fails there.
    if (number >= DB_COUNT)
        return false;
    wxString file;
    GetDatabaseFilename(number, file);
    if (file.empty() || !file.EndsWith(wxS(".db"))) {
        ZorRpc::LogError(L"Internal error - filename for DB number %d is invalid!", number);
        return false;
    }
    m_number = number;
    if (number == DB_MAIN)
        CSqliteRoomGuard::PutFirstInLine(std::string(file.utf8_str()));
    bool encrypted = IsEncrypted(number);
    // The open is refused before the file is touched.
    if (encrypted && !HasDatabaseKey()) {
        ZorRpc::LogError(L"Attempt to open an encrypted database before the database key is available.");
        return false;
    }
    try {
        // A first attempt may return Retry after encrypting a plain file or after closing a
        // corrupt or full one. The second attempt rethrows those errors into the catch below.
        EAccess access = OpenAndCheckAccess(file, encrypted, true);
        if (access == EAccess::Retry)
            access = OpenAndCheckAccess(file, encrypted, false);
        if (access != EAccess::Ok)
            return false;
        // The function is registered per connection after opening, so hash() exists for the
        // integrity database's statements.
        if (UsesHashAggregate(number))
            RegisterHashAggregate();
        // For encrypted files this repeats the level that OpenAndCheckAccess already set as its
        // first access.
        SetSynchronous(GetSynchronous(number));
        SetJournalMode(journalMode);
        return true;
    } catch (const wxSQLite3Exception& e) {
        // Close drops the half-opened handle and wakes any waiter.
        ZorRpc::LogError(L"!3010!%s: %s", file, e.GetMessage());
        Close();
        return false;
    }
}

CSqliteDatabase::EAccess CSqliteDatabase::OpenAndCheckAccess(const wxString& file, bool encrypted, bool firstAttempt)
{
    OpenFile(file, encrypted);
    if (!encrypted)
        return EAccess::Ok;
    try {
        SetSynchronous(GetSynchronous(m_number));
        return EAccess::Ok;
    } catch (const wxSQLite3Exception& e) {
        int code = e.GetErrorCode();
        if (code == SQLITE_NOTADB && firstAttempt) {
            // A plain file (or one under another key): encrypt it, then open it again.
            Close();
            if (!EncryptPlainFile(file))
                return EAccess::Failed;
            return EAccess::Retry;
        }
        if ((code == SQLITE_CORRUPT || code == SQLITE_FULL) && firstAttempt) {
            Close();
            return EAccess::Retry;
        }
        throw;
    }
}

void CSqliteDatabase::OpenFile(const wxString& file, bool encrypted)
{
    wxSQLite3Database::Open(file);
    // The key is applied before the handlers are installed or any other statement runs, as
    // ApplyDatabaseKey requires.
    if (encrypted)
        ApplyDatabaseKey(Handle(), FindAgentApp()->GetDatabaseKey());
    InstallHandlers();
}

void CSqliteDatabase::InstallHandlers()
{
    // Both callbacks receive this object as context, so the object must outlive the open handle.
    // The destructor's Close keeps that order.
    sqlite3_busy_handler(Handle(), OnBusy, this);
    sqlite3_wal_hook(Handle(), OnLogCommitted, this);
}

sqlite3* CSqliteDatabase::Handle()
{
    return static_cast<sqlite3*>(GetDatabaseHandle());
}

bool CSqliteDatabase::EncryptPlainFile(const wxString& file)
{
    // For a.db the copy is a.db.encrypting beside it. Any leftover copy is removed before the
    // export.
    wxString copy = file + wxS(".encrypting");
    try {
        wxSQLite3Database::Open(file);
        InstallHandlers();
        if (wxFileExists(copy))
            wxRemoveFile(copy);
        ExportEncryptedCopy(Handle(), copy, FindAgentApp()->GetDatabaseKey());
        // The plain handle is closed before the rename replaces its file.
        Close();
    } catch (const wxSQLite3Exception& e) {
        Close();
        if (wxFileExists(copy))
            wxRemoveFile(copy);
        if (e.GetErrorCode() == SQLITE_NOTADB)
            ZorRpc::LogError(L"!3010!Unable to access encrypted database %s. The agent will have to be removed and "
                             L"re-installed.",
                             file);
        else
            ZorRpc::LogError(L"!3010!%s: %s", file, e.GetMessage());
        return false;
    }
    // Renaming with overwrite puts the encrypted copy in place of the plain file. On failure the
    // copy is dropped and the plain file stays.
    if (!wxRenameFile(copy, file, true)) {
        wxRemoveFile(copy);
        ZorRpc::LogError(L"!3010!%s: the encrypted copy cannot replace the plain file", file);
        return false;
    }
    return true;
}

void CSqliteDatabase::RegisterHashAggregate()
{
    CAgentApp* app = FindAgentApp();
    wxSQLite3AggregateFunction* aggregate = app ? app->GetHashAggregate() : nullptr;
    if (aggregate)
        CreateFunction(wxS("hash"), 2, *aggregate);
}

// After the commit, one thread waiting on this number is woken so it can retry its lock.
void CSqliteDatabase::Commit()
{
    wxSQLite3Database::Commit();
    SignalWaiters();
}

void CSqliteDatabase::Rollback()
{
    // Some failures, a full disk among them, end the transaction in SQLite
    // itself, and a ROLLBACK would then fail in turn.
    if (!GetAutoCommit())
        wxSQLite3Database::Rollback();
    SignalWaiters();
}

void CSqliteDatabase::Close()
{
    // Closing is also the way out of a failed open, where the library would
    // throw for a database that never opened.
    if (IsOpen())
        wxSQLite3Database::Close();
    SignalWaiters();
}

void CSqliteDatabase::Vacuum()
{
    ExecuteUpdate("vacuum;");
    SignalWaiters();
}

// notify_one wakes one waiter; the others wake at their own timeout. Taking the mutex orders the
// notify against a waiter that is about to wait.
void CSqliteDatabase::SignalWaiters()
{
    if (!IsNumbered(m_number))
        return;
    CWaitPoint& point = WaitPoint(m_number);
    std::lock_guard<std::mutex> lock(point.mutex);
    point.condition.notify_one();
}

sqlite3_file* CSqliteDatabase::DatabaseFile(const char* schema)
{
    sqlite3_file* file = nullptr;
    // Returns null when the file control fails, for example for a schema that is not attached.
    return sqlite3_file_control(Handle(), schema, SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK ? file : nullptr;
}

bool CSqliteDatabase::CheckpointAndTruncate(const char* schema)
{
    // A checkpoint that the volume cannot take would only stop half-way.
    if (!CSqliteRoomGuard::CheckpointFits(DatabaseFile(schema)))
        return false;
    // Without a busy handler the checkpoint does what it can and returns
    // rather than wait for readers and writers.
    sqlite3_busy_handler(Handle(), nullptr, nullptr);
    // TRUNCATE resets the log file to zero bytes when the checkpoint completes.
    const int result = sqlite3_wal_checkpoint_v2(Handle(), schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Restores the handler that this object installed, so that waits return to their normal
    // behavior.
    sqlite3_busy_handler(Handle(), OnBusy, this);
    return result == SQLITE_OK;
}

// SQLite calls this after each commit in WAL mode with the log's page count. The first argument is
// the object that was registered in InstallHandlers.
int CSqliteDatabase::OnLogCommitted(void* handle, sqlite3*, const char* schema, int frames)
{
    static_cast<CSqliteDatabase*>(handle)->CheckpointAfterCommit(schema, frames);
    // A checkpoint that could not finish leaves the commit as it is.
    return SQLITE_OK;
}

void CSqliteDatabase::CheckpointAfterCommit(const char* schema, int frames)
{
    sqlite3_file* file = DatabaseFile(schema);
    // A log that crowds its volume goes into the database at once and gives
    // its room back; else as SQLite would.
    if (CSqliteRoomGuard::LogCrowdsVolume(file))
        CheckpointAndTruncate(schema);
    else if (frames >= AUTO_CHECKPOINT_FRAMES && CSqliteRoomGuard::CheckpointFits(file))
        sqlite3_wal_checkpoint_v2(Handle(), schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void CSqliteDatabase::SetSynchronous(int level)
{
    ExecuteUpdate(wxString::Format(wxS("pragma synchronous=%d;"), level));
}

int CSqliteDatabase::GetFreelistCount()
{
    return ExecuteScalar("pragma freelist_count;");
}

void CSqliteDatabase::Attach(const wxString& file, const wxString& alias)
{
    // The file name becomes a quoted literal, but the alias is inserted as it is, so pass a plain
    // identifier. KEY '' attaches the file unencrypted under SQLCipher.
    wxString literal = wxString::FromUTF8(SqlQuote(std::string(file.utf8_str())).c_str());
    ExecuteUpdate(wxS("ATTACH ") + literal + wxS(" AS ") + alias + wxS(" KEY '';"));
}

void CSqliteDatabase::Detach(const wxString& alias)
{
    ExecuteUpdate(wxS("DETACH ") + alias + wxS(";"));
}

void CSqliteDatabase::CopyTableSchema(const wxString& sourceAlias, const wxString& targetAlias, const wxString& table,
                                      bool copySequence)
{
    // Everything runs in one transaction, so the table, its indexes, its triggers and its sequence
    // row appear together or not at all.
    wxSQLite3Database::Begin();
    try {
        wxSQLite3Statement objects =
            PrepareStatement(wxS("SELECT * FROM [") + sourceAlias + wxS("].sqlite_master WHERE tbl_name=?2 AND type=?1;"));
        bool tableFound = false;
        for (const wchar_t* type : {L"table", L"index", L"trigger"}) {
            // Tables are copied before indexes and triggers, which need their table in place.
            objects.Reset();
            objects.Bind(1, wxString(type));
            objects.Bind(2, table);
            wxSQLite3ResultSet rows = objects.ExecuteQuery();
            while (rows.NextRow()) {
                wxString name = rows.GetString(wxS("name"));
                wxString sql = rows.GetString(wxS("sql"));
                // Only the created object moves to the target schema.
                sql.Replace(name, targetAlias + wxS(".") + name, false);
                ExecuteUpdate(sql);
                tableFound = tableFound || wxString(type) == wxS("table");
            }
        }
        // The sequence row is copied only when the table itself was found; sqlite_sequence exists
        // only in schemas that hold an AUTOINCREMENT table.
        if (tableFound && copySequence) {
            wxSQLite3Statement sequence =
                PrepareStatement(wxS("INSERT OR REPLACE INTO ") + targetAlias + wxS(".sqlite_sequence SELECT * FROM ") +
                                 sourceAlias + wxS(".sqlite_sequence WHERE name=?1;"));
            sequence.Bind(1, table);
            sequence.ExecuteUpdate();
        }
        // This is the class's Commit, so it also wakes a waiter.
        Commit();
    } catch (const wxSQLite3Exception&) {
        try {
            Rollback();
        } catch (const wxSQLite3Exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

void CSqliteDatabase::LogMemoryStats(const wchar_t* traceCategory, bool reset)
{
    const wchar_t* category = traceCategory ? traceCategory : m_traceCategory;
    if (!category || !ZorRpc::LogTraceIsEnabled(category))
        return;
    ZorRpc::LogTrace(category, L"SQLite memory usage stats for %hs:", OwnerName());
    int current = 0, high = 0;
    // Lookaside is counted per connection; the counters read below are process-wide.
    if (sqlite3_db_status(Handle(), SQLITE_DBSTATUS_LOOKASIDE_USED, &current, &high,
                          reset ? 1 : 0) != SQLITE_OK)
        throw wxSQLite3Exception(SQLITE_ERROR, wxS("sqlite3_db_status() failed"));
    ZorRpc::LogTrace(category, L" Lookaside cache slots (%d bytes each) for DB %d - current: %d, high %d",
                     LOOKASIDE_SLOT, m_number, current, high);
    Status(SQLITE_STATUS_MEMORY_USED, current, high, reset);
    ZorRpc::LogTrace(category, L" Malloc'd bytes - current: %d, high %d", current, high);
    int used = 0, usedHigh = 0, overflow = 0, overflowHigh = 0, size = 0, largest = 0;
    Status(SQLITE_STATUS_PAGECACHE_USED, used, usedHigh, reset);
    Status(SQLITE_STATUS_PAGECACHE_OVERFLOW, overflow, overflowHigh, reset);
    // For the SIZE counters, the high value is the largest request, and that is what TraceStatus
    // prints.
    Status(SQLITE_STATUS_PAGECACHE_SIZE, size, largest, reset);
    TraceStatus(category, L" Pagecache:", used, usedHigh, overflow, overflowHigh, largest);
    Status(SQLITE_STATUS_SCRATCH_USED, used, usedHigh, reset);
    Status(SQLITE_STATUS_SCRATCH_OVERFLOW, overflow, overflowHigh, reset);
    Status(SQLITE_STATUS_SCRATCH_SIZE, size, largest, reset);
    TraceStatus(category, L" Scratch buffer:", used, usedHigh, overflow, overflowHigh, largest);
}

const char* CSqliteDatabase::OwnerName() const
{
    return m_owner ? m_owner->GetName() : "<Unknown>";
}

int CSqliteDatabase::OnBusy(void* handle, int retries)
{
    return static_cast<CSqliteDatabase*>(handle)->BusyHandler(retries) ? 1 : 0;
}

bool CSqliteDatabase::BusyHandler(int retries)
{
    // Tick counts are unsigned, so now - m_busyStart stays correct across a wrap of the counter.
    std::uint32_t now = ZorRpc::SystemTickCount();
    // Retry 0 starts a new busy episode, and the total limit counts from it. With the defaults,
    // about 40 waits of 3 s fit before 120 s pass.
    if (retries == 0) {
        m_busyStart = now;
    } else if (now - m_busyStart > s_busyTotalMs) {
        if (m_owner)
            ZorRpc::LogError(L"Thread %hs timed out waiting on a locked database.", m_owner->GetName());
        return false;
    }
    // Only an opened handle, which has a database number, gets here.
    CWaitPoint& point = WaitPoint(m_number);
    std::cv_status waited;
    {
        std::unique_lock<std::mutex> lock(point.mutex);
        // Wakes on a signal from another handle of the same number or after s_busyWaitMs. An early
        // wake only means an earlier retry.
        waited = point.condition.wait_for(lock, std::chrono::milliseconds(s_busyWaitMs));
    }
    if (waited == std::cv_status::timeout && m_traceCategory && retries > 0)
        ZorRpc::LogTrace(m_traceCategory,
                         L"Waiting %u msec (%d retries) on a locked DB - timeout or other error for thread %hs",
                         ZorRpc::SystemTickCount() - m_busyStart, retries, OwnerName());
    // False makes SQLite give up with SQLITE_BUSY, so a terminating application stops waiting at
    // the next wake.
    return !IsTerminating();
}

// The new limits apply to every handle from its next wait on. The two stores are separate, so a
// reader may see one old value and one new value.
void CSqliteDatabase::SetBusyWaitLimits(std::uint32_t waitMs, std::uint32_t totalMs)
{
    s_busyWaitMs = waitMs;
    s_busyTotalMs = totalMs;
}

void ConfigureSQLite()
{
    CSqliteMemory& memory = SqliteMemory();
    // The flag is not locked, so call this from one thread only.
    if (memory.configured)
        return;
    memory.pageCache = std::malloc(static_cast<size_t>(PAGE_CACHE_PAGE) * PAGE_CACHE_PAGES);
    if (!memory.pageCache ||
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, memory.pageCache, PAGE_CACHE_PAGE, PAGE_CACHE_PAGES) != SQLITE_OK)
        throw wxSQLite3Exception(SQLITE_ERROR, wxS("sqlite3_config(SQLITE_CONFIG_PAGECACHE) failed"));
    memory.scratch = std::malloc(static_cast<size_t>(SCRATCH_SIZE) * SCRATCH_BUFFERS);
    if (!memory.scratch ||
        sqlite3_config(SQLITE_CONFIG_SCRATCH, memory.scratch, SCRATCH_SIZE, SCRATCH_BUFFERS) != SQLITE_OK)
        throw wxSQLite3Exception(SQLITE_ERROR, wxS("sqlite3_config(SQLITE_CONFIG_SCRATCH) failed"));
    int rc = sqlite3_config(SQLITE_CONFIG_LOOKASIDE, LOOKASIDE_SLOT, LOOKASIDE_SLOTS);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxS("sqlite3_config(SQLITE_CONFIG_LOOKASIDE) failed"));
    wxSQLite3Database::InitializeSQLite();
    CSqliteRoomGuard::Install();
    // The soft heap limit is 1 MiB per CPU: 4 CPUs give 4 << 20 = 4194304 bytes.
    sqlite3_soft_heap_limit64(static_cast<sqlite3_int64>(wxThread::GetCPUCount()) << 20);
    memory.configured = true;
}

void CSqliteDatabase::ShutdownSQLite()
{
    // SQLite is shut down first because it may use its buffers until then.
    wxSQLite3Database::ShutdownSQLite();
    CSqliteMemory& memory = SqliteMemory();
    std::free(memory.pageCache);
    std::free(memory.scratch);
    // Resetting clears the flag, so ConfigureSQLite can run again.
    memory = CSqliteMemory();
}

} // namespace ZorAgent
