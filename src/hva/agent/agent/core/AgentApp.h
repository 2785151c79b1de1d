// The application object of hv_agent: the hub through which the agent's
// components reach the paths and settings, each other's threads and the
// process-wide state.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/app.h>
#include <wx/string.h>
#include <wx/thread.h>

namespace ZorAgent {

// The files and folders of one agent, derived from the executable and the
// work directory. {name} is the executable's base name (normally hv_agent).
struct CAgentPaths {
    wxString applicationName;        // {name}
    wxString binaryDirectory;        // {bin}
    wxString platformFile;           // {bin}/{name}.platform
    wxString payloadCompiler;        // {bin}/hvc unless given
    wxString scriptLibrary;          // {bin}/libLuaScript.so
    wxString workDirectory;          // {work}
    wxString storedConfiguration;    // {work}/{name}.config
    wxString motionFile;             // {work}/{name}.vmotion
    wxString quarantineDirectory;    // {work}/quarantined
    wxString settingsFile;           // {work}/{name}.ini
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

class CAgentApp : public wxAppConsole {
public:
    CAgentApp();
    ~CAgentApp() override;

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

    bool IsTestMode() const { return m_testMode; }
    void SetTestMode(bool testMode) { m_testMode = testMode; }
    bool IsDebug() const { return m_debug; }
    bool IsTerminating() const { return m_terminating; }
    bool IsActivated() const { return m_activated; }
    std::uint16_t GetListenPort() const { return m_listenPort; }
    void SetListenPort(std::uint16_t port) { m_listenPort = port; }

protected:
    CAgentPaths m_paths;
    std::uint16_t m_listenPort = 4118;
    std::atomic<bool> m_debug{false};
    std::atomic<bool> m_testMode{false};
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_activated{false};
};

// The running agent's application object.
CAgentApp& GetAgentApp();

} // namespace ZorAgent
