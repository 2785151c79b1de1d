// The main window of hva_config: the frame, its notebook of pages, and the
// event through which a credentials problem found by the communication thread
// reaches the frame.
#pragma once

#include <vector>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/notebook.h>

class wxBoxSizer;
class wxPanel;

namespace ZorAgent {

// A question for the user about a fatal problem; Yes deactivates the agent.
class wxFatalErrorEvent : public wxEvent {
public:
    enum { ID_FATAL_ERROR = 5999 };

    wxFatalErrorEvent();
    wxFatalErrorEvent(int id, const wxString& caption, const wxString& message, int style);
    wxFatalErrorEvent(const wxFatalErrorEvent& other) = default;
    wxEvent* Clone() const override { return new wxFatalErrorEvent(*this); }

    const wxString& GetCaption() const { return m_caption; }
    const wxString& GetMessage() const { return m_message; }
    int GetStyle() const { return m_style; }

private:
    wxString m_caption;
    wxString m_message;
    int m_style;

    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxFatalErrorEvent);
};

wxDECLARE_EVENT(wxEVT_FATAL_ERROR, wxFatalErrorEvent);

// The pages, in the order of their tabs; each page builds or refreshes its
// contents when it is activated.
class CNotebook : public wxNotebook {
public:
    enum { ID_NOTEBOOK = 6002 };
    static const int PAGE_COUNT = 6;

    explicit CNotebook(wxWindow* parent);
    // Posts the activation to the page that became the selection (the first
    // page for a selection out of range).
    void OnPageChanged(wxBookCtrlEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

class MyFrame : public wxFrame {
public:
    static const int MIN_WIDTH = 700;
    static const int MIN_HEIGHT = 500;

    MyFrame(const wxString& title, const wxPoint& position, const wxSize& size);
    CNotebook* GetNotebook() const { return m_notebook; }

    void OnFatalError(wxFatalErrorEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    CNotebook* m_notebook = nullptr;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_sizer = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace ZorAgent
