#include "core/AgentFrame.h"

#include <vector>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "core/AgentApp.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

wxDEFINE_EVENT(EVT_AGENT_TIMECHANGE, wxCommandEvent);

namespace {

constexpr const wchar_t* AGENT_VERSION = L"7.5.0.5914";
constexpr int BORDER = 5;
constexpr int GRID_GAP = 10;
// The buttons follow the agent's state (a scan that ends, the generator)
// although nothing happens on the window: the library updates them only
// after events.
constexpr int STATE_REFRESH_MS = 500;

struct CButtonSpec {
    int id;
    const wchar_t* label;
};

// The buttons of the mode, row by row.
std::vector<CButtonSpec> ButtonsOfMode(bool testMode)
{
    if (testMode)
        return {{ID_DECRYPT_CONFIG, L"Decrypt Config..."}, {ID_DATAGEN_THREAD, L"Stop DataGen Thread"}};
    return {{ID_SEND_CONFIG_TO_DRIVER, L"Send Config To Driver"},
            {ID_CLEAR_DRIVER_CONFIG, L"Clear Driver Config"},
            {ID_REBUILD_BASELINE, L"Rebuild Baseline"},
            {ID_SCAN_FOR_CHANGES, L"Scan For Changes"}};
}

} // namespace

// Runs on the main thread when the time-change descriptor becomes readable.
class CAgentFrame::CTimeChangeSource : public wxEventLoopSourceHandler {
public:
    explicit CTimeChangeSource(CAgentFrame& frame) : m_frame(frame) {}
    void OnReadWaiting() override
    {
        if (!m_frame.m_timeChange.Consume())
            return;
        // Through the frame's handlers to the application, which handles it.
        wxCommandEvent event(EVT_AGENT_TIMECHANGE, wxID_ANY);
        event.SetEventObject(&m_frame);
        m_frame.ProcessEvent(event);
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    CAgentFrame& m_frame;
};

// The shown frame: the title and the version line, and below them the
// buttons of the mode, two a row, the left one aligned to the right of its
// cell. The buttons' events go on to the application.
class CAgentFrame::CWindow : public wxFrame {
public:
    CWindow(CAgentFrame& owner, bool testMode, std::uint16_t listenPort)
        : wxFrame(nullptr, wxID_ANY, wxString::Format(_("Quellmark Halvane Agent on port %d"), listenPort),
                  wxDefaultPosition, wxSize(400, 96), wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX),
          m_owner(owner)
    {
        auto* column = new wxBoxSizer(wxVERTICAL);
        const wxString version =
            wxString::Format(_("Quellmark Halvane Agent on port %d. Version %s"), listenPort, AGENT_VERSION);
        column->Add(new wxStaticText(this, wxID_ANY, version, wxPoint(BORDER, BORDER)), 0, wxALL, BORDER);
        auto* grid = new wxFlexGridSizer(2, GRID_GAP, GRID_GAP);
        const std::vector<CButtonSpec> buttons = ButtonsOfMode(testMode);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const bool left = i % 2 == 0;
            grid->Add(new wxButton(this, buttons[i].id, buttons[i].label), 0, left ? wxALIGN_RIGHT : 0);
        }
        column->Add(grid, 0, wxALL, BORDER);
        SetSizer(column);
        column->SetSizeHints(this);
        Bind(wxEVT_CLOSE_WINDOW, &CWindow::OnClose, this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateWindowUI(wxUPDATE_UI_RECURSE); });
        m_stateRefresh.SetOwner(this);
        m_stateRefresh.Start(STATE_REFRESH_MS);
    }

private:
    void OnClose(wxCloseEvent& event)
    {
        if (!m_owner.Close(!event.CanVeto()))
            event.Veto();
    }

    CAgentFrame& m_owner;
    wxTimer m_stateRefresh;
};

CAgentFrame::CAgentFrame(bool hidden) : m_hidden(hidden)
{
    if (m_timeChange.IsValid()) {
        m_handler = std::make_unique<CTimeChangeSource>(*this);
        m_source = wxEventLoopBase::AddSourceForFD(m_timeChange.Descriptor(), m_handler.get(), wxEVENT_SOURCE_INPUT);
    }
}

CAgentFrame::~CAgentFrame()
{
    DestroyWindow();
    delete m_source;
}

void CAgentFrame::ShowWindow(bool testMode, std::uint16_t listenPort)
{
    m_window = new CWindow(*this, testMode, listenPort);
    wxApp* app = static_cast<wxApp*>(wxApp::GetInstance());
    app->SetTopWindow(m_window);
    app->SetExitOnFrameDelete(true);
    m_window->Show();
}

wxFrame* CAgentFrame::GetWindow() const
{
    return m_window;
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
    DestroyWindow();
    app.ExitMainLoop();
    return true;
}

void CAgentFrame::DestroyWindow()
{
    if (m_window == nullptr)
        return;
    m_window->Destroy();
    m_window = nullptr;
}

} // namespace ZorAgent
