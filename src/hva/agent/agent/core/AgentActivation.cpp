// CAgentApp's activation and reset hooks and the data that the URL commands
// hand out: the manager certificate in force, the agent-initiated activation,
// the reset to the default credentials and diagnostic packages.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <wx/filename.h>

#include "comm/CreateDiagnosticThread.h"
#include "comm/HeartbeatThread.h"
#include "comm/RequestWork.h"
#include "comm/ListenThread.h"
#include "core/AgentApp.h"
#include "core/AgentLogWatcher.h"
#include "core/ConfigUpdateThread.h"
#include "integrity/SystemIntegrityThread.h"
#include "loganalysis/LogAnalysisThread.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/base/Helpers.h"
#include "rpc/net/SSLCert.h"

namespace ZorAgent {

namespace {

// Removes the file; a file that is not there counts as removed. 0 or errno.
int RemoveFile(const wxString& path)
{
    if (std::remove(path.utf8_str()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// Diagnostic tokens are decimal seconds; nothing else may name a package file.
bool IsDiagnosticToken(const wxString& token)
{
    if (token.empty() || token.length() > 20)
        return false;
    for (wxUniChar c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

const std::chrono::milliseconds DIAGNOSTIC_START_POLL(250);

} // namespace

void CAgentApp::UseHVMCertificate(const wxString& path)
{
    ZorRpc::SecureFileOrDirectory(path);
    std::lock_guard<std::mutex> lock(m_certificateLock);
    ForgetManagerCertificate();
    m_managerCertificate = ZorRpc::CSSLCert::Decode(path);
    m_managerFingerprint = m_managerCertificate ? m_managerCertificate->GetFingerprint() : wxString();
    SetPeerVerification(true);
    m_activated = true;
}

bool CAgentApp::ActivateAgent(const wxString& host, int port, const ZorRpc::MapStringToString& userData,
                              wxString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_activationLock);
        m_activationHost = host;
        m_activationPort = port;
    }
    if (host.empty())
        return true;
    return StartActivation(host, port, userData, text);
}

bool CAgentApp::ResetAgent(int& status, wxString& text)
{
    CConfigUpdateThread* store = m_configThread;
    if (!store)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    // The empty configuration is stored before it goes to the driver, so a
    // driver that cannot take it leaves the agent's own state to reset all
    // the same; the update told the threads of the change only if it worked.
    const bool driverReset = store->ClearConfiguration();
    if (m_integrityThread)
        m_integrityThread->OnActivation(nullptr);
    ShutdownIntegrityThread();
    StopLogInspectionThread();
    if (!driverReset)
        TellListenThreadConfigurationChanged();
    const wxString manager = m_paths.managerCertificate;
    const wxString credentials = m_paths.agentCredentials;
    if (int error = RemoveFile(manager)) {
        status = 550;
        text = manager + wxS(": ") + ZorRpc::ErrnoToString(error);
    } else if (int error = RemoveFile(credentials)) {
        status = 551;
        text = credentials + wxS(": ") + ZorRpc::ErrnoToString(error);
    } else if (LoadCertificates()) {
        CAgentLogWatcher::ClearAgentEvents();
    } else {
        status = 552;
        text = wxS("Unable to load default credentials.");
    }
    StartIntegrityThread();
    StartLogInspectionThread();
    m_lastAgentToMgr = 0;
    m_lastMgrToAgent = 0;
    SetHVMVersion(wxString());
    // After the events were cleared, so that the manager learns of it: a
    // driver that is not open is tried once more, which reports it (1000);
    // any other failed step has reported itself.
    if (!driverReset && !store->IsDriverOpen())
        store->OpenDriver(true);
    return true;
}

bool CAgentApp::UsesDefaultCredentials() const
{
    return GetAgentCertificateHash().IsSameAs(ZorRpc::GetDefaultCredentialsFingerprint(), false);
}

// The log inspection thread stays stopped until the next configuration; the
// integrity thread, which ends once it emptied its data, starts afresh.
bool CAgentApp::OnActivation()
{
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    StopLogInspectionThread();
    CLogInspectionThread::OnActivation(nullptr);
    StartIntegrityThread();
    if (m_integrityThread)
        m_integrityThread->OnActivation(nullptr);
    ShutdownIntegrityThread();
    StartIntegrityThread();
    return true;
}

bool CAgentApp::StartDiagnostic(unsigned parts, std::int64_t sizeLimit, int& status, wxString& text)
{
    std::lock_guard<std::mutex> lock(m_diagnosticLock);
    if (m_diagnosticThread && m_diagnosticThread->isRunning()) {
        status = 503;
        text = wxS("Diagnostic generation in progress for token ") + m_diagnosticThread->GetToken();
        return false;
    }
    JoinDiagnosticThread();
    auto thread = std::make_unique<CCreateDiagnosticThread>(parts, sizeLimit);
    if (!thread->start(ZorRpc::CRunnable::s_DefaultPriority)) {
        status = 500;
        text = wxS("Failed to create diagnostic thread");
        return false;
    }
    while (!thread->IsInitialized() && thread->isRunning() && !m_terminating)
        std::this_thread::sleep_for(DIAGNOSTIC_START_POLL);
    if (thread->IsInitialized()) {
        text = thread->GetToken();
        m_diagnosticThread = std::move(thread);
        return true;
    }
    thread->join();
    status = thread->GetErrorStatus();
    text = thread->GetErrorText();
    return false;
}

void CAgentApp::StopDiagnosticThread()
{
    std::lock_guard<std::mutex> lock(m_diagnosticLock);
    if (m_diagnosticThread)
        m_diagnosticThread->requestExit();
    JoinDiagnosticThread();
}

void CAgentApp::JoinDiagnosticThread()
{
    if (!m_diagnosticThread)
        return;
    m_diagnosticThread->join();
    m_diagnosticThread.reset();
}

bool CAgentApp::GetDiagnosticFile(const wxString& token, int& status, wxString& text, wxString& path)
{
    std::lock_guard<std::mutex> lock(m_diagnosticLock);
    if (!IsDiagnosticToken(token)) {
        status = 400;
        text = wxS("Invalid token");
        return false;
    }
    const wxString base = m_paths.diagFolder + wxS("/") + token;
    const bool building = m_diagnosticThread && m_diagnosticThread->GetToken() == token;
    if (building && m_diagnosticThread->isRunning()) {
        status = 503;
        text = wxS("Service Unavailable - diagnostic report still in progress");
        return false;
    }
    // No package of this token is being built, so an unfinished one is left
    // over from a build that did not end.
    RemoveFile(base + wxS(".tmp"));
    const wxString package = base + wxS(".zip");
    if (wxFileName::FileExists(package)) {
        if (m_diagnosticThread && !m_diagnosticThread->isRunning())
            JoinDiagnosticThread();
        path = package;
        return true;
    }
    status = 404;
    text = wxS("Not Found");
    return false;
}

bool StartDiagnostic(unsigned parts, std::int64_t maximumUncompressedFileSize, int& code, wxString& message)
{
    return GetAgentApp().StartDiagnostic(parts, maximumUncompressedFileSize, code, message);
}

} // namespace ZorAgent
