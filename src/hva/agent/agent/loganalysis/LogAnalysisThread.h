// The agent thread that runs the log inspection engine. It writes the log
// inspection rules and decoders of the security configuration as the engine's
// three configuration files, starts the engine on them, runs the log collector
// until it is told to stop, and takes every alert the engine raises: mapped to
// the manager's rule ID, sent to syslog and stored as a row of the log
// inspection database, from which the manager fetches them (GetEvents).
//
// One instance runs at a time: the engine keeps its state in process-wide
// globals. A configuration change never reconfigures a running engine; the
// agent replaces the thread, and the new one reads the configuration afresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <wx/stream.h>
#include <wx/string.h>

#include "core/Syslogger.h"
#include "loganalysis/engine/EngineHost.h"
#include "rpc/base/Runnable.h"

namespace ZorRpc {
class CEvents;
class CLogInspectionDecoders;
class CLogInspectionRules;
class CSqlStatement;
} // namespace ZorRpc

namespace ZorAgent {

class CDeleteOnDestroyFileOutputStream;
class CSqliteDatabase;

// The trace category of the thread and of the engine's verbose texts.
constexpr const wchar_t* LogInspectionTraceCategory = L"LCA";

// Engine rule id to the manager's rule ID. The first rule that names an
// engine rule id keeps it.
using EngineRuleMap = std::map<std::int32_t, std::int32_t>;

class CLogInspectionThread : public ZorRpc::CRunnable {
public:
    // Reads "LiDbMaxMb" (MiB, default 64) from the settings file and the log
    // inspection settings of the current configuration.
    CLogInspectionThread();
    ~CLogInspectionThread() override;

    const char* GetName() override { return "CLogInspectionThread"; }

    // The configuration has log inspection rules and decoders: only then does
    // the agent start the thread.
    bool IsConfigured() const { return m_ruleCount != 0 && m_decoderCount != 0; }

    // Ends the engine's run, from another thread. Returns at once unless the
    // log collector runs; then once the collector has returned and the engine
    // was reset. A stop that comes before the collector runs ends the run
    // there. Always true.
    bool StopThread();

    // Writes the engine's main configuration ("LAconf.xml"), decoder and rule
    // files for the log inspection rules and decoders of the current
    // configuration, and closes the streams. With a rule map, each engine rule
    // id the rules name is mapped to its rule; without one (the diagnostic
    // package's call, whose files leave the host) rules and decoders marked
    // confidential are left out. 0, or 1 when a stream failed to write.
    static int BuildXMLConfigFiles(wxOutputStream& configuration, wxOutputStream& decoders, wxOutputStream& rules,
                                   EngineRuleMap* ruleMap);
    // The same for the rules and decoders given.
    static int BuildXMLConfigFiles(const ZorRpc::CLogInspectionRules& ruleList,
                                   const ZorRpc::CLogInspectionDecoders& decoderList, wxOutputStream& configuration,
                                   wxOutputStream& decoders, wxOutputStream& rules, EngineRuleMap* ruleMap);

    // The stored alerts after lastId in id order, or the newest of a time
    // range (milliseconds since 1970), at most limit (1 ... 20,000); alerts
    // 2,000 ids and more below lastId are deleted first. A new list owned by
    // the caller, or null with code 500 and the reason in message.
    static ZorRpc::CEvents* GetEvents(ZorRpc::CRunnable* context, std::int64_t lastId, std::int64_t fromTime,
                                      std::int64_t toTime, int limit, int& code, wxString& message);

    // New credentials: empties the stored alerts (the thread is stopped
    // first). False when the database cannot be opened or emptied.
    static bool OnActivation(ZorRpc::CRunnable* context);

protected:
    void OnRun() override;
    void OnExit() override;

    // The steps of a run, in their order.
    // Opens the log inspection database and prepares the insert of an alert.
    bool OpenEventDatabase();
    // The engine's three files in the work directory, and the rule map.
    bool WriteEngineFiles();
    // Starts the engine on its files and removes them once it has read them.
    void StartEngine();
    // Runs the log collector until the stop (not in test mode), then resets
    // the engine.
    void RunCollector();

    // The engine's callbacks; owner is the thread.
    static void LogInspectionAlert(void* owner, EngineEvent* event);
    static void VordakStore(void* owner, EngineEvent* event);
    static void VordakFWLog(void* owner, EngineEvent* event);
    static void OnEngineTrace(void* owner, const char* text, int length);
    static void OnEngineWarning(void* owner, const char* text, int length);
    // Reports the fatal error, marks the engine for recovery and unwinds the
    // thread (throws "Exit").
    [[noreturn]] static void OnEngineFatal(void* owner, const char* text, int length);
    static void OnEngineRelease(void* owner);

    // The syslog record of an alert for the manager's rule ID, in the sender's
    // format (0 plain text, otherwise CEF).
    std::string FormatAlert(const EngineEvent& event, int ruleId) const;

    const EngineRuleMap& GetRuleMap() const { return m_ruleMap; }
    CSqliteDatabase* GetDatabase() const { return m_database.get(); }

private:
    void LoadSettings();
    // The work directory and the engine's files in the host record; false,
    // logged, when one does not fit it: a cut path would name another file.
    bool FillHostPaths();
    void Alert(EngineEvent& event);
    bool SyslogSend(const EngineEvent& event, int ruleId);
    // Whether the alert may be stored: the database below its size limit and
    // the disk above its free-space minimum.
    bool DatabaseHasRoom();
    bool DiskHasRoom();
    void Store(const EngineEvent& event, const wxString& fullLog, int ruleId);
    // Sends a heartbeat and clears "LIrecovered" when a fatal error set it.
    void ReportRecovery();
    void DeleteConfigFiles();
    // The database and the files of a run; also after a fatal error.
    void ReleaseRunResources();
    void SetFinished(bool finished);

    int m_syslogClip = 0;
    int m_storageClip = 0;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_decoderStream;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_ruleStream;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_configStream;
    CSyslogger m_syslog{wxS("loginspection")};
    wxString m_databasePath;
    wxString m_workDirectory;
    std::uint32_t m_alertCounter = 0;
    std::int64_t m_maxDatabaseSize = 0;
    int m_minimumFreeMb = 5;
    int m_ruleCount = 0;
    int m_decoderCount = 0;
    EngineHost m_host{};
    bool m_traceEnabled = false;
    std::unique_ptr<CSqliteDatabase> m_database;
    std::unique_ptr<ZorRpc::CSqlStatement> m_insert;
    EngineRuleMap m_ruleMap;

    std::atomic<bool> m_stopRequested{false};
    // False exactly while the log collector runs.
    std::mutex m_finishedLock;
    std::condition_variable m_finishedChanged;
    bool m_finished = true;
};

} // namespace ZorAgent
