/*
 * Builds the General page as a two-column grid of labels and read-only values, and polls the agent
 * for its status through the application's request channel. The constructor starts a one-shot
 * timer. When it fires, OnPollTimer sends a status request, but only while the agent state is
 * running; otherwise it rearms itself at the stopped interval. Each reply arrives as an agent
 * response event in OnStatusReply, which decodes it, then either fills the fields or writes an
 * error into the version field, and rearms the timer at the running interval. The status icon and
 * text follow the application's agent state through update-UI events, independently of the poll.
 */
#include "config/GeneralPage.h"

#include <wx/artprov.h>
#include <wx/combobox.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include "config/AgentCommsThread.h"
#include "config/AgentConfigApp.h"
#include "config/DisplayFunctions.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/Envelope.h"

namespace ZorAgent {

namespace {

constexpr int GAP = 5;
constexpr int PAGE_BORDER = 10;
constexpr int VERSION_WIDTH = 80;
constexpr int VALUE_WIDTH = 200;
// Only this HTTP status counts as an answer whose body is decoded; any other status is reported
// with its status text.
constexpr int HTTP_OK = 200;

wxBitmap StatusBitmap(bool running)
{
    // Menu-sized stock tick or cross; OnUpdateStatusIcon swaps between them as the running state
    // changes.
    return wxArtProvider::GetBitmap(running ? wxART_TICK_MARK : wxART_CROSS_MARK, wxART_MENU);
}

// A blank row between the value rows and the status row.
void AddSpacerRow(wxSizer* grid)
{
    // A two-column flex grid needs one item per column to fill a whole row, so each spacer row
    // adds two items.
    grid->Add(GAP, GAP, 0, wxALL, GAP);
    grid->Add(GAP, GAP, 0, wxALL, GAP);
}

wxMemoryInputStream* StatusRequestBody()
{
    // The request message holds a single get-agent-status command, serialised as XML into a memory
    // buffer and handed back as a newly allocated input stream.
    ZorRpc::CMessageRequest message;
    message.Append(new ZorRpc::CRequest(ZorRpc::CRequest::ctGetAgentStatus));
    wxMemoryOutputStream text;
    message.ToXML(text);
    return new wxMemoryInputStream(text);
}

void LogDecodeError(const wxString& error)
{
    // The %.64s format logs at most the first 64 characters of the error text.
    ZorRpc::LogError(L"%.64s", error);
}

} // namespace

// Agent responses with the status-request id come to OnStatusReply; the update-UI entries run on
// idle, so the status row tracks the agent state even between polls.
wxBEGIN_EVENT_TABLE(CGeneralPage, wxPanel)
    EVT_AGENT_RESPONSE(CGeneralPage::ID_STATUS_REQUEST, CGeneralPage::OnStatusReply)
    EVT_TIMER(CGeneralPage::ID_TIMER, CGeneralPage::OnPollTimer)
    EVT_UPDATE_UI(CGeneralPage::ID_STATUS_ICON, CGeneralPage::OnUpdateStatusIcon)
    EVT_UPDATE_UI(CGeneralPage::ID_STATUS_TEXT, CGeneralPage::OnUpdateStatusText)
wxEND_EVENT_TABLE()

CGeneralPage::CGeneralPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                           const wxString& name)
    : wxPanel(parent, id, position, size, style, name), m_timer(this, ID_TIMER)
{
    CreateControls();
    Layout();
    // The first poll comes half a second after the page is built, rather than after a full polling
    // interval.
    m_timer.StartOnce(FIRST_POLL_MS);
}

void CGeneralPage::CreateControls()
{
    auto* page = new wxBoxSizer(wxVERTICAL);
    // Labels go in column 0 and values in column 1; only column 1 grows, so the values stretch
    // with the page.
    m_grid = new wxFlexGridSizer(2, GAP, GAP);
    m_grid->AddGrowableCol(1);
    page->Add(m_grid, 1, wxEXPAND | wxALL, PAGE_BORDER);

    m_version = AddValueRow(Tr(L"Version:"), ID_VERSION, VERSION_WIDTH);
    m_fingerprint = AddValueRow(Tr(L"Certificate fingerprint:"), ID_FINGERPRINT, VALUE_WIDTH);
    m_fromManager = AddValueRow(Tr(L"Last communication from manager:"), ID_FROM_MANAGER, VALUE_WIDTH);
    m_fromManager->SetToolTip(Tr(L"The time of the last communication initiated by the Halvane Manager to the Agent."));
    m_toManager = AddValueRow(Tr(L"Last communication to manager:"), ID_TO_MANAGER, VALUE_WIDTH);
    m_toManager->SetToolTip(Tr(L"The time of the last communication initiated by the Halvane Agent to the Manager."));

    m_grid->Add(new wxStaticText(this, wxID_ANY, Tr(L"Manager URL:")), 0, wxALIGN_CENTER_VERTICAL);
    // Read-only drop-down: the user can pick among the URLs that ShowManagerUrls fills in, but
    // cannot type one.
    m_managerUrl = new wxComboBox(this, ID_MANAGER_URL, wxEmptyString, wxDefaultPosition, wxSize(VALUE_WIDTH, -1), 0,
                                  nullptr, wxCB_DROPDOWN | wxCB_READONLY);
    m_grid->Add(m_managerUrl, 1, wxEXPAND);
    m_managerName = AddValueRow(Tr(L"Manager certificate name:"), ID_MANAGER_NAME, VALUE_WIDTH);
    m_managerFingerprint = AddValueRow(Tr(L"Manager certificate fingerprint:"), ID_MANAGER_FINGERPRINT, VALUE_WIDTH);

    AddSpacerRow(m_grid);
    m_grid->Add(new wxStaticText(this, wxID_ANY, Tr(L"Agent status:")), 0, wxALIGN_CENTER_VERTICAL);
    m_statusRow = new wxBoxSizer(wxHORIZONTAL);
    // Created enabled with the tick; OnUpdateStatusIcon uses the enabled flag to record which
    // bitmap is showing.
    m_statusIcon = new wxStaticBitmap(this, ID_STATUS_ICON, StatusBitmap(true));
    m_statusRow->Add(m_statusIcon, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, GAP);
    m_statusText = new wxStaticText(this, ID_STATUS_TEXT, wxEmptyString);
    m_statusRow->Add(m_statusText, 0, wxALL | wxALIGN_CENTER_VERTICAL, GAP);
    m_grid->Add(m_statusRow);
    AddSpacerRow(m_grid);

    SetSizer(page);
}

// The value fills its cell, which centres it beside its label.
wxTextCtrl* CGeneralPage::AddValueRow(const wxString& label, wxWindowID id, int width)
{
    m_grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* value = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), wxTE_READONLY);
    m_grid->Add(value, 1, wxEXPAND);
    return value;
}

void CGeneralPage::OnPollTimer(wxTimerEvent&)
{
    // When the agent runs and the request is queued, the timer stays stopped and OnStatusReply
    // rearms it once the reply arrives. When the agent is stopped or the send fails, the poll is
    // retried after 1 second (stopped) or 30 seconds (running).
    const bool running = GetConfigApp().GetAgentState() == assRunning;
    if (running && RequestStatus())
        return;
    // Leaves the timer alone if it has already been restarted, so a pending poll is not pushed
    // back.
    if (!m_timer.IsRunning())
        m_timer.StartOnce(running ? RUNNING_POLL_MS : STOPPED_POLL_MS);
}

bool CGeneralPage::RequestStatus()
{
    // The body is deleted here only when SendRequest reports failure.
    wxMemoryInputStream* body = StatusRequestBody();
    if (GetConfigApp().SendRequest(this, ID_STATUS_REQUEST, wxS("cmd"), body))
        return true;
    delete body;
    return false;
}

bool CGeneralPage::DecodeStatusReply(const wxAgentResponseEvent& event, std::unique_ptr<ZorRpc::CResponse>& response,
                                     wxString& error)
{
    // Cleared first, so a true result always leaves the error empty.
    error.clear();
    // An answer other than 200 shows as the agent gave it (a refusal's
    // reason, say), not as a body that could not be read.
    if (!event.GetSuccess() || event.GetStatusCode() != HTTP_OK) {
        error = Tr(L"Error: ") + event.GetStatusText();
        return false;
    }
    // The version is set before the body is checked; if decoding then fails, OnStatusReply
    // overwrites it with the error text.
    const auto userAgent = event.GetHeaders().find(wxS("user-agent"));
    if (userAgent != event.GetHeaders().end())
        m_version->ChangeValue(userAgent->second);
    ZorRpc::CMessageResponse message;
    // Any of these counts as an unreadable body: a nonzero result from FromXML, no parsed root
    // element, or a response count other than exactly one.
    if (message.FromXML(event.GetBody()) != 0 || !message.ElementWasParsed() || message.GetCount() != 1) {
        error = XmlDecodeErrorText();
        LogDecodeError(error);
        return false;
    }
    // The first child moves into the unique_ptr and is then detached, so the message no longer
    // holds it as a child.
    response.reset(message.GetFirst());
    message.Children().Detach(response.get());
    if (response->m_Code != 0) {
        // The agent's message is capped at 128 characters; code 5 with message "denied" gives
        // "Error: 5 - denied".
        error = ZorRpc::Format(Tr(L"Error: %d - %.128s").wc_str(), response->m_Code, response->m_Message);
        return false;
    }
    if (response->m_CommandType != ZorRpc::CRequest::ctGetAgentStatus) {
        error = Tr(L"Unexpected response type received from agent.");
        LogDecodeError(error);
        return false;
    }
    return true;
}

void CGeneralPage::OnStatusReply(wxAgentResponseEvent& event)
{
    // The fingerprint from the connection event shows even when decoding fails; ShowStatus may
    // replace it with the agent's own hash.
    m_fingerprint->ChangeValue(event.GetFingerprint());
    // Both times are cleared first, so a failed reply leaves them empty rather than showing stale
    // values.
    m_fromManager->Clear();
    m_toManager->Clear();
    std::unique_ptr<ZorRpc::CResponse> response;
    wxString error;
    if (DecodeStatusReply(event, response, error))
        ShowStatus(*response);
    else
        m_version->ChangeValue(error);
    // Every reply rearms the poll at the running interval; OnPollTimer then decides whether the
    // agent still runs.
    if (!m_timer.IsRunning())
        m_timer.StartOnce(RUNNING_POLL_MS);
}

void CGeneralPage::ShowStatus(ZorRpc::CResponse& response)
{
    // The status object is owned here and freed on return; a null status leaves the other fields
    // as the reply handler left them.
    const std::unique_ptr<ZorRpc::CAgentStatus> status(response.GetResponseAgentStatus());
    if (!status)
        return;
    ShowSession(m_toManager, status->GetLastAgentToMgrComms());
    ShowSession(m_fromManager, status->GetLastMgrToAgentComms());
    ShowManagerUrls(status->GetHVMUrl());
    m_managerName->ChangeValue(status->GetHVMDN());
    m_managerFingerprint->ChangeValue(status->GetHVMCertHash());
    // An empty hash keeps the fingerprint taken from the event.
    if (!status->GetAgentCertHash().empty())
        m_fingerprint->ChangeValue(status->GetAgentCertHash());
}

void CGeneralPage::ShowSession(wxTextCtrl* field, int seconds)
{
    // Zero means no communication since the agent started. Otherwise the seconds are widened to 64
    // bits before scaling, so large counts cannot overflow int; for example, 90 seconds is passed
    // as 90000 milliseconds.
    field->ChangeValue(seconds == 0 ? Tr(L"<None since agent startup>")
                                    : FormatTimeMillis(static_cast<std::int64_t>(seconds) * 1000, false));
}

// The library's default tokenizer: an empty part between two commas is an
// entry of its own, a final comma adds none.
void CGeneralPage::ShowManagerUrls(const wxString& urls)
{
    // The old entries are cleared first; the string "a,b" gives two entries, "a" and "b".
    m_managerUrl->Clear();
    for (const wxString& url : wxStringTokenize(urls, wxS(",")))
        m_managerUrl->Append(url);
    // Selects the first URL so the read-only box shows it; with no URLs the box stays empty.
    if (m_managerUrl->GetCount() > 0)
        m_managerUrl->SetSelection(0);
}

void CGeneralPage::OnUpdateStatusIcon(wxUpdateUIEvent&)
{
    const bool running = GetConfigApp().GetAgentState() == assRunning;
    // The enabled flag mirrors the bitmap shown, so the bitmap is swapped and repainted only when
    // the running state changes, not on every idle update.
    if (m_statusIcon->IsEnabled() == running)
        return;
    m_statusIcon->Enable(running);
    m_statusIcon->SetBitmap(StatusBitmap(running));
    m_statusIcon->Refresh();
}

void CGeneralPage::OnUpdateStatusText(wxUpdateUIEvent&)
{
    const wxString text = ServiceStateText(GetConfigApp().GetAgentState());
    // An unchanged label returns early, which avoids a relayout on every idle update.
    if (text == m_statusText->GetLabel())
        return;
    m_statusText->SetLabel(text);
    // The label's new size becomes its minimum in the row, so the sizer gives a longer text room.
    m_statusRow->SetItemMinSize(m_statusText, m_statusText->GetSize());
    // The whole page: the row alone would squeeze the text into its old width.
    Layout();
}

} // namespace ZorAgent
