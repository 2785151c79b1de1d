// The Configuration page: against the agent run as a service and activated
// by the test manager, which sends it a signed configuration of the cases
// below, and with replies posted to it as the communication thread posts
// them (the agent itself never sends the secrets that some panels show).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ConfigWindowSupport.h"
#include "config/ConfigurationPage.h"
#include "config/MainFrame.h"
#include "support/FixtureText.h"
#include "support/TempDir.h"
#include "support/TestManager.h"

namespace HvaTest {
namespace {

using ZorAgent::CConfigurationPage;
using Lines = std::vector<std::string>;

// Folder under the screenshots directory that SaveScreenshot writes this file's PNGs into, one
// file per name passed with it.
const char SCREENSHOTS[] = "ConfigurationPage";
// Index of the Configuration page in the main frame's notebook; SetSelection with it shows the
// page, and the tests rely on that to start the page's own fetch.
constexpr int CONFIGURATION_TAB = 1;

// The tree of the fixture, two blanks per level.
const char FIXTURE_TREE[] =
    "Security Configuration (Linux web servers in the perimeter network of the Hamburg data c)\n"
    "  Interfaces\n"
    "    br0\n"
    "      tap0\n"
    "      tap1\n"
    "    eth0\n"
    "  Firewall Rules\n"
    "    ARP guard\n"
    "    Allow SSH\n"
    "    Not IP\n"
    "    Web & mail\n"
    "  Stateful Configurations\n"
    "    Default\n"
    "    Limited\n"
    "    Threshold only\n"
    "  Deep Packet Inspection Filters\n"
    "    Quiet filter\n"
    "    SQL injection\n"
    "  Integrity Monitoring Rules\n"
    "    Hosts file\n"
    "    Secret files\n"
    "  Log Inspection Rules\n"
    "    Secret log\n"
    "    Web server log\n"
    "  Components\n"
    "    Application Types\n"
    "      HTTP\n"
    "      Ping\n"
    "    Rule Contexts\n"
    "      Anywhere\n"
    "      Office\n"
    "    Schedules\n"
    "      Long week\n"
    "      Office hours\n"
    "      Short week\n"
    "    SSL Configurations\n"
    "      any host\n"
    "      web host\n";

// Both kinds of test use the same fixture: the service test has the manager send it through the
// agent, and the reply tests post it straight to the page, so both compare against FIXTURE_TREE.
std::string FixtureConfiguration()
{
    return Narrow(ReadFixtureText("config", "configuration-page.xml"));
}

// Depth-first, parent before children: each item becomes one line indented two blanks per level
// and ended by a newline. For example tap0 sits under br0, Interfaces and the root, so it is at
// level 3 and gets six blanks, as in FIXTURE_TREE.
void AppendListing(const wxTreeCtrl& tree, const wxTreeItemId& item, int level, std::string& listing)
{
    listing += std::string(static_cast<size_t>(level) * 2, ' ') + Narrow(tree.GetItemText(item)) + "\n";
    // Each call keeps its own cookie because the recursion walks the children of several items at
    // once; a shared cookie would break the outer loop.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        AppendListing(tree, child, level + 1, listing);
}

// What the page shows: its tree, the selected item's panel, the replies it
// received and the update passes of its Refresh button.
class CPageView {
public:
    // The page is looked up by ID_PAGE among the frame's descendants; the cast yields null when no
    // window has that id or it is another class, and the tests assert against null before using
    // the view. The m_page initializer reads m_frame, which works only because m_frame is
    // declared, and so initialised, first.
    explicit CPageView(ZorAgent::AgentConfigApp& app)
        : m_frame(app.GetMainFrame()),
          m_page(dynamic_cast<CConfigurationPage*>(wxWindow::FindWindowById(CConfigurationPage::ID_PAGE, m_frame)))
    {
        // Without a page nothing is bound, and the destructor makes the same check before
        // unbinding.
        if (!m_page)
            return;
        // Bound on the page itself, so every response event that reaches it is counted, whatever
        // its id. The handlers skip the event, so the page's own handling still runs within the
        // same dispatch, and a RunUntil that sees the count rise sees a reply the page has already
        // handled.
        m_page->Bind(ZorAgent::wxEVT_AGENT_RESPONSE, &CPageView::OnReply, this);
        // Counts only the update-UI passes for the Refresh button's id; the tests use the count to
        // let a number of idle cycles go by.
        m_page->Bind(wxEVT_UPDATE_UI, &CPageView::OnRefreshUpdate, this, CConfigurationPage::ID_REFRESH);
    }
    // The window outlives the view and goes on handling events.
    ~CPageView()
    {
        // The page outlives the view, so the bindings must go; otherwise later events would call
        // into a destroyed view. The arguments match the Bind calls exactly, since Unbind needs
        // the same event type, method, handler and id.
        if (!m_page)
            return;
        m_page->Unbind(ZorAgent::wxEVT_AGENT_RESPONSE, &CPageView::OnReply, this);
        m_page->Unbind(wxEVT_UPDATE_UI, &CPageView::OnRefreshUpdate, this, CConfigurationPage::ID_REFRESH);
    }
    CPageView(const CPageView&) = delete;
    CPageView& operator=(const CPageView&) = delete;

    CConfigurationPage* Page() const { return m_page; }
    // Dereferences the page and its tree without a check; callers use it only after asserting the
    // page exists.
    wxTreeCtrl& Tree() const { return *m_page->GetTree(); }
    int Replies() const { return m_replies; }
    int RefreshUpdates() const { return m_refreshUpdates; }

    // Empty when the tree has no root yet, otherwise the whole tree in AppendListing's format.
    std::string Listing() const
    {
        std::string listing;
        if (Tree().GetRootItem().IsOk())
            AppendListing(Tree(), Tree().GetRootItem(), 0, listing);
        return listing;
    }
    std::string RootText() const
    {
        // The marker text keeps assertion messages readable when no root exists.
        return Tree().GetRootItem().IsOk() ? Narrow(Tree().GetItemText(Tree().GetRootItem())) : "(no root)";
    }
    std::string SelectedText() const
    {
        const wxTreeItemId selected = Tree().GetSelection();
        // "(none)" when nothing is selected, so a comparison with an item's text then fails
        // visibly.
        return selected.IsOk() ? Narrow(Tree().GetItemText(selected)) : "(none)";
    }
    // The item under the root by the texts of the path; none when missing.
    wxTreeItemId Find(const Lines& path) const
    {
        // An empty path returns the root itself, which is how the tests select the root. At each
        // level the first child whose text matches wins, so duplicate texts resolve to the earlier
        // item. For example {"Interfaces", "br0", "tap1"} steps root, Interfaces, br0 and then
        // tap1.
        wxTreeItemId item = Tree().GetRootItem();
        for (const std::string& text : path) {
            wxTreeItemIdValue cookie;
            wxTreeItemId child = Tree().GetFirstChild(item, cookie);
            while (child.IsOk() && Narrow(Tree().GetItemText(child)) != text)
                child = Tree().GetNextChild(item, cookie);
            // The child id is invalid here, so the caller gets an id that is not ok.
            if (!child.IsOk())
                return child;
            item = child;
        }
        return item;
    }
    // Selects the item as a click does (the selection event); false when
    // there is no such item.
    bool Select(const Lines& path)
    {
        // The tests read DetailLines right after Select with no event loop in between, so they
        // rely on SelectItem making the page build its panel before returning.
        const wxTreeItemId item = Find(path);
        if (!item.IsOk())
            return false;
        Tree().SelectItem(item);
        return true;
    }
    // The detail area's one shown panel as lines; "(empty)" when none shows.
    Lines DetailLines() const
    {
        // Exactly one window item in the detail sizer counts as a shown panel. No items, several
        // items, or a spacer or sizer item all give "(empty)", which is also what category and
        // group nodes produce.
        wxSizer* detail = m_page->GetDetailSizer();
        if (detail->GetItemCount() != 1 || !detail->GetItem(size_t(0))->IsWindow())
            return {"(empty)"};
        wxWindow* panel = detail->GetItem(size_t(0))->GetWindow();
        Lines lines;
        // "(hidden)" tells apart a panel that exists but is not shown or has no sizer from no
        // panel at all.
        if (!panel->IsShown() || !panel->GetSizer())
            return {"(hidden)"};
        // Rows follow AppendSizerLines: grid cells joined by " | ", "~" for a row of spacers, and
        // texts of other sizers one per line.
        AppendSizerLines(panel->GetSizer(), lines);
        return lines;
    }
    // The texts of the shown panel that are narrower than their text in
    // their own font.
    Lines SqueezedTexts() const
    {
        // Only the panel's direct children are checked. Width is compared with the extent of the
        // label text with mnemonics removed, while the raw label is reported. The result stays
        // empty unless the detail sizer holds exactly one item.
        Lines squeezed;
        if (m_page->GetDetailSizer()->GetItemCount() != 1)
            return squeezed;
        for (const wxWindow* child : m_page->GetDetailSizer()->GetItem(size_t(0))->GetWindow()->GetChildren()) {
            auto* text = dynamic_cast<const wxStaticText*>(child);
            if (text && text->GetSize().x < text->GetTextExtent(text->GetLabelText()).x)
                squeezed.push_back(Narrow(text->GetLabel()));
        }
        return squeezed;
    }
    void ClickRefresh()
    {
        // A synthesised button event processed synchronously through the page's handlers. It works
        // even while the button is disabled, and right after it the test can assert that a request
        // is pending.
        wxCommandEvent click(wxEVT_BUTTON, CConfigurationPage::ID_REFRESH);
        m_page->ProcessWindowEvent(click);
    }
    // Looks the button up by id among the page's children and assumes it is found.
    bool RefreshEnabled() const { return m_page->FindWindow(CConfigurationPage::ID_REFRESH)->IsEnabled(); }
    void Post(bool success, int status, const std::string& statusText, const std::string& body)
    {
        // wxPostEvent queues the event, so the page sees it only when the event loop runs; Reply
        // and the tests therefore wait with RunUntil. The id ID_CONFIGURATION_REQUEST makes it
        // look like the answer to the page's own request. The remaining text argument is left
        // empty and the map has no entries.
        wxPostEvent(m_page, ZorAgent::wxAgentResponseEvent(success, CConfigurationPage::ID_CONFIGURATION_REQUEST,
                                                           status, wxString::FromUTF8(statusText.c_str()),
                                                           wxString(), wxString::FromUTF8(body.c_str()),
                                                           ZorRpc::MapStringToString()));
    }

private:
    // Counts every response event that reaches the page, including the communication thread's
    // replies to the page's own requests.
    void OnReply(ZorAgent::wxAgentResponseEvent& event)
    {
        ++m_replies;
        event.Skip();
    }
    // One count per update-UI pass for the Refresh button, which the idle processing sends while
    // the window handles events.
    void OnRefreshUpdate(wxUpdateUIEvent& event)
    {
        ++m_refreshUpdates;
        event.Skip();
    }
    // Declared before m_page, so its initializer runs first and the constructor's lookup can use
    // it.
    ZorAgent::MyFrame* m_frame;
    CConfigurationPage* m_page;
    int m_replies = 0;
    int m_refreshUpdates = 0;
};

// "(false)" stands for GetRuleName failing, as opposed to any text it returns. The expectations
// show that code 3 gives "Firewall Rule: " plus the name, or the id when none is known, and that
// code 2 fails.
std::string RuleName(ZorAgent::AgentConfigApp& app, int code, int id, bool withPrefix)
{
    wxString text;
    return app.GetRuleName(code, id, text, withPrefix) ? Narrow(text) : "(false)";
}

// The manager must exist before activation, since the agent contacts it at its port; the agent
// runs as a service and the window reaches it with the credentials file from the agent's folder.
TEST(ConfigurationPage, ShowsTheConfigurationThatTheManagerSent)
{
    CTestManager manager;
    CAgentService agent;
    ASSERT_TRUE(agent.Start());
    CConfigWindow window({"-c", agent.CredentialsPath()});
    ASSERT_TRUE(window.Init());
    ZorAgent::AgentConfigApp& app = window.App();
    CPageView view(app);
    ASSERT_NE(view.Page(), nullptr);
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assRunning));

    // Activation; its first contact carries the signed configuration.
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(FixtureConfiguration()));
    // The recorder stands in for a window so the activation reply can be read; 1 is the request id
    // that the reply carries.
    CReplyRecorder recorder;
    // The activation points the agent at the test manager's loopback address and port.
    const std::string activation = "ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port());
    ASSERT_TRUE(app.SendRequest(&recorder, 1, wxString::FromUTF8(activation.c_str()), nullptr));
    // Exactly one reply: the activation answer. On a status other than 200 the message shows its
    // text and body.
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 1; }));
    ASSERT_EQ(recorder.Replies()[0].status, 200) << recorder.Replies()[0].statusText << recorder.Replies()[0].body;
    // The first contact is what delivers the queued configuration, so the page's fetch can only
    // find it after this; the manager gets up to 60000 ms.
    ASSERT_TRUE(manager.WaitForContacts(1, 60000));
    // The next connection presents the credentials that the manager gave.
    app.StopCommsThread();

    // The tab shown, then Refresh pressed once nothing is pending.
    app.GetMainFrame()->GetNotebook()->SetSelection(CONFIGURATION_TAB);
    // Showing the tab makes the page fetch by itself, so the test waits for that fetch to finish
    // before pressing Refresh; otherwise the click could overlap a pending request.
    ASSERT_TRUE(window.RunUntil([&] { return !view.Page()->IsRequestPending() && view.Replies() > 0; }));
    // Replies so far, so the wait below looks for exactly the one that the click causes.
    int replies = view.Replies();
    view.ClickRefresh();
    // The click starts the request synchronously, so it must already be pending before any event
    // is handled.
    ASSERT_TRUE(view.Page()->IsRequestPending());
    ASSERT_TRUE(window.RunUntil([&] { return view.Replies() > replies; }));
    // On failure the root's text says why, for example an error line from the page.
    ASSERT_NE(view.Page()->GetConfiguration(), nullptr) << view.RootText();
    // The whole tree must match the fixture, and after a fresh load the root is the selection.
    EXPECT_EQ(view.Listing(), FIXTURE_TREE);
    EXPECT_EQ(view.SelectedText(), view.RootText());

    // Ids 10 and 1001 come from the configuration now loaded. An unknown id 99 falls back to its
    // number, and code 2 does not resolve.
    EXPECT_EQ(RuleName(app, 3, 10, true), "Firewall Rule: Allow SSH");
    EXPECT_EQ(RuleName(app, 3, 99, true), "Firewall Rule: 99");
    EXPECT_EQ(RuleName(app, 1, 1001, false), "SQL injection");
    EXPECT_EQ(RuleName(app, 2, 10, true), "(false)");

    // A panel of each kind on the screen; the agent sends no rule code and no
    // credential.
    const std::pair<Lines, const char*> shots[] = {
        {{}, "root"},
        {{"Firewall Rules", "Allow SSH"}, "firewall-rule"},
        {{"Deep Packet Inspection Filters", "SQL injection"}, "dpi-filter"},
        {{"Stateful Configurations", "Limited"}, "stateful-configuration"},
        {{"Integrity Monitoring Rules", "Hosts file"}, "integrity-rule"},
        {{"Log Inspection Rules", "Web server log"}, "log-inspection-rule"},
        {{"Interfaces", "eth0"}, "interface"},
        {{"Components", "Application Types", "HTTP"}, "application-type"},
        {{"Components", "Rule Contexts", "Office"}, "rule-context"},
        {{"Components", "Schedules", "Office hours"}, "schedule"},
        {{"Components", "SSL Configurations", "web host"}, "ssl-configuration"},
    };
    // For each panel kind: select it, check a panel shows, save the main frame's image under the
    // kind's name, and check that no label is clipped in its own font.
    for (const auto& [path, name] : shots) {
        ASSERT_TRUE(view.Select(path)) << name;
        EXPECT_NE(view.DetailLines(), Lines{"(empty)"}) << name;
        EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), SCREENSHOTS, name)) << name;
        EXPECT_EQ(view.SqueezedTexts(), Lines{}) << name;
    }
    // Through the agent the rule context reports "Custom XML: | No", while the posted fixture
    // reports Yes.
    ASSERT_TRUE(view.Select({"Components", "Rule Contexts", "Office"}));
    EXPECT_EQ(view.DetailLines(), (Lines{"Name: | Office", "Domain Controller connectivity: | Direct",
                                         "Apply to Restricted Interfaces: | Yes", "Custom XML: | No"}));
    // Unlike the posted fixture there is no "Credential Data" row, because the agent's copy
    // carries no credential data.
    ASSERT_TRUE(view.Select({"Components", "SSL Configurations", "web host"}));
    EXPECT_EQ(view.DetailLines(),
              (Lines{"Name: | web host", "Host Port: | 443", "Type: | PEM", "Credential Name: | web certificate",
                     "Credential Id: | CN=web", "Interface Name | Assignment | Scope", "eth0 | Interface | Host"}));

    // Refresh selects the item of the same text again.
    ASSERT_TRUE(view.Select({"Stateful Configurations", "Limited"}));
    // Taken after the selection so the wait below covers only the refresh's reply.
    replies = view.Replies();
    view.ClickRefresh();
    ASSERT_TRUE(window.RunUntil([&] { return view.Replies() > replies; }));
    // The tree was rebuilt from the new reply, and the item with the earlier selection's text is
    // selected again with its panel.
    EXPECT_EQ(view.SelectedText(), "Limited");
    EXPECT_EQ(view.DetailLines().front(), "Name: | Limited");

    // A body that does not decode: the error root alone, nothing loaded, and
    // rules named by number.
    view.Post(true, 200, "OK", "<SecurityConfiguration><Interfaces>");
    // The page drops its configuration for a body that does not decode, so the wait watches that
    // rather than the reply count.
    ASSERT_TRUE(window.RunUntil([&] { return view.Page()->GetConfiguration() == nullptr; }));
    // The tree holds only the error root, no panel shows, and rule names fall back to their
    // numbers because nothing is loaded.
    EXPECT_EQ(view.Listing(), "Error decoding XML received from agent.\n");
    EXPECT_EQ(view.DetailLines(), Lines{"(empty)"});
    EXPECT_EQ(RuleName(app, 3, 10, true), "Firewall Rule: 10");
    // Another status: its text, and no automatic fetch while the agent runs.
    replies = view.Replies();
    // A status other than 200 with success still set: the root shows the status text.
    view.Post(true, 500, "Internal Server Error", "");
    ASSERT_TRUE(window.RunUntil([&] { return view.Replies() > replies; }));
    EXPECT_EQ(view.Listing(), "Error: Internal Server Error\n");
    // Ten update passes give the page time to start a fetch on its own; none must start. Only the
    // posted reply is counted, nothing is pending, and Refresh stays enabled.
    const int updates = view.RefreshUpdates();
    ASSERT_TRUE(window.RunUntil([&] { return view.RefreshUpdates() >= updates + 10; }));
    EXPECT_FALSE(view.Page()->IsRequestPending());
    EXPECT_EQ(view.Replies(), replies + 1);
    EXPECT_TRUE(view.RefreshEnabled());
    EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), SCREENSHOTS, "error"));

    // Once the button was disabled (the agent stopped), the page fetches by
    // itself when the agent runs again; the agent kept its configuration.
    ASSERT_TRUE(agent.Stop());
    // The probe's state must change first; only then does the page disable Refresh, which is the
    // condition for its automatic fetch later.
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assStopped));
    ASSERT_TRUE(window.RunUntil([&] { return !view.RefreshEnabled(); }));
    // After the restart the page fetches by itself, and the agent still holds the configuration
    // from the activation, so the same tree comes back.
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assRunning));
    ASSERT_TRUE(window.RunUntil([&] { return view.Page()->GetConfiguration() != nullptr; }));
    EXPECT_EQ(view.Listing(), FIXTURE_TREE);
}

// The window with the test's agent credentials and no agent service; the
// page gets the replies that the test posts.
class ConfigurationPageReplies : public testing::Test {
protected:
    // m_folder is declared before m_window, so it exists when WriteAgentCredentials writes into it
    // in the initializer, and it is destroyed after the window.
    ConfigurationPageReplies() : m_window({"-c", WriteAgentCredentials(m_folder)}) {}
    // The view can only be made after Init, because the frame and page exist only from start-up
    // on. An ASSERT here ends the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_window.Init());
        m_view = std::make_unique<CPageView>(m_window.App());
        ASSERT_NE(m_view->Page(), nullptr);
        m_window.App().GetMainFrame()->GetNotebook()->SetSelection(CONFIGURATION_TAB);
    }
    // Posts the reply and waits until the page handled it.
    bool Reply(bool success, int status, const std::string& statusText, const std::string& body)
    {
        // Counted before posting, so any rise means the page has handled this reply. The result is
        // false when RunUntil gives up after its default limit of WINDOW_WAIT.
        const int replies = m_view->Replies();
        m_view->Post(success, status, statusText, body);
        return m_window.RunUntil([&] { return m_view->Replies() > replies; });
    }

    CTempDir m_folder;
    CConfigWindow m_window;
    // Members are destroyed in reverse order: the view unbinds first while the page still exists,
    // then the window closes, then the folder goes.
    std::unique_ptr<CPageView> m_view;
};

// The hour grid's row of a day: its abbreviated name and 24 marks.
std::string DayRow(int day, const std::string& marks)
{
    // Day 0 is wxDateTime::Sun, and the abbreviation follows the locale. For example DayRow(1,
    // "+-") gives "Mon | + | -", one cell per mark.
    std::string row = Narrow(wxDateTime::GetWeekDayName(static_cast<wxDateTime::WeekDay>(day), wxDateTime::Name_Abbr));
    for (char mark : marks)
        row += std::string(" | ") + mark;
    return row;
}

// Returns an empty string when times is zero or negative.
std::string Repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST_F(ConfigurationPageReplies, EachPanelShowsItsRows)
{
    // The fixture posted as a successful 200 reply loads the same tree that the agent's copy
    // showed.
    ASSERT_TRUE(Reply(true, 200, "OK", FixtureConfiguration()));
    ASSERT_NE(m_view->Page()->GetConfiguration(), nullptr);
    EXPECT_EQ(m_view->Listing(), FIXTURE_TREE);

    // Begins with " | " because the grid's first column, where day names go, is empty in the
    // header. Hours below ten get a leading zero: 9 gives " | 09" and 10 gives " | 10".
    std::string hourHeader = "";
    for (int hour = 0; hour < 24; ++hour)
        hourHeader += (hour < 10 ? " | 0" : " | ") + std::to_string(hour);
    // 8 + 9 + 7 = 24 marks, with "+" for hours 8 to 16 on working days.
    const std::string workday = Repeat("-", 8) + Repeat("+", 9) + Repeat("-", 7);
    const std::string assignmentHeader = "Interface Name | Assignment | Scope";
    struct Case {
        Lines path;
        Lines lines;
    };
    // Each case is a tree path, empty for the root, and the detail lines its panel must show in
    // DetailLines' format.
    const Case cases[] = {
        {{},
         {"Security Profile: | Linux web servers in the perimeter network of the Hamburg data centre, second floor",
          "Interfaces: | 3", "Firewall Rules: | 4", "Deep Packet Inspection Filters: | 2",
          "Integrity Monitoring Rules: | 2", "Log Inspection Rules: | 2", "Stateful Configurations: | 3"}},
        {{"Firewall Rules", "Allow SSH"},
         {"Name: | Allow SSH", "Action Type: | Allow", "Priority: | 4 - Highest", "Direction: | Incoming",
          "Frame Type: | IP", "Protocol: | TCP", "Source IP: | office: 10.1.0.0/16", "Source MAC: | Any",
          "Source Port: | Any", "Dest IP: | Any", "Dest MAC: | Any", "Dest Port: | 22", "Flags: | ACK SYN",
          "Schedule: | Office hours", "Rule Context: | Office", assignmentHeader, "eth0 | Interface | Profile",
          "tap1 | Global | Host", "tap0 | Global | Host"}},
        // ARP: no protocol, no flags, only the MAC rows; a disabled
        // assignment by interface type counts.
        {{"Firewall Rules", "ARP guard"},
         {"Name: | ARP guard", "Action Type: | Deny", "Priority: | 2 - Normal", "Direction: | Outgoing",
          "Frame Type: | ARP", "Source MAC: | (!) routers: 00:0C:29:00:00:01", "Dest MAC: | FF:FF:FF:FF:FF:FF",
          assignmentHeader, "tap1 | Interface Type | Host", "tap0 | Interface Type | Host"}},
        // IP negated: no IP-level rows; a schedule that does not exist.
        {{"Firewall Rules", "Not IP"},
         {"Name: | Not IP", "Action Type: | Deny", "Priority: | 0 - Lowest", "Direction: | Outgoing",
          "Frame Type: | (!) IP", "Source MAC: | Any", "Dest MAC: | Any", assignmentHeader}},
        {{"Firewall Rules", "Web & mail"},
         {"Name: | Web && mail", "Action Type: | Allow", "Priority: | 9", "Direction: | Outgoing", "Frame Type: | IP",
          "Protocol: | TCP+UDP", "Source IP: | (!) ", "Source MAC: | Any", "Source Port: | Any", "Dest IP: | Any",
          "Dest MAC: | Any", "Dest Port: | (!) web: 80,443", "Flags: | (!)  ACK SYN", assignmentHeader}},
        {{"Deep Packet Inspection Filters", "SQL injection"},
         {"Name: | SQL injection", "Application Type: | HTTP", "Priority: | 3 - High", "Type: | Vulnerability",
          "Detect Only: | Yes", "Identifier: | Quellmark - 1000552", "Severity: | 4 - Critical", "Disable Log: | No",
          "Generate Event On Packet Drop: | Yes", "Generate Event On Packet Modify: | No",
          "Always Include Packet Data: | Yes", "Schedule: | Office hours", "Rule Context: | Anywhere",
          assignmentHeader, "eth0 | IP | Host"}},
        // No identifier row; logging off hides the event rows.
        {{"Deep Packet Inspection Filters", "Quiet filter"},
         {"Name: | Quiet filter", "Application Type: | 55", "Priority: | 0 - Lowest", "Type: | Custom",
          "Detect Only: | No", "Severity: | 1 - Low", "Disable Log: | Yes", assignmentHeader}},
        // TCP off: no TCP rows; UDP on with its logging row, ICMP off.
        {{"Stateful Configurations", "Default"},
         {"Name: | Default", "Deny all incoming fragmented packets: | No", "~",
          "Deny TCP packets containing CWR, ECE flags: | No", "Enable TCP stateful inspection: | No", "~",
          "Enable UDP stateful inspection: | Yes", "Enable UDP stateful logging: | Yes", "~",
          "Enable ICMP stateful inspection: | No", assignmentHeader, "eth0 | Interface Type | Host"}},
        // Limits 0 with a threshold: the threshold without a spacer before it;
        // its one assignment is disabled.
        {{"Stateful Configurations", "Threshold only"},
         {"Name: | Threshold only", "Deny all incoming fragmented packets: | Yes", "~",
          "Deny TCP packets containing CWR, ECE flags: | No", "Enable TCP stateful inspection: | Yes",
          "Enable TCP stateful logging: | No", "~", "Allow incoming Active FTP: | No",
          "Allow outgoing Active FTP: | No", "~", "Allow incoming Passive FTP: | No",
          "Allow outgoing Passive FTP: | No", "Syn-Flood Protection Threshold: | 50", "~",
          "Enable UDP stateful inspection: | No", "~", "Enable ICMP stateful inspection: | Yes",
          "Enable ICMP stateful logging: | No", assignmentHeader, "<Not assigned>"}},
        {{"Stateful Configurations", "Limited"},
         {"Name: | Limited", "Deny all incoming fragmented packets: | No", "~",
          "Deny TCP packets containing CWR, ECE flags: | No", "Enable TCP stateful inspection: | Yes",
          "Enable TCP stateful logging: | Yes", "~", "Allow incoming Active FTP: | Yes",
          "Allow outgoing Active FTP: | No", "~", "Allow incoming Passive FTP: | No",
          "Allow outgoing Passive FTP: | No", "~", "Limit outgoing connections from a single host to: | 20", "~",
          "Enable UDP stateful inspection: | No", "~", "Enable ICMP stateful inspection: | No", assignmentHeader,
          "tap1 | Global | Profile", "tap0 | Global | Profile"}},
        {{"Integrity Monitoring Rules", "Hosts file"},
         {"Name: | Hosts file", "Type: | Supplied by Quellmark", "Severity: | 3 - High", "Identifier: | 1008000",
          "Allow OnChange: | Yes", "Scope", "Host", "Rules",
          "<FileSet base=\"/etc\">\n\t<Include key=\"hosts &&amp; networks\" />\n</FileSet>"}},
        // Confidential: no rules.
        {{"Integrity Monitoring Rules", "Secret files"},
         {"Name: | Secret files", "Type: | Custom", "Severity: | 4 - Critical", "Identifier: | 1008001",
          "Allow OnChange: | No", "Scope", "Profile"}},
        // The files as they are, the rules with "&" doubled.
        {{"Log Inspection Rules", "Web server log"},
         {"Name: | Web server log", "Type: | Custom", "Identifier: | 1002795", "Scope", "Host", "Files",
          "<localfile><location>/var/log/a&b.log</location></localfile>", "Rules",
          "<group name=\"web\"><rule id=\"100100\" level=\"5\"><match>R&&D</match></rule></group>"}},
        {{"Log Inspection Rules", "Secret log"},
         {"Name: | Secret log", "Type: | Supplied by Quellmark", "Identifier: | 1002796", "Scope"}},
        // Three IP objects under one label, and every table.
        {{"Interfaces", "eth0"},
         {"Name: | eth0", "MAC: | 00:0C:29:AB:CD:01", "Type: | LAN", "IPs: | 10.1.0.5", " | 10.1.0.6",
          " | fe80::1", "Firewall Rule Name | Assignment | Scope", "Allow SSH | Interface | Profile", "~",
          "DPI Filter Name | Assignment | Scope", "SQL injection | IP | Host", "Agent internal | Global | Host", "~",
          "Stateful Configuration | Assignment | Scope", "Default | Interface Type | Host", "~",
          "SSL Configuration | Assignment | Scope", "web host | Interface | Host", "any host | Global | Host"}},
        // DHCP: no IP objects, and no assignment by IP.
        {{"Interfaces", "br0", "tap1"},
         {"Name: | tap1", "MAC: | 02:00:00:00:00:02", "Type: | Bridge", "IPs: | DHCP",
          "Firewall Rule Name | Assignment | Scope", "Allow SSH | Global | Host", "ARP guard | Interface Type | Host",
          "~", "DPI Filter Name | Assignment | Scope", "Agent internal | Global | Host", "~",
          "Stateful Configuration | Assignment | Scope", "Limited | Global | Profile", "~",
          "SSL Configuration | Assignment | Scope", "any host | Global | Host"}},
        {{"Components", "Application Types", "HTTP"},
         {"Name: | HTTP", "Direction: | Incoming", "Protocol: | TCP", "Port: | web: 80,443"}},
        {{"Components", "Application Types", "Ping"},
         {"Name: | Ping", "Direction: | Outgoing", "Protocol: | ICMP", "ICMP: | Echo - Echo Reply"}},
        {{"Components", "Rule Contexts", "Office"},
         {"Name: | Office", "Domain Controller connectivity: | Direct", "Apply to Restricted Interfaces: | Yes",
          "Custom XML: | Yes"}},
        {{"Components", "Rule Contexts", "Anywhere"},
         {"Name: | Anywhere", "Domain Controller connectivity: | Don't check",
          "Apply to Restricted Interfaces: | No", "Custom XML: | No"}},
        {{"Components", "Schedules", "Office hours"},
         {"Name: | Office hours", hourHeader, DayRow(0, Repeat("+", 24)), DayRow(1, workday), DayRow(2, workday),
          DayRow(3, workday), DayRow(4, workday), DayRow(5, workday), DayRow(6, Repeat("-", 24))}},
        {{"Components", "Schedules", "Short week"}, {"Name: | Short week"}},
        {{"Components", "Schedules", "Long week"}, {"Name: | Long week"}},
        // 100 characters of credential: 75 bytes.
        {{"Components", "SSL Configurations", "web host"},
         {"Name: | web host", "Host Port: | 443", "Type: | PEM", "Credential Name: | web certificate",
          "Credential Id: | CN=web", "Credential Data: | 75 bytes", assignmentHeader, "eth0 | Interface | Host"}},
        {{"Components", "SSL Configurations", "any host"},
         {"Name: | any host", "Host Port: | Any", assignmentHeader, "eth0 | Global | Host", "tap1 | Global | Host",
          "tap0 | Global | Host"}},
    };
    // The root case uses "(root)" as its name, and its selected text is compared with the root's
    // own text, since that text includes the profile name.
    for (const Case& c : cases) {
        const std::string name = c.path.empty() ? "(root)" : c.path.back();
        ASSERT_TRUE(m_view->Select(c.path)) << name;
        EXPECT_EQ(m_view->SelectedText(), c.path.empty() ? m_view->RootText() : name);
        EXPECT_EQ(m_view->DetailLines(), c.lines) << name;
    }
    // A category or group node empties the detail area.
    for (const Lines& node : {Lines{"Interfaces"}, Lines{"Interfaces", "br0"}, Lines{"Components"}}) {
        // Category and group nodes select fine but show no panel.
        ASSERT_TRUE(m_view->Select(node));
        EXPECT_EQ(m_view->DetailLines(), Lines{"(empty)"}) << node.back();
    }
    // A panel is built anew each time its item is selected, and only the
    // selected item's panel lives.
    ASSERT_TRUE(m_view->Select({"Firewall Rules", "Allow SSH"}));
    // The detail panel holds one child after several selections, so earlier panels were destroyed
    // when replaced.
    EXPECT_EQ(m_view->Page()->GetDetailPanel()->GetChildren().GetCount(), 1u);
}

TEST_F(ConfigurationPageReplies, RepliesReplaceTheTreeAndKeepTheSelection)
{
    ZorAgent::AgentConfigApp& app = m_window.App();
    // Code 3 with id 11 resolves to the ARP rule's name from the loaded configuration.
    ASSERT_TRUE(Reply(true, 200, "OK", FixtureConfiguration()));
    ASSERT_TRUE(m_view->Select({"Firewall Rules", "ARP guard"}));
    EXPECT_EQ(RuleName(app, 3, 11, true), "Firewall Rule: ARP guard");

    // The same text again, its panel rebuilt from the new configuration.
    ASSERT_TRUE(Reply(true, 200, "OK", FixtureConfiguration()));
    // A second identical reply rebuilds the tree and panel but keeps the selection by its text.
    EXPECT_EQ(m_view->SelectedText(), "ARP guard");
    EXPECT_EQ(m_view->DetailLines().front(), "Name: | ARP guard");

    // Gone: the root, whose title has no profile name.
    const std::string small =
        "<SecurityConfiguration><PacketFilters><PacketFilter id=\"11\" name=\"ARP\"/></PacketFilters>"
        "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"hidden\" type=\"5\"/></PayloadFilter2s>"
        "</SecurityConfiguration>";
    // No item in the small configuration has the text "ARP guard", so the root is selected. Its
    // title lacks the profile, and the one PayloadFilter2 is not counted among the filters.
    ASSERT_TRUE(Reply(true, 200, "OK", small));
    EXPECT_EQ(m_view->SelectedText(), "Security Configuration");
    EXPECT_EQ(m_view->DetailLines(),
              (Lines{"Interfaces: | 0", "Firewall Rules: | 1", "Deep Packet Inspection Filters: | 0",
                     "Integrity Monitoring Rules: | 0", "Log Inspection Rules: | 0", "Stateful Configurations: | 0"}));
    // Names now come from the small configuration: id 11 has the new name and id 10 falls back to
    // its number.
    EXPECT_EQ(RuleName(app, 3, 11, true), "Firewall Rule: ARP");
    EXPECT_EQ(RuleName(app, 3, 10, true), "Firewall Rule: 10");

    // A failed transfer keeps the configuration; the root shows why.
    ASSERT_TRUE(Reply(false, 0, "Connection refused", ""));
    // A failed transfer leaves only the error root in the tree and no panel, but rule names still
    // resolve from the configuration that was kept.
    EXPECT_EQ(m_view->Listing(), "Error: Connection refused\n");
    EXPECT_EQ(m_view->DetailLines(), Lines{"(empty)"});
    EXPECT_EQ(RuleName(app, 3, 11, true), "Firewall Rule: ARP");

    // Another element than a configuration decodes as nothing.
    ASSERT_TRUE(Reply(true, 200, "OK", "<Message/>"));
    // A well-formed document whose root element is not a configuration gives the decode error and
    // clears the configuration, so id 11 is named by its number.
    EXPECT_EQ(m_view->Listing(), "Error decoding XML received from agent.\n");
    EXPECT_EQ(m_view->Page()->GetConfiguration(), nullptr);
    EXPECT_EQ(RuleName(app, 3, 11, true), "Firewall Rule: 11");
}

} // namespace
} // namespace HvaTest
