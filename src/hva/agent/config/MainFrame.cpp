/*
 * Wires up the configuration tool's main window: a frame holding a panel with a notebook whose six
 * pages are created here in tab order. When the notebook changes page, it posts an activate event
 * to the newly selected page. A fatal-error event type, with a macro for binding it in event
 * tables, carries a caption, message and message-box style to the frame. The frame asks the user,
 * then either deactivates the agent locally or closes. Closing tells the application before the
 * frame's default close handling runs.
 */
#include "config/MainFrame.h"

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "config/AgentConfigApp.h"
#include "config/ConfigurationPage.h"
#include "config/EventPages.h"
#include "config/GeneralPage.h"

namespace ZorAgent {

// The EVT_FATAL_ERROR macro below binds handlers of wxFatalErrorEvent to this type by id in event
// tables.
wxDEFINE_EVENT(wxEVT_FATAL_ERROR, wxFatalErrorEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxFatalErrorEvent, wxEvent);

using wxFatalErrorEventFunction = void (wxEvtHandler::*)(wxFatalErrorEvent&);
#define EVT_FATAL_ERROR(id, func) \
    wx__DECLARE_EVT1(wxEVT_FATAL_ERROR, id, wxEVENT_HANDLER_CAST(wxFatalErrorEventFunction, func))

// The default constructor required by the dynamic class shows an OK button and an error icon, with
// empty caption and message.
wxFatalErrorEvent::wxFatalErrorEvent() : wxEvent(0, wxEVT_FATAL_ERROR), m_style(wxOK | wxICON_ERROR) {}

wxFatalErrorEvent::wxFatalErrorEvent(int id, const wxString& caption, const wxString& message, int style)
    : wxEvent(id, wxEVT_FATAL_ERROR), m_caption(caption), m_message(message), m_style(style)
{
}

wxBEGIN_EVENT_TABLE(CNotebook, wxNotebook)
    EVT_NOTEBOOK_PAGE_CHANGED(CNotebook::ID_NOTEBOOK, CNotebook::OnPageChanged)
wxEND_EVENT_TABLE()

CNotebook::CNotebook(wxWindow* parent)
    : wxNotebook(parent, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNB_NOPAGETHEME | wxNB_TOP)
{
    AddPage(new CGeneralPage(this, CGeneralPage::ID_PAGE, wxDefaultPosition, wxDefaultSize,
                             wxTAB_TRAVERSAL | wxNO_BORDER),
            Tr(L"General"));
    AddPage(new CConfigurationPage(this, CConfigurationPage::ID_PAGE, wxDefaultPosition, wxDefaultSize,
                                   wxTAB_TRAVERSAL | wxNO_BORDER),
            Tr(L"Configuration"));
    const long style = wxTAB_TRAVERSAL | wxNO_BORDER;
    AddPage(new CLogPacketPage(this, CLogPacketPage::ID_PAGE, wxDefaultPosition, wxDefaultSize, style),
            Tr(L"Firewall Events"));
    AddPage(new CLogPayloadPage(this, CLogPayloadPage::ID_PAGE, wxDefaultPosition, wxDefaultSize, style),
            Tr(L"DPI Events"));
    AddPage(new CLogIntegrityPage(this, CLogIntegrityPage::ID_PAGE, wxDefaultPosition, wxDefaultSize, style),
            Tr(L"Integrity Monitoring Events"));
    AddPage(new CLogInspectionPage(this, CLogInspectionPage::ID_PAGE, wxDefaultPosition, wxDefaultSize, style),
            Tr(L"Log Inspection Events"));
}

void CNotebook::OnPageChanged(wxBookCtrlEvent& event)
{
    // A negative selection (wxNOT_FOUND is -1) or one not below PAGE_COUNT falls back to the first
    // page.
    int selection = event.GetSelection();
    if (selection < 0 || selection >= PAGE_COUNT)
        selection = 0;
    // Also checks the real page count, so GetPage is never asked for a page that was not added.
    if (static_cast<size_t>(selection) < GetPageCount()) {
        wxActivateEvent activation(wxEVT_ACTIVATE, true, GetId());
        // Posted rather than processed at once, so the page handles its activation after the page
        // change completes.
        wxPostEvent(GetPage(static_cast<size_t>(selection)), activation);
    }
    // Skip lets the notebook's own handling of the page change continue.
    event.Skip();
}

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_FATAL_ERROR(wxFatalErrorEvent::ID_FATAL_ERROR, MyFrame::OnFatalError)
    EVT_CLOSE(MyFrame::OnClose)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const wxString& title, const wxPoint& position, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE)
{
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxTAB_TRAVERSAL | wxNO_BORDER | wxCLIP_CHILDREN);
    m_sizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new CNotebook(m_panel);
    m_sizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    // The sizer's minimum is set before Fit and SetSizeHints, so the frame opens at least 700 by
    // 500 and cannot be shrunk below that.
    m_sizer->SetMinSize(MIN_WIDTH, MIN_HEIGHT);
    m_panel->SetSizer(m_sizer);
    m_sizer->Fit(this);
    m_sizer->SetSizeHints(this);
    Centre(wxBOTH);
}

void MyFrame::OnFatalError(wxFatalErrorEvent& event)
{
    // The possible answers depend on the style the sender chose. Yes deactivates the agent and
    // keeps the window open. No explains that credentials are needed, then closes. Any other
    // answer closes with no further message.
    const int answer = wxMessageBox(event.GetMessage(), event.GetCaption(), event.GetStyle(), this);
    if (answer == wxYES) {
        GetConfigApp().DeactivateLocally();
        return;
    }
    if (answer == wxNO)
        wxMessageBox(Tr(L"Valid agent credentials are required in order to continue.\n\nExiting."),
                     event.GetCaption(), wxOK | wxICON_ERROR, this);
    Close();
}

// The communication thread stops before the pages, which its replies reach, go.
void MyFrame::OnClose(wxCloseEvent& event)
{
    GetConfigApp().OnMainFrameClosing();
    // Skip lets the default close handling destroy the frame.
    event.Skip();
}

} // namespace ZorAgent
