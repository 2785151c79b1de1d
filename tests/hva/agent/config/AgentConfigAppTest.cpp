// hva_config's application: its command line, the --enable run, the named
// exit event of the program, the notebook's page activation and the
// fatal-error question.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/progdlg.h>

#include "../agent/AgentProcessSupport.h"
#include "ConfigWindowSupport.h"
#include "config/MainFrame.h"
#include "platform/NamedEvent.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

// The same name goes to NamedEventPath, to find the socket the running program listens on, and to
// SetNamedEvent, to ask that program to close.
const char EXIT_EVENT[] = "Global\\hva_config.exit";

// The working directory of the window for a test: relative names on the
// command line are taken from it.
class CWorkingDirectory {
public:
    // Members are built in declaration order, so the temporary directory exists before the old
    // working directory is saved and the process moves into it.
    CWorkingDirectory() : m_previous(wxGetCwd()) { wxSetWorkingDirectory(m_directory.Path()); }
    // Restoring the old directory in the body runs before m_directory is destroyed, so the process
    // has left the temporary directory before it goes.
    ~CWorkingDirectory() { wxSetWorkingDirectory(m_previous); }
    const CTempDir& Directory() const { return m_directory; }
    // The test agent's credentials under the name.
    std::string AddCredentials(const std::string& name) const { return WriteAgentCredentials(m_directory, name); }

private:
    CTempDir m_directory;
    wxString m_previous;
};

// Each case builds a window from its arguments alone and checks what the application settled on:
// hex width, credentials path, agent URL, probe state and that it is no enable run. Per the cases,
// "-x 2" gives 4, "-x 16" gives 16, "--hex-width=99" gives 32, and a missing or unknown option
// leaves 8.
TEST(AgentConfigApp, CommandLine)
{
    CWorkingDirectory cwd;
    cwd.AddCredentials("hv_agent.crt");
    cwd.AddCredentials("svc-other.crt");
    // Only svc-other has an ini. Its ListenPort of 4567 shows up in the URL whenever svc-other.crt
    // is the credentials, whether it came through -a or -c. Every other case keeps 4118.
    WriteFileBytes(cwd.Directory().File("svc-other.ini"), "ListenPort=4567\n");
    // Running svc-other makes the "-a svc-other" probe report running. The "-c" case still reports
    // not installed, so the probe does not follow the credentials' name.
    CTestService other("svc-other");
    ASSERT_TRUE(other.Start());
    struct Case {
        std::vector<std::string> arguments;
        int hexWidth;
        const char* credentials;  // in the working directory
        const char* url;          // of the path "cmd"
        int state;                // the probe's
    };
    const Case cases[] = {
        {{}, 8, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"-x", "2"}, 4, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"--hex-width=99"}, 32, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"-x", "16"}, 16, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"/fw"}, 8, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"/FW", "-f"}, 8, "hv_agent.crt", "https://127.0.0.1:4118/cmd", ZorAgent::assNotInstalled},
        {{"-a", "svc-other"}, 8, "svc-other.crt", "https://127.0.0.1:4567/cmd", ZorAgent::assRunning},
        {{"-c", "./sub/../svc-other.crt"}, 8, "svc-other.crt", "https://127.0.0.1:4567/cmd",
         ZorAgent::assNotInstalled},
    };
    for (const Case& c : cases) {
        const std::string described = ::testing::PrintToString(c.arguments);
        CConfigWindow window(c.arguments);
        ASSERT_TRUE(window.Init()) << described;
        ZorAgent::AgentConfigApp& app = window.App();
        EXPECT_EQ(app.GetHexWidth(), c.hexWidth) << described;
        // The expected path is absolute under the working directory, so "./sub/../svc-other.crt"
        // must come back resolved and without the "sub/.." part.
        EXPECT_EQ(Narrow(app.GetCredentialsPath()), cwd.Directory().File(c.credentials)) << described;
        EXPECT_EQ(Narrow(ZorAgent::AgentURL(wxS("cmd"))), c.url) << described;
        EXPECT_TRUE(window.RunUntil([&] { return app.GetAgentState() == c.state; })) << described;
        EXPECT_FALSE(app.IsEnableRun()) << described;
    }

    // With no answers given, the error box is answered OK. It is registered before the window so
    // that the box raised by Init is recorded.
    CDialogAnswers answers;
    {
        // The inner scope destroys the failed window before its box is checked. Because Init
        // returned false, its destructor skips OnExit.
        CConfigWindow missing({"-c", "absent.crt"});
        EXPECT_FALSE(missing.Init());
    }
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].caption, "Missing Credentials");
    EXPECT_EQ(answers.Boxes()[0].message,
              "The credentials file does not exist:\n\n" + cwd.Directory().File("absent.crt"));
    EXPECT_EQ(answers.Boxes()[0].style, wxOK | wxCENTRE | wxICON_ERROR);
}

// "/ENABLE" starts the agent service and ends the run; no credentials file
// is needed for it. A screenshot shows the "Working..." dialog.
TEST(AgentConfigApp, EnableStartsTheServiceWithoutCredentials)
{
    // The later emptiness check relies on this fresh working directory: the enable run must not
    // write credentials or anything else into it.
    CWorkingDirectory cwd;
    CAgentService agent;
    {
        CConfigWindow window({"/ENABLE"});
        bool shot = false;
        // The watcher checks this every few milliseconds while OnRun's progress dialog runs its
        // own loop, so the screenshot is taken mid-action once the value passes 60.
        window.When(
            [] {
                auto* dialog = dynamic_cast<wxProgressDialog*>(FindTopLevel("Working..."));
                return dialog && dialog->GetValue() > 60;
            },
            [&] { shot = SaveScreenshot(FindTopLevel("Working..."), "ConfigWindow", "working-dialog"); });
        ASSERT_TRUE(window.Init());
        EXPECT_TRUE(window.App().IsEnableRun());
        // OnRun returns the exit code directly: 0 after the service started.
        EXPECT_EQ(window.App().OnRun(), 0);
        EXPECT_TRUE(shot);
    }
    // The window is destroyed by this point, so a listening agent shows the started service
    // outlived the enable run.
    EXPECT_TRUE(agent.WaitUntilListening());
    int state = -1;
    EXPECT_TRUE(ZorAgent::ProbeAgentService(wxS("hv_agent"), state));
    EXPECT_EQ(state, ZorAgent::assRunning);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.Directory().Path()));

    // Started again, it finds the service running; without it, the run ends with 1.
    {
        CConfigWindow again({"--enable"});
        ASSERT_TRUE(again.Init());
        EXPECT_EQ(again.App().OnRun(), 0);
    }
    ASSERT_TRUE(agent.Stop());
    // Removing the program makes the next start fail, which yields exit code 1 and one error box.
    std::filesystem::remove(agent.Service().Program());
    CDialogAnswers answers;
    {
        CConfigWindow failing({"-e"});
        ASSERT_TRUE(failing.Init());
        EXPECT_EQ(failing.App().OnRun(), 1);
    }
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].message,
              "Starting Halvane Agent     failed:\n\nThe system cannot find the path specified.");
}

// The program closes soon after another process of the user set its exit
// event, whose socket only its user may use.
TEST(AgentConfigApp, TheExitEventClosesTheProgram)
{
    CWorkingDirectory cwd;
    const std::string credentials = cwd.AddCredentials("hv_agent.crt");
    // This runs the real program as a child process, so the exit event crosses process boundaries.
    CChildProcess program({HVA_CONFIG_PROGRAM, "-c", credentials});
    ZorPlatform::DWORD error = 0;
    const std::string socket = ZorPlatform::NamedEventPath(EXIT_EVENT, error);
    // The socket appears once the program has created its exit event. On timeout, the program's
    // output so far goes into the failure message.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }, WINDOW_WAIT)) << program.ReadAll(0);
    struct stat status {};
    ASSERT_EQ(lstat(socket.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Mode 0600 means only the owning user can read or write the socket.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    ASSERT_EQ(ZorPlatform::SetNamedEvent(EXIT_EVENT), ZorPlatform::ERROR_SUCCESS);
    // Output is read until the program ends or WINDOW_WAIT runs out. The exit code and the
    // socket's removal then show it closed normally.
    const std::string output = program.ReadAll(static_cast<int>(std::chrono::milliseconds(WINDOW_WAIT).count()));
    EXPECT_EQ(program.Wait(), 0) << output;
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// The selections 1, 9, -1, 0 and 5 are expected to activate 1, 0, 0, 0 and 5: the out-of-range 9
// and -1 both fall back to the first page.
TEST(AgentConfigApp, APageChangeActivatesThePageOrTheFirstOne)
{
    CWorkingDirectory cwd;
    cwd.AddCredentials("hv_agent.crt");
    CConfigWindow window({});
    ASSERT_TRUE(window.Init());
    ZorAgent::CNotebook* notebook = window.App().GetMainFrame()->GetNotebook();
    const std::vector<std::string> tabs{"General", "Configuration", "Firewall Events", "DPI Events",
                                        "Integrity Monitoring Events", "Log Inspection Events"};
    const std::vector<int> ids{6003, 7003, 8003, 9003, 11003, 10003};
    ASSERT_EQ(notebook->GetPageCount(), tabs.size());
    for (size_t index = 0; index < tabs.size(); ++index) {
        EXPECT_EQ(Narrow(notebook->GetPageText(index)), tabs[index]);
        EXPECT_EQ(notebook->GetPage(index)->GetId(), ids[index]);
    }
    std::vector<int> activated;
    for (int index = 0; index < 6; ++index) {
        wxWindow* page = notebook->GetPage(static_cast<size_t>(index));
        page->Bind(wxEVT_ACTIVATE, [&activated, index](wxActivateEvent& event) {
            // Only activations carrying the notebook's id are counted, so other activations of the
            // pages do not enter the list. Skip lets the pages' own handlers still run.
            if (event.GetActive() && event.GetId() == ZorAgent::CNotebook::ID_NOTEBOOK)
                activated.push_back(index);
            event.Skip();
        });
    }
    // The activations of adding the pages.
    window.App().ProcessPendingEvents();
    activated.clear();
    for (int selection : {1, 9, -1, 0, 5}) {
        wxBookCtrlEvent changed(wxEVT_NOTEBOOK_PAGE_CHANGED, ZorAgent::CNotebook::ID_NOTEBOOK, selection);
        // ProcessEvent handles the change at once, but the activations it leads to may be queued,
        // hence the RunUntil below.
        notebook->GetEventHandler()->ProcessEvent(changed);
    }
    EXPECT_TRUE(window.RunUntil([&] { return activated.size() == 5; }));
    EXPECT_EQ(activated, (std::vector<int>{1, 0, 0, 0, 5}));
}

TEST(AgentConfigApp, AFatalErrorAnsweredNoClosesTheWindow)
{
    CWorkingDirectory cwd;
    cwd.AddCredentials("hv_agent.crt");
    CConfigWindow window({});
    ASSERT_TRUE(window.Init());
    EXPECT_TRUE(SaveScreenshot(window.App().GetMainFrame(), "ConfigWindow", "frame-without-agent"));
    CDialogAnswers answers({wxID_NO});
    // The error is posted, not shown at once, so its question appears only while RunUntil pumps
    // events. Answering No leads to the second box and the frame's close.
    window.App().PostFatalError(wxS("Unable to load agent private key."), wxS("Why it failed."));
    EXPECT_TRUE(window.RunUntil([&] { return window.App().GetMainFrame() == nullptr; }));
    // The communication thread stopped as the frame closed, before its pages went.
    EXPECT_EQ(window.App().GetCommsThread(), nullptr);
    ASSERT_EQ(answers.Boxes().size(), 2u);
    EXPECT_EQ(answers.Boxes()[0].caption, "Unable to load agent private key.");
    EXPECT_EQ(answers.Boxes()[0].message, "Why it failed.");
    EXPECT_EQ(answers.Boxes()[0].style, wxYES_NO | wxICON_QUESTION);
    EXPECT_EQ(answers.Boxes()[1].message, "Valid agent credentials are required in order to continue.\n\nExiting.");
    EXPECT_EQ(answers.Boxes()[1].style, wxOK | wxICON_ERROR);
}

} // namespace
} // namespace HvaTest
