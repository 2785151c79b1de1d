// The hub's side of the driver log reader: its start and stop and the
// operations that forward to it.
#include <utility>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "driver/LogReaderThread.h"

namespace ZorAgent {

void CAgentApp::StartLogReaderThread()
{
    std::lock_guard<std::mutex> lock(m_logReaderLock);
    if (m_terminating || m_logReaderThread != nullptr)
        return;
    m_logReaderThread = new CLogReaderThread();
    m_logReaderThread->start(CLogReaderThread::PRIORITY);
}

void CAgentApp::ShutdownLogReaderThread()
{
    CLogReaderThread* reader;
    {
        // Once out from under the lock nobody else can reach the reader,
        // which may use the hub's forwarders itself while it ends.
        std::lock_guard<std::mutex> lock(m_logReaderLock);
        reader = std::exchange(m_logReaderThread, nullptr);
    }
    ShutdownAndDelete(reader);
}

bool CAgentApp::WithLogReader(const std::function<bool(CLogReaderThread&)>& work, bool absent)
{
    std::lock_guard<std::mutex> lock(m_logReaderLock);
    return m_logReaderThread != nullptr ? work(*m_logReaderThread) : absent;
}

bool CAgentApp::GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern,
                           LogDataCallback callback, void* context)
{
    if (m_terminating)
        return m_testMode;
    return WithLogReader(
        [&](CLogReaderThread& reader) { return reader.GetLogData(kind, from, to, pattern, callback, context); },
        m_testMode);
}

wxString CAgentApp::GetDriverLogFilename(int index)
{
    wxString name;
    if (!m_terminating) {
        WithLogReader([&](CLogReaderThread& reader) {
            name = reader.GetLogFilename(index);
            return true;
        });
    }
    return name;
}

int CAgentApp::GetInterfaceIdByDriverIndex(std::uint32_t index)
{
    CConfigUpdateThread* store = m_configThread;
    return store != nullptr ? store->GetInterfaceIdByDriverIndex(index) : 0;
}

} // namespace ZorAgent
