#include "core/AgentFrame.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

#include "core/AgentApp.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

// Runs on the main thread when the time-change descriptor becomes readable.
class CAgentFrame::CTimeChangeSource : public wxEventLoopSourceHandler {
public:
    explicit CTimeChangeSource(ZorPlatform::CTimeChangeNotifier& notifier) : m_notifier(notifier) {}
    void OnReadWaiting() override
    {
        if (m_notifier.Consume())
            GetAgentApp().OnTimechangeEvent();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    ZorPlatform::CTimeChangeNotifier& m_notifier;
};

CAgentFrame::CAgentFrame(bool hidden) : m_hidden(hidden)
{
    if (m_timeChange.IsValid()) {
        m_handler = std::make_unique<CTimeChangeSource>(m_timeChange);
        m_source = wxEventLoopBase::AddSourceForFD(m_timeChange.Descriptor(), m_handler.get(), wxEVENT_SOURCE_INPUT);
    }
}

CAgentFrame::~CAgentFrame()
{
    delete m_source;
}

bool CAgentFrame::Close(bool force)
{
    if (m_closed)
        return true;
    if (!force && m_hidden) {
        ZorRpc::LogTrace(AppTraceCategory, L"Ignoring the close request for our window.");
        return false;
    }
    CAgentApp& app = GetAgentApp();
    if (m_hidden && !app.IsTerminating())
        ZorRpc::LogError(L"!3009!The application window is being asked to close and we are unable to veto the request.");
    m_closed = true;
    app.ExitMainLoop();
    return true;
}

} // namespace ZorAgent
