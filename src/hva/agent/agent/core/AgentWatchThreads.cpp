// CAgentApp's watch threads: the interface watcher and the location thread,
// started after the listen thread, and the SSL certificate thread, with the
// hub's forwarders to the interface watcher.
#include "comm/InterfaceWatcherThread.h"
#include "comm/LocationThread.h"
#include "comm/SSLCertThread.h"
#include "core/AgentApp.h"

namespace ZorAgent {

namespace {

// Priority of the threads that serve the driver's requests.
constexpr unsigned DRIVER_SERVICE_PRIORITY = 80;

template <typename Thread>
Thread* Started(Thread* thread, unsigned priority)
{
    thread->start(priority);
    return thread;
}

} // namespace

void CAgentApp::StartWatchThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_interfaceWatcherLock);
        m_interfaceWatcher = Started(new CInterfaceWatcherThread(), ZorRpc::CRunnable::s_DefaultPriority);
    }
    if (!m_testMode)
        m_locationThread = Started(new CLocationThread(), ZorRpc::CRunnable::s_DefaultPriority);
}

void CAgentApp::StartSSLCertThread()
{
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    if (!m_testMode && !m_sslCertThread)
        m_sslCertThread = Started(new CSSLCertThread(), DRIVER_SERVICE_PRIORITY);
}

void CAgentApp::StopWatchThreads()
{
    // RequestThreadExits has asked them to stop already.
    ShutdownThread(m_interfaceWatcher);
    {
        std::lock_guard<std::mutex> lock(m_interfaceWatcherLock);
        delete m_interfaceWatcher;
        m_interfaceWatcher = nullptr;
    }
    ShutdownThread(m_locationThread);
    delete m_locationThread;
    m_locationThread = nullptr;
}

void CAgentApp::StopSSLCertThread()
{
    ShutdownAndDelete(TakeSubsystemThread(m_sslCertThread));
}

void CAgentApp::CheckNow()
{
    std::lock_guard<std::mutex> lock(m_interfaceWatcherLock);
    if (m_interfaceWatcher)
        m_interfaceWatcher->CheckNow();
}

bool CAgentApp::IsListeningPort(std::uint8_t protocol, std::uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_interfaceWatcherLock);
    return m_interfaceWatcher && m_interfaceWatcher->IsListeningPort(protocol, port);
}

} // namespace ZorAgent
