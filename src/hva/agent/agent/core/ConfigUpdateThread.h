// The configuration store thread: the single owner of the agent's current
// security configuration. Other threads hand it a new configuration and wait
// for the outcome; it stores the configuration, writes the rule document for
// the filter driver, has it compiled and loaded, and reloads the stored
// configuration at start. Every other component reads the configuration only
// through the locked accessors below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "driver/ProtectedAddresses.h"
#include "platform/Events.h"
#include "platform/WinTypes.h"
#include "rpc/base/Runnable.h"
#include "rpc/config/SecurityConfiguration.h"

class wxOutputStream;
class wxSecureTextOutputStream;

namespace ZorAgent {

class CAgentApp;
class CDriverInterface;
struct CIpRange;
struct DriverHandleSet;
class CConfigurationTrust;

// Trace category of the configuration store.
constexpr const wchar_t* ConfigTraceCategory = L"Cfg";

// One queued update, shared by the waiting caller and the thread.
struct CConfigUpdateData;

class CConfigUpdateThread : public ZorRpc::CRunnable {
public:
    // Slots of the two rule writers, in the order they are called.
    enum { PacketWriterSlot = 0, PayloadWriterSlot = 1, WriterSlots = 2 };

    // testMode: the driver is a stand-in that succeeds without I/O ("NUL:").
    explicit CConfigUpdateThread(bool testMode);
    ~CConfigUpdateThread() override;

    // The start of the agent's thread (the main loop's first step): checks
    // that an existing stored configuration file can be read and written
    // (secured first), then creates the thread for the application's test
    // mode with the terminate handler and the application's interface list
    // (CAgentApp::GetLocalInterfaces; trust and broadcast keep their
    // defaults, which are the application's), makes it the application's
    // source of the running driver's version and starts it at priority 50. Null, with the reason logged, when
    // the file or the thread fails.
    // The main loop polls IsReady; Stop ends the thread.
    static CConfigUpdateThread* StartForAgent(CAgentApp& app, std::function<void(bool userRequested)> terminate);
    // Asks the thread to end and waits for it (the caller deletes it).
    void Stop();

    const char* GetName() override { return "CConfigUpdateThread"; }
    virtual wxString GetDriverDeviceName() const { return m_devicePath; }

    // Set by OnRun once the stored configuration is loaded and the driver opened.
    bool IsReady() const { return m_ready; }

    // --- Wiring (before start) -------------------------------------------
    // Replaces the rule writer of a slot (owned); the constructor installs
    // the packet writer in slot 0 and the payload writer in slot 1.
    void SetRuleWriter(int slot, std::unique_ptr<CDriverInterface> writer);
    // Called when the stored configuration cannot be loaded or the driver
    // check fails: the starter stops the agent (CAgentApp::Terminate(false)).
    void SetTerminateHandler(std::function<void(bool userRequested)> handler);
    // Fills the host's interface list for a kernel update; without one the
    // list stays empty.
    void SetLocalInterfaceSource(std::function<bool(ZorRpc::CInterfaces&)> source);
    // The key and certificates that signed configurations are checked with;
    // by default the agent's credentials and manager certificate files.
    void SetTrust(std::shared_ptr<CConfigurationTrust> trust);
    // Called on the caller's thread after every successful update; by default
    // CAgentApp::OnSecurityConfigurationChanged of the running agent.
    void SetChangedBroadcast(std::function<void()> broadcast);
    // How long Update waits before it reports a time-out (60 s).
    void SetUpdateWaitMs(unsigned long waitMs) { m_updateWaitMs = waitMs; }
    // How long the payload compiler may run (60 s).
    void SetCompilerWaitMs(unsigned waitMs) { m_compilerWaitMs = waitMs; }
    // The least time between two kernel update attempts (2 s).
    void SetUpdateSpacingMs(std::uint32_t spacingMs) { m_updateSpacingMs = spacingMs; }
    // Where the default gateways and name servers that are never blocked are
    // read from (any time).
    void SetNetworkParamsFiles(const CNetworkParamsFiles& files);

    // --- Changing the configuration (any thread) ---------------------------
    // Hands a configuration (ownership passes) to the thread and waits for the
    // outcome; errorText (may be null) receives the reason of a failure.
    bool Update(ZorRpc::CSecurityConfiguration* configuration, const wxString& signedText, const wxString& digest,
                wxString* errorText);
    // Verifies and unpacks a signed configuration, then Update.
    bool UpdateSigned(const ZorRpc::CSignedSecurityConfiguration& signedConfiguration, wxString* errorText);
    // Applies an empty configuration and clears the driver's blacklist.
    bool ClearConfiguration();
    // Asks for the current configuration to be sent to the driver again.
    bool RequestKernelUpdate();
    // Queue entries not yet taken by the thread.
    size_t GetPendingRequestCount();

    // --- Rule document -----------------------------------------------------
    // Writes the rule document of a configuration with the installed writers
    // (UTF-8, CR LF line ends); interfaces null: the local list of the last
    // kernel update.
    bool WriteRules(const ZorRpc::CSecurityConfiguration& configuration, wxOutputStream& stream,
                    const ZorRpc::CInterfaces* interfaces = nullptr);

    // --- Accessors (each under the configuration lock) -----------------------
    void GetSecurityConfiguration(ZorRpc::CSecurityConfiguration& configuration);
    void GetLogInspectionRules(ZorRpc::CLogInspectionRules& rules, ZorRpc::CLogInspectionDecoders& decoders);
    void GetExInterfaceConfig(ZorRpc::CExInterfaceConfig& config);
    void GetConfiguredInterfaces(ZorRpc::CInterfaces& interfaces);
    bool GetSslHostConfiguration(int id, ZorRpc::CSSLHostConfiguration& host, ZorRpc::CSSLCredential& credential);
    void GetIntegrityRules(ZorRpc::CIntegrityRules& rules);
    // The function runs under the configuration lock and must call no accessor.
    void WithConfiguration(const std::function<void(const ZorRpc::CSecurityConfiguration*, void*)>& function,
                           void* userValue);

    bool GetPayloadFilterInfo(int id, wxString& name, int& severity, wxString& identifier, bool& inbound);
    bool GetPacketFilterInfo(int id, wxString& name, int& filterAction);
    bool GetLogInspectionRuleInfo(int id, wxString& name, wxString& identifier);

    std::uint32_t GetLastUpdateTick() const { return m_lastUpdateTick; }
    wxString GetConfigDigest();
    int GetAgentSocketTimeout();
    int GetMaxClockShift();
    int GetHeartbeatSeconds();
    int GetFlushLogsSeconds();
    bool GetAllowDirectComms();
    void GetHostId(wxString& hostname, int& hostId);
    bool GetLogInspectionClips(int& syslogClip, int& storageClip);
    void GetLogInspectionCounts(int& rules, int& decoders);
    wxString GetHVMUrls();
    void GetIntegritySettings(bool& onChangeAllowed, int& backoffMinMs, int& backoffMaxMs, int& freeMbMin,
                              wxString& contentHashMapping);
    // component may be empty.
    void GetSyslogSettings(const wxString& component, bool& forward, wxString& host, int& port, int& facility,
                           int& format);
    // ignoredAddresses receives the ranges of the IP list that the packet log
    // names; empty when it names none or the list does not parse.
    void GetPacketLogSettings(int& size, int& keep, std::vector<CIpRange>& ignoredAddresses, int& cacheSize,
                              int& cacheLifetime, int& cacheStaletime);
    // The port-scan detection's settings: the destinations to watch and the
    // sources never suspected (empty when the configuration names no list or
    // its list does not parse) and the probe configurations.
    void GetTrafficAnalysisSettings(std::vector<CIpRange>& destinations, std::vector<CIpRange>& whitelist,
                                    std::vector<ZorRpc::CProbeConfiguration>& probes);

    bool GetInterfaceName(const std::string& mac, wxString& name);
    std::uint32_t GetDriverInterfaceIndex(const std::string& mac);
    int GetInterfaceIdByDriverIndex(std::uint32_t index);
    // Bit 0: driver open with a packet writer; bit 1: likewise payload.
    unsigned GetDriverState();

    // --- Driver (driver/DriverOperations.cpp) ------------------------------------
    // Opens the driver's devices and registers the two events with its
    // channels; without log, a failure is not an event.
    bool OpenDriver(bool log = true);
    bool CloseDriver();
    bool IsDriverOpen();
    std::uint32_t GetLastDriverError() const { return m_lastDriverError; }
    // The event registered with a channel (DRIVER_LOG_CHANNEL or
    // DRIVER_SSL_CHANNEL): set, it ends a read waiting on that channel.
    ZorPlatform::CEvent& GetDriverChannelEvent(size_t channel) { return m_channelEvents[channel]; }

    // The driver requests of every thread; up to four run at once. A request
    // that fails is the error event 1001 unless said otherwise.

    // The SSL certificate thread's answer record.
    bool DriverSslResponse(const ZorPlatform::BYTE* answer, ZorPlatform::DWORD length);
    // A context variable record (300 bytes); its checksum is filled in. No event.
    bool DriverSetVariable(ZorPlatform::BYTE* record);
    // The running driver's version; opens the driver for the call when it is
    // closed. False when it does not answer or the text does not parse.
    bool DriverGetVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build, std::uint16_t& revision);
    // The count buffer (grouping kind in its first word), grown to the items.
    bool DriverGetTcpConnCounts(std::vector<ZorPlatform::BYTE>& buffer);
    // Variable records (8 bytes each, ids set by the caller) filled in turn;
    // false at the first that fails.
    bool DriverGetVariables(std::vector<ZorPlatform::BYTE>& records);
    // The statistics record (1616 bytes; the caller fills its header).
    bool DriverGetStats(ZorPlatform::BYTE* record);
    // The connection state record (1480 bytes).
    bool DriverGetConnStates(ZorPlatform::BYTE* record);
    // The blacklist header with its data area.
    bool DriverGetBlacklist(std::vector<ZorPlatform::BYTE>& blacklist);
    // True also while the driver is closed.
    bool DriverFlushLogs();
    // CLR_CONFIG; a driver that holds no configuration counts as cleared.
    bool DriverClearConfig();
    bool DriverClearBlacklist();
    // Blocks an IPv4 address (host byte order, text as "10.1.2.3") for the
    // seconds, unless it is protected (ListProtectedAddresses: the host's own,
    // the manager's, a default gateway or name server, or any address when
    // these cannot be read): then false, nothing is sent and the flag stays;
    // otherwise the flag is cleared.
    bool DriverBlacklistAdd(std::uint32_t address, const wxString& addressText, std::uint32_t seconds, bool& flag);
    // Tells the driver the manager's IPv4 address (host byte order), whose
    // traffic it then lets through (variable 60), and keeps it protected from
    // blocking. No event.
    bool DriverSetPeerAddress(std::uint32_t address);
    // The mask of the interfaces (bit n: driver index n) whose traffic the
    // driver locks (variable 42). No event.
    bool DriverSetLockedInterfaces(std::uint32_t mask);
    // The next record of the log or SSL channel; the data points into the
    // channel's buffer. A failure is logged once per new code; a read that
    // the channel's event ended (the agent's own stop) is no failure.
    bool GetDriverLog(ZorPlatform::BYTE* header, const ZorPlatform::BYTE*& payload, std::uint32_t& payloadLength);
    bool GetDriverSSLRequest(ZorPlatform::BYTE* header, const ZorPlatform::BYTE*& data, std::uint32_t& dataLength);
    // Compiles the rule file with the payload compiler and loads the result
    // (the rule file's path with the extension "bin") with SET_CONFIG; without
    // a configuration, clears the driver's instead.
    bool SendCompiledConfig(const wxString& ruleFile);

    // --- Stored configuration ----------------------------------------------------
    // Writes the current signed text to the stored file (atomically), or
    // deletes the file and config.bin when there is none.
    bool SaveCurrentConfig();
    wxString GetStoredConfigurationPath() const;

protected:
    void OnRun() override;
    void OnExit() override;

    // The driver install check of the service (not in test mode).
    virtual bool RunDriverInstallCheck();
    // Every SSL host configuration's credential must load.
    virtual bool CheckSslCredentials();
    // Runs the payload compiler on the rule file, writing the compiled file;
    // output receives what the compiler printed. False when it fails or
    // outlives its deadline.
    virtual bool RunPayloadCompiler(const wxString& ruleFile, const wxString& compiled, wxString& output);
    // Makes a configuration current (with its signed text and digest) and
    // applies the local overrides.
    void ReplaceConfiguration(std::unique_ptr<ZorRpc::CSecurityConfiguration> configuration,
                              const wxString& signedText, const wxString& digest);

private:
    CConfigurationTrust* Trust();
    bool LoadStoredConfiguration();
    void UpdateKernelLoop();
    bool ProcessNextRequest();
    bool QueueIsEmpty();
    bool UpdateKernel();
    bool WriteAndSendRules();
    bool WriteRulesHaveLock(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream,
                            int& changes, const ZorRpc::CInterfaces* interfaces);
    void ApplyOverrides();
    bool MapConfiguredInterfaces();
    void PostUpdateCleanupAll();
    void Terminate();
    // Logs a failed request as the event 1001; true when the code is 0.
    bool CheckDriverResult(const wchar_t* name, ZorPlatform::DWORD code);
    // A control request on the device held; none when the driver is closed.
    bool DriverControl(ZorPlatform::DWORD code, const void* input, ZorPlatform::DWORD inputLength, void* output,
                       ZorPlatform::DWORD outputLength, ZorPlatform::DWORD& result);
    bool DriverGetInterfaces();
    bool ReadDriverChannel(size_t channel, const wchar_t* name, ZorPlatform::BYTE* header,
                           const ZorPlatform::BYTE*& data, std::uint32_t& length);
    static void Release(CConfigUpdateData* request);

    const bool m_testMode;
    const wxString m_devicePath;
    std::atomic<bool> m_ready{false};
    unsigned long m_updateWaitMs = 60000;
    unsigned m_compilerWaitMs = 60000;
    std::uint32_t m_updateSpacingMs = 2000;

    std::function<void(bool)> m_terminate;
    std::function<bool(ZorRpc::CInterfaces&)> m_localInterfaceSource;
    std::function<void()> m_changedBroadcast;
    std::mutex m_trustLock;
    std::shared_ptr<CConfigurationTrust> m_trust;

    ZorRpc::CInterfaces m_localInterfaces;  // under m_configLock
    std::array<std::unique_ptr<CDriverInterface>, WriterSlots> m_writers;

    // Held shared by each request and read, so that requests run side by
    // side; held alone to open and close the device object.
    std::shared_mutex m_driverLock;
    std::unique_ptr<DriverHandleSet> m_device;
    std::atomic<std::uint32_t> m_lastDriverError{0};
    std::atomic<std::uint32_t> m_managerPeerAddress{0};
    std::mutex m_networkParamsLock;
    CNetworkParamsFiles m_networkParamsFiles;
    ZorPlatform::CEvent m_channelEvents[2];

    std::mutex m_indexLock;
    std::map<std::string, std::uint32_t> m_indexByMac;
    std::map<std::uint32_t, int> m_idByIndex;

    std::recursive_mutex m_configLock;
    std::unique_ptr<ZorRpc::CSecurityConfiguration> m_configuration;
    wxString m_digest;
    wxString m_signedText;
    std::atomic<std::uint32_t> m_lastUpdateTick{0};

    std::mutex m_queueLock;
    std::list<CConfigUpdateData*> m_queue;  // null: kernel update without a request
};

} // namespace ZorAgent
