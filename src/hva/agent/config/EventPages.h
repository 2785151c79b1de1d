// The notebook's four event pages: the local agent's recent firewall, DPI,
// integrity and log inspection events of a time span, at most 500 of them,
// in a report list whose rows open the event's property sheet. The firewall
// page holds the whole mechanism; the others change only what differs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/panel.h>

class wxButton;
class wxDatePickerCtrl;
class wxListEvent;
class wxListView;
class wxMemoryInputStream;
class wxUpdateUIEvent;

namespace ZorRpc {
class CEvents;
class CResponse;
} // namespace ZorRpc

namespace ZorAgent {

class wxAgentResponseEvent;
class wxMaskedTextCtrl;

// The texts of one event row's fields, owned by the row's item data.
using RowRecord = wxArrayString;

class CLogPacketPage : public wxPanel {
public:
    enum {
        ID_PAGE = 8003,
        ID_LIST = 8004,
        ID_START_DATE = 8005,
        ID_START_TIME = 8006,
        ID_END_DATE = 8007,
        ID_END_TIME = 8008,
        ID_REFRESH = 8009,
    };
    static constexpr int MAX_EVENTS = 500;
    // Payload key to the record's time (seconds since 1970) and the packet
    // data, in the order stored.
    using PayloadStore = std::multimap<long, std::pair<time_t, wxString>>;

    CLogPacketPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                   const wxString& name = wxS("panel"));
    ~CLogPacketPage() override;

    virtual wxString GetViewerTitle() const;
    virtual int GetDriver() const { return 0; }
    virtual wxChar GetRecordKind() const { return 'f'; }
    virtual wxString StatusToString(int status) const;
    virtual int GetRuleKind() const;
    virtual void SetRowField(long row, RowRecord& record, size_t field, time_t provisionalTime);
    virtual void InsertColumns();
    virtual void SetColumnText(long row, RowRecord& record, size_t field, const wxString& text);
    virtual bool IsPageRecord(const RowRecord& record) const;
    virtual int ColumnToField(int column) const;
    virtual int FieldToColumn(int field) const;
    virtual void ShowProperties(long row, const RowRecord& record);
    virtual int CompareRows(const RowRecord& first, const RowRecord& second) const;
    virtual void OnAgentResponse(wxAgentResponseEvent& event);
    virtual void OnRefresh(wxCommandEvent& event);
    virtual void OnUpdateRefresh(wxUpdateUIEvent& event);

    wxListView* GetList() const { return m_list; }
    bool IsBusy() const { return m_busy; }
    const PayloadStore& GetPayloadStore() const { return m_payloads; }
    // The packet data that a row's sheet shows: the last stored payload of
    // the row's key that is not newer than the row, else its own.
    wxString PacketDataOf(const RowRecord& record) const;
    // The start and end fields as the user set them.
    void SetSpan(const wxDateTime& start, const wxDateTime& end);

protected:
    void SetCell(long row, RowRecord& record, size_t field, const wxString& text);
    // Reads the span while the agent runs; false when it does not, or after
    // telling the user what is wrong.
    bool ReadSpan(wxDateTime& start, wxDateTime& end);
    // Empties the list and, when the request was queued, shows it pending.
    // (The body goes with the request, or with this call.)
    void QueueRequest(int requestId, const wxString& path, wxMemoryInputStream* body);
    // Empties the list; the events of the reply, or null after an error row
    // (and for a reply without events).
    ZorRpc::CEvents* BeginEventsReply(wxAgentResponseEvent& event);
    // A row at the top with a column for each field of the record.
    void AddEventRow(RowRecord* record);
    void EndEventsReply();
    // A row of its own, without a record.
    void ShowStatusRow(const wxString& text);
    // A new row at the top that owns the record.
    long InsertRecordRow(RowRecord* record, const wxString& firstText);
    // "(No items)" or the columns sized to their contents.
    void FinishList();
    // The reply's one response; false after its error row.
    bool DecodeEventsReply(wxAgentResponseEvent& event, std::unique_ptr<ZorRpc::CResponse>& response);
    void ResetSort();

    bool m_busy = false;
    bool m_ascending = false;
    int m_sortColumn = 0;
    int m_sortField = 0;

private:
    void OnActivate(wxActivateEvent& event);
    void CreateControls();
    void OnColumnClick(wxListEvent& event);
    void OnDeleteAllItems(wxListEvent& event);
    void OnDeleteItem(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void FreeRecord(long row);
    void FreeAllRecords();
    void AddLogLine(const wxString& line);
    static int wxCALLBACK CompareListItems(wxIntPtr first, wxIntPtr second, wxIntPtr page);

    PayloadStore m_payloads;
    wxButton* m_refresh = nullptr;
    wxDatePickerCtrl* m_endDate = nullptr;
    wxMaskedTextCtrl* m_endTime = nullptr;
    wxListView* m_list = nullptr;
    wxDatePickerCtrl* m_startDate = nullptr;
    wxMaskedTextCtrl* m_startTime = nullptr;

    wxDECLARE_EVENT_TABLE();
};

class CLogPayloadPage : public CLogPacketPage {
public:
    enum { ID_PAGE = 9003 };

    using CLogPacketPage::CLogPacketPage;
    wxString GetViewerTitle() const override;
    int GetDriver() const override { return 1; }
    wxChar GetRecordKind() const override { return 'd'; }
    wxString StatusToString(int status) const override;
    int GetRuleKind() const override;
};

// The pages that ask for events in the envelope and list them as the
// reply orders them, a field a column.
class CLogEventsPage : public CLogPacketPage {
public:
    using CLogPacketPage::CLogPacketPage;
    int ColumnToField(int column) const override { return column; }
    int FieldToColumn(int field) const override { return field; }
    void OnRefresh(wxCommandEvent& event) override;

protected:
    // The reply id of the request and the event type it asks for.
    virtual int GetEventsRequestId() const = 0;
    virtual const wchar_t* GetEventsType() const = 0;
};

class CLogIntegrityPage : public CLogEventsPage {
public:
    enum { ID_PAGE = 11003, ID_EVENTS_REQUEST = 11005 };

    using CLogEventsPage::CLogEventsPage;
    void InsertColumns() override;
    void ShowProperties(long row, const RowRecord& record) override;
    void OnAgentResponse(wxAgentResponseEvent& event) override;

protected:
    int GetEventsRequestId() const override { return ID_EVENTS_REQUEST; }
    const wchar_t* GetEventsType() const override { return L"integrity"; }
};

class CLogInspectionPage : public CLogEventsPage {
public:
    enum { ID_PAGE = 10003, ID_EVENTS_REQUEST = 10005 };

    using CLogEventsPage::CLogEventsPage;
    void InsertColumns() override;
    void ShowProperties(long row, const RowRecord& record) override;
    void OnAgentResponse(wxAgentResponseEvent& event) override;

protected:
    int GetEventsRequestId() const override { return ID_EVENTS_REQUEST; }
    const wchar_t* GetEventsType() const override { return L"loginspection"; }
};

} // namespace ZorAgent
