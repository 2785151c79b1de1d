/*
 * Lets any thread wake the main thread. Wake only sets a platform event. Watch registers the
 * event's descriptor with the wx event loop, so that a CSource runs on the main thread when the
 * descriptor turns readable. The source consumes the event before it calls the handler, so several
 * wake-ups in a row lead to one call.
 */
#include "core/MainThreadWake.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

namespace ZorAgent {

// Runs on the main thread when the event's descriptor becomes readable.
class CMainThreadWake::CSource : public wxEventLoopSourceHandler {
public:
    CSource(ZorPlatform::CEvent& event, std::function<void()> handler) : m_event(event), m_handler(std::move(handler))
    {
    }
    void OnReadWaiting() override
    {
        // The handler runs only when Consume reports a pending wake-up, so a readable report with
        // nothing pending calls nothing.
        if (m_event.Consume())
            m_handler();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    ZorPlatform::CEvent& m_event;
    std::function<void()> m_handler;
};

// Auto-reset: the handler's Consume makes the descriptor quiet again.
CMainThreadWake::CMainThreadWake() : m_event(false, false) {}

CMainThreadWake::~CMainThreadWake()
{
    Unwatch();
}

bool CMainThreadWake::Watch(std::function<void()> handler)
{
    // Unwatching first means a second Watch replaces the earlier source instead of leaving two
    // registered with the loop.
    Unwatch();
    if (!m_event.IsValid())
        return false;
    m_handler = std::make_unique<CSource>(m_event, std::move(handler));
    m_source = wxEventLoopBase::AddSourceForFD(m_event.Descriptor(), m_handler.get(), wxEVENT_SOURCE_INPUT);
    return m_source != nullptr;
}

void CMainThreadWake::Unwatch()
{
    // The loop source is deleted before the handler it points to, so the loop never holds a source
    // whose handler is already gone.
    delete m_source;
    m_source = nullptr;
    m_handler.reset();
}

void CMainThreadWake::Wake()
{
    m_event.Set();
}

} // namespace ZorAgent
