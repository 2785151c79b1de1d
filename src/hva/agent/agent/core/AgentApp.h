// The application object of hv_agent: the hub through which the agent's
// components reach the paths and settings, each other's threads and the
// process-wide state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/buffer.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <openssl/evp.h>

#include "core/AccountNameCache.h"
#include "core/HvaInfo.h"
#include "core/MainThreadWake.h"
#include "platform/WinTypes.h"
#include "rpc/base/HashMap.h"

// The agent's window needs the display headers, and every object file must
// see the one layout of CAgentApp: whatever includes this links hv_agent_core,
// which spreads them (hva_spread_wx_gui).
#if !wxUSE_GUI
#error "core/AgentApp.h needs the display headers: link hv_agent_core"
#endif

class wxCmdLineParser;
class wxFileConfig;
class wxLocale;

namespace ZorPlatform {
class CLockedFile;
}
class wxSQLite3AggregateFunction;

namespace ZorRpc {
class CEntitys;
class CEvents;
class CInterfaces;
class CRunnable;
class CSSLCert;
class CSSLContext;
} // namespace ZorRpc

namespace ZorAgent {

namespace sekra {
class sid;
}

class CAgentFrame;
class CConfigUpdateThread;
class CCreateDiagnosticThread;
class CInterfaceWatcherThread;
class CListenThread;
class CLocationThread;
class CLogInspectionThread;
class CLogReaderThread;
class CSignalWatcher;
class CSSLCertThread;
class CSystemIntegrityThread;
class CWindowsServiceThread;

// The trace category of the application's own messages.
constexpr const wchar_t* AppTraceCategory = L"Appl";

// The Settings-table row that holds the wrapped key of the encrypted databases.
constexpr const wchar_t* SETTING_WRAPPED_DATABASE_KEY = L"zorInfo";

// The agent's status level: the most serious coded event since the last reset.
enum EAgentStatusLevel {
    STATUS_LEVEL_NONE = 0,
    STATUS_LEVEL_MESSAGE = 1,
    STATUS_LEVEL_WARNING = 2,
    STATUS_LEVEL_ERROR = 3,
    STATUS_LEVEL_FATAL = 4,
};

// The files and folders of one agent, derived from the executable and the
// work directory. {name} is the executable's base name (normally hv_agent).
struct CAgentPaths {
    wxString applicationName;        // {name}
    wxString binaryDirectory;        // {bin}
    wxString platformFile;           // {bin}/{name}.platform
    wxString payloadCompiler;        // {bin}/hvc unless given
    wxString installerProgram;       // {bin}/msiexec
    wxString scriptLibrary;          // {bin}/libLuaScript.so
    wxString workDirectory;          // {work}
    wxString storedConfiguration;    // {work}/{name}.config
    wxString compiledConfiguration;  // {work}/config.bin
    wxString motionFile;             // {work}/{name}.vmotion
    wxString quarantineDirectory;    // {work}/quarantined
    wxString settingsFile;           // {work}/{name}.ini
    wxString workDirectoryLock;      // {work}/{name}.lock
    wxString mainDatabase;           // {work}/{name}.db
    wxString installerLog;           // {work}/{name}.log
    wxString versionFile;            // {work}/{name}.version
    wxString agentCredentials;       // {work}/{name}.crt
    wxString managerCertificate;     // {work}/{name}_hvm.crt
    wxString integrityDatabase;      // {work}/si.db
    wxString logInspectionDatabase;  // {work}/lca.db
    wxString antiMalwareDatabase;    // {work}/am.db
    wxString diagFolder;             // {work}/diag
    wxString crashDump;              // {work}/diag/{name}.mdmp

    // The paths for an executable and a work directory (empty: the executable's folder).
    static CAgentPaths Derive(const wxString& executablePath, const wxString& workDirectory);
};

// The program has two forms, chosen before the display library starts:
// headless (the service, a console start without a display, and the tests'
// application objects) runs on the console loop and never starts the display
// library; windowed (a console start on a display) shows the frame.
class CAgentApp : public wxApp {
public:
    CAgentApp();
    ~CAgentApp() override;

    // Chooses the form: windowed when started with arguments and a display
    // opens; a console start without one says so in one line.
    bool Initialize(int& argc, wxChar** argv) override;
    void CleanUp() override;
    void WakeUpIdle() override;
    bool UsesEventLoop() const override;
    bool IsGUI() const override { return m_windowed; }
    bool IsWindowed() const { return m_windowed; }

    // Paths (copies, as the components may run while the paths are set).
    const CAgentPaths& Paths() const { return m_paths; }
    void SetPaths(const CAgentPaths& paths) { m_paths = paths; }
    wxString GetBinaryDirectory() const { return m_paths.binaryDirectory; }
    wxString GetWorkDirectory() const { return m_paths.workDirectory; }
    wxString GetDiagFolder() const { return m_paths.diagFolder; }
    wxString GetQuarantineDirectory() const { return m_paths.quarantineDirectory; }
    wxString GetAgentCertificateFilename() const { return m_paths.agentCredentials; }
    wxString GetHVMCertificateFilename() const { return m_paths.managerCertificate; }
    wxString GetVersionFilename() const { return m_paths.versionFile; }
    wxString GetLogFilename() const { return m_paths.installerLog; }

    // The translated product display name, also the source of event-log records.
    wxString GetProductName() const;
    // ASCII copies of the company's short name and of the product name, for
    // records that must be ASCII (the syslog records' CEF header).
    std::string GetCompanyNameAscii() const { return m_companyNameAscii; }
    std::string GetProductNameAscii() const { return m_productNameAscii; }

    // The key of the encrypted databases, read in place by the threads that
    // open them: a copy would share the buffer under wx's reference count,
    // which is not atomic.
    bool HasDatabaseKey() const;
    const wxMemoryBuffer& GetDatabaseKey() const;
    // Replaces the key; the previous one is wiped.
    void SetDatabaseKey(const wxMemoryBuffer& key);
    // The "hash" aggregate that the databases using it register; null until one is set.
    wxSQLite3AggregateFunction* GetHashAggregate() const { return m_hashAggregate.get(); }
    void SetHashAggregate(std::unique_ptr<wxSQLite3AggregateFunction> aggregate);

    // The Settings table of the main database; each opens a connection of its
    // own. A read gives empty (false) and a write false when the database
    // cannot be used; the reason is logged.
    wxString GetSetting(const wxString& name);
    bool SetSetting(const wxString& name, const wxString& value);
    bool GetSettingBinary(const wxString& name, wxMemoryBuffer& value);
    bool SetSettingBinary(const wxString& name, const wxMemoryBuffer& value);

    // The manager's version text; "HVM ... (major.minor.build)" sets the numbers.
    void SetHVMVersion(const wxString& version);
    wxString GetHVMVersion() const;
    bool IsHVMVersionAtLeast(unsigned major, unsigned minor, unsigned build) const;

    // Compares the clock with the tick count since the reference; with report,
    // a shift beyond the configured maximum is the event 5004.
    void CheckForTimeChange(bool report);
    // The same with the readings given (seconds since 1970, tick count in ms).
    void CheckForTimeChangeAt(bool report, std::int64_t now, std::uint32_t tick);

    // "domain\name" of an owner or group SID text through the caches; true
    // when a name was found. The path is the object the SID belongs to.
    bool LookupOwnerName(const wxString& path, const wxString& sidText, wxString& name);
    bool LookupGroupName(const wxString& path, const wxString& sidText, wxString& name);
    // The same for a SID, whose text is written to sidText.
    bool LookupOwnerName(const wxString& path, const sekra::sid& sid, wxString& sidText, wxString& name);
    bool LookupGroupName(const wxString& path, const sekra::sid& sid, wxString& sidText, wxString& name);
    void ClearAccountNameCaches();

    // Notification state, read by the connections for their headers.
    int GetAgentStatusLevel() const;
    // Raises the level to the given one; it is never lowered here.
    void RaiseAgentStatusLevel(int level);
    void ResetAgentStatusLevel();
    bool GetInterfacesChanged() const;
    void SetInterfacesChanged(bool changed);
    bool GetInterfacesReported() const;
    void SetInterfacesReported(bool reported);

    // The host's interfaces as the agent reports them (GetInterfaces, whose
    // result and error this answers): an interface whose MAC address is empty
    // or all zero is left out; one without IP addresses is marked DHCP for a
    // manager older than 4.0.191; in test mode the listen port (high byte
    // first) replaces the first two bytes of each MAC address.
    bool GetLocalInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText);

    // Tells the threads that re-read the security configuration that it
    // changed; the log inspection thread is replaced.
    void OnSecurityConfigurationChanged();
    // Asks the listen thread for a heartbeat within about two seconds.
    void HeartbeatNow();
    // A new log inspection thread, started when the configuration has log
    // inspection rules and decoders (not once the agent terminates); an
    // earlier one is stopped first.
    void StartLogInspectionThread();
    // Stops the log inspection thread, waits for its end and deletes it.
    void StopLogInspectionThread();
    // Periodic work: prunes the account-name caches; false when a thread failed.
    bool Housekeeping();
    // The interface watcher's: an interface check at once, and whether a
    // local TCP (6) or UDP (17) port listens (false without the watcher).
    // Tests of the driver log reader play the watcher.
    virtual void CheckNow();
    virtual bool IsListeningPort(std::uint8_t protocol, std::uint16_t port);

    // ---- Integrity monitoring (AgentIntegrity.cpp) ----
    // Starts the integrity thread unless one runs (one that ended is
    // replaced); none once the agent terminates.
    void StartIntegrityThread();
    // Stops the integrity thread, waits for its end and deletes it.
    void ShutdownIntegrityThread();
    // kind 0 scans for changes, 1 rebuilds the baseline; the integrity rule
    // ids are a comma-separated list, empty for all rules. The integrity
    // thread is started when it does not run; false without one.
    bool StartIntegrityScan(int kind, const wxString& integrityRuleIds);
    // Scanners run (false while the agent terminates).
    bool IsIntegrityScanInProgress();
    // The manager's readout of integrity monitoring, on connections owned by
    // the caller (CSystemIntegrityThread::GetEvents and GetEntities).
    ZorRpc::CEvents* GetIntegrityEvents(ZorRpc::CRunnable* caller, std::int64_t lastId, std::int64_t lastEntityId,
                                        std::int64_t fromTime, std::int64_t toTime, int limit, int& status,
                                        wxString& message);
    ZorRpc::CEntitys* GetIntegrityEntities(ZorRpc::CRunnable* caller, std::int64_t lastEntityId, int limit,
                                           int& status, wxString& message);

    // The server TLS context, the agent's own certificate and the manager
    // certificate with their fingerprints, and the agent's credentials text.
    // The certificate lock guards all of them; hold it while using them.
    std::mutex& GetCertificateLock() const { return m_certificateLock; }
    ZorRpc::CSSLCert* GetAgentCertificate() const { return m_agentCertificate; }
    ZorRpc::CSSLCert* GetHVMCertificate() const { return m_managerCertificate; }
    // The private key of the credentials text (the caller frees it); null,
    // after the event 2001, when there is none.
    EVP_PKEY* GetSslOurCertificatePrivateKey() const;
    // The largest request body accepted, in bytes.
    std::int64_t GetCommunicationSizeLimit() const { return m_commSizeLimit; }
    // Seconds since 1970; 0 for never.
    std::int64_t GetLastAgentToMgrComms() const { return m_lastAgentToMgr; }
    std::int64_t GetLastMgrToAgentComms() const { return m_lastMgrToAgent; }
    void SetLastMgrToAgentComms(std::int64_t seconds) { m_lastMgrToAgent = seconds; }
    void SetLastAgentToMgrComms(std::int64_t seconds) { m_lastAgentToMgr = seconds; }

    bool IsTestMode() const { return m_testMode; }
    void SetTestMode(bool testMode) { m_testMode = testMode; }
    bool IsDebug() const { return m_debug; }
    bool IsTerminating() const { return m_terminating; }
    bool IsActivated() const { return m_activated; }
    std::uint16_t GetListenPort() const { return m_listenPort; }
    void SetListenPort(std::uint16_t port) { m_listenPort = port; }

protected:
    wxAppTraits* CreateTraits() override;
    // The configured maximum clock shift (seconds); false while there is no
    // configuration store thread to ask.
    virtual bool GetMaxClockShift(unsigned& seconds) const;
    // The host's interfaces before the agent's rules (GetInterfaces).
    virtual bool ListHostInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText);

    CAgentPaths m_paths;
    std::uint16_t m_listenPort = 4118;
    std::atomic<bool> m_debug{false};
    std::atomic<bool> m_testMode{false};
    std::atomic<bool> m_terminating{false};
    std::atomic<int> m_failureExitStatus{0};
    std::atomic<bool> m_activated{false};

private:
    wxString m_productName;
    wxMemoryBuffer m_databaseKey;
    std::unique_ptr<wxSQLite3AggregateFunction> m_hashAggregate;

    mutable std::mutex m_versionLock;
    wxString m_hvmVersion;
    std::atomic<unsigned> m_hvmMajor{0};
    std::atomic<unsigned> m_hvmMinor{0};
    std::atomic<unsigned> m_hvmBuild{0};

    std::atomic<std::uint32_t> m_clockTick;
    std::atomic<std::int64_t> m_clockTime;

    CAccountNameCache m_ownerNames;
    CAccountNameCache m_groupNames;

    mutable std::mutex m_notificationLock;
    bool m_interfacesChanged = false;
    bool m_interfacesReported = false;
    int m_agentStatusLevel = STATUS_LEVEL_NONE;

    // ---- Start-up (AgentStartup.cpp, AgentCredentials.cpp), main loop and
    // shutdown (AgentMainLoop.cpp) ----
public:
    // The defaults of the communication size limit and the listen port.
    static const std::int32_t DEFAULT_COMM_SIZE = 1048576;
    static constexpr std::uint16_t DEFAULT_LISTEN_PORT = 4118;

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    int OnRun() override;
    int MainLoop() override;
    int OnExit() override;

    void LoadIniSettings();
    void SaveIniSettings();
    // Configures SQLite; a failure is logged and start-up goes on.
    void InitSQLite();
    // False, with no key held, when no key can be made or a new one cannot be
    // kept in the main database.
    bool SetUpDatabaseKey();
    bool InitOpenSSL();
    bool LoadCertificates();
    bool UseNewCertificateAndKey(const wxString& path);
    bool RevertToDefaultCredentials();
    bool EncryptAgentCredentials(const wxString& path, EVP_PKEY* key, X509* certificate);

    // Locks the work directory for this process; false (with a message) when
    // another agent runs on it.
    bool LockWorkDirectory();
    bool StartConfigThread();
    // Ends the message loop; callable from any thread. With
    // userRequestedShutdown (service stop, signal) the driver's rules go too.
    void Terminate(bool userRequestedShutdown);
    // Terminate for an internal failure that the agent cannot run without
    // (its listen socket): the process then ends with this status, not 0,
    // so that a service manager starts it again.
    void TerminateOnFailure(int exitStatus);
    static constexpr int EXIT_NO_LISTEN_SOCKET = 7;
    int GetFailureExitStatus() const { return m_failureExitStatus; }
    // The interrupt and termination signals, delivered on the signal thread.
    void OnSignal(int signal);
    // The end of the user's session (a hang-up of the controlling terminal),
    // on the main thread.
    void OnEndSession();
    // Has the main thread run OnEndSession; callable from any thread.
    void RequestEndSession();
    // The system clock was set.
    void OnTimechangeEvent();

    // The configuration store and the listen thread are both ready (false
    // once the agent terminates): the service is running.
    bool IsAgentReady() const;
    bool RunsAsService() const { return m_runsAsService; }
    // Held from OnInit to the end of OnExit; the service shell waits on it.
    std::mutex& ApplicationLock() { return m_applicationLock; }
    CListenThread* GetListenThread() const { return m_listenThread; }
    // The configuration store thread; null before the main loop started it.
    CConfigUpdateThread* GetConfigUpdateThread() const { return m_configThread; }
    // The store that answers GetRunningDriverVersion: set before its thread
    // starts (which asks at once, through the driver installer) and cleared
    // before the store is deleted.
    void SetDriverVersionSource(CConfigUpdateThread* store);
    // The running driver's version through the configuration store, for
    // threads that may outlive the store (the driver installer): false when
    // the driver does not answer or the store is gone.
    bool GetRunningDriverVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build,
                                 std::uint16_t& revision);
    wxFileConfig* GetSettings() const { return m_settings.get(); }

    // The server context and the credentials in force, under the certificate lock.
    ZorRpc::CSSLContext* GetSSLContext() const { return m_sslContext; }
    wxString GetAgentCertificateHash() const;
    wxString GetHVMCertificateHash() const;
    // The PEM text of the agent's credentials file (certificate and key).
    std::string GetAgentCredentialsText() const;

    // Compares the system's boot time (ms since 1970) with the stored one: a
    // move of 5 s or more is the event 3701 and is stored.
    void CheckLastBootTimeAt(long long bootMs);

    // At exit outside test mode: deletes {work}/config.bin unless the agent's
    // service is installed to start automatically (or cannot be queried).
    void DeleteCompiledConfiguration();

    // ---- Activation, reset and the data of the URL commands
    // (AgentActivation.cpp) ----
    // The manager certificate file just written becomes the one in force:
    // peers must present a certificate from now on and the agent is activated.
    void UseHVMCertificate(const wxString& path);
    // Stores the manager's host and port; with a host, runs the agent-initiated
    // activation and waits for it. text: its log, or why it did not start.
    bool ActivateAgent(const wxString& host, int port, const ZorRpc::MapStringToString& userData, wxString& text);
    // Back to an empty configuration, the default credentials and no manager.
    bool ResetAgent(int& status, wxString& text);
    // New credentials from the manager: the monitoring data starts afresh.
    bool OnActivation();
    // The agent still presents the default certificate: no manager has given
    // it credentials of its own.
    bool UsesDefaultCredentials() const;

    // ---- Diagnostic packages (AgentActivation.cpp) ----
    // Starts building a package of the parts; on true text is its token, on
    // false status and text say why (503 while another is being built).
    bool StartDiagnostic(unsigned parts, std::int64_t sizeLimit, int& status, wxString& text);
    // The finished diagnostic package of a token (digits only).
    bool GetDiagnosticFile(const wxString& token, int& status, wxString& text, wxString& path);
    // Waits for a package being built and deletes its thread.
    void StopDiagnosticThread();

    // ---- The driver log reader (AgentDriverLogs.cpp) ----
    // The driver log query: the reader calls back for every record that
    // matches, oldest first, until the callback answers false.
    using LogDataCallback = bool (*)(void* context, std::int64_t time, int toleranceSeconds, const std::string& text);
    // The reader's query; without a reader, or once the agent terminates, the
    // test-mode flag.
    bool GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern, LogDataCallback callback,
                    void* context);
    // Starts the driver log reader (not once the agent terminates).
    void StartLogReaderThread();
    // Stops the driver log reader, waits for its end and deletes it.
    void ShutdownLogReaderThread();
    // The current file of the packet and payload event log (0) or of the
    // packet capture log (2); empty without a reader or once the agent
    // terminates.
    wxString GetDriverLogFilename(int index);
    // The configured interface id of a driver interface index; 0 without one.
    int GetInterfaceIdByDriverIndex(std::uint32_t index);

    // Stops, interrupts and joins a thread (null: nothing); does not delete it.
    static void ShutdownThread(ZorRpc::CRunnable* thread);
    // The same, then deletes it.
    static void ShutdownAndDelete(ZorRpc::CRunnable* thread);

    // ---- The script library and the test-mode data generator
    // (AgentScripts.cpp) ----
    // A new script thread, not yet started, from the script library beside
    // the program; null without the library or its entry. The streams and the
    // map (may be null) stay the caller's and must outlive the thread.
    ZorLua::ILuaScriptThread* CreateLuaScriptThread(wxInputStream* script, wxOutputStream* output,
                                                    ZorRpc::MapStringToString* parameters);
    // In test mode, ends any earlier generator and starts the script library's
    // data generator; outside test mode only ends it.
    void StartTestModeDataGen();
    // Asks the generator to exit, waits for it and deletes it (none: nothing).
    void ShutdownTestModeDataGen();
    // A generator was started and not shut down since.
    bool IsTestModeDataGenRunning();

private:
    void AbandonStartUp();
    // Releases the application lock and waits until the service shell has
    // reported the service stopped.
    void StopServiceShell();
    void OpenSettingsFile();
    // The port option (refused outside 1-65535: false) or the settings key.
    bool ReadListenPort(wxCmdLineParser& parser);
    // Reads the credentials file's text; false when unreadable or empty.
    bool ReadCredentialsText(const wxString& path, std::string& text);
    void SetPeerVerification(bool requireCertificate);
    void ForgetManagerCertificate();
    void FreeCertificates();
    void RedirectStandardStreams();
    void CreateFrame();
    void WaitUntil(const std::function<bool()>& ready);
    // On the main thread, after a wake-up from another thread: the end of
    // the session asked for, and the end of the message loop once the agent
    // terminates (Terminate's part on the main thread).
    void OnMainThreadWake();
    void EndMessageLoop();
    // Terminate's clearing of the driver's rules and blacklist.
    void ClearDriverConfiguration();
    // Tells the listen thread, when there is one, of a new security configuration.
    void TellListenThreadConfigurationChanged();
    void CheckLastBootTime();
    bool IsConfigStoreReady() const;
    // The seams of the subsystems' threads.
    void StartSubsystemThreads();
    void StopSubsystemThreads();
    // The work with the driver log reader under its lock; absent without one.
    bool WithLogReader(const std::function<bool(CLogReaderThread&)>& work, bool absent = true);
    // The interface watcher and (not in test mode) the location thread; the
    // SSL certificate thread (not in test mode). RequestThreadExits has asked
    // them to stop before they are stopped (AgentWatchThreads.cpp).
    void StartWatchThreads();
    void StopWatchThreads();
    void StartSSLCertThread();
    void StopSSLCertThread();
    // The exit's first step: every thread that may take a while to end is
    // asked to at once, before each is waited for in its turn.
    void RequestThreadExits();

    // Loads the script library and resolves its entry; null when the library
    // does not load, or lacks the entry (logged).
    ZorLua::LuaScriptThreadFactoryFunction LoadScriptThreadFactory() const;
    // The generator's share of the configuration broadcast.
    void NotifyTestModeDataGen();

    std::mutex m_activationLock;
    wxString m_activationHost;
    int m_activationPort = 0;
    std::mutex m_diagnosticLock;
    std::unique_ptr<CCreateDiagnosticThread> m_diagnosticThread;  // under m_diagnosticLock
    // Waits for the diagnostic thread's end and deletes it; under the lock.
    void JoinDiagnosticThread();
    bool m_runsAsService = false;
    std::mutex m_applicationLock;
    std::unique_ptr<wxLocale> m_locale;
    std::unique_ptr<wxFileConfig> m_settings;
    // Held for the process's life: one agent per work directory.
    std::unique_ptr<ZorPlatform::CLockedFile> m_workDirectoryLock;
    std::int32_t m_commSizeLimit = DEFAULT_COMM_SIZE;
    std::atomic<std::int64_t> m_lastAgentToMgr{0};
    std::atomic<std::int64_t> m_lastMgrToAgent{0};
    wxString m_companyName;
    // The plain names until the catalogues are loaded.
    std::string m_productNameAscii = "Halvane Agent";
    std::string m_companyNameAscii = "Quellmark";

    mutable std::mutex m_certificateLock;
    ZorRpc::CSSLContext* m_sslContext = nullptr;
    ZorRpc::CSSLCert* m_agentCertificate = nullptr;
    ZorRpc::CSSLCert* m_managerCertificate = nullptr;
    wxString m_agentFingerprint;
    wxString m_managerFingerprint;
    std::string m_credentialsText;

    CWindowsServiceThread* m_serviceThread = nullptr;
    // Written on the main thread, read by the service, signal and listen
    // threads. Its lock is held while the store is deleted and by the
    // threads that use it without owning it (Terminate, the readiness check).
    std::atomic<CConfigUpdateThread*> m_configThread{nullptr};
    mutable std::mutex m_configThreadLock;
    // Guarded by its lock, which a thread that may outlive the store holds
    // while it asks it.
    CConfigUpdateThread* m_driverVersionSource = nullptr;
    std::mutex m_driverVersionLock;
    // Held while the listen thread is deleted, so that other threads can ask
    // it for a heartbeat or whether it is ready until then.
    mutable std::mutex m_listenThreadLock;
    std::atomic<CListenThread*> m_listenThread{nullptr};
    // The configuration broadcast (configuration store), the reset and the
    // activation (connections) and the main loop replace the subsystems'
    // threads: one lock orders them, so that none is started or stopped twice.
    std::recursive_mutex m_subsystemLock;
    // Clears the member under the lock and hands its thread to the caller,
    // the only one who can reach it then: it stops and deletes it outside
    // the lock unless a replacement that holds the lock called it, so that
    // the thread can still reach the hub while it ends.
    template <typename Thread>
    Thread* TakeSubsystemThread(Thread*& member)
    {
        std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
        return std::exchange(member, nullptr);
    }
    CLogInspectionThread* m_logInspectionThread = nullptr;
    bool m_logInspectionStarted = false;
    CSystemIntegrityThread* m_integrityThread = nullptr;
    // Held while the driver log reader is used, started and deleted.
    std::mutex m_logReaderLock;
    CLogReaderThread* m_logReaderThread = nullptr;
    // Held while the interface watcher is deleted, for the threads that ask it.
    std::mutex m_interfaceWatcherLock;
    CInterfaceWatcherThread* m_interfaceWatcher = nullptr;
    CLocationThread* m_locationThread = nullptr;
    // Under m_subsystemLock.
    CSSLCertThread* m_sslCertThread = nullptr;
    CSignalWatcher* m_signalWatcher = nullptr;
    CAgentFrame* m_frame = nullptr;
    // Terminate and the end of the session reach the main thread only
    // through this, never through the message loop, which may be gone.
    CMainThreadWake m_mainThreadWake;
    std::atomic<bool> m_endSessionRequested{false};
    bool m_curlInitialised = false;

    std::mutex m_scriptLibraryLock;
    std::unique_ptr<CHvaInfo> m_hvaInfo;  // made under m_scriptLibraryLock
    ZorLua::LuaScriptThreadFactoryFunction m_scriptThreadFactory = nullptr;  // under m_scriptLibraryLock
    struct CTestModeDataGen;
    std::mutex m_dataGenLock;
    CTestModeDataGen* m_dataGen = nullptr;  // under m_dataGenLock
    bool m_windowed = false;
    // Why a console start stays hidden; said once its command line is taken.
    wxString m_missingDisplay;

    // The frame's events: its buttons, their updates and the time-change
    // event (AgentFrameEvents.cpp).
    void OnSendConfigToDriver(wxCommandEvent& event);
    void OnClearDriverConfig(wxCommandEvent& event);
    void OnDecryptConfig(wxCommandEvent& event);
    void OnDataGenButton(wxCommandEvent& event);
    void OnUpdateDataGenButton(wxUpdateUIEvent& event);
    void OnRebuildBaseline(wxCommandEvent& event);
    void OnScanForChanges(wxCommandEvent& event);
    void OnUpdateScanButton(wxUpdateUIEvent& event);
    void OnTimechange(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
};

// The running agent's application object.
CAgentApp& GetAgentApp();
// The same, or null while the program's application is not an agent.
CAgentApp* FindAgentApp();
// The running agent's configuration store thread, or null.
CConfigUpdateThread* FindConfigurationStore();

// The full path of the program's executable.
wxString GetExecutablePath();

} // namespace ZorAgent
