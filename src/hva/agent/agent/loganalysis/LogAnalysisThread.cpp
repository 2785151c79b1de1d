// CLogInspectionThread's run: settings, the engine's host record and files,
// the engine's start and collector loop, its stop, its callbacks, and the
// queries of the stored alerts.
#include "loganalysis/LogAnalysisThread.h"

#include <cstring>

#include <wx/config.h>

#include "comm/ConnectionThread.h"
#include "comm/DeleteOnDestroyFileOutputStream.h"
#include "comm/RequestWork.h"
#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/EventTableQuery.h"
#include "core/SqliteDatabase.h"
#include "loganalysis/engine/LogCollector.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/status/LogInspEvent.h"

namespace ZorAgent {

namespace {

constexpr long DEFAULT_MAX_DATABASE_MB = 64;
constexpr std::int64_t BYTES_PER_MB = 1048576;
// OnEngineFatal writes "true" here; ReportRecovery on the next run sends a heartbeat and writes
// "false".
const wxString SETTING_RECOVERED = wxS("LIrecovered");
// Alerts kept below the last id the manager has seen.
constexpr std::int64_t KEPT_BEHIND_LAST_ID = 2000;

// Tells QueryEventTable which database, table and columns to read, and that alerts 2,000 ids or
// more behind lastId are deleted.
const CEventTable LOG_INSPECTION_EVENTS = {DB_LOG_INSPECTION, L"LogInspectionEvents", L"logInspectionEventId",
                                           L"recorded", KEPT_BEHIND_LAST_ID, LogInspectionTraceCategory,
                                           L"Error opening log inspection database"};

void Trace(const wchar_t* text)
{
    ZorRpc::LogTrace(LogInspectionTraceCategory, text);
}

CLogInspectionThread& Owner(void* owner)
{
    // owner is the pointer stored in m_host.owner by the constructor.
    return *static_cast<CLogInspectionThread*>(owner);
}

// The path in UTF-8 into a field of the host record; false, with the field
// left empty, when it does not fit: a cut path would name another file.
bool CopyHostPath(const wxString& path, char (&field)[ENGINE_PATH_SIZE])
{
    const wxScopedCharBuffer utf8 = path.utf8_str();
    // The terminator needs a byte of its own, so at most ENGINE_PATH_SIZE - 1 bytes of path fit.
    if (utf8.length() >= ENGINE_PATH_SIZE) {
        ZorRpc::LogError(L"CLogInspectionThread::OnRun() - the path '%s' is longer than the engine takes (%d bytes).", path,
                         static_cast<int>(ENGINE_PATH_SIZE - 1));
        field[0] = '\0';
        return false;
    }
    // The copy includes the terminating NUL (length + 1).
    std::memcpy(field, utf8.data(), utf8.length() + 1);
    return true;
}

wxString WorkFile(const wxString& workDirectory, const wchar_t* name)
{
    return workDirectory + wxS("/") + name;
}

} // namespace

CLogInspectionThread::CLogInspectionThread()
{
    const wxConfigBase* settings = wxConfigBase::Get(false);
    // Without a settings object, or without the key, the limit is 64 MiB.
    const long maxMb = settings ? settings->Read(wxS("LiDbMaxMb"), DEFAULT_MAX_DATABASE_MB) : DEFAULT_MAX_DATABASE_MB;
    // MiB become bytes; for example, 64 gives 67,108,864.
    m_maxDatabaseSize = static_cast<std::int64_t>(maxMb) * BYTES_PER_MB;
    Trace(L"CLogInspectionThread()");
    m_workDirectory = GetAgentApp().GetWorkDirectory();
    // Each callback is static and finds this thread through owner. store, alert and firewallLog
    // all lead to Alert.
    m_host.owner = this;
    m_host.trace = OnEngineTrace;
    m_host.warning = OnEngineWarning;
    m_host.fatal = OnEngineFatal;
    m_host.store = VordakStore;
    m_host.alert = LogInspectionAlert;
    m_host.firewallLog = VordakFWLog;
    m_host.release = OnEngineRelease;
    // Without the configuration thread, the counts stay 0, IsConfigured is false and OnRun returns
    // at once.
    LoadSettings();
}

CLogInspectionThread::~CLogInspectionThread()
{
    m_syslog.Close();
    // The insert statement is released before the database it was prepared on.
    m_insert.reset();
    m_database.reset();
}

bool CLogInspectionThread::FillHostPaths()
{
    // Each is tried, so that every path too long is named.
    const bool work = CopyHostPath(m_workDirectory, m_host.workDirectory);
    // Each copy runs on its own line rather than in one && chain, so that no call is skipped and
    // every over-long path is logged.
    const bool config = CopyHostPath(WorkFile(m_workDirectory, L"LAconf.xml"), m_host.configPath);
    const bool decoders = CopyHostPath(WorkFile(m_workDirectory, L"LAdecoders.xml"), m_host.decoderPath);
    return work && config && decoders;
}

void CLogInspectionThread::LoadSettings()
{
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    if (!store)
        return;
    store->GetLogInspectionCounts(m_ruleCount, m_decoderCount);
    bool onChangeAllowed = false;
    int backoffMinMs = 0;
    int backoffMaxMs = 0;
    wxString contentHashMapping;
    // Of the integrity settings, only the free-space minimum is kept.
    store->GetIntegritySettings(onChangeAllowed, backoffMinMs, backoffMaxMs, m_minimumFreeMb, contentHashMapping);
    store->GetLogInspectionClips(m_syslogClip, m_storageClip);
}

bool CLogInspectionThread::StopThread()
{
    Trace(L"StopThread() called");
    // Kept apart from the engine's flag, which the engine's start clears.
    m_stopRequested = true;
    // The engine's global flag makes the collector loop return.
    g_EngineStopFlag = 1;
    std::unique_lock<std::mutex> lock(m_finishedLock);
    // m_finished is true except while RunCollector runs, so this returns at once when no collector
    // is running.
    m_finishedChanged.wait(lock, [this] { return m_finished; });
    return true;
}

void CLogInspectionThread::SetFinished(bool finished)
{
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        m_finished = finished;
    }
    // Waiters are woken after the lock is released; they re-check m_finished under the lock.
    m_finishedChanged.notify_all();
}

void CLogInspectionThread::OnRun()
{
    // Whichever way the run ends, a fatal error's unwinding included, no
    // StopThread waits for it any longer.
    struct CFinishedOnExit {
        CLogInspectionThread& thread;
        ~CFinishedOnExit() { thread.SetFinished(true); }
    } finishedOnExit{*this};

    m_traceEnabled = ZorRpc::LogTraceIsEnabled(LogInspectionTraceCategory);
    Trace(L"OnRun()");
    // Without rules and decoders, or with a path too long for the engine, the run ends before
    // anything is opened or written.
    if (!IsConfigured() || !FillHostPaths())
        return;
    // The database layer has logged why it did not open.
    if (!OpenEventDatabase() || !WriteEngineFiles() || m_stopRequested)
        return;
    StartEngine();
    ReportRecovery();
    RunCollector();
}

bool CLogInspectionThread::OpenEventDatabase()
{
    m_database = std::make_unique<CSqliteDatabase>(this, LogInspectionTraceCategory);
    if (!m_database->Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE)) {
        // The pointer is reset, so m_insert stays null and Alert skips storing.
        m_database.reset();
        return false;
    }
    // The path is used for the size check in DatabaseHasRoom and in error messages.
    CSqliteDatabase::GetDatabaseFilename(DB_LOG_INSPECTION, m_databasePath);
    const ZorRpc::CSqlLogInspectionEvent row;
    // The insert is prepared once and reused for every stored alert.
    m_insert = std::make_unique<ZorRpc::CSqlStatement>(*m_database, row.GetSQLInsertStatement());
    return true;
}

bool CLogInspectionThread::WriteEngineFiles()
{
    // The work directory holds them, as the host record tells the engine;
    // the engine finds the rule file beside the main one.
    const struct {
        std::unique_ptr<CDeleteOnDestroyFileOutputStream>& stream;
        const wchar_t* name;
    } files[] = {{m_configStream, L"LAconf.xml"}, {m_decoderStream, L"LAdecoders.xml"}, {m_ruleStream, L"LArules.xml"}};
    for (const auto& file : files) {
        file.stream = std::make_unique<CDeleteOnDestroyFileOutputStream>(WorkFile(m_workDirectory, file.name));
        if (!file.stream->IsOpened()) {
            ZorRpc::LogTrace(LogInspectionTraceCategory, L"Error opening %s", file.name);
            return false;
        }
    }
    // The rule map that Alert uses to find manager rule IDs is filled here.
    if (BuildXMLConfigFiles(*m_configStream, *m_decoderStream, *m_ruleStream, &m_ruleMap) != 0) {
        Trace(L"BuildXMLConfigFiles failed, exiting LCA thread");
        return false;
    }
    return true;
}

void CLogInspectionThread::StartEngine()
{
    Trace(L"VordakInit()");
    VordakInit(&m_host);
    // The files are removed right after VordakInit, so they exist only while the engine reads
    // them.
    DeleteConfigFiles();
    ZorRpc::LogMessage(L"8102|");
}

void CLogInspectionThread::ReportRecovery()
{
    CAgentApp& app = GetAgentApp();
    // The comparison ignores case.
    if (!app.GetSetting(SETTING_RECOVERED).IsSameAs(wxS("true"), false))
        return;
    app.HeartbeatNow();
    app.SetSetting(SETTING_RECOVERED, wxS("false"));
}

void CLogInspectionThread::RunCollector()
{
    Trace(L"LogCollectorStart()");
    // m_finished is cleared before the stop check, so a StopThread arriving from here on waits for
    // the collector to return.
    SetFinished(false);
    // The engine's start cleared the engine's flag: a stop that came while it
    // started must still end the run. (StopThread sets its own flag first, so
    // one of the two writes of the engine's flag comes after the clearing.)
    if (m_stopRequested)
        g_EngineStopFlag = 1;
    // In test mode the collector is skipped and the engine is reset at once.
    if (!GetAgentApp().IsTestMode())
        LogCollectorStart(g_EngineCollectorConfig);
    ResetEngine();
    SetFinished(true);
}

void CLogInspectionThread::OnExit()
{
    Trace(L"OnExit()");
    // Runs whether the run ended normally, early or through OnEngineFatal.
    ReleaseRunResources();
    CRunnable::OnExit();
}

void CLogInspectionThread::ReleaseRunResources()
{
    m_insert.reset();
    if (m_database) {
        m_database->Close();
        m_database.reset();
    }
    DeleteConfigFiles();
}

void CLogInspectionThread::DeleteConfigFiles()
{
    m_configStream.reset();
    m_decoderStream.reset();
    m_ruleStream.reset();
}

void CLogInspectionThread::VordakStore(void* owner, EngineEvent* event)
{
    Trace(L"VordakStore()");
    LogInspectionAlert(owner, event);
}

void CLogInspectionThread::VordakFWLog(void* owner, EngineEvent* event)
{
    Trace(L"VordakFWLog()");
    LogInspectionAlert(owner, event);
}

void CLogInspectionThread::LogInspectionAlert(void* owner, EngineEvent* event)
{
    // A null owner or event is ignored.
    if (owner && event)
        Owner(owner).Alert(*event);
}

void CLogInspectionThread::OnEngineTrace(void* owner, const char* text, int length)
{
    if (!Owner(owner).m_traceEnabled)
        return;
    // The length bounds the scan, so text need not be NUL-terminated within it.
    const size_t size = strnlen(text, static_cast<size_t>(length));
    const wxString wide = wxString::FromUTF8(text, size);
    // When non-empty text yields an empty wide string, the UTF-8 conversion failed, and the raw
    // bytes are traced instead.
    if (!wide.empty() || size == 0)
        ZorRpc::LogTrace(LogInspectionTraceCategory, L"%s", wide);
    else
        ZorRpc::LogTrace(LogInspectionTraceCategory, L"%.*hs", static_cast<int>(size), text);
}

void CLogInspectionThread::OnEngineWarning(void*, const char* text, int)
{
    // At most 256 characters of the engine's text are logged.
    ZorRpc::LogWarning(L"8101|%.256hs", text);
}

void CLogInspectionThread::OnEngineFatal(void* owner, const char* text, int)
{
    ZorRpc::LogWarning(L"8100|%.256hs", text);
    CAgentApp& app = GetAgentApp();
    app.HeartbeatNow();
    // The mark is saved before unwinding, so the next run reports the recovery.
    app.SetSetting(SETTING_RECOVERED, wxS("true"));
    CLogInspectionThread& thread = Owner(owner);
    // The database and files are released here because the throw skips RunCollector's reset.
    thread.ReleaseRunResources();
    thread.requestExit();
    // Unwinds the engine and the run; the thread base reports it (5001).
    throw "Exit";
}

void CLogInspectionThread::OnEngineRelease(void* owner)
{
    // The engine's release removes the configuration files early.
    Owner(owner).DeleteConfigFiles();
}

ZorRpc::CEvents* CLogInspectionThread::GetEvents(ZorRpc::CRunnable* context, std::int64_t lastId,
                                                 std::int64_t fromTime, std::int64_t toTime, int limit, int& code,
                                                 wxString& message)
{
    Trace(L"GetEvents()");
    return QueryEventTable<ZorRpc::CSqlLogInspectionEvents>(LOG_INSPECTION_EVENTS, context, lastId, fromTime, toTime,
                                                            limit, code, message);
}

bool CLogInspectionThread::OnActivation(ZorRpc::CRunnable* context)
{
    Trace(L"OnActivation()");
    CSqliteDatabase database(context, LogInspectionTraceCategory);
    if (!database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_DELETE))
        return false;
    try {
        // Deletes every row, then vacuums so that the file shrinks back.
        database.ExecuteUpdate(ZorRpc::Format(L"DELETE FROM [%s];", LOG_INSPECTION_EVENTS.table));
        database.Vacuum();
        database.Close();
        return true;
    } catch (const wxSQLite3Exception& e) {
        wxString file;
        CSqliteDatabase::GetDatabaseFilename(DB_LOG_INSPECTION, file);
        // Errors are logged with the database's file path; the caller gets false.
        ZorRpc::LogError(L"!3010!Error resetting %s - %s", file, e.GetMessage());
        return false;
    }
}

ZorRpc::CEvents* GetLogInspectionEvents(CConnectionThread& connection, std::int64_t lastID, std::int64_t fromTime,
                                        std::int64_t toTime, int limit, int& code, wxString& message)
{
    // The connection serves as the query's context.
    return CLogInspectionThread::GetEvents(&connection, lastID, fromTime, toTime, limit, code, message);
}

} // namespace ZorAgent
