// The agent's frame: it carries the system's time-change notice to the
// application as the time-change event and, when it closes, ends the message
// loop. As the service it is "hidden": a close it may refuse is refused, and
// one it cannot refuse, unless the agent is terminating, is an error. A
// console start on a display shows it as a window with the buttons of its
// mode, whose events the application handles; without a display the console
// start keeps the frame without a window.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/event.h>

#include "platform/TimeChange.h"

class wxEventLoopSource;
class wxFrame;

namespace ZorAgent {

// The ids of the window's buttons.
enum EAgentFrameButton {
    ID_SEND_CONFIG_TO_DRIVER = 5102,
    ID_CLEAR_DRIVER_CONFIG = 5103,
    ID_DECRYPT_CONFIG = 5104,
    ID_DATAGEN_THREAD = 5110,
    ID_REBUILD_BASELINE = 5118,
    ID_SCAN_FOR_CHANGES = 5119,
};

// The system clock was set; a command event from the frame.
wxDECLARE_EVENT(EVT_AGENT_TIMECHANGE, wxCommandEvent);

class CAgentFrame : public wxEvtHandler {
public:
    // hidden: the agent runs as the service.
    explicit CAgentFrame(bool hidden);
    ~CAgentFrame() override;

    // Builds the window with the buttons of the mode and shows it as the
    // application's top window, whose deletion ends the application.
    void ShowWindow(bool testMode, std::uint16_t listenPort);
    // The window while it is shown; null without one.
    wxFrame* GetWindow() const;

    bool IsShown() const { return !m_hidden; }
    // A close request; false when it was refused (the frame stays). A close
    // that is carried out destroys the window and ends the message loop.
    bool Close(bool force);
    bool IsClosed() const { return m_closed; }

private:
    class CTimeChangeSource;
    class CWindow;

    void DestroyWindow();

    bool m_hidden;
    bool m_closed = false;
    ZorPlatform::CTimeChangeNotifier m_timeChange;
    std::unique_ptr<CTimeChangeSource> m_handler;
    wxEventLoopSource* m_source = nullptr;
    // Deleted by the library once destroyed.
    CWindow* m_window = nullptr;
};

} // namespace ZorAgent
