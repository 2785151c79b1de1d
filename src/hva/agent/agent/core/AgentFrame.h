// The agent's hidden frame, without a window: it carries the system's
// time-change notice to the application and, when it closes, ends the
// message loop. As the service it is "hidden": a close it cannot refuse,
// unless the agent is terminating, is an error.
#pragma once

#include <memory>

#include <wx/event.h>

#include "platform/TimeChange.h"

class wxEventLoopSource;

namespace ZorAgent {

class CAgentFrame : public wxEvtHandler {
public:
    // hidden: the agent runs as the service.
    explicit CAgentFrame(bool hidden);
    ~CAgentFrame() override;

    bool IsShown() const { return !m_hidden; }
    // A close request; false when it was refused (the frame stays). A close
    // that is carried out ends the message loop.
    bool Close(bool force);
    bool IsClosed() const { return m_closed; }

private:
    class CTimeChangeSource;

    bool m_hidden;
    bool m_closed = false;
    ZorPlatform::CTimeChangeNotifier m_timeChange;
    std::unique_ptr<CTimeChangeSource> m_handler;
    wxEventLoopSource* m_source = nullptr;
};

} // namespace ZorAgent
