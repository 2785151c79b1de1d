// The notebook's first page: the agent's version and certificate, when the
// agent and the manager last talked, the manager's URLs and certificate, and
// whether the agent service runs. It asks the agent for its status 30
// seconds after each answer (every second while the service is down) and
// follows the service state that the application's probe keeps.
#pragma once

#include <memory>

#include <wx/panel.h>
#include <wx/timer.h>

class wxBoxSizer;
class wxComboBox;
class wxFlexGridSizer;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxUpdateUIEvent;

namespace ZorRpc {
class CResponse;
}

namespace ZorAgent {

class wxAgentResponseEvent;

class CGeneralPage : public wxPanel {
public:
    enum {
        ID_PAGE = 6003,
        ID_TIMER = 6004,
        ID_STATUS_REQUEST = 6005,
        ID_VERSION = 6007,
        ID_FINGERPRINT = 6008,
        ID_FROM_MANAGER = 6009,
        ID_TO_MANAGER = 6010,
        ID_MANAGER_URL = 6011,
        ID_MANAGER_NAME = 6012,
        ID_MANAGER_FINGERPRINT = 6013,
        ID_STATUS_ICON = 6014,
        ID_STATUS_TEXT = 6016,
    };
    static const int FIRST_POLL_MS = 500;
    static const int RUNNING_POLL_MS = 30000;
    static const int STOPPED_POLL_MS = 1000;

    CGeneralPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                 const wxString& name = wxS("panel"));

    // Waiting for the next poll (rather than for a reply).
    bool IsPollPending() const { return m_timer.IsRunning(); }

private:
    void CreateControls();
    wxTextCtrl* AddValueRow(const wxString& label, wxWindowID id, int width);
    void OnPollTimer(wxTimerEvent& event);
    // True when the request was queued.
    bool RequestStatus();
    void OnStatusReply(wxAgentResponseEvent& event);
    // The reply's one status response, or false with the text that the
    // version field shows. The agent's version (its "user-agent") goes to
    // the version field on the way.
    bool DecodeStatusReply(const wxAgentResponseEvent& event, std::unique_ptr<ZorRpc::CResponse>& response,
                           wxString& error);
    void ShowStatus(ZorRpc::CResponse& response);
    void ShowSession(wxTextCtrl* field, int seconds);
    void ShowManagerUrls(const wxString& urls);
    void OnUpdateStatusIcon(wxUpdateUIEvent& event);
    void OnUpdateStatusText(wxUpdateUIEvent& event);

    wxBoxSizer* m_statusRow = nullptr;
    wxStaticBitmap* m_statusIcon = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxFlexGridSizer* m_grid = nullptr;
    wxTextCtrl* m_fingerprint = nullptr;
    wxTextCtrl* m_version = nullptr;
    wxTextCtrl* m_toManager = nullptr;
    wxTextCtrl* m_fromManager = nullptr;
    wxComboBox* m_managerUrl = nullptr;
    wxTextCtrl* m_managerName = nullptr;
    wxTextCtrl* m_managerFingerprint = nullptr;
    wxTimer m_timer;

    wxDECLARE_EVENT_TABLE();
};

} // namespace ZorAgent
