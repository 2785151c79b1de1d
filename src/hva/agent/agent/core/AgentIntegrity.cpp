// CAgentApp's side of integrity monitoring: the integrity thread started,
// replaced and stopped under the subsystems' lock, the scan requests and the
// manager's readout; and the "cmd" request work that reaches them.
#include "comm/ConnectionThread.h"
#include "comm/RequestWork.h"
#include "core/AgentApp.h"
#include "integrity/SystemIntegrityThread.h"

namespace ZorAgent {

void CAgentApp::StartIntegrityThread()
{
    // Callers that already hold this lock, such as StartIntegrityScan, can take it again because
    // the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    // A thread that has stopped running is shut down so that a new one can take its place.
    if (m_integrityThread && !m_integrityThread->isRunning())
        ShutdownIntegrityThread();
    // No thread is started once the agent is terminating.
    if (m_integrityThread || m_terminating)
        return;
    m_integrityThread = new CSystemIntegrityThread();
    if (!m_integrityThread->start(ZorRpc::CRunnable::s_DefaultPriority)) {
        // If the start fails, the pointer is reset to null, so a later call tries again.
        delete m_integrityThread;
        m_integrityThread = nullptr;
    }
}

void CAgentApp::ShutdownIntegrityThread()
{
    ShutdownAndDelete(TakeSubsystemThread(m_integrityThread));
}

bool CAgentApp::StartIntegrityScan(int kind, const wxString& integrityRuleIds)
{
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    StartIntegrityThread();
    // Kind 1 asks for a baseline rebuild; any other kind asks for a scan for changes. The result
    // is false when no thread could be started.
    return m_integrityThread && m_integrityThread->StartScan(kind == 1, integrityRuleIds);
}

bool CAgentApp::IsIntegrityScanInProgress()
{
    // This check runs without the lock, so while terminating the answer is false and the scan
    // buttons stay enabled.
    if (m_terminating)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    // A thread that has stopped reports no scan, even if it had one in progress.
    return m_integrityThread && m_integrityThread->isRunning() && m_integrityThread->IsScanInProgress();
}

ZorRpc::CEvents* CAgentApp::GetIntegrityEvents(ZorRpc::CRunnable* caller, std::int64_t lastId,
                                               std::int64_t lastEntityId, std::int64_t fromTime, std::int64_t toTime,
                                               int limit, int& status, wxString& message)
{
    // A static call, so it works even when no integrity thread exists.
    return CSystemIntegrityThread::GetEvents(caller, lastId, lastEntityId, fromTime, toTime, limit, status, message);
}

ZorRpc::CEntitys* CAgentApp::GetIntegrityEntities(ZorRpc::CRunnable* caller, std::int64_t lastEntityId, int limit,
                                                  int& status, wxString& message)
{
    return CSystemIntegrityThread::GetEntities(caller, lastEntityId, limit, status, message);
}

// The status and message outputs are left as they were.
bool StartIntegrityScan(int kind, const wxString& integrityRuleIds, int&, wxString&)
{
    // The manager hears nothing of the outcome: the scan's events report it.
    return GetAgentApp().StartIntegrityScan(kind, integrityRuleIds);
}

ZorRpc::CEntitys* GetIntegrityEntities(CConnectionThread& connection, std::int64_t lastEntityID, int limit, int& code,
                                       wxString& message)
{
    // The connection is passed as the caller runnable.
    return GetAgentApp().GetIntegrityEntities(&connection, lastEntityID, limit, code, message);
}

ZorRpc::CEvents* GetIntegrityEvents(CConnectionThread& connection, std::int64_t lastID, std::int64_t lastEntityID,
                                    std::int64_t fromTime, std::int64_t toTime, int limit, int& code,
                                    wxString& message)
{
    return GetAgentApp().GetIntegrityEvents(&connection, lastID, lastEntityID, fromTime, toTime, limit, code,
                                            message);
}

} // namespace ZorAgent
