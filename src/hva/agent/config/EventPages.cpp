/*
 * Fetches event records from the local agent over a chosen time span and shows them in a sortable
 * report list, one page per event source. CLogPacketPage builds its controls on first activation,
 * asks for comma-separated firewall lines, maps each line's fields to columns through
 * PACKET_COLUMNS, and stores non-empty payloads for the property sheet; CLogPayloadPage follows
 * the same path for DPI. CLogEventsPage::OnRefresh instead posts an XML events request, and the
 * integrity and log-inspection pages decode their replies through BeginEventsReply and add one row
 * per event. Each row owns a heap RowRecord in its item data, which drives sorting and the sheet
 * opened on activation.
 */
#include "config/EventPages.h"

#include <algorithm>
#include <memory>

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "config/AgentCommsThread.h"
#include "config/AgentConfigApp.h"
#include "config/DisplayFunctions.h"
#include "config/EventRecords.h"
#include "config/EventSheets.h"
#include "config/MaskedTextCtrl.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/config/PacketFilter.h"
#include "rpc/config/PayloadFilter.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/Events.h"
#include "rpc/status/LogInspEvent.h"

namespace ZorAgent {

namespace {

constexpr int GAP = 5;
constexpr int TIME_FIELD_WIDTH = 65;
constexpr int DATE_PICKER_EXTRA = 36;
const wxSize LIST_SIZE(500, 300);
constexpr int HTTP_OK = 200;
constexpr int HTTP_PARTIAL = 206;
// The FIELD_ constants index a line's comma-separated fields; PACKET_COLUMNS has one entry for
// each of the PACKET_FIELD_COUNT fields, and FieldToColumn treats any index outside it as having
// no column.
constexpr int PACKET_FIELD_COUNT = 28;
constexpr size_t FIELD_FLOW = 2;
constexpr size_t FIELD_DIRECTION = 1;
constexpr size_t FIELD_ACTION = 14;
constexpr size_t FIELD_STATUS = 15;
constexpr size_t FIELD_RULE = 16;
constexpr size_t FIELD_PAYLOAD_KEY = 23;
constexpr size_t FIELD_PAYLOAD = 24;
constexpr size_t FIELD_LAST_TIME = 27;
// Type codes passed to the application's rule lookup; the packet pages pick theirs through
// GetRuleKind, and the event pages name theirs where they build rows.
constexpr int DPI_FILTER_KIND = 1;
constexpr int FIREWALL_RULE_KIND = 3;
constexpr int LOG_INSPECTION_RULE_KIND = 5;
constexpr int INTEGRITY_RULE_KIND = 7;
// FIELD_LAST_TIME holds microseconds, while FormatTimeMillis takes milliseconds.
constexpr long MICROSECONDS_PER_MILLISECOND = 1000;

// Field of a firewall or DPI line to its list column.
const int PACKET_COLUMNS[PACKET_FIELD_COUNT] = {-1, 3,  4,  5,  6,  10, 13, 7,  8,  9,  11, 12, 14, 15,
                                                2,  -1, 1,  -1, -1, -1, -1, -1, -1, -1, -1, 16, -1, 0};

// Indexed by column number, so PACKET_COLUMNS leads from a field to its heading; for example,
// field 16 (the rule) goes to column 1, "Reason".
const wchar_t* const PACKET_HEADINGS[] = {
    L"Time",      L"Reason",      L"Action",   L"Direction", L"Flow",     L"Interface",
    L"Frame Type", L"Protocol",   L"Flags",    L"Source IP", L"Source MAC", L"Source Port",
    L"Dest IP",   L"Dest MAC",    L"Dest Port", L"Packet Size", L"Repeat Count"};
// The order in which the columns are inserted; numbers past the end append.
const int PACKET_INSERT_ORDER[] = {0, 1, 2, 3, 4, 5, 6, 10, 13, 7, 8, 9, 11, 12, 14, 15, 16};

bool ReadsAsNumber(const wxString& text, long& value)
{
    return !text.empty() && text.ToLong(&value);
}

// The name comes with its type prefix. The id is narrowed to int for the lookup, and the lookup's
// boolean result is not checked, so the text is whatever GetRuleName left in name.
wxString RuleName(int kind, long long id)
{
    wxString name;
    GetConfigApp().GetRuleName(kind, static_cast<int>(id), name, true);
    return name;
}

// The date of the picker at the time of the field; invalid when the field
// holds no valid time.
wxDateTime CombinedTime(const wxDatePickerCtrl& date, wxMaskedTextCtrl& time)
{
    const wxDateTime clock = time.GetDateTime();
    if (!clock.IsValid())
        return wxInvalidDateTime;
    // Only the hour, minute and second come from the field, and the day comes from the picker; a
    // picker on some day with 14:05:30 in the field yields that day at 14:05:30.
    wxDateTime combined = date.GetValue();
    combined.SetHour(clock.GetHour());
    combined.SetMinute(clock.GetMinute());
    combined.SetSecond(clock.GetSecond());
    return combined;
}

// Inserts translated headings at consecutive columns, each sized to its heading.
void InsertHeadings(wxListView& list, const wchar_t* const* headings, size_t count)
{
    for (size_t column = 0; column < count; ++column)
        list.InsertColumn(static_cast<long>(column), Tr(headings[column]), wxLIST_FORMAT_LEFT,
                          wxLIST_AUTOSIZE_USEHEADER);
}

long PayloadKey(const wxString& text)
{
    long key = 0;
    text.ToLong(&key);
    return key;
}

// Builds the XML body of a ctGetEvents request: one event state of the given type, limited to
// MAX_EVENTS, with from and to as wxDateTime values in milliseconds since 1970. The serialised
// text goes into a new input stream that the caller owns, and QueueRequest takes it.
wxMemoryInputStream* EventsRequestBody(const wchar_t* type, const wxDateTime& start, const wxDateTime& end)
{
    auto* state = new ZorRpc::CEventState();
    state->SetType(type);
    state->SetLimit(CLogPacketPage::MAX_EVENTS);
    state->SetFromTime(start.GetValue().GetValue());
    state->SetToTime(end.GetValue().GetValue());
    auto* request = new ZorRpc::CRequest(ZorRpc::CRequest::ctGetEvents);
    request->AddChild(state);
    ZorRpc::CMessageRequest message;
    message.Append(request);
    wxMemoryOutputStream text;
    message.ToXML(text);
    return new wxMemoryInputStream(text);
}

// The events' list of the kind; an empty one when the reply has none.
template <typename List>
std::unique_ptr<List> EventList(ZorRpc::CEvents* events, List* (ZorRpc::CEvents::*take)())
{
    // The unique_ptr owns whatever take returns. A null events pointer or a null result both give
    // a new empty list, so callers can loop without checking.
    std::unique_ptr<List> list(events ? (events->*take)() : nullptr);
    return list ? std::move(list) : std::make_unique<List>();
}

// The toolkit's controls frame their text more widely than the widths
// asked for allow: never narrower than the control needs for its text.
wxDatePickerCtrl* NewDatePicker(wxWindow* parent, wxWindowID id, const wxDateTime& date, int width)
{
    auto* picker = new wxDatePickerCtrl(parent, id, date, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
    picker->SetMinSize(wxSize(std::max(width, picker->GetBestSize().x), -1));
    return picker;
}

wxMaskedTextCtrl* NewTimeField(wxWindow* parent, wxWindowID id, const wxDateTime& time)
{
    // The mask limits the text to hours, minutes and seconds, which CombinedTime reads back
    // through GetDateTime.
    auto* field = new wxMaskedTextCtrl(parent, id, wxS("hh:nn:ss"));
    // Digits and a blank for the caret.
    const int needed = field->GetSizeFromTextSize(field->GetTextExtent(wxS("00:00:00 "))).x;
    field->SetMinSize(wxSize(std::max(TIME_FIELD_WIDTH, needed), -1));
    field->SetDateTime(time);
    return field;
}

// Shows the sheet modally and destroys it.
template <typename Sheet, typename... Arguments>
void RunSheet(wxWindow* parent, const wxString& title, const RowRecord& record, Arguments&&... arguments)
{
    // The arguments go to the sheet's constructor, such as the packet data for
    // CLogPacketProperties. The sheet is destroyed whether or not CreateSheet succeeded.
    auto* sheet = new Sheet(std::forward<Arguments>(arguments)...);
    if (CreateSheet(sheet, parent, title, record))
        sheet->ShowModal();
    sheet->Destroy();
}

} // namespace

// Right clicks on a heading sort just as left clicks do. The two delete events are where the rows'
// records are freed.
wxBEGIN_EVENT_TABLE(CLogPacketPage, wxPanel)
    EVT_ACTIVATE(CLogPacketPage::OnActivate)
    EVT_AGENT_RESPONSE(wxID_ANY, CLogPacketPage::OnAgentResponse)
    EVT_BUTTON(CLogPacketPage::ID_REFRESH, CLogPacketPage::OnRefresh)
    EVT_LIST_COL_CLICK(CLogPacketPage::ID_LIST, CLogPacketPage::OnColumnClick)
    EVT_LIST_COL_RIGHT_CLICK(CLogPacketPage::ID_LIST, CLogPacketPage::OnColumnClick)
    EVT_LIST_DELETE_ALL_ITEMS(CLogPacketPage::ID_LIST, CLogPacketPage::OnDeleteAllItems)
    EVT_LIST_DELETE_ITEM(CLogPacketPage::ID_LIST, CLogPacketPage::OnDeleteItem)
    EVT_LIST_ITEM_ACTIVATED(CLogPacketPage::ID_LIST, CLogPacketPage::OnItemActivated)
    EVT_UPDATE_UI(CLogPacketPage::ID_REFRESH, CLogPacketPage::OnUpdateRefresh)
wxEND_EVENT_TABLE()

CLogPacketPage::CLogPacketPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                               long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name)
{
}

// The records go before the store; the list, a child, goes after this.
CLogPacketPage::~CLogPacketPage()
{
    FreeAllRecords();
}

wxString CLogPacketPage::GetViewerTitle() const
{
    return Tr(L"Firewall Event Viewer");
}

wxString CLogPacketPage::StatusToString(int status) const
{
    return ZorRpc::CPacketFilter::LogStatusToString(status);
}

int CLogPacketPage::GetRuleKind() const
{
    return FIREWALL_RULE_KIND;
}

// ---- Controls ------------------------------------------------------------------------

void CLogPacketPage::OnActivate(wxActivateEvent&)
{
    // Controls are built on the first activation only; once m_list exists, later activations do
    // nothing.
    if (m_list)
        return;
    CreateControls();
    // The first fetch is posted as a click on Refresh rather than called directly, so it runs
    // after activation and goes through OnRefresh and its checks.
    wxCommandEvent click(wxEVT_BUTTON, ID_REFRESH);
    click.SetEventObject(m_refresh);
    wxPostEvent(m_refresh, click);
}

void CLogPacketPage::CreateControls()
{
    // The default span runs from an hour ago to a day ahead, so events stamped later today also
    // fall inside it.
    const wxDateTime now = wxDateTime::Now();
    const wxDateTime start = now - wxTimeSpan::Hour();
    const wxDateTime end = now + wxTimeSpan::Day();

    auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, Tr(L"Local Machine Events")), wxVERTICAL);
    wxWindow* boxWindow = box->GetStaticBox();
    box->Add(new wxStaticText(boxWindow, wxID_ANY,
                              wxString::Format(Tr(L"The event viewer displays the %d most recent records from the "
                                                  L"specified time span."),
                                               MAX_EVENTS)),
             0, wxALL, GAP);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* startLabel = new wxStaticText(boxWindow, wxID_ANY, Tr(L"&Start:"));
    const int labelFlags = wxLEFT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL;
    row->Add(startLabel, 0, labelFlags, GAP);
    // Both pickers get the width of the start date's text in the label's font, plus
    // DATE_PICKER_EXTRA; NewDatePicker widens them further if the control needs more.
    const int pickerWidth = startLabel->GetTextExtent(start.FormatDate()).x + DATE_PICKER_EXTRA;
    m_startDate = NewDatePicker(boxWindow, ID_START_DATE, start, pickerWidth);
    row->Add(m_startDate, 0, labelFlags, GAP);
    m_startTime = NewTimeField(boxWindow, ID_START_TIME, start);
    row->Add(m_startTime, 0, wxALL | wxALIGN_CENTER_VERTICAL, GAP);
    row->Add(new wxStaticText(boxWindow, wxID_ANY, Tr(L"&End:")), 0, labelFlags, GAP);
    m_endDate = NewDatePicker(boxWindow, ID_END_DATE, end, pickerWidth);
    row->Add(m_endDate, 0, labelFlags, GAP);
    m_endTime = NewTimeField(boxWindow, ID_END_TIME, end);
    row->Add(m_endTime, 0, wxALL | wxALIGN_CENTER_VERTICAL, GAP);
    m_refresh = new wxButton(boxWindow, ID_REFRESH, Tr(L"&Refresh"));
    row->Add(m_refresh, 0, wxALL | wxALIGN_CENTER_VERTICAL, GAP);
    box->Add(row);

    // The list is a child of the page, not of the box, and takes all the extra height through
    // proportion 1 below.
    m_list = new wxListView(this, ID_LIST, wxDefaultPosition, LIST_SIZE,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER);
    InsertColumns();

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 0, wxEXPAND | wxALL, GAP);
    page->Add(m_list, 1, wxEXPAND | wxALL, GAP);
    SetSizer(page);
    Layout();
}

void CLogPacketPage::InsertColumns()
{
    // Trace of the insert order: Source MAC and Dest MAC first land at 7 and 8, then the inserts
    // at 7, 8, 9, 11 and 12 push them to 10 and 13. Every heading ends at its own index.
    for (int column : PACKET_INSERT_ORDER)
        m_list->InsertColumn(column, Tr(PACKET_HEADINGS[column]), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
}

// Uses the four controls that CreateControls makes, so it must be called after it.
void CLogPacketPage::SetSpan(const wxDateTime& start, const wxDateTime& end)
{
    m_startDate->SetValue(start);
    m_startTime->SetDateTime(start);
    m_endDate->SetValue(end);
    m_endTime->SetDateTime(end);
}

// ---- Requests -------------------------------------------------------------------------

bool CLogPacketPage::ReadSpan(wxDateTime& start, wxDateTime& end)
{
    // When the agent is not running, no message is shown; OnUpdateRefresh disables Refresh in that
    // state too.
    if (GetConfigApp().GetAgentState() != assRunning)
        return false;
    start = CombinedTime(*m_startDate, *m_startTime);
    end = CombinedTime(*m_endDate, *m_endTime);
    const wchar_t* problem = nullptr;
    // The checks run as start, end, then order, and only the first problem is shown. IsEarlierThan
    // is strict, so an equal start and end pass.
    if (!start.IsValid())
        problem = L"Invalid start time value.";
    else if (!end.IsValid())
        problem = L"Invalid end time value.";
    else if (end.IsEarlierThan(start))
        problem = L"The start time must be before the end time.";
    if (!problem)
        return true;
    wxMessageBox(Tr(problem), Tr(L"Input Error"), wxOK, this);
    return false;
}

void CLogPacketPage::QueueRequest(int requestId, const wxString& path, wxMemoryInputStream* body)
{
    // Clearing first also frees the rows' records through OnDeleteAllItems.
    m_list->DeleteAllItems();
    // If the send fails, the body is deleted here, the list stays empty and m_busy is unchanged.
    std::unique_ptr<wxMemoryInputStream> stream(body);
    if (!GetConfigApp().SendRequest(this, requestId, path, stream.get()))
        return;
    // After a successful send, the page no longer deletes the body.
    stream.release();
    m_busy = true;
    // m_busy keeps Refresh disabled until the reply handler clears it. The placeholder row carries
    // no record, so sorting and activation pass over it.
    m_list->InsertItem(0, Tr(L"Fetching..."));
    m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
}

void CLogPacketPage::OnRefresh(wxCommandEvent&)
{
    wxDateTime start;
    wxDateTime end;
    if (!ReadSpan(start, end))
        return;
    // The firewall and DPI data come from a query path with the span in seconds since 1970 and no
    // body.
    QueueRequest(wxID_ANY,
                 ZorRpc::Format(L"GetLogData?start=%ld&end=%ld&driver=%d&max=%d", static_cast<long>(start.GetTicks()),
                                static_cast<long>(end.GetTicks()), GetDriver(), MAX_EVENTS),
                 nullptr);
}

void CLogPacketPage::OnUpdateRefresh(wxUpdateUIEvent& event)
{
    event.Enable(!m_busy && GetConfigApp().GetAgentState() == assRunning);
}

// ---- Firewall and DPI replies -----------------------------------------------------

void CLogPacketPage::OnAgentResponse(wxAgentResponseEvent& event)
{
    // The list stays frozen until the Thaw below, so the rebuild, autosizing and sort repaint
    // once.
    m_list->Freeze();
    m_list->DeleteAllItems();
    // A 206 reply is read just like a 200 reply.
    if (!event.GetSuccess() || (event.GetStatusCode() != HTTP_OK && event.GetStatusCode() != HTTP_PARTIAL)) {
        ShowStatusRow(Tr(L"Error: ") + event.GetStatusText());
    } else {
        // wxTOKEN_RET_EMPTY_ALL keeps empty tokens, so the first blank line ends the reading and
        // any lines after it are dropped.
        wxStringTokenizer lines(event.GetBody(), wxS("\n"), wxTOKEN_RET_EMPTY_ALL);
        while (lines.HasMoreTokens()) {
            wxString line = lines.GetNextToken();
            // A CR before each LF is removed, so CRLF bodies read like LF ones and a CRLF blank
            // line still counts as empty.
            if (line.EndsWith(wxS("\r")))
                line.RemoveLast();
            if (line.empty())
                break;
            AddLogLine(line);
        }
    }
    FinishList();
    // The click turns the order round: newest first.
    ResetSort();
    // ResetSort leaves column 0 as the sort column, so this click on column 0 flips ascending from
    // true to false. The list is then sorted descending by field 27, the column-0 field.
    m_ascending = true;
    wxListEvent click(wxEVT_LIST_COL_CLICK, ID_LIST);
    click.m_col = 0;
    OnColumnClick(click);
    m_busy = false;
    m_list->Thaw();
}

void CLogPacketPage::AddLogLine(const wxString& line)
{
    auto record = std::make_unique<RowRecord>();
    SplitCommaFields(*record, line);
    if (record->empty() || !IsPageRecord(*record))
        return;
    // The leading number of the first field is taken as seconds since 1970. The field is replaced
    // by that time in wxDateTime's default format, which PacketDataOf parses back. The seconds
    // themselves key the stored payloads.
    const time_t provisional = LeadingNumber((*record)[0].Strip(wxString::both));
    const wxString timeText = wxDateTime(provisional).Format();
    (*record)[0] = timeText;
    RowRecord& fields = *record;
    // The list owns the record from here; fields stays valid because the record is only released,
    // not deleted. Rows go in at the top, so later lines sit above earlier ones until the sort.
    const long row = InsertRecordRow(record.release(), timeText);
    // Every field is trimmed before it is shown. Field 23 comes before field 24, so the payload is
    // keyed by the already trimmed key text.
    for (size_t field = 0; field < fields.size(); ++field) {
        fields[field] = ColonSeparatedMac(fields[field].Strip(wxString::both));
        SetRowField(row, fields, field, provisional);
    }
}

bool CLogPacketPage::IsPageRecord(const RowRecord& record) const
{
    // GetRecordKind is matched anywhere in the first field, before that field is turned into a
    // time.
    return record[0].Find(GetRecordKind()) != wxNOT_FOUND;
}

void CLogPacketPage::SetRowField(long row, RowRecord& record, size_t field, time_t provisionalTime)
{
    const wxString& text = record[field];
    // A braced GUID is shown as it stands, whatever its field, and skips the number translations
    // below.
    if (IsBracedGuid(text)) {
        SetCell(row, record, field, text);
        return;
    }
    long number = 0;
    switch (field) {
    // The payload has no column. A non-empty payload is stored under the line's payload key
    // together with the line's time, for PacketDataOf.
    case FIELD_PAYLOAD:
        if (!text.empty())
            m_payloads.emplace(PayloadKey(record[FIELD_PAYLOAD_KEY]), std::make_pair(provisionalTime, text));
        return;
    // Reads the record's last entry, which is field 27 for a line of exactly 28 fields; for
    // example, 5000250 microseconds become 5000 milliseconds. A value of zero leaves column 0 with
    // the time from the first field.
    case FIELD_LAST_TIME: {
        long long microseconds = 0;
        record.Last().ToLongLong(&microseconds);
        if (microseconds != 0)
            SetCell(row, record, field, FormatTimeMillis(microseconds / MICROSECONDS_PER_MILLISECOND, true));
        return;
    }
    // A non-zero rule number shows as the rule's name for this page's kind. For rule 0 with a
    // numeric status, such as "3", the second ReadsAsNumber leaves 3 in number and the column
    // shows StatusToString(3). Other text falls through unchanged.
    case FIELD_RULE:
        if (ReadsAsNumber(text, number) && number != 0) {
            SetColumnText(row, record, field, RuleName(GetRuleKind(), number));
            return;
        }
        if (ReadsAsNumber(text, number) && ReadsAsNumber(record[FIELD_STATUS], number)) {
            SetColumnText(row, record, field, StatusToString(static_cast<int>(number)));
            return;
        }
        break;
    default: break;
    }
    SetColumnText(row, record, field, text);
}

void CLogPacketPage::SetColumnText(long row, RowRecord& record, size_t field, const wxString& text)
{
    // Values 0 and 1 index the tables below. The flow field turns any other non-empty text into
    // "Invalid Direction", while other direction values stay as they are. Actions use the DPI
    // filter's texts on both packet pages.
    static const wchar_t* const DIRECTIONS[] = {L"Incoming", L"Outgoing"};
    static const wchar_t* const FLOWS[] = {L"Connection", L"Reverse"};
    wxString shown = text;
    long number = 0;
    const bool numeric = ReadsAsNumber(text, number);
    if (field == FIELD_DIRECTION && numeric && (number == 0 || number == 1))
        shown = Tr(DIRECTIONS[number]);
    else if (field == FIELD_FLOW && numeric && (number == 0 || number == 1))
        shown = Tr(FLOWS[number]);
    else if (field == FIELD_FLOW && !text.empty())
        shown = Tr(L"Invalid Direction");
    else if (field == FIELD_ACTION && numeric)
        shown = ZorRpc::CPayloadFilter::LogActionToString(static_cast<int>(number));
    SetCell(row, record, field, shown);
}

void CLogPacketPage::SetCell(long row, RowRecord& record, size_t field, const wxString& text)
{
    // Fields without a column are neither shown nor written back. The shown text replaces the
    // record's field, so sorting and the property sheet see what the list shows, for example
    // "Incoming" rather than 0.
    const int column = FieldToColumn(static_cast<int>(field));
    if (column < 0)
        return;
    m_list->SetItem(row, column, text);
    if (field < record.size())
        record[field] = text;
}

int CLogPacketPage::FieldToColumn(int field) const
{
    return field >= 0 && field < PACKET_FIELD_COUNT ? PACKET_COLUMNS[field] : -1;
}

int CLogPacketPage::ColumnToField(int column) const
{
    // Each column from 0 to 16 appears exactly once in PACKET_COLUMNS, so this finds the one field
    // behind it: column 0 gives field 27 and column 1 gives field 16. Any other column falls back
    // to field 0.
    for (int field = 0; field < PACKET_FIELD_COUNT; ++field) {
        if (PACKET_COLUMNS[field] == column)
            return field;
    }
    return 0;
}

// ---- Rows ---------------------------------------------------------------------------------

void CLogPacketPage::ShowStatusRow(const wxString& text)
{
    // No record is attached to a status row, so it is never freed, sorted by field or opened.
    m_list->InsertItem(0, text);
}

long CLogPacketPage::InsertRecordRow(RowRecord* record, const wxString& firstText)
{
    const long row = m_list->InsertItem(0, firstText);
    m_list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(record));
    return row;
}

void CLogPacketPage::FinishList()
{
    // An empty list gets a placeholder row. After an error row the count is already 1, so no
    // placeholder is added.
    if (m_list->GetItemCount() == 0) {
        ShowStatusRow(Tr(L"(No items)"));
        m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
        return;
    }
    // Columns are sized to their contents, which can make them narrower than their headings.
    for (int column = 0; column < m_list->GetColumnCount(); ++column)
        m_list->SetColumnWidth(column, wxLIST_AUTOSIZE);
}

void CLogPacketPage::ResetSort()
{
    // Column 0 stays the sort column, so the next click on it flips the direction instead of
    // starting ascending. Clearing m_busy here re-enables Refresh after an events reply.
    m_sortColumn = 0;
    m_sortField = 0;
    m_ascending = false;
    m_busy = false;
}

void CLogPacketPage::FreeRecord(long row)
{
    // Deleting a null pointer does nothing, and zeroing the data makes a second free of the same
    // row do nothing.
    delete reinterpret_cast<RowRecord*>(m_list->GetItemData(row));
    m_list->SetItemPtrData(row, 0);
}

void CLogPacketPage::FreeAllRecords()
{
    // Also called from the destructor, which can run before any controls were built.
    if (!m_list)
        return;
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        FreeRecord(row);
}

void CLogPacketPage::OnDeleteAllItems(wxListEvent&)
{
    FreeAllRecords();
}

void CLogPacketPage::OnDeleteItem(wxListEvent& event)
{
    FreeRecord(event.GetIndex());
}

// ---- Sorting and sheets ---------------------------------------------------------------

void CLogPacketPage::OnColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    // Clicking the same column flips the direction, and a new column starts ascending. The sort
    // compares the record fields behind the column, not the list's cell text.
    if (column == m_sortColumn) {
        m_ascending = !m_ascending;
    } else {
        m_sortColumn = column;
        m_ascending = true;
    }
    m_sortField = ColumnToField(column);
    // The page itself is passed as the sort data, because the callback is static.
    m_list->SortItems(CompareListItems, reinterpret_cast<wxIntPtr>(this));
}

int wxCALLBACK CLogPacketPage::CompareListItems(wxIntPtr first, wxIntPtr second, wxIntPtr page)
{
    const auto* a = reinterpret_cast<const RowRecord*>(first);
    const auto* b = reinterpret_cast<const RowRecord*>(second);
    // Status rows have no record, so they compare equal to every row.
    if (!a || !b)
        return 0;
    return reinterpret_cast<const CLogPacketPage*>(page)->CompareRows(*a, *b);
}

int CLogPacketPage::CompareRows(const RowRecord& first, const RowRecord& second) const
{
    const size_t field = static_cast<size_t>(m_sortField);
    // A sort field past the end of either record compares equal.
    if (field >= first.size() || field >= second.size())
        return 0;
    const int result = CompareFieldTexts(first[field], second[field]);
    return m_ascending ? result : -result;
}

void CLogPacketPage::OnItemActivated(wxListEvent& event)
{
    // Rows without a record, such as status rows, open nothing.
    const auto* record = reinterpret_cast<const RowRecord*>(event.GetData());
    if (record)
        ShowProperties(event.GetIndex(), *record);
}

wxString CLogPacketPage::PacketDataOf(const RowRecord& record) const
{
    // Starts with the row's own payload. That stays the answer when the row's time can't be parsed
    // back or no stored payload under the key is at or before it.
    wxString data = record[FIELD_PAYLOAD];
    wxDateTime time;
    if (!time.ParseFormat(record[0], wxDefaultDateTimeFormat))
        return data;
    // Among the payloads stored under the row's key, the last one met whose time is not after the
    // row's wins. With entries at 100 and 200 seconds, a row at 150 gets the first and a row at
    // 250 the second.
    const auto range = m_payloads.equal_range(PayloadKey(record[FIELD_PAYLOAD_KEY]));
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second.first <= time.GetTicks())
            data = entry->second.second;
    }
    return data;
}

void CLogPacketPage::ShowProperties(long, const RowRecord& record)
{
    // Lines too short to hold a payload field open no sheet.
    if (record.size() <= FIELD_PAYLOAD)
        return;
    RunSheet<CLogPacketProperties>(this, GetViewerTitle(), record, PacketDataOf(record));
}

// ---- DPI ---------------------------------------------------------------------------------------

wxString CLogPayloadPage::GetViewerTitle() const
{
    // The DPI page supplies its own title, status texts and rule kind to the shared firewall path.
    return Tr(L"DPI Event Viewer");
}

wxString CLogPayloadPage::StatusToString(int status) const
{
    return ZorRpc::CPayloadFilter::LogStatusToString(status);
}

int CLogPayloadPage::GetRuleKind() const
{
    return DPI_FILTER_KIND;
}

// ---- Integrity and log inspection -----------------------------------------------------

void CLogEventsPage::OnRefresh(wxCommandEvent&)
{
    // The span checks are the same as the firewall page's. The request goes as an XML body to the
    // "cmd" path, with the request id and event type supplied by the page.
    wxDateTime start;
    wxDateTime end;
    if (!ReadSpan(start, end))
        return;
    QueueRequest(GetEventsRequestId(), wxS("cmd"), EventsRequestBody(GetEventsType(), start, end));
}

ZorRpc::CEvents* CLogPacketPage::BeginEventsReply(wxAgentResponseEvent& event)
{
    // Clears the list and its records first. The decoded response is deleted on return, and the
    // caller owns the returned events, which are null on any failure.
    m_list->DeleteAllItems();
    std::unique_ptr<ZorRpc::CResponse> response;
    return DecodeEventsReply(event, response) ? response->GetResponseEvents() : nullptr;
}

void CLogPacketPage::AddEventRow(RowRecord* record)
{
    // Column 0 gets entry 0, and each other column takes the record's entry at its own index, so
    // the record needs at least one entry per column. Entries beyond that, such as the integrity
    // description, reach only the sheet.
    const long row = InsertRecordRow(record, (*record)[0]);
    for (int column = 1; column < m_list->GetColumnCount(); ++column)
        m_list->SetItem(row, column, (*record)[static_cast<size_t>(column)]);
}

void CLogPacketPage::EndEventsReply()
{
    // No sort runs here, so rows keep insertion order; each went in at the top, so the last event
    // received is listed first.
    FinishList();
    ResetSort();
}

bool CLogPacketPage::DecodeEventsReply(wxAgentResponseEvent& event, std::unique_ptr<ZorRpc::CResponse>& response)
{
    // Unlike the firewall reply, a 206 reply counts as an error here.
    if (!event.GetSuccess() || event.GetStatusCode() != HTTP_OK) {
        ShowStatusRow(Tr(L"Error: ") + event.GetStatusText());
        return false;
    }
    ZorRpc::CMessageResponse message;
    // Exactly one parsed response must be present. The log line keeps at most 64 characters of the
    // error text.
    if (message.FromXML(event.GetBody()) != 0 || !message.ElementWasParsed() || message.GetCount() != 1) {
        const wxString error = XmlDecodeErrorText();
        ShowStatusRow(Tr(L"Error: ") + error);
        ZorRpc::LogError(L"%.64s", error);
        return false;
    }
    // response takes the first child, which is then taken out of the message's children before the
    // message goes out of scope.
    response.reset(message.GetFirst());
    message.Children().Detach(response.get());
    // The agent's refusal says why; an empty list would hide it.
    if (response->m_Code != 0) {
        ShowStatusRow(ZorRpc::Format(Tr(L"Error: %d - %.128s").wc_str(), response->m_Code, response->m_Message));
        return false;
    }
    if (response->m_CommandType != ZorRpc::CRequest::ctGetEvents) {
        ShowStatusRow(Tr(L"Error: ") + Tr(L"unexpected data in response."));
        return false;
    }
    return true;
}

void CLogIntegrityPage::InsertColumns()
{
    static const wchar_t* const HEADINGS[] = {L"Time", L"Reason", L"Change", L"Severity",
                                              L"Type", L"Key",    L"User",   L"Process"};
    InsertHeadings(*GetList(), HEADINGS, WXSIZEOF(HEADINGS));
}

void CLogIntegrityPage::OnAgentResponse(wxAgentResponseEvent& event)
{
    // On failure, events is null and the list holds only the error row. EventList then gives an
    // empty list, so EndEventsReply still runs and re-enables Refresh.
    const std::unique_ptr<ZorRpc::CEvents> events(BeginEventsReply(event));
    const auto list = EventList(events.get(), &ZorRpc::CEvents::GetSqlIntegrityEvents);
    for (const ZorRpc::CSqlIntegrityEvent* item : *list) {
        const ZorRpc::CSqlIntegrityEvent& integrity = *item;
        // Events removed from the baseline are not listed.
        if (integrity.GetChange() == ZorRpc::CIntegrityEvent::edRemovedFromBaseline)
            continue;
        // Nine entries for eight columns; the last one, the description, is seen only in the
        // sheet.
        auto* record = new RowRecord();
        record->Add(FormatTimeMillis(integrity.GetRecorded(), true));
        record->Add(RuleName(INTEGRITY_RULE_KIND, integrity.GetIntegrityRuleId()));
        record->Add(ChangeTypeText(integrity.GetChange()));
        record->Add(SeverityLevelText(integrity.GetSeverity()));
        record->Add(integrity.GetEntityType());
        record->Add(integrity.GetKey());
        record->Add(integrity.GetUser());
        record->Add(integrity.GetProcess());
        record->Add(integrity.GetDescription());
        AddEventRow(record);
    }
    EndEventsReply();
}

void CLogIntegrityPage::ShowProperties(long, const RowRecord& record)
{
    RunSheet<CLogIntegrityProperties>(this, Tr(L"Integrity Monitoring Event Viewer"), record);
}

void CLogInspectionPage::InsertColumns()
{
    static const wchar_t* const HEADINGS[] = {L"Time", L"Reason", L"Severity", L"Groups",
                                              L"Rule ID", L"Status", L"Log"};
    InsertHeadings(*GetList(), HEADINGS, WXSIZEOF(HEADINGS));
}

void CLogInspectionPage::OnAgentResponse(wxAgentResponseEvent& event)
{
    const std::unique_ptr<ZorRpc::CEvents> events(BeginEventsReply(event));
    const auto list = EventList(events.get(), &ZorRpc::CEvents::GetSqlLogInspectionEvents);
    for (const ZorRpc::CSqlLogInspectionEvent* item : *list) {
        const ZorRpc::CSqlLogInspectionEvent& inspection = *item;
        auto* record = new RowRecord();
        record->Add(FormatTimeMillis(inspection.GetRecorded(), true));
        record->Add(RuleName(LOG_INSPECTION_RULE_KIND, inspection.GetLogInspectionRuleId()));
        // The level is narrowed to int and shown in bands of four, so 9 appears as "9 - High".
        record->Add(SeverityBandText(static_cast<int>(inspection.GetLevel())));
        record->Add(inspection.GetGroups());
        record->Add(Int64ToText(inspection.GetRuleId()));
        record->Add(inspection.GetStatus());
        record->Add(inspection.GetLog());
        AddEventRow(record);
    }
    EndEventsReply();
}

void CLogInspectionPage::ShowProperties(long, const RowRecord& record)
{
    RunSheet<CLogInspectionProperties>(this, Tr(L"Inspection Event Viewer"), record);
}

} // namespace ZorAgent
