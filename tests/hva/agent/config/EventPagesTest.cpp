// The event pages and their property sheets with the replies that the test
// posts to them as the communication thread posts them: the lines and
// messages they decode, how their lists sort, and what the sheets show.
#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>

#include "ConfigWindowSupport.h"
#include "EventPageView.h"
#include "config/ConfigurationPage.h"
#include "config/DisplayFunctions.h"
#include "config/EventPages.h"
#include "config/EventRecords.h"
#include "config/EventSheets.h"
#include "config/MainFrame.h"
#include "rpc/base/Helpers.h"
#include "support/FixtureText.h"

namespace HvaTest {
namespace {

using ZorAgent::CLogPacketPage;
using ZorAgent::RowRecord;
using Lines = std::vector<std::string>;

constexpr int FIREWALL_TAB = 2;
constexpr int DPI_TAB = 3;
constexpr int INTEGRITY_TAB = 4;
constexpr int INSPECTION_TAB = 5;
constexpr int TIME_COLUMN = 0;
constexpr int SOURCE_IP_COLUMN = 9;
constexpr int SOURCE_PORT_COLUMN = 11;
// A line's first time is microseconds: LogLine(5) sets field 27 to 1700000000005000, which
// TimeOf(5) shows as 1700000000005 milliseconds.
constexpr long long FIRST_TIME_US = 1700000000000000LL;

// The window with the test's agent credentials and no agent service; the
// pages get the replies that the test posts.
class EventPages : public testing::Test {
protected:
    // The credentials are written into m_folder, which is declared before m_window and so exists
    // when the window is constructed.
    EventPages() : m_window({"-c", WriteAgentCredentials(m_folder)}) {}
    void SetUp() override { ASSERT_TRUE(m_window.Init()); }

    // The page of the tab, shown and built.
    std::unique_ptr<CEventPageView> Show(int tab)
    {
        auto view = std::make_unique<CEventPageView>(m_window.App(), tab);
        EXPECT_NE(view->Page(), nullptr);
        m_window.App().GetMainFrame()->GetNotebook()->SetSelection(static_cast<size_t>(tab));
        // The page's list exists only after the page is built, and the view's List and Cell
        // dereference it.
        EXPECT_TRUE(m_window.RunUntil([&] { return view->Page()->GetList() != nullptr; }));
        return view;
    }
    // Posts the reply and waits until the page handled it.
    bool Reply(CEventPageView& view, int id, bool success, int status, const std::string& statusText,
               const std::string& body)
    {
        const int replies = view.Replies();
        view.Post(id, success, status, statusText, body);
        // The reply is posted rather than processed directly, so it arrives through the event
        // queue; the count rises once the view's handler has seen it.
        return m_window.RunUntil([&] { return view.Replies() > replies; });
    }
    // The Configuration page loads the fixture's configuration, which names
    // the rules.
    void LoadConfiguration()
    {
        auto* page = dynamic_cast<ZorAgent::CConfigurationPage*>(
            m_window.App().GetMainFrame()->GetNotebook()->GetPage(1));
        ASSERT_NE(page, nullptr);
        // Posts a success with the configuration request's id and the fixture XML, as if the agent
        // had answered that request.
        wxPostEvent(page, ZorAgent::wxAgentResponseEvent(true, ZorAgent::CConfigurationPage::ID_CONFIGURATION_REQUEST,
                                                         200, wxS("OK"), wxString(),
                                                         ReadFixtureText("config", "configuration-page.xml"),
                                                         ZorRpc::MapStringToString()));
        ASSERT_TRUE(m_window.RunUntil([&] { return page->GetConfiguration() != nullptr; }));
    }

    CTempDir m_folder;
    CConfigWindow m_window;
};

// A firewall or DPI log line: the fields of a base line with some replaced;
// field 27 (the first time) is the base time plus the line's milliseconds.
std::string LogLine(int milliseconds, const std::map<int, std::string>& fields)
{
    // The base line has 28 fields. Field 0 is the kind letter ("f" keeps the line on the firewall
    // page), field 26 is the last time, and field 27 the first time.
    std::vector<std::string> line = {"f", "0", "1", "", "IP", "", "", "TCP", "SYN", "10.0.0.1", "1025", "10.0.0.2", "80",
                                     "54", "1", "0", "10", "0", "", "0", "0", "0", "0", "0", "", "1",
                                     "1700000001000000", std::to_string(FIRST_TIME_US + milliseconds * 1000LL)};
    // Each index replaces one base field, so every index must be below 28.
    for (const auto& [index, text] : fields)
        line[static_cast<size_t>(index)] = text;
    // The fields are joined with ", ". The page trims blanks around fields, as the "blanks around
    // fields" case shows.
    std::string text = line[0];
    for (size_t index = 1; index < line.size(); ++index)
        text += ", " + line[index];
    return text;
}

std::string TimeOf(int milliseconds)
{
    // The first time is turned into milliseconds before the line's offset is added, so TimeOf(n)
    // matches the Time cell of LogLine(n).
    return Narrow(ZorAgent::FormatTimeMillis(FIRST_TIME_US / 1000 + milliseconds, true));
}

struct CLineCase {
    const char* name;
    std::map<int, std::string> fields;
    int column;
    // A line is dropped when its kind letter is not the page's.
    const char* shown;  // none: the line is dropped
};

// Columns: 1 Reason, 2 Action, 3 Direction, 4 Flow, 5 Interface, 9 Source
// IP, 10 Source MAC, 11 Source Port, 13 Dest MAC, 16 Repeat Count.
const CLineCase FIREWALL_LINES[] = {
    {"MAC pairs in upper case", {{5, "02 00 5E 00 00 FB"}}, 10, "02:00:5E:00:00:FB"},
    {"MAC pairs in lower case", {{6, "02 00 5e 00 00 fb"}, {9, "10.0.0.10"}}, 13, "02 00 5e 00 00 fb"},
    {"a braced field stays as it is", {{2, "{4D36E972-E325-11CE-BFC1-08002BE10318}"}}, 4,
     "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
    {"an interface GUID", {{3, "{4D36E972-E325-11CE-BFC1-08002BE10318}"}, {10, "9"}}, 5,
     "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
    {"rule ID 0 shows the status", {{16, "0"}, {15, "100"}, {10, "10"}}, 1, "Out Of Connection"},
    {"a known rule", {{16, "10"}, {9, "10.0.0.9"}}, 1, "Firewall Rule: Allow SSH"},
    {"an unknown rule", {{16, "99"}}, 1, "Firewall Rule: 99"},
    {"the other kind's letter", {{0, "d"}}, 0, nullptr},
    {"outgoing", {{1, "1"}}, 3, "Outgoing"},
    {"a reverse flow", {{2, "1"}}, 4, "Reverse"},
    {"another flow", {{2, "7"}}, 4, "Invalid Direction"},
    {"an action", {{14, "1"}}, 2, "Block"},
    {"a repeat count", {{25, "12"}}, 16, "12"},
    {"blanks around fields", {{7, "  UDP  "}}, 7, "UDP"},
};

TEST_F(EventPages, FirewallLinesBecomeRowsNewestFirst)
{
    LoadConfiguration();
    auto view = Show(FIREWALL_TAB);
    std::string body;
    int kept = 0;
    for (size_t index = 0; index < std::size(FIREWALL_LINES); ++index) {
        // Each case gets the index as its milliseconds, so every line has its own time, and its
        // row is found by the Time column whatever the sort.
        body += LogLine(static_cast<int>(index), FIREWALL_LINES[index].fields) + "\r\n";
        // The expected row count: each case that shows something, which leaves out the "d" line.
        kept += FIREWALL_LINES[index].shown ? 1 : 0;
    }
    // Reading stops at the first empty line.
    body += "\n" + LogLine(99, {});
    ASSERT_TRUE(Reply(*view, -1, true, 200, "OK", body));
    ASSERT_EQ(view->List().GetItemCount(), kept) << testing::PrintToString(view->Rows());
    for (size_t index = 0; index < std::size(FIREWALL_LINES); ++index) {
        const CLineCase& c = FIREWALL_LINES[index];
        const long row = view->FindRow(TIME_COLUMN, TimeOf(static_cast<int>(index)));
        if (!c.shown) {
            EXPECT_EQ(row, -1) << c.name;
            continue;
        }
        ASSERT_GE(row, 0) << c.name;
        EXPECT_EQ(view->Cell(row, c.column), c.shown) << c.name;
        // The record holds what the row shows.
        ASSERT_NE(view->Record(row), nullptr) << c.name;
        // A row's record keeps all 28 fields of its line.
        EXPECT_EQ(view->Record(row)->size(), 28u) << c.name;
    }

    // Newest first; a click on Time turns the order round.
    Lines times = view->Column(TIME_COLUMN);
    Lines descending = times;
    // A copy sorted in reverse must equal the shown order, so the list starts with the latest
    // time.
    std::sort(descending.rbegin(), descending.rend());
    EXPECT_EQ(times, descending);
    view->ClickColumn(TIME_COLUMN);
    times = view->Column(TIME_COLUMN);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    // Addresses by their bytes, numbers by their values.
    view->ClickColumn(SOURCE_IP_COLUMN);
    const Lines addresses = view->Column(SOURCE_IP_COLUMN);
    EXPECT_EQ(addresses.front(), "10.0.0.1");
    EXPECT_LT(std::find(addresses.begin(), addresses.end(), "10.0.0.9"),
              std::find(addresses.begin(), addresses.end(), "10.0.0.10"));
    view->ClickColumn(SOURCE_PORT_COLUMN);
    const Lines ports = view->Column(SOURCE_PORT_COLUMN);
    // Source port 9 comes from the interface GUID case, the smallest value, ahead of "10" by
    // value. A second click on the same column reverses the order, so 1025 leads.
    EXPECT_EQ(ports.front(), "9");
    EXPECT_LT(std::find(ports.begin(), ports.end(), "9"), std::find(ports.begin(), ports.end(), "10"));
    view->ClickColumn(SOURCE_PORT_COLUMN);
    EXPECT_EQ(view->Column(SOURCE_PORT_COLUMN).front(), "1025");
    EXPECT_FALSE(view->Page()->IsBusy());
}

TEST_F(EventPages, RepliesWithoutEventsShowOneRow)
{
    auto view = Show(FIREWALL_TAB);
    const struct {
        const char* name;
        bool success;
        int status;
        const char* statusText;
        std::string body;
        const char* row;
    } cases[] = {
        {"an empty body", true, 200, "OK", "", "(No items)"},
        {"an empty first line", true, 200, "OK", "\n" + LogLine(0, {}), "(No items)"},
        {"only the other kind", true, 200, "OK", LogLine(0, {{0, "d"}}), "(No items)"},
        {"a truncated answer", true, 206, "Results truncated", LogLine(0, {}), nullptr},
        {"the agent's refusal", true, 400, "End time predates start time", "", "Error: End time predates start time"},
        {"no answer", false, 0, "Connection refused", "", "Error: Connection refused"},
    };
    // Each reply replaces the whole list, so every case leaves exactly one row.
    for (const auto& c : cases) {
        ASSERT_TRUE(Reply(*view, -1, c.success, c.status, c.statusText, c.body)) << c.name;
        ASSERT_EQ(view->List().GetItemCount(), 1) << c.name;
        if (c.row) {
            EXPECT_EQ(view->Cell(0, 0), c.row) << c.name;
            // Placeholder rows carry no record. Activating them must open no sheet, which the
            // check after the loop confirms.
            EXPECT_EQ(view->Record(0), nullptr) << c.name;
            // A row without a record opens nothing.
            view->Send(wxEVT_LIST_ITEM_ACTIVATED, 0, 0);
        } else {
            EXPECT_EQ(view->Cell(0, 0), TimeOf(0)) << c.name;
        }
    }
    EXPECT_EQ(FindTopLevel("Firewall Event Viewer"), nullptr);
}

TEST_F(EventPages, DpiLinesKeepTheirPayloads)
{
    LoadConfiguration();
    auto view = Show(DPI_TAB);
    // The "f" line is dropped on the DPI page. Rule 1001 is named by the loaded configuration.
    // Rule 0 shows a status text in place of a rule.
    const std::string body = LogLine(0, {{0, "f"}}) + "\n" +
                             LogLine(1, {{0, "d"}, {16, "1001"}, {21, "8"}, {23, "7"}, {24, "474554"}}) + "\n" +
                             LogLine(2, {{0, "d"}, {16, "0"}, {15, "-1"}}) + "\n";
    ASSERT_TRUE(Reply(*view, -1, true, 200, "OK", body));
    // Newest first: the line at 2 ms comes before the line at 1 ms.
    EXPECT_EQ(view->Column(1), (Lines{"Payload filter action", "DPI Filter: SQL injection"}));
    const auto& store = view->Page()->GetPayloadStore();
    // Only the line with packet data (field 24) adds to the store, keyed by its field 23, here 7.
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.begin()->first, 7);
    EXPECT_EQ(Narrow(store.begin()->second.second), "474554");
    ASSERT_NE(view->Record(1), nullptr);
    EXPECT_EQ(Narrow(view->Page()->PacketDataOf(*view->Record(1))), "474554");

    // A row without packet data of its own shows the last one stored under
    // its key that is not newer than the row.
    ASSERT_TRUE(Reply(*view, -1, true, 200, "OK",
                      LogLine(10, {{0, "1000d"}, {23, "8"}, {24, "4141"}}) + "\n" +
                          LogLine(11, {{0, "3000d"}, {23, "8"}, {24, "4343"}}) + "\n" +
                          LogLine(12, {{0, "2000d"}, {23, "8"}}) + "\n"));
    const long between = view->FindRow(0, TimeOf(12));
    ASSERT_GE(between, 0);
    EXPECT_EQ(Narrow(view->Page()->PacketDataOf(*view->Record(between))), "4141");
    // The store keeps the earlier key-7 entry as well as both key-8 entries, three in all.
    EXPECT_EQ(store.size(), 3u);
    // Resending the first body makes row 1 the row for rule 1001 again.
    ASSERT_TRUE(Reply(*view, -1, true, 200, "OK", body));

    // The activated row opens its sheet, which shows the stored payload.
    std::string dump;
    m_window.When([] { return FindTopLevel("DPI Event Viewer") != nullptr; },
                  [&] {
                      auto* sheet = dynamic_cast<ZorAgent::CLogPacketProperties*>(FindTopLevel("DPI Event Viewer"));
                      if (sheet && sheet->GetHexDump())
                          dump = Narrow(sheet->GetHexDump()->GetValue());
                      if (sheet)
                          sheet->EndModal(wxID_CANCEL);
                  });
    view->Send(wxEVT_LIST_ITEM_ACTIVATED, 1, 0);
    // Eight bytes a line: the five missing bytes take 15 blanks, and 2 more separate the hex from
    // the text, giving 17.
    EXPECT_EQ(dump, "  0: 47 45 54" + std::string(15 + 2, ' ') + "GET");
}

// An envelope answer of GetEvents holding the fixture's list.
std::string EventsAnswer(const char* fixture)
{
    // The fixture's list is wrapped in the one-response GetEvents envelope that the pages decode.
    return "<Message count=\"1\"><Response code=\"0\" cmd=\"GetEvents\"><Events>" +
           Narrow(ReadFixtureText("status", fixture)) + "</Events></Response></Message>";
}

TEST_F(EventPages, IntegrityAndLogInspectionAnswersBecomeRows)
{
    LoadConfiguration();
    auto integrity = Show(INTEGRITY_TAB);
    ASSERT_TRUE(Reply(*integrity, 11005, true, 200, "OK", EventsAnswer("integrity-events.xml")));
    // The range of retired records (change 5) is not listed.
    EXPECT_EQ(integrity->Rows(), (Lines{TimeOf(0) + " | Integrity Monitoring Rule: 1000123 | Renamed | 2 - Medium | "
                                                    "File | C:\\a.txt -> C:\\b.txt | HOST\\alice | explorer.exe"}));
    ASSERT_NE(integrity->Record(0), nullptr);
    // The record has one field more than the row's eight columns; the integrity sheet reads the
    // ninth as the change description.
    EXPECT_EQ(integrity->Record(0)->size(), 9u);

    auto inspection = Show(INSPECTION_TAB);
    ASSERT_TRUE(Reply(*inspection, 10005, true, 200, "OK", EventsAnswer("loginsp-events.xml")));
    // In the reverse order of the answer, unsorted.
    EXPECT_EQ(inspection->Rows(),
              (Lines{TimeOf(0) + " | Log Inspection Rule: 1002795 | 5 - Medium | syslog,sshd,authentication_failed, | "
                                 "5716 | failed | Failed password",
                     Narrow(ZorAgent::FormatTimeMillis(0, true)) + " | Log Inspection Rule: 0 | 3 - Low |  | 0 |  | "}));

    const struct {
        const char* name;
        int status;
        const char* statusText;
        std::string body;
        const char* row;
    } errors[] = {
        {"another status", 500, "Internal Server Error", "", "Error: Internal Server Error"},
        {"no message", 200, "OK", "<Events/>", "Error: Error decoding XML received from agent."},
        {"two responses", 200, "OK",
         "<Message count=\"2\"><Response code=\"0\" cmd=\"GetEvents\"/><Response code=\"0\" cmd=\"GetEvents\"/>"
         "</Message>",
         "Error: Error decoding XML received from agent."},
        {"another command", 200, "OK", "<Message count=\"1\"><Response code=\"0\" cmd=\"GetAgentStatus\"/></Message>",
         "Error: unexpected data in response."},
        {"the agent's refusal", 200, "OK",
         "<Message count=\"1\"><Response code=\"-3\" message=\"Scan in progress\" cmd=\"GetEvents\"/></Message>",
         "Error: -3 - Scan in progress"},
        {"no events object", 200, "OK", "<Message count=\"1\"><Response code=\"0\" cmd=\"GetEvents\"/></Message>",
         "(No items)"},
        {"an events object without the list", 200, "OK", EventsAnswer("integrity-events.xml"), "(No items)"},
    };
    // Every reply here leaves a single row: the error or placeholder text in the first column and
    // the other six columns empty.
    for (const auto& c : errors) {
        ASSERT_TRUE(Reply(*inspection, 10005, true, c.status, c.statusText, c.body)) << c.name;
        EXPECT_EQ(inspection->Rows(), Lines{std::string(c.row) + " |  |  |  |  |  | "}) << c.name;
        EXPECT_FALSE(inspection->Page()->IsBusy());
    }
}

// ---- Sheets -------------------------------------------------------------------------------

// The lines of each page of a sheet, by tab text.
std::map<std::string, Lines> SheetPages(wxPropertySheetDialog& sheet)
{
    // A std::map orders the pages by tab text, so Tabs returns them alphabetically, not in sheet
    // order.
    std::map<std::string, Lines> pages;
    wxBookCtrlBase* book = sheet.GetBookCtrl();
    for (size_t index = 0; index < book->GetPageCount(); ++index)
        AppendSizerLines(book->GetPage(index)->GetSizer(), pages[Narrow(book->GetPageText(index))]);
    return pages;
}

std::vector<std::string> Tabs(const std::map<std::string, Lines>& pages)
{
    std::vector<std::string> tabs;
    for (const auto& page : pages)
        tabs.push_back(page.first);
    return tabs;
}

bool Has(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A firewall row's record as the page leaves it: display texts.
RowRecord PacketRecord(const std::map<int, std::string>& fields)
{
    RowRecord record;
    // These are display texts, not raw fields. 19 and 20 are the match positions, 21 the flags,
    // and 25 the repeat count, which the sheet tests replace.
    const char* const base[] = {"1970-01-01", "Incoming", "Connection", "eth0", "IP", "02:00:00:00:00:01",
                                "02:00:00:00:00:02", "TCP", "SYN", "10.0.0.1", "1025", "10.0.0.2", "80", "54",
                                "Block", "0", "Firewall Rule: 10", "0", "4142", "0", "0", "0", "0", "7", "", "1",
                                "1700000001000000", "2023-11-14 22:13:20.000"};
    for (const char* text : base)
        record.Add(text);
    for (const auto& [index, text] : fields)
        record[static_cast<size_t>(index)] = wxString::FromUTF8(text.c_str());
    return record;
}

// A sheet made as a page makes it, without showing it.
template <typename Sheet>
class CSheetUnderTest {
public:
    template <typename... Arguments>
    CSheetUnderTest(wxWindow* parent, const RowRecord& record, Arguments&&... arguments)
        : m_sheet(new Sheet(std::forward<Arguments>(arguments)...))
    {
        m_created = ZorAgent::CreateSheet(m_sheet, parent, wxS("Viewer"), record);
    }
    // wxWidgets top-level windows are freed with Destroy, not delete.
    ~CSheetUnderTest() { m_sheet->Destroy(); }
    CSheetUnderTest(const CSheetUnderTest&) = delete;
    CSheetUnderTest& operator=(const CSheetUnderTest&) = delete;

    bool Created() const { return m_created; }
    Sheet& operator*() const { return *m_sheet; }
    Sheet* operator->() const { return m_sheet; }

private:
    Sheet* m_sheet;
    bool m_created = false;
};

bool IsRed(wxTextCtrl& control, long position)
{
    wxTextAttr style;
    // GetStyle can fail for a position, and then the character counts as not red.
    return control.GetStyle(position, style) && style.HasTextColour() && style.GetTextColour() == *wxRED;
}

// Twenty bytes as forty hex digits.
const char PACKET_20_BYTES[] = "000102030405060708090A0B0C0D0E0F41424344";

TEST_F(EventPages, PacketSheetShowsTheFieldsAndTheMarkedHexDump)
{
    wxWindow* frame = m_window.App().GetMainFrame();
    CSheetUnderTest<ZorAgent::CLogPacketProperties> sheet(
        frame, PacketRecord({{19, "9"}, {20, "0x10"}, {21, "8"}, {25, "3"}, {16, "<Out & In>"}}), PACKET_20_BYTES);
    ASSERT_TRUE(sheet.Created());
    auto* close = dynamic_cast<wxButton*>(sheet->FindWindow(wxID_CANCEL));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetLabel(), wxGetStockLabel(wxID_CLOSE));
    const std::map<std::string, Lines> pages = SheetPages(*sheet);
    // The tab order here is alphabetical, because SheetPages keys the pages by tab text.
    EXPECT_EQ(Tabs(pages), (std::vector<std::string>{"Packet Data", "Packet Details"}));
    EXPECT_EQ(pages.at("Packet Details"),
              (Lines{"Time: | 2023-11-14 22:13:20.000",
                     "Repeated: | 3 times through " + Narrow(ZorAgent::FormatTimeMillis(1700000001000LL, true)),
                     "Reason: | Out && In", "Direction: | Incoming", "Relative Flow: | Connection", "Action: | Block",
                     "Interface: | eth0", "Frame Type: | IP", "Protocol: | TCP", "Flags: | SYN",
                     "MAC: | 02:00:00:00:00:01", "IP: | 10.0.0.1", "Port: | 1025", "MAC: | 02:00:00:00:00:02",
                     "IP: | 10.0.0.2", "Port: | 80", "Packet Size: | 54", "Note: | \"AB\""}));
    // The label shows one ampersand.
    wxWindow* reason = wxWindow::FindWindowByLabel(wxS("Out && In"), &*sheet);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(Narrow(static_cast<wxStaticText*>(reason)->GetLabelText()), "Out & In");
    EXPECT_TRUE(Has(pages.at("Packet Data"), "Match position in buffer: | 9 (0x9)"));
    EXPECT_TRUE(Has(pages.at("Packet Data"), "Match position in stream: | 16 (0x10)"));

    // Eight bytes a line, the last one padded; byte 9 red in both columns.
    wxTextCtrl& dump = *sheet->GetHexDump();
    EXPECT_EQ(Narrow(dump.GetValue()), "  0: 00 01 02 03 04 05 06 07  ........\n"
                                       "  8: 08 09 0A 0B 0C 0D 0E 0F  ........\n"
                                       " 10: 41 42 43 44              ABCD");
    const ZorAgent::HexDumpMark mark = ZorAgent::HexDumpMarkAt(9, 8);
    // Each dump line is 38 characters plus a newline, so line two starts at 39. Byte 9 is that
    // line's second byte, at 5 + 3 = 8, and its text character is at 5 + 24 + 2 = 31.
    EXPECT_EQ(mark.hex, 39 + 8);
    EXPECT_EQ(mark.text, 39 + 31);
    EXPECT_EQ(Narrow(dump.GetRange(mark.hex, mark.hex + 2)), "09");
    for (long position : {mark.hex, mark.hex + 1, mark.text})
        EXPECT_TRUE(IsRed(dump, position)) << position;
    for (long position : {mark.hex - 1, mark.hex + 2, mark.text - 1, mark.text + 1})
        EXPECT_FALSE(IsRed(dump, position)) << position;
    wxTextCtrl& text = *sheet->GetPacketText();
    EXPECT_EQ(Narrow(text.GetValue()), "..........\n.. ..ABCD");
    EXPECT_TRUE(IsRed(text, 9));
    EXPECT_FALSE(IsRed(text, 8));

    // The choice of bytes per line stays with the window, 64 too.
    for (const char* width : {"16", "64"}) {
        // The sheet handles the radio choice and stores the width in the app, so later sheets open
        // with it.
        wxCommandEvent choice(wxEVT_RADIOBOX, ZorAgent::CLogPacketProperties::ID_BYTES_PER_LINE);
        choice.SetString(width);
        sheet->GetEventHandler()->ProcessEvent(choice);
        EXPECT_EQ(m_window.App().GetHexWidth(), std::stoi(width));
    }
    // At 64 bytes a line, all twenty bytes fit on one line, with no newline.
    EXPECT_EQ(Narrow(dump.GetValue()).find('\n'), std::string::npos);
    EXPECT_TRUE(IsRed(dump, ZorAgent::HexDumpMarkAt(9, 64).hex));
}

TEST_F(EventPages, PacketSheetPagesFollowTheFlagsAndTheData)
{
    const struct {
        const char* name;
        std::map<int, std::string> fields;
        const char* data;
        std::vector<std::string> tabs;
        bool repeated;
        bool marked;  // the first byte, at match position 0
    } cases[] = {
        {"a repeat count of 1", {{21, "8"}}, PACKET_20_BYTES, {"Packet Data", "Packet Details"}, false, true},
        {"flags without 0x08 and 0x10", {{21, "39"}, {25, "2"}}, PACKET_20_BYTES, {"Packet Details"}, true, false},
        {"flag 0x10 without data", {{21, "16"}}, "", {"Packet Details"}, false, false},
        {"flag 0x10 with data", {{21, "16"}}, "41", {"Packet Data", "Packet Details"}, false, true},
        {"a position that is no number", {{21, "8"}, {19, "x0"}}, "41", {"Packet Data", "Packet Details"}, false,
         false},
    };
    for (const auto& c : cases) {
        CSheetUnderTest<ZorAgent::CLogPacketProperties> sheet(m_window.App().GetMainFrame(), PacketRecord(c.fields),
                                                              wxString(c.data));
        ASSERT_TRUE(sheet.Created()) << c.name;
        const std::map<std::string, Lines> pages = SheetPages(*sheet);
        EXPECT_EQ(Tabs(pages), c.tabs) << c.name;
        const Lines& details = pages.at("Packet Details");
        EXPECT_EQ(std::any_of(details.begin(), details.end(),
                              [](const std::string& line) { return line.rfind("Repeated:", 0) == 0; }),
                  c.repeated)
            << c.name;
        if (pages.count("Packet Data")) {
            // Position 5 is the first hex byte after the "  0: " prefix. The base buffer position
            // is "0", so that byte is marked unless the position is not a number.
            EXPECT_EQ(IsRed(*sheet->GetHexDump(), 5), c.marked) << c.name;
        }
    }
}

std::string Base64(const std::string& text)
{
    return Narrow(ZorRpc::toBase64String(text));
}

TEST_F(EventPages, IntegritySheetListsTheChanges)
{
    const std::string modified = Narrow(ZorAgent::FormatTimeMillis(1700000000000LL, true));
    const std::string changed = Narrow(ZorAgent::FormatTimeMillis(1700000060000LL, true));
    // Each line is a name, a colon, and base64 old and new values split by "_". A line without a
    // colon, an empty line, and "sha1" (no "_") add nothing. lastModified values are shown as
    // times, and an empty new value shows blank.
    const std::string description = "lastModified:" + Base64("1700000000000") + "_" + Base64("1700000060000") +
                                    "\nsize:" + Base64("10") + "_\nsha1:" + Base64("abc") +
                                    "\nno colon here\n\nowner:" + Base64("root") + "_" + Base64("b\xC3\xB6" "b");
    const Lines general = {"Time: | 2023-11-14 22:13:20.000", "Reason: | Integrity Monitoring Rule: Hosts file",
                           "Change: | Updated", "Severity: | 2 - Medium", "Type: | File", "Key: | /etc/hosts",
                           "User: | root", "Process: | vi"};
    const struct {
        const char* name;
        std::string description;
        Lines shown;
    } cases[] = {
        {"no description", "", general},
        {"changes",
         description,
         {"When scanned the following changes were detected:", "lastModified: | Old value: | " + modified,
          " | New value: | " + changed, "~", "size: | Old value: | 10", " | New value: | ", "~",
          "owner: | Old value: | root", " | New value: | b\xC3\xB6" "b"}},
    };
    for (const auto& c : cases) {
        RowRecord record;
        for (const char* text : {"2023-11-14 22:13:20.000", "Integrity Monitoring Rule: Hosts file", "Updated",
                                 "2 - Medium", "File", "/etc/hosts", "root", "vi"})
            record.Add(text);
        record.Add(wxString::FromUTF8(c.description.c_str()));
        CSheetUnderTest<ZorAgent::CLogIntegrityProperties> sheet(m_window.App().GetMainFrame(), record);
        ASSERT_TRUE(sheet.Created()) << c.name;
        const std::map<std::string, Lines> pages = SheetPages(*sheet);
        EXPECT_EQ(Tabs(pages), std::vector<std::string>{"General"}) << c.name;
        Lines expected = general;
        // Without a description, the sheet shows only the eight general lines.
        if (!c.description.empty())
            expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(pages.at("General"), expected) << c.name;
    }
}

TEST_F(EventPages, InspectionSheetShowsStatusBeforeTheRuleId)
{
    RowRecord record;
    for (const char* text : {"2023-11-14 22:13:20.000", "Log Inspection Rule: Web server log", "5 - Medium",
                             "syslog,sshd,", "5716", "failed", "Failed password\nfor bob"})
        record.Add(text);
    CSheetUnderTest<ZorAgent::CLogInspectionProperties> sheet(m_window.App().GetMainFrame(), record);
    ASSERT_TRUE(sheet.Created());
    const std::map<std::string, Lines> pages = SheetPages(*sheet);
    // The record holds the rule id before the status, but the sheet lists Status first. The log's
    // sizer line is empty because the log sits in a text box.
    EXPECT_EQ(pages.at("General"),
              (Lines{"Time: | 2023-11-14 22:13:20.000", "Reason: | Log Inspection Rule: Web server log",
                     "Severity: | 5 - Medium", "Groups: | syslog,sshd,", "Status: | failed", "Rule Id: | 5716", ""}));
    // The log's box holds it.
    const wxTextCtrl* log = nullptr;
    // The page is searched down to its grandchildren; the last text control found is taken as the
    // log's box.
    for (wxWindow* child : sheet->GetBookCtrl()->GetPage(0)->GetChildren()) {
        for (wxWindow* grandchild : child->GetChildren()) {
            if (auto* text = dynamic_cast<wxTextCtrl*>(grandchild))
                log = text;
        }
    }
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(Narrow(log->GetValue()), "Failed password\nfor bob");
}

TEST(EventRecords, ARecordKindsNumberReadsItsLeadingDigits)
{
    const struct {
        const char* field;
        long number;
    } cases[] = {
        {"f", 0}, {"1700000000f", 1700000000}, {"12d34", 12}, {"-5f", 0}, {"", 0},
        {"55555555555555555555555f", LONG_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZorAgent::LeadingNumber(c.field), c.number) << c.field;
}

TEST(EventRecords, TextsCompareAsNumbersAddressesOrText)
{
    const struct {
        const char* first;
        const char* second;
        int order;
    } cases[] = {
        {"9", "10", -1},
        {"-5", "3", -1},
        {"", "0", 0},
        {"", "", 0},
        {"010", "9", -1},  // octal, read with the automatic base
        {"10.0.0.9", "10.0.0.10", -1},
        {"192.168.0.1", "10.0.0.1", 1},
        {"Firewall Rule: 2", "Firewall Rule: 10", 1},
        {"abc", "abd", -1},
        {"9223372036854775807", "-1", 1},  // no overflow at the ends
        {"-9223372036854775808", "1", -1},
    };
    for (const auto& c : cases) {
        const int order = ZorAgent::CompareFieldTexts(c.first, c.second);
        // Only the sign of the result is compared, so any positive or negative magnitude passes.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.first << " " << c.second;
    }
}

} // namespace
} // namespace HvaTest
