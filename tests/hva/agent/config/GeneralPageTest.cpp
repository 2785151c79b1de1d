// The General page: against the agent run as a service (running, activated
// by the test manager, stopped) and with no service at all, and with replies
// posted to it as the communication thread posts them.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/combobox.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ConfigWindowSupport.h"
#include "config/DisplayFunctions.h"
#include "config/GeneralPage.h"
#include "config/MainFrame.h"
#include "platform/Services.h"
#include "rpc/net/SSLCert.h"
#include "support/ChildProcess.h"
#include "support/FixedTimeZone.h"
#include "support/TempDir.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

using ZorAgent::CGeneralPage;

// Group name passed to every SaveScreenshot call in these tests, so the five pictures (running,
// activated, stopped, not-installed, replies) are filed together.
const char SCREENSHOTS[] = "GeneralPage";
// Text the page shows in a session-time field when the agent reports a zero time or no time at
// all. For example, lastAgentToManagerSession="0" in the first reply case expects this text.
const char NONE_SINCE_STARTUP[] = "<None since agent startup>";

// What the page shows, and its timer's ticks and the replies it received.
class CPageView {
public:
    // Finds the page by its fixed id under the main frame. The dynamic_cast yields null if that
    // window is not a CGeneralPage, and then nothing is bound. Callers must check Page() first,
    // because the other accessors dereference m_page without checking.
    explicit CPageView(ZorAgent::AgentConfigApp& app)
        : m_page(dynamic_cast<CGeneralPage*>(wxWindow::FindWindowById(CGeneralPage::ID_PAGE, app.GetMainFrame())))
    {
        if (!m_page)
            return;
        // Both handlers call Skip, so the page's own handling of each timer tick and reply still
        // runs; the view only counts them.
        m_page->Bind(wxEVT_TIMER, &CPageView::OnTick, this, CGeneralPage::ID_TIMER);
        m_page->Bind(ZorAgent::wxEVT_AGENT_RESPONSE, &CPageView::OnReply, this);
    }
    // The window outlives the view and keeps running its timer.
    ~CPageView()
    {
        // Nothing was bound when the page was not found, so there is nothing to unbind.
        if (!m_page)
            return;
        // Without these Unbind calls, the still-running timer would call into a destroyed view.
        m_page->Unbind(wxEVT_TIMER, &CPageView::OnTick, this, CGeneralPage::ID_TIMER);
        m_page->Unbind(ZorAgent::wxEVT_AGENT_RESPONSE, &CPageView::OnReply, this);
    }
    // A copy would share the bindings made for the original's this pointer and unbind them a
    // second time.
    CPageView(const CPageView&) = delete;
    CPageView& operator=(const CPageView&) = delete;

    CGeneralPage* Page() const { return m_page; }
    int Ticks() const { return m_ticks; }
    int Replies() const { return m_replies; }

    // Returns "(no field)" rather than crashing when the id is not a text control, so a failed
    // expectation prints something readable.
    std::string Text(int id) const
    {
        auto* field = dynamic_cast<wxTextCtrl*>(m_page->FindWindow(id));
        return field ? Narrow(field->GetValue()) : "(no field)";
    }
    // The status text, as long as its control is wide enough to show it.
    std::string Status() const
    {
        auto* text = dynamic_cast<wxStaticText*>(m_page->FindWindow(CGeneralPage::ID_STATUS_TEXT));
        if (!text)
            return "(no status)";
        // A label narrower than its best size is reported as "(squeezed)", so RunUntil waiting for
        // "Running" keeps waiting until the layout gives the text its full width.
        if (text->GetSize().x < text->GetBestSize().x)
            return "(squeezed)";
        return Narrow(text->GetLabel());
    }
    std::vector<std::string> Urls() const
    {
        std::vector<std::string> urls;
        // Combo() is used unchecked here; the combo box must exist on the page.
        for (const wxString& url : Combo()->GetStrings())
            urls.push_back(Narrow(url));
        return urls;
    }
    std::string SelectedUrl() const
    {
        // wxNOT_FOUND maps to "(none)", which is what the reply table expects when the URL list is
        // empty.
        return Combo()->GetSelection() == wxNOT_FOUND ? "(none)" : Narrow(Combo()->GetStringSelection());
    }
    // The icon is enabled and shows the tick mark exactly while running.
    bool ShowsRunning(bool running) const
    {
        auto* icon = dynamic_cast<wxStaticBitmap*>(m_page->FindWindow(CGeneralPage::ID_STATUS_ICON));
        // The reference bitmap is the art provider's menu-size tick or cross. The enabled state
        // must also match, so a tick shown while disabled fails.
        const wxBitmap mark = wxArtProvider::GetBitmap(running ? wxART_TICK_MARK : wxART_CROSS_MARK, wxART_MENU);
        return icon && icon->IsEnabled() == running && SamePixels(icon->GetBitmap(), mark);
    }
    // Asks the agent now, as the page's timer does.
    void Poll()
    {
        // The timer is never started. It only supplies the page as owner and ID_TIMER as id, so
        // the synchronous event reaches the page's timer handler and also OnTick; each Poll
        // therefore adds one to Ticks().
        wxTimer trigger(m_page, CGeneralPage::ID_TIMER);
        wxTimerEvent tick(trigger);
        m_page->ProcessWindowEvent(tick);
    }

private:
    void OnTick(wxTimerEvent& event)
    {
        ++m_ticks;
        event.Skip();
    }
    void OnReply(ZorAgent::wxAgentResponseEvent& event)
    {
        ++m_replies;
        event.Skip();
    }
    wxComboBox* Combo() const { return dynamic_cast<wxComboBox*>(m_page->FindWindow(CGeneralPage::ID_MANAGER_URL)); }
    static bool SamePixels(const wxBitmap& a, const wxBitmap& b)
    {
        // Invalid bitmaps or differing sizes compare as different before any pixel is read.
        if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
            return false;
        const wxImage first = a.ConvertToImage();
        const wxImage second = b.ConvertToImage();
        // Compares only the RGB bytes, width × height × 3 (16×16 gives 768), so any alpha channel
        // is ignored.
        const size_t bytes = static_cast<size_t>(first.GetWidth()) * first.GetHeight() * 3;
        return std::equal(first.GetData(), first.GetData() + bytes, second.GetData());
    }

    CGeneralPage* m_page;
    int m_ticks = 0;
    int m_replies = 0;
};

std::string ManagerConfiguration(int managerPort)
{
    return "<SecurityConfiguration><AgentConfiguration heartbeat=\"1\" hvmUrls=\"https://127.0.0.1:" +
           std::to_string(managerPort) + "/\" /></SecurityConfiguration>";
}

// The field shows a time of the seconds from..to, as the page writes it.
bool ShowsTimeBetween(const std::string& shown, std::time_t from, std::time_t to)
{
    // Tries each whole second from from to to inclusive, formatted as milliseconds through the
    // page's own formatter with false as its second argument. This keeps the check independent of
    // the exact second the agent recorded. If from is later than to, nothing matches and the
    // function returns false.
    for (std::time_t second = from; second <= to; ++second) {
        if (Narrow(ZorAgent::FormatTimeMillis(static_cast<std::int64_t>(second) * 1000, false)) == shown)
            return true;
    }
    return false;
}

TEST(GeneralPage, FollowsTheAgentServiceThroughActivationAndStop)
{
    CTestManager manager;
    CAgentService agent;
    // The service must be up before the window starts, so that the page finds a running agent.
    ASSERT_TRUE(agent.Start());
    CConfigWindow window({"-c", agent.CredentialsPath()});
    ASSERT_TRUE(window.Init());
    ZorAgent::AgentConfigApp& app = window.App();
    CPageView view(app);
    ASSERT_NE(view.Page(), nullptr);

    // Running: the version that the agent names in its "user-agent", the
    // fingerprint of its certificate, and no sessions with a manager yet.
    CReplyRecorder recorder;
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assRunning));
    // The unknown command is sent only for its reply's user-agent header. The predicate also waits
    // for at least one of the page's own status replies, so the version field has been filled.
    ASSERT_TRUE(app.SendRequest(&recorder, 1, wxS("NoSuchCommand"), nullptr));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 1 && view.Replies() >= 1; }));
    const std::string version = recorder.Replies()[0].userAgent;
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(view.Text(CGeneralPage::ID_VERSION), version);
    EXPECT_EQ(view.Text(CGeneralPage::ID_FINGERPRINT), CertificateFingerprint(agent.CredentialsPath()));
    EXPECT_EQ(view.Text(CGeneralPage::ID_TO_MANAGER), NONE_SINCE_STARTUP);
    EXPECT_EQ(view.Text(CGeneralPage::ID_FROM_MANAGER), NONE_SINCE_STARTUP);
    EXPECT_TRUE(view.Urls().empty());
    ASSERT_TRUE(window.RunUntil([&] { return view.Status() == "Running" && view.ShowsRunning(true); }));
    // The page keeps a poll scheduled while the agent runs.
    EXPECT_TRUE(view.Page()->IsPollPending());
    EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), SCREENSHOTS, "running"));

    // Activated by the manager, which configures a heartbeat every second;
    // then the manager contacts the agent itself (curl with its certificate).
    const std::time_t activated = std::time(nullptr);
    // The configuration is queued before activation, so it is already waiting when the agent
    // contacts the manager.
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(ManagerConfiguration(manager.Port())));
    const std::string activation = "ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port());
    ASSERT_TRUE(app.SendRequest(&recorder, 2, wxString::FromUTF8(activation.c_str()), nullptr));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 2; }));
    // On failure, the status text and body are streamed into the assertion message.
    ASSERT_EQ(recorder.Replies()[1].status, 200) << recorder.Replies()[1].statusText << recorder.Replies()[1].body;
    // The agent takes up the heartbeat once no connection holds its listener
    // (the window's would stay open for 45 seconds).
    app.StopCommsThread();
    // Waits up to 60000 ms for the manager to see two contacts from the agent.
    ASSERT_TRUE(manager.WaitForContacts(2, 60000));
    std::string answer;
    const std::string url = "https://127.0.0.1:" + std::to_string(agent.Port()) + "/GetConfiguration";
    // curl runs silently, skips verification of the agent's certificate and discards the body;
    // only the exit code is checked. Presenting the manager certificate gives the agent a
    // manager-to-agent session to report. On failure, answer holds curl's output.
    ASSERT_EQ(RunProgram({"curl", "-sk", "-o", "/dev/null", "--cert", CTestManager::ManagerCertificateFile(), "--key",
                          CTestPKI::Get().SelfSignedKeyFile(), url},
                         answer),
              0)
        << answer;

    const std::string managerUrl = "https://127.0.0.1:" + std::to_string(manager.Port()) + "/";
    // New and Delete are paired around reading the subject name, the only thing kept from the
    // certificate.
    ZorRpc::CSSLCert* managerCertificate = ZorRpc::CSSLCert::New(CTestPKI::Get().SelfSignedCert());
    const std::string managerName = Narrow(managerCertificate->GetSubjectName());
    ZorRpc::CSSLCert::Delete(managerCertificate);
    // Asks again after each reply until the page shows both sessions.
    int asked = view.Replies();
    view.Poll();
    ASSERT_TRUE(window.RunUntil([&] {
        if (view.Replies() == asked)
            return false;
        if (view.Text(CGeneralPage::ID_MANAGER_NAME) == managerName &&
            view.Text(CGeneralPage::ID_FROM_MANAGER) != NONE_SINCE_STARTUP &&
            view.Text(CGeneralPage::ID_TO_MANAGER) != NONE_SINCE_STARTUP)
            return true;
        asked = view.Replies();
        view.Poll();
        return false;
    }));
    // Taken once both sessions show, so each displayed time must lie between the activation and
    // this moment.
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(view.Urls(), std::vector<std::string>{managerUrl});
    EXPECT_EQ(view.SelectedUrl(), managerUrl);
    EXPECT_EQ(view.Text(CGeneralPage::ID_MANAGER_FINGERPRINT),
              CertificateFingerprint(CTestManager::ManagerCertificateFile()));
    // The agent's new certificate, which the manager gave it.
    EXPECT_EQ(view.Text(CGeneralPage::ID_FINGERPRINT), CertificateFingerprint(CTestPKI::Get().AgentCertFile()));
    EXPECT_TRUE(ShowsTimeBetween(view.Text(CGeneralPage::ID_TO_MANAGER), activated, now))
        << view.Text(CGeneralPage::ID_TO_MANAGER);
    EXPECT_TRUE(ShowsTimeBetween(view.Text(CGeneralPage::ID_FROM_MANAGER), activated, now))
        << view.Text(CGeneralPage::ID_FROM_MANAGER);
    EXPECT_EQ(view.Text(CGeneralPage::ID_VERSION), version);
    EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), SCREENSHOTS, "activated"));

    // Stopped through the service manager: the cross, and polls that queue
    // nothing (the thread's stop would answer a queued request as cancelled).
    ZorPlatform::SERVICE_STATUS_PROCESS before;
    // The service is stopped by its name, hv_agent, and the call must succeed.
    ASSERT_EQ(ZorPlatform::StopService("hv_agent", before), ZorPlatform::ERROR_SUCCESS);
    ASSERT_TRUE(window.RunUntil([&] { return view.Status() == "Stopped" && view.ShowsRunning(false); }));
    const int replies = view.Replies();
    // Three polls while the agent is stopped. After the thread stops, an unchanged reply count
    // shows that none of them queued a request.
    for (int poll = 0; poll < 3; ++poll)
        view.Poll();
    app.StopCommsThread();
    EXPECT_EQ(view.Replies(), replies);
    // Polling stays scheduled even with the service stopped.
    EXPECT_TRUE(view.Page()->IsPollPending());
    // The last known manager name is still shown after the stop.
    EXPECT_EQ(view.Text(CGeneralPage::ID_MANAGER_NAME), managerName);
    EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), SCREENSHOTS, "stopped"));
}

// The window with the test's agent credentials and no agent service.
class GeneralPageWithoutAgent : public testing::Test {
protected:
    // m_folder is declared before m_window, so it is constructed first and WriteAgentCredentials
    // can write into it. Reordering the members would hand it an unconstructed directory.
    GeneralPageWithoutAgent() : m_window({"-c", WriteAgentCredentials(m_folder)}) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_window.Init());
        // The view is made only after Init, since the page must exist to be found.
        m_view = std::make_unique<CPageView>(m_window.App());
        ASSERT_NE(m_view->Page(), nullptr);
    }

    CTempDir m_folder;
    CConfigWindow m_window;
    std::unique_ptr<CPageView> m_view;
};

TEST_F(GeneralPageWithoutAgent, ShowsNotInstalledWithoutAServiceRecord)
{
    CPageView& view = *m_view;
    // With no service record, the status reads "Not installed" and the cross is shown.
    ASSERT_TRUE(m_window.RunUntil([&] { return view.Status() == "Not installed" && view.ShowsRunning(false); }));
    // The timer keeps firing at least twice, yet no reply arrives because there is no service to
    // ask.
    ASSERT_TRUE(m_window.RunUntil([&] { return view.Ticks() >= 2; }));
    EXPECT_EQ(view.Replies(), 0);
    EXPECT_EQ(view.Text(CGeneralPage::ID_VERSION), "");
    EXPECT_TRUE(SaveScreenshot(m_window.App().GetMainFrame(), SCREENSHOTS, "not-installed"));
}

// A reply as the communication thread posts it.
struct CReplyCase {
    const char* what;
    bool success;
    int status;
    const char* statusText;
    const char* fingerprint;
    const char* userAgent;  // none when null
    std::string body;
    // What the page shows then.
    std::string version;
    const char* shownFingerprint;
    const char* toManager;
    const char* fromManager;
    std::vector<std::string> urls;
    const char* selectedUrl;
    const char* managerName;
    const char* managerFingerprint;
};

// Wraps the attributes in a one-response message with code 0. Passing another command, such as
// GetAgentEvents, tests the unexpected-response-type path.
std::string StatusBody(const std::string& attributes, const char* command = "GetAgentStatus")
{
    return std::string("<Message count=\"1\"><Response cmd=\"") + command + "\" code=\"0\"><AgentStatus " +
           attributes + " /></Response></Message>";
}

// Tagged with ID_STATUS_REQUEST, so the page takes the event as the answer to its own status poll.
ZorAgent::wxAgentResponseEvent ReplyOf(const CReplyCase& c)
{
    ZorRpc::MapStringToString headers;
    // The header is left out when userAgent is null, which tests that the shown version is kept.
    if (c.userAgent)
        headers.insert(wxS("user-agent"), wxString::FromUTF8(c.userAgent));
    return ZorAgent::wxAgentResponseEvent(c.success, CGeneralPage::ID_STATUS_REQUEST, c.status,
                                          wxString::FromUTF8(c.statusText), wxString::FromUTF8(c.fingerprint),
                                          wxString::FromUTF8(c.body.c_str()), headers);
}

TEST_F(GeneralPageWithoutAgent, ShowsEachKindOfReplyAndKeepsPolling)
{
    // In the POSIX zone "HVA-3" local time is UTC+3. So 86400 seconds shows as 1970-01-02
    // 03:00:00, and 60 shows as 1970-01-01 03:01:00.
    CFixedTimeZone east("HVA-3");
    CPageView& view = *m_view;

    // The error message is 128 x's plus "yyy". Only "Error: 5 - " followed by the 128 x's is
    // expected, so the text beyond 128 characters is dropped.
    const std::string long128(128, 'x');
    const std::vector<std::string> twoUrls = {"https://m1:4119/", "https://m2:4119/"};
    // The cases run in order on one page, so later rows expect state left by earlier ones. The
    // second row keeps version 9.1.0 without a header and falls back to the reply fingerprint EE.
    // "a,,b," keeps the inner empty URL but drops the trailing one. The list {"a","","b"} with "a"
    // selected then survives every failure. Error rows put their text in the version field and
    // blank the times, name and manager fingerprint. Reordering rows changes these expectations.
    const CReplyCase cases[] = {
        {"a status", true, 200, "OK", "AA", "Halvane Agent/9.1.0",
         StatusBody("agentCertHash=\"CC\" hvmUrl=\"https://m1:4119/,https://m2:4119/\" hvmDN=\"CN=manager\" "
                    "hvmCertHash=\"DD\" lastAgentToManagerSession=\"0\" lastManagerToAgentSession=\"86400\""),
         "Halvane Agent/9.1.0", "CC", NONE_SINCE_STARTUP, "1970-01-02 03:00:00", twoUrls, "https://m1:4119/",
         "CN=manager", "DD"},
        {"no user-agent, no agent certificate hash, no URL", true, 200, "OK", "EE", nullptr,
         StatusBody("hvmDN=\"CN=other\" hvmCertHash=\"FF\" lastAgentToManagerSession=\"60\""), "Halvane Agent/9.1.0",
         "EE", "1970-01-01 03:01:00", NONE_SINCE_STARTUP, {}, "(none)", "CN=other", "FF"},
        {"an empty URL between commas", true, 200, "OK", "EE", "Halvane Agent/9.2", StatusBody("hvmUrl=\"a,,b,\""),
         "Halvane Agent/9.2", "EE", NONE_SINCE_STARTUP, NONE_SINCE_STARTUP, {"a", "", "b"}, "a", "", ""},
        {"a transport failure", false, 0, "Connection refused", "", nullptr, "", "Error: Connection refused", "", "",
         "", {"a", "", "b"}, "a", "", ""},
        {"a refusal", true, 403, "Forbidden", "AA", "Halvane Agent/9.2", "<html><body>Forbidden</body></html>",
         "Error: Forbidden", "AA", "", "", {"a", "", "b"}, "a", "", ""},
        {"a body that is no XML", true, 200, "OK", "AA", "Halvane Agent/9.2", "this is no XML",
         "Error decoding XML received from agent.", "AA", "", "", {"a", "", "b"}, "a", "", ""},
        {"another element", true, 200, "OK", "AA", "Halvane Agent/9.2", "<Other/>",
         "Error decoding XML received from agent.", "AA", "", "", {"a", "", "b"}, "a", "", ""},
        {"two responses", true, 200, "OK", "AA", "Halvane Agent/9.2",
         "<Message count=\"2\"><Response cmd=\"GetAgentStatus\" code=\"0\"/>"
         "<Response cmd=\"GetAgentStatus\" code=\"0\"/></Message>",
         "Error decoding XML received from agent.", "AA", "", "", {"a", "", "b"}, "a", "", ""},
        {"an error code", true, 200, "OK", "AA", "Halvane Agent/9.2",
         "<Message count=\"1\"><Response cmd=\"GetAgentStatus\" code=\"5\" message=\"" + long128 + "yyy\"/></Message>",
         "Error: 5 - " + long128, "AA", "", "", {"a", "", "b"}, "a", "", ""},
        {"another response type", true, 200, "OK", "AA", "Halvane Agent/9.2",
         StatusBody("hvmDN=\"CN=never\"", "GetAgentEvents"), "Unexpected response type received from agent.", "AA",
         "", "", {"a", "", "b"}, "a", "", ""},
    };
    for (const CReplyCase& c : cases) {
        const int replies = view.Replies();
        // Posted rather than processed, so it arrives through the event queue as the communication
        // thread's replies do.
        wxPostEvent(view.Page(), ReplyOf(c));
        ASSERT_TRUE(m_window.RunUntil([&] { return view.Replies() > replies; })) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_VERSION), c.version) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_FINGERPRINT), c.shownFingerprint) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_TO_MANAGER), c.toManager) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_FROM_MANAGER), c.fromManager) << c.what;
        EXPECT_EQ(view.Urls(), c.urls) << c.what;
        EXPECT_EQ(view.SelectedUrl(), c.selectedUrl) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_MANAGER_NAME), c.managerName) << c.what;
        EXPECT_EQ(view.Text(CGeneralPage::ID_MANAGER_FINGERPRINT), c.managerFingerprint) << c.what;
        // A poll stays scheduled after every kind of reply, failures included.
        EXPECT_TRUE(view.Page()->IsPollPending()) << c.what;
    }
    EXPECT_TRUE(SaveScreenshot(m_window.App().GetMainFrame(), SCREENSHOTS, "replies"));
}

} // namespace
} // namespace HvaTest
