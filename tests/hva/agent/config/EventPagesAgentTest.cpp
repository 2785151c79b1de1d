// The four event pages against the agent run as a service on the simulated
// driver and activated by the test manager: the firewall and DPI records
// that the driver logged, the integrity events of scans that hva_control
// started over a folder of the test's, and the log inspection alerts of an
// sshd log; each page and each kind of sheet on the screen.
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bookctrl.h>

#include "../agent/AgentProcessSupport.h"
#include "ConfigWindowSupport.h"
#include "EventPageView.h"
#include "config/ConfigurationPage.h"
#include "config/EventSheets.h"
#include "config/MaskedTextCtrl.h"
#include "hva/agent/agent/driver/DriverRecords.h"
#include "hva/agent/agent/loganalysis/LogAnalysisTestSupport.h"
#include "support/SimulatedDriver.h"
#include "support/TempDir.h"
#include "support/TestManager.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

using ZorAgent::CLogPacketPage;

const char SCREENSHOTS[] = "EventPages";
constexpr int CONFIGURATION_TAB = 1;
constexpr int FIREWALL_TAB = 2;
constexpr int DPI_TAB = 3;
constexpr int INTEGRITY_TAB = 4;
constexpr int INSPECTION_TAB = 5;
constexpr auto AGENT_WAIT = std::chrono::seconds(180);

std::string Configuration(int managerPort, const std::string& tree, const std::string& log)
{
    return "<SecurityConfiguration><AgentConfiguration heartbeat=\"3600\" hvmUrls=\"https://127.0.0.1:" +
           std::to_string(managerPort) +
           "/\" systemIntegrityAllowOnChange=\"false\"/><IntegrityRules><IntegrityRule id=\"1\" name=\"Tree\" "
           "severity=\"2\"><FileSet base=\"" +
           tree +
           "\"><Attributes><Sha1/><Size/></Attributes></FileSet></IntegrityRule></IntegrityRules>" +
           SshdLogInspection(log) +
           "<HostFilters><IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"1\"/>"
           "</IntegrityRuleAssignments></HostFilters></SecurityConfiguration>";
}

int Count(const std::vector<int>& codes, int code)
{
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

class EventPagesWithAgent : public testing::Test {
protected:
    // m_window is built in the initializer list with m_agent's credentials path; this works
    // because m_agent is declared before m_window, so it is constructed first.
    EventPagesWithAgent() : m_window({"-c", m_agent.CredentialsPath()}) {}

    void SetUp() override
    {
        // An ASSERT in SetUp ends SetUp at once, and gtest then skips the test body, so nothing
        // below runs without the simulated driver.
        ASSERT_TRUE(m_driver.Ready());
        // The watched file starts as "first"; the test later rewrites it so that the scan for
        // changes has something to report.
        WriteFileBytes(m_tree.File("watched.txt"), "first");
        // One line is already in the log, so the log exists before the configuration names it.
        WriteFileBytes(Log(), "Mar  3 09:59:59 web1 sshd[1000]: Server listening on 0.0.0.0 port 22.\n");
        // The service's agent compiles the driver's rules with the compiler
        // beside it, as an installed one does.
        std::filesystem::copy_file(HVA_PAYLOAD_COMPILER, m_agent.Folder() + "/hvc");
        // The order matters: the agent runs first, the window connects and waits for the running
        // state, and only then does Activate send the configuration.
        ASSERT_TRUE(m_agent.Start());
        ASSERT_TRUE(m_window.Init());
        ASSERT_TRUE(m_window.WaitForAgentState(ZorAgent::assRunning));
        Activate();
    }

    ZorAgent::AgentConfigApp& App() { return m_window.App(); }
    std::string Log() const { return m_logs.File("auth.log"); }
    // Reads the event codes straight from the agent's own database in its folder, without going
    // through the window.
    std::vector<int> AgentEventCodes() { return StoredEventCodes(m_agent.Folder() + "/hv_agent.db"); }
    int AgentEvents(int code) { return Count(AgentEventCodes(), code); }
    bool WaitForAgentEvents(int code, int count)
    {
        // Polls until the code occurs at least count times. Callers pass the running total, so a
        // second baseline waits for two.
        return WaitUntil([&] { return AgentEvents(code) >= count; }, AGENT_WAIT);
    }

    // The configuration is queued on the manager before ActivateAgent goes out, so it is there
    // when the activated agent first contacts the manager.
    void Activate()
    {
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(
                                          Configuration(m_manager.Port(), m_tree.Path(), Log())));
        CReplyRecorder recorder;
        const std::string activation = "ActivateAgent?host=127.0.0.1&port=" + std::to_string(m_manager.Port());
        ASSERT_TRUE(App().SendRequest(&recorder, 1, wxString::FromUTF8(activation.c_str()), nullptr));
        // The request id is not checked; the recorder only has to collect exactly one reply.
        ASSERT_TRUE(m_window.RunUntil([&] { return recorder.Replies().size() == 1; }));
        ASSERT_EQ(recorder.Replies()[0].status, 200) << recorder.Replies()[0].statusText;
        ASSERT_TRUE(m_manager.WaitForContacts(1, 60000));
        // The next connection presents the credentials that the manager gave.
        App().StopCommsThread();
    }

    // hva_control with the agent's credentials; its exit status.
    int Control(const std::string& command)
    {
        std::string output;
        // The program runs under env with DISPLAY removed from its environment, and its output is
        // kept only for the failure message.
        const int status = RunProgram({"env", "-u", "DISPLAY", HVA_CONTROL_PROGRAM, "-c", m_agent.CredentialsPath(),
                                       "-g", "https://127.0.0.1:" + std::to_string(m_agent.Port()) + "/", command},
                                      output);
        // EXPECT rather than ASSERT, so the status is still returned and the caller's ASSERT_EQ
        // stops the test.
        EXPECT_EQ(status, 0) << output;
        return status;
    }

    // Shows the tab's page and refreshes it until its rows pass the check;
    // the action runs before each refresh.
    bool RefreshUntil(CEventPageView& view, const std::function<bool()>& check,
                      const std::function<void()>& action = nullptr)
    {
        // One deadline covers the whole loop, not each refresh.
        const auto end = std::chrono::steady_clock::now() + AGENT_WAIT;
        while (std::chrono::steady_clock::now() < end) {
            // The check runs before any action or refresh, so a page that already shows the row
            // costs no request.
            if (check())
                return true;
            if (action)
                action();
            // The count is taken before the click, so the wait below needs a reply that is newer
            // than this refresh.
            const int replies = view.Replies();
            view.ClickRefresh();
            // The loop waits for both the new reply and the page leaving its busy state. If
            // RunUntil gives up, the loop returns false without retrying.
            if (!m_window.RunUntil([&] { return view.Replies() > replies && !view.Page()->IsBusy(); }))
                return false;
        }
        // A final check after the deadline covers a row that arrived with the last refresh.
        return check();
    }
    std::unique_ptr<CEventPageView> Show(int tab)
    {
        // The view is made before the tab is selected, so its reply handler is bound before the
        // fetch that selecting the page starts can answer.
        auto view = std::make_unique<CEventPageView>(App(), tab);
        App().GetMainFrame()->GetNotebook()->SetSelection(static_cast<size_t>(tab));
        // The page's first fetch, which its activation started.
        EXPECT_TRUE(m_window.RunUntil([&] { return view->Replies() > 0 && !view->Page()->IsBusy(); }));
        return view;
    }
    // Opens the row's sheet, saves each of its pages as a screenshot and
    // closes it; the pages' tab texts.
    std::vector<std::string> OpenSheet(CEventPageView& view, long row, const std::string& title,
                                       const std::string& name)
    {
        // Because the callback ends the sheet with EndModal, the sheet runs modally. The callback
        // therefore has to be armed before Send, which returns only once the sheet closes.
        std::vector<std::string> tabs;
        m_window.When([&] { return FindTopLevel(title) != nullptr; },
                      [&] {
                          auto* sheet = dynamic_cast<wxPropertySheetDialog*>(FindTopLevel(title));
                          wxBookCtrlBase* book = sheet->GetBookCtrl();
                          for (size_t page = 0; page < book->GetPageCount(); ++page) {
                              // Each page is selected before the screenshot, so every image shows
                              // a different page.
                              book->SetSelection(page);
                              tabs.push_back(Narrow(book->GetPageText(page)));
                              EXPECT_TRUE(SaveScreenshot(sheet, SCREENSHOTS, name + "-" + std::to_string(page)));
                          }
                          // Closing with cancel lets the activation handler, and so Send, return.
                          sheet->EndModal(wxID_CANCEL);
                      });
        view.Send(wxEVT_LIST_ITEM_ACTIVATED, row, 0);
        return tabs;
    }

    CSimulatedDriver m_driver;
    CTestManager m_manager;
    CTempDir m_tree;
    CTempDir m_logs;
    CAgentService m_agent;
    CConfigWindow m_window;
};

TEST_F(EventPagesWithAgent, ThePagesListTheAgentsEvents)
{
    // Rule names come from the configuration the Configuration page loads.
    App().GetMainFrame()->GetNotebook()->SetSelection(CONFIGURATION_TAB);
    // The rule names shown on the event pages come from this page's loaded configuration, so the
    // test waits for it before any event page is shown.
    auto* configuration = dynamic_cast<ZorAgent::CConfigurationPage*>(
        App().GetMainFrame()->GetNotebook()->GetPage(CONFIGURATION_TAB));
    ASSERT_TRUE(m_window.RunUntil([&] { return configuration->GetConfiguration() != nullptr; }));

    // Records that the driver logs now.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    // The first text case's record is stamped with the current time, an end one second later and a
    // repeat count of 3; column 16 must then show "3".
    CEventTextCase syn = EventTextCases()[0];
    m_driver.Inject(0, syn.record.Time(now, 1).EndTime(now + 1, 0).RepeatCount(3).Bytes());
    // This record carries rule 9 and a payload, so on the DPI page it shows as "DPI Filter: 9", a
    // number because the configuration names no such filter.
    m_driver.Inject(0, CEventRecord()
                           .Time(now, 2)
                           .EndTime(now, 2)
                           .RepeatCount(1)
                           .Reason(-1)
                           .RuleId(9)
                           .IPv4(Address(10, 0, 0, 2), Address(10, 0, 0, 1), 6, 43)
                           .Tcp(80, 1025, 0x18)
                           .PacketLength(57)
                           .Positions(0, 1)
                           .Payload("GET /index.html HTTP/1.1")
                           .PayloadValue(7)
                           .RecordValue(4)
                           .Bytes());

    auto firewall = Show(FIREWALL_TAB);
    // The failure message prints the first row to show what the page listed instead.
    ASSERT_TRUE(RefreshUntil(*firewall, [&] { return firewall->FindRow(7, "TCP") >= 0; })) << firewall->Rows()[0];
    const long synRow = firewall->FindRow(7, "TCP");
    EXPECT_EQ(firewall->Cell(synRow, 1), "Firewall Rule: 5");
    EXPECT_EQ(firewall->Cell(synRow, 3), "Outgoing");
    EXPECT_EQ(firewall->Cell(synRow, 10), "02:00:00:00:00:02");
    EXPECT_EQ(firewall->Cell(synRow, 16), "3");
    EXPECT_TRUE(SaveScreenshot(App().GetMainFrame(), SCREENSHOTS, "firewall"));
    // The firewall sheet has a single page, while the DPI sheet below also has "Packet Data".
    EXPECT_EQ(OpenSheet(*firewall, synRow, "Firewall Event Viewer", "firewall-sheet"),
              std::vector<std::string>{"Packet Details"});

    auto dpi = Show(DPI_TAB);
    ASSERT_TRUE(RefreshUntil(*dpi, [&] { return dpi->FindRow(7, "TCP") >= 0; }));
    const long payloadRow = dpi->FindRow(7, "TCP");
    EXPECT_EQ(dpi->Cell(payloadRow, 1), "DPI Filter: 9");
    EXPECT_TRUE(SaveScreenshot(App().GetMainFrame(), SCREENSHOTS, "dpi"));
    EXPECT_EQ(OpenSheet(*dpi, payloadRow, "DPI Event Viewer", "dpi-sheet"),
              (std::vector<std::string>{"Packet Details", "Packet Data"}));

    // A baseline and a scan for changes, both through hva_control, after the
    // baseline of the configuration.
    ASSERT_TRUE(WaitForAgentEvents(8000, 1)) << testing::PrintToString(AgentEventCodes());
    ASSERT_EQ(Control("--buildBaseline"), 0);
    ASSERT_TRUE(WaitForAgentEvents(8000, 2)) << testing::PrintToString(AgentEventCodes());
    WriteFileBytes(m_tree.File("watched.txt"), "changed");
    ASSERT_EQ(Control("--scanForChanges"), 0);
    ASSERT_TRUE(WaitForAgentEvents(8002, 1)) << testing::PrintToString(AgentEventCodes());
    auto integrity = Show(INTEGRITY_TAB);
    const std::string watched = m_tree.File("watched.txt");
    // Column 5 holds the event's key, which here is the watched file's full path.
    ASSERT_TRUE(RefreshUntil(*integrity, [&] { return integrity->FindRow(5, watched) >= 0; }))
        << integrity->Rows()[0];
    const long changedRow = integrity->FindRow(5, watched);
    // "Tree" and "2 - Medium" come from the rule's name and severity="2" in Configuration.
    EXPECT_EQ(integrity->Cell(changedRow, 1), "Integrity Monitoring Rule: Tree");
    EXPECT_EQ(integrity->Cell(changedRow, 2), "Updated");
    EXPECT_EQ(integrity->Cell(changedRow, 3), "2 - Medium");
    ASSERT_NE(integrity->Record(changedRow), nullptr);
    // Field 8 of the record is the change description; it must name the size, because the rule
    // watches Size.
    EXPECT_NE((*integrity->Record(changedRow))[8].Find(wxS("size:")), wxNOT_FOUND);
    EXPECT_TRUE(SaveScreenshot(App().GetMainFrame(), SCREENSHOTS, "integrity"));
    EXPECT_EQ(OpenSheet(*integrity, changedRow, "Integrity Monitoring Event Viewer", "integrity-sheet"),
              std::vector<std::string>{"General"});

    // Lines written once the collector reads the log; until then they pass.
    ASSERT_TRUE(WaitForAgentEvents(8102, 1)) << testing::PrintToString(AgentEventCodes());
    auto inspection = Show(INSPECTION_TAB);
    // A line is appended before every refresh, so several alert rows may appear; FindRow takes the
    // first that shows rule id 5716.
    ASSERT_TRUE(RefreshUntil(
        *inspection, [&] { return inspection->FindRow(4, "5716") >= 0; },
        [&] {
            std::ofstream(Log(), std::ios::app)
                << "Mar  3 10:00:01 web1 sshd[1002]: Failed password for bob from 192.0.2.7 port 50200 ssh2\n";
        }));
    const long alertRow = inspection->FindRow(4, "5716");
    EXPECT_EQ(inspection->Cell(alertRow, 1), "Log Inspection Rule: SSH authentication");
    EXPECT_EQ(inspection->Cell(alertRow, 6), "Failed password for bob from 192.0.2.7 port 50200 ssh2");
    EXPECT_TRUE(SaveScreenshot(App().GetMainFrame(), SCREENSHOTS, "log-inspection"));
    EXPECT_EQ(OpenSheet(*inspection, alertRow, "Inspection Event Viewer", "log-inspection-sheet"),
              std::vector<std::string>{"General"});
}

TEST_F(EventPagesWithAgent, TheSpanIsCheckedBeforeItIsSent)
{
    auto view = Show(FIREWALL_TAB);
    // Both fields are looked up by id; the dynamic_cast gives null if the window there is not a
    // masked text control.
    auto* startTime = dynamic_cast<ZorAgent::wxMaskedTextCtrl*>(view->Page()->FindWindow(CLogPacketPage::ID_START_TIME));
    auto* endTime = dynamic_cast<ZorAgent::wxMaskedTextCtrl*>(view->Page()->FindWindow(CLogPacketPage::ID_END_TIME));
    ASSERT_NE(startTime, nullptr);
    ASSERT_NE(endTime, nullptr);
    const wxDateTime start(13, wxDateTime::Dec, 2026, 10, 0, 0);
    const struct {
        const char* name;
        wxDateTime end;
        const char* startText;
        const char* endText;
        const char* box;  // none: the request goes out
    } cases[] = {
        {"an invalid start", start, "25:00:00", nullptr, "Invalid start time value."},
        {"an invalid end", start, nullptr, "12:60:00", "Invalid end time value."},
        {"the end a second early", start - wxTimeSpan::Second(), nullptr, nullptr,
         "The start time must be before the end time."},
        {"equal times", start, nullptr, nullptr, nullptr},
    };
    // SetSpan at the start of each case resets both fields, so a bad text from the previous case
    // does not carry over.
    for (const auto& c : cases) {
        view->Page()->SetSpan(start, c.end);
        if (c.startText)
            startTime->SetValue(c.startText);
        if (c.endText)
            endTime->SetValue(c.endText);
        // The answers are made anew for each case, so Boxes holds only the message boxes of this
        // click.
        CDialogAnswers answers;
        const int replies = view->Replies();
        view->ClickRefresh();
        // A rejected span sends no request, so the page must not be busy.
        if (c.box) {
            ASSERT_EQ(answers.Boxes().size(), 1u) << c.name;
            EXPECT_EQ(answers.Boxes()[0].caption, "Input Error") << c.name;
            EXPECT_EQ(answers.Boxes()[0].message, c.box) << c.name;
            EXPECT_FALSE(view->Page()->IsBusy()) << c.name;
            continue;
        }
        // Equal times pass, while an end one second before the start is refused: the check rejects
        // only an end that is earlier than the start.
        EXPECT_TRUE(answers.Boxes().empty()) << c.name;
        EXPECT_TRUE(view->Page()->IsBusy()) << c.name;
        // The placeholder row appears as soon as the request leaves, before any reply arrives.
        EXPECT_EQ(view->Cell(0, 0), "Fetching...") << c.name;
        ASSERT_TRUE(m_window.RunUntil([&] { return view->Replies() > replies; })) << c.name;
        // The agent answers for this span with no events, so the placeholder turns into "(No
        // items)".
        EXPECT_EQ(view->Cell(0, 0), "(No items)") << c.name;
    }
}

} // namespace
} // namespace HvaTest
