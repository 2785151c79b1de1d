/*
 * Builds the event property sheets from a row's record, an array of field texts indexed by the
 * FIELD_ constants for firewall and DPI events and by fixed positions for the others. CreateSheet
 * makes the dialog and its Close button, then has the sheet's AddPages fill the notebook, and lays
 * the dialog out only after that, so its size fits the pages. Each page is a panel with a vertical
 * sizer of static boxes whose two-column grids hold bold label rows. The packet sheet keeps its
 * packet data, the matched position and both dump controls, so that a change of bytes per line can
 * redraw the hex dump in place.
 */
#include "config/EventSheets.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>

#include "config/AgentConfigApp.h"
#include "config/DisplayFunctions.h"
#include "config/EventRecords.h"

namespace ZorAgent {

namespace {

// Border and grid gap in pixels around each box, grid and control.
constexpr int GAP = 5;
// Minimum size of each box and of the dump controls, so a sparse page does not shrink below it.
const wxSize BOX_MIN_SIZE(340, 100);
// Positions counted from the record's start; the time, last time and repeat count are instead
// found from its end in AddPages.
constexpr int FIELD_DIRECTION = 1;
constexpr int FIELD_FLOW = 2;
constexpr int FIELD_INTERFACE = 3;
constexpr int FIELD_FRAME_TYPE = 4;
constexpr int FIELD_SOURCE_MAC = 5;
constexpr int FIELD_DEST_MAC = 6;
constexpr int FIELD_PROTOCOL = 7;
constexpr int FIELD_FLAGS = 8;
constexpr int FIELD_SOURCE_IP = 9;
constexpr int FIELD_SOURCE_PORT = 10;
constexpr int FIELD_DEST_IP = 11;
constexpr int FIELD_DEST_PORT = 12;
constexpr int FIELD_PACKET_SIZE = 13;
constexpr int FIELD_ACTION = 14;
constexpr int FIELD_REASON = 16;
constexpr int FIELD_NOTE = 18;
constexpr int FIELD_BUFFER_POSITION = 19;
constexpr int FIELD_STREAM_POSITION = 20;
constexpr int FIELD_PACKET_FLAGS = 21;
// Either bit in the packet flags field allows the Packet Data page.
constexpr unsigned long PACKET_DATA_FLAGS = 0x08 | 0x10;
// Turns the record's second-last field, read as microseconds, into the milliseconds that
// FormatTimeMillis takes.
constexpr long long MICROSECONDS_DIVISOR = 1000;
// The radio box choices; OnBytesPerLine reads the chosen label back as the width.
const wchar_t* const BYTES_PER_LINE[] = {L"4", L"8", L"16", L"32", L"64"};

wxString Field(const wxArrayString& record, int index)
{
    // An index past the record's end gives an empty text, so a short record shows blank rows; a
    // negative index becomes a huge size_t and also gives empty.
    return static_cast<size_t>(index) < record.size() ? record[static_cast<size_t>(index)] : wxString();
}

// A page of the sheet: a panel holding a vertical sizer.
wxPanel* NewPage(wxWindow* book, wxBoxSizer*& sizer)
{
    auto* page = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    // The sizer goes back through the reference so the caller can add boxes; the panel owns it.
    sizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(sizer);
    return page;
}

wxFlexGridSizer* NewRowGrid(int columns = 2)
{
    auto* grid = new wxFlexGridSizer(columns, GAP, GAP);
    // Column 1, the value column in the label grids, takes the extra width.
    grid->AddGrowableCol(1);
    return grid;
}

// A box of label rows; its grid takes the rows.
wxStaticBoxSizer* AddBox(wxWindow* page, wxSizer* sizer, const wchar_t* title, wxFlexGridSizer* grid,
                         int proportion = 0)
{
    // The static box becomes the parent of the rows' controls in AddRow.
    auto* box = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, Tr(title)), wxVERTICAL);
    box->SetMinSize(BOX_MIN_SIZE);
    // With a null grid the caller fills the box itself; a proportion of 1 lets the box take the
    // page's spare height.
    if (grid)
        box->Add(grid, 1, wxEXPAND | wxALL, GAP);
    sizer->Add(box, proportion, wxEXPAND | wxALL, GAP);
    return box;
}

void AddRow(wxStaticBoxSizer* box, wxFlexGridSizer* grid, const wchar_t* label, const wxString& value)
{
    // Labels are translated with Tr and set in the bold font.
    AddLabelRow(box->GetStaticBox(), grid, GetBoldFont(), Tr(label), value);
}

wxStaticBoxSizer* NewBox(wxWindow* page, wxSizer* sizer, const wchar_t* title, wxFlexGridSizer*& grid)
{
    grid = NewRowGrid();
    return AddBox(page, sizer, title, grid);
}

// "&" shows as itself in a label, and the reason's angle brackets go.
wxString ReasonText(const wxString& reason)
{
    wxString text = reason;
    // The brackets go only when both ends carry them. Example: "<a & b>" becomes "a && b", which a
    // label shows as "a & b", since a single ampersand marks a mnemonic.
    if (text.StartsWith(wxS("<")) && text.EndsWith(wxS(">")))
        text = text.Mid(1, text.length() - 2);
    text.Replace(wxS("&"), wxS("&&"));
    return text;
}

void AddAddressRows(wxStaticBoxSizer* box, wxFlexGridSizer* grid, const wxString& mac, const wxString& ip,
                    const wxString& port)
{
    AddRow(box, grid, L"MAC:", mac);
    AddRow(box, grid, L"IP:", ip);
    // The port row is left out for an empty port, while the MAC and IP rows show even when blank.
    if (!port.empty())
        AddRow(box, grid, L"Port:", port);
}

// A position as "decimal (0xHEX)" when it reads as a number.
wxString PositionText(const wxString& position, std::uint32_t* value)
{
    unsigned long number = 0;
    // Example: "0x1F" gives "31 (0x1F)" and 31 in *value; a text that does not parse, such as an
    // empty field, comes back as it is and leaves *value untouched.
    if (!ParseUnsignedNumber(position, number))
        return position;
    if (value)
        *value = static_cast<std::uint32_t>(number);
    return wxString::Format(wxS("%lu (0x%lX)"), number, number);
}

wxTextCtrl* NewDumpControl(wxWindow* parent)
{
    // wxTE_RICH lets SetStyle colour single characters, and wxTE_DONTWRAP keeps the dump's lines
    // as built, which the positions from HexDumpMarkAt count on.
    auto* control = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_DONTWRAP);
    // A fixed-width font keeps the hex and text columns aligned.
    control->SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT));
    control->SetMinSize(BOX_MIN_SIZE);
    return control;
}

void MarkRed(wxTextCtrl* control, long position, long length)
{
    // Colours the characters from position up to position + length, then scrolls so the first one
    // is visible.
    control->SetStyle(position, position + length, wxTextAttr(*wxRED));
    control->ShowPosition(position);
}

} // namespace

bool CreateSheet(CEventSheet* sheet, wxWindow* parent, const wxString& title, const wxArrayString& record)
{
    // On failure no pages are added and the caller gets false.
    if (!sheet->Create(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER))
        return false;
    // Only a Cancel button is made; relabelled Close, made default and focused, it closes the
    // sheet through the Cancel id.
    sheet->CreateButtons(wxCANCEL);
    if (auto* close = dynamic_cast<wxButton*>(sheet->FindWindow(wxID_CANCEL))) {
        close->SetLabel(wxGetStockLabel(wxID_CLOSE));
        close->SetDefault();
        close->SetFocus();
    }
    // Pages come before the layout so that LayoutDialog sizes the dialog to them and centres it
    // both ways.
    sheet->AddPages(record);
    sheet->LayoutDialog(wxBOTH);
    return true;
}

// ---- Firewall and DPI events ------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CLogPacketProperties, wxPropertySheetDialog)
    EVT_RADIOBOX(CLogPacketProperties::ID_BYTES_PER_LINE, CLogPacketProperties::OnBytesPerLine)
wxEND_EVENT_TABLE()

void CLogPacketProperties::AddPages(const wxArrayString& record)
{
    const size_t count = record.size();
    // The last three fields are the time, the last time and the repeat count, counted from the
    // end: with 25 fields they are 24, 23 and 22. A record too short for one of them gives an
    // empty text.
    const wxString time = count > 0 ? record.Last() : wxString();
    const wxString lastTime = count >= 2 ? record[count - 2] : wxString();
    const long long divisor = count >= 2 ? MICROSECONDS_DIVISOR : 1;
    const wxString repeatCount = count >= 3 ? record[count - 3] : wxString();
    // Passing false adds the page without selecting it.
    GetBookCtrl()->AddPage(CreatePacketDetailsPanel(record, time, lastTime, divisor, repeatCount),
                           Tr(L"Packet Details"), false);
    unsigned long flags = 0;
    // The flags field is read in base 10; the page needs both a flag bit and packet data, so a
    // flagged event without data gets no second page.
    Field(record, FIELD_PACKET_FLAGS).ToULong(&flags);
    if ((flags & PACKET_DATA_FLAGS) != 0 && !m_packetData.empty())
        GetBookCtrl()->AddPage(
            CreatePacketDataPanel(Field(record, FIELD_BUFFER_POSITION), Field(record, FIELD_STREAM_POSITION)),
            Tr(L"Packet Data"), false);
}

wxPanel* CLogPacketProperties::CreatePacketDetailsPanel(const wxArrayString& record, const wxString& time,
                                                        const wxString& lastTime, long long divisor,
                                                        const wxString& repeatCount)
{
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = NewPage(GetBookCtrl(), sizer);
    wxFlexGridSizer* grid = nullptr;

    wxStaticBoxSizer* box = NewBox(page, sizer, L"General Information", grid);
    AddRow(box, grid, L"Time:", time);
    // A count of "1" or none means no repeat. Example: count "3" with last time 5000000 passes
    // 5000 to FormatTimeMillis.
    if (!repeatCount.empty() && repeatCount != wxS("1")) {
        long long microseconds = 0;
        lastTime.ToLongLong(&microseconds);
        AddRow(box, grid, L"Repeated:",
               repeatCount + Tr(L" times through ") + FormatTimeMillis(microseconds / divisor, true));
    }
    AddRow(box, grid, L"Reason:", ReasonText(Field(record, FIELD_REASON)));
    AddRow(box, grid, L"Direction:", Field(record, FIELD_DIRECTION));
    AddRow(box, grid, L"Relative Flow:", Field(record, FIELD_FLOW));
    // The action, frame type and note rows appear only when their fields are set; the other rows
    // show even when blank.
    if (!Field(record, FIELD_ACTION).empty())
        AddRow(box, grid, L"Action:", Field(record, FIELD_ACTION));
    AddRow(box, grid, L"Interface:", Field(record, FIELD_INTERFACE));

    box = NewBox(page, sizer, L"Packet Type", grid);
    if (!Field(record, FIELD_FRAME_TYPE).empty())
        AddRow(box, grid, L"Frame Type:", Field(record, FIELD_FRAME_TYPE));
    AddRow(box, grid, L"Protocol:", Field(record, FIELD_PROTOCOL));
    AddRow(box, grid, L"Flags:", Field(record, FIELD_FLAGS));

    box = NewBox(page, sizer, L"Source", grid);
    AddAddressRows(box, grid, Field(record, FIELD_SOURCE_MAC), Field(record, FIELD_SOURCE_IP),
                   Field(record, FIELD_SOURCE_PORT));
    box = NewBox(page, sizer, L"Destination", grid);
    AddAddressRows(box, grid, Field(record, FIELD_DEST_MAC), Field(record, FIELD_DEST_IP),
                   Field(record, FIELD_DEST_PORT));

    box = NewBox(page, sizer, L"Packet Data", grid);
    AddRow(box, grid, L"Packet Size:", Field(record, FIELD_PACKET_SIZE));
    if (!Field(record, FIELD_NOTE).empty())
        AddHexOrTextRow(box->GetStaticBox(), grid, GetBoldFont(), Tr(L"Note:"), Field(record, FIELD_NOTE));
    return page;
}

wxPanel* CLogPacketProperties::CreatePacketDataPanel(const wxString& bufferPosition, const wxString& streamPosition)
{
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = NewPage(GetBookCtrl(), sizer);
    // The buffer position is read before RenderHexDump below, since it sets m_matchPosition, which
    // both dumps mark; the stream position is only shown.
    const wxString bufferText = PositionText(bufferPosition, &m_matchPosition);
    const wxString streamText = PositionText(streamPosition, nullptr);

    wxArrayString choices;
    for (const wchar_t* choice : BYTES_PER_LINE)
        choices.Add(choice);
    auto* bytesPerLine = new wxRadioBox(page, ID_BYTES_PER_LINE, Tr(L"Bytes per line"), wxDefaultPosition,
                                        wxDefaultSize, choices, 1, wxRA_SPECIFY_ROWS);
    // Selects the choice equal to the configured width; a width not among the five leaves the
    // radio box's own selection.
    const int selected = bytesPerLine->FindString(wxString::Format(wxS("%d"), GetConfigApp().GetHexWidth()));
    if (selected != wxNOT_FOUND)
        bytesPerLine->SetSelection(selected);
    sizer->Add(bytesPerLine, 0, wxALL, GAP);

    m_hexDump = NewDumpControl(page);
    // Proportions 3 and 2 share the spare height between the hex dump and the packet text.
    sizer->Add(m_hexDump, 3, wxEXPAND | wxALL, GAP);
    RenderHexDump();

    wxFlexGridSizer* grid = NewRowGrid();
    AddLabelRow(page, grid, GetBoldFont(), Tr(L"Match position in buffer:"), bufferText);
    AddLabelRow(page, grid, GetBoldFont(), Tr(L"Match position in stream:"), streamText);
    sizer->Add(grid, 0, wxALL, GAP);

    m_packetText = NewDumpControl(page);
    wxString text;
    // Built once, with HexToText called with true unlike the dump's lines; one character is marked
    // when the match position lies inside the text, and NO_POSITION lies beyond any such text.
    HexToText(m_packetData, text, true);
    m_packetText->SetValue(text);
    if (m_matchPosition < text.length())
        MarkRed(m_packetText, static_cast<long>(m_matchPosition), 1);
    sizer->Add(m_packetText, 2, wxEXPAND | wxALL, GAP);
    return page;
}

void CLogPacketProperties::RenderHexDump()
{
    // The same width goes to HexDumpText and HexDumpMarkAt, so the marks land on the matched byte.
    const int width = GetConfigApp().GetHexWidth();
    m_hexDump->Clear();
    // Freeze holds repaints while the text is replaced and styled; Thaw then shows the result
    // once.
    m_hexDump->Freeze();
    m_hexDump->SetValue(HexDumpText(m_packetData, width));
    // The position counts bytes, hence half the hex length; the hex pair gets two red characters
    // and the text one.
    if (m_matchPosition < m_packetData.length() / 2) {
        const HexDumpMark mark = HexDumpMarkAt(m_matchPosition, width);
        MarkRed(m_hexDump, mark.hex, 2);
        MarkRed(m_hexDump, mark.text, 1);
    }
    m_hexDump->Thaw();
}

void CLogPacketProperties::OnBytesPerLine(wxCommandEvent& event)
{
    unsigned long width = 0;
    // The event's string is the chosen label, such as "16".
    if (!event.GetString().ToULong(&width))
        return;
    // Storing the width in the configuration makes later sheets open at it, and RenderHexDump
    // reads it from there.
    GetConfigApp().SetHexWidth(static_cast<int>(width));
    RenderHexDump();
}

// ---- Integrity and log inspection events -------------------------------------------

void CLogIntegrityProperties::AddPages(const wxArrayString& record)
{
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = NewPage(GetBookCtrl(), sizer);
    wxFlexGridSizer* grid = nullptr;
    wxStaticBoxSizer* box = NewBox(page, sizer, L"General Information", grid);
    // Labels for fields 0 to 7, in order.
    static const wchar_t* const LABELS[] = {L"Time:", L"Reason:", L"Change:", L"Severity:",
                                            L"Type:", L"Key:",    L"User:",   L"Process:"};
    for (int field = 0; field < static_cast<int>(WXSIZEOF(LABELS)); ++field)
        AddRow(box, grid, LABELS[field], Field(record, field));

    // Field 8, just after the labelled ones, holds the change lines.
    const wxString description = Field(record, WXSIZEOF(LABELS));
    if (!description.empty()) {
        // Three columns with a vertical gap of 3; the attribute name takes the first, and the
        // spacer added before the new value keeps that column empty on the second line.
        auto* changes = new wxFlexGridSizer(3, 3, GAP);
        changes->AddGrowableCol(1);
        box = AddBox(page, sizer, L"Description", nullptr);
        wxWindow* parent = box->GetStaticBox();
        box->Add(new wxStaticText(parent, wxID_ANY, Tr(L"When scanned the following changes were detected:")), 0,
                 wxALL, GAP);
        // A fixed 15-pixel gap between the intro text and the changes.
        box->AddSpacer(15);
        box->Add(changes, 0, wxEXPAND | wxALL, GAP);
        bool first = true;
        // Taken by value so the time attributes can be rewritten in place.
        for (IntegrityChange change : ParseIntegrityDescription(description)) {
            // For "lastModified" and the attributes that IsAccountTimeAttribute accepts, the
            // decoded values are numbers that FormatTimeMillis shows as times.
            if (change.attribute == wxS("lastModified") || IsAccountTimeAttribute(change.attribute)) {
                long long oldTime = 0;
                long long newTime = 0;
                change.oldValue.ToLongLong(&oldTime);
                change.newValue.ToLongLong(&newTime);
                change.oldValue = FormatTimeMillis(oldTime, true);
                change.newValue = FormatTimeMillis(newTime, true);
            }
            // Three spacers make a blank grid row between changes, none before the first.
            if (!first) {
                for (int spacer = 0; spacer < 3; ++spacer)
                    changes->AddSpacer(GAP);
            }
            first = false;
            changes->Add(NewStaticText(parent, change.attribute + wxS(":"), &GetBoldFont()), 0,
                         wxALIGN_CENTER_VERTICAL);
            AddLabelRow(parent, changes, GetBoldFont(), Tr(L"Old value:"), change.oldValue);
            changes->AddSpacer(1);
            AddLabelRow(parent, changes, GetBoldFont(), Tr(L"New value:"), change.newValue);
        }
    }
    GetBookCtrl()->AddPage(page, Tr(L"General"), false);
}

void CLogInspectionProperties::AddPages(const wxArrayString& record)
{
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = NewPage(GetBookCtrl(), sizer);
    wxFlexGridSizer* grid = nullptr;
    wxStaticBoxSizer* box = NewBox(page, sizer, L"General Information", grid);
    // Status before the rule's number, as the sheet has always shown them.
    const std::pair<const wchar_t*, int> rows[] = {{L"Time:", 0},   {L"Reason:", 1}, {L"Severity:", 2},
                                                   {L"Groups:", 3}, {L"Status:", 5}, {L"Rule Id:", 4}};
    for (const auto& [label, field] : rows)
        AddRow(box, grid, label, Field(record, field));
    // Proportion 1 for the box and for its text control lets the log take the sheet's spare height
    // as the sheet is resized.
    box = AddBox(page, sizer, L"Log", nullptr, 1);
    // Field 6 holds the log text, shown multiline and read-only.
    box->Add(new wxTextCtrl(box->GetStaticBox(), wxID_ANY, Field(record, 6), wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY),
             1, wxEXPAND | wxALL, GAP);
    GetBookCtrl()->AddPage(page, Tr(L"General"), false);
}

} // namespace ZorAgent
