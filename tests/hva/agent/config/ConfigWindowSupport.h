// Test support for hva_config's window, shared by the tests of its pages:
//  - CAgentService: the built agent run as the service "hv_agent" (its
//    program copied into a folder that is its work directory, "ListenPort"
//    in its settings file, its record under the test's platform root);
//  - CConfigWindow: hva_config's application object run in the test's own
//    process, on the display that xvfb-run gives the test program;
//  - CDialogAnswers: message boxes answered (and recorded) without showing;
//  - CReplyRecorder: a window's side of the communication thread's replies;
//  - SaveScreenshot: a window as a PNG in a folder that the test names.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/modalhook.h>

#include "config/AgentCommsThread.h"
#include "config/AgentConfigApp.h"
#include "support/TempDir.h"
#include "support/TestService.h"

class wxEventLoopBase;
class wxImage;
class wxRect;
class wxSizer;
class wxWindow;

namespace HvaTest {

constexpr auto WINDOW_WAIT = std::chrono::seconds(90);

class CAgentService {
public:
    // The agent's display name as the service manager lists it.
    static constexpr const char* DISPLAY_NAME = "Halvane Agent";

    explicit CAgentService(bool withListenPort = true);
    CTestService& Service() { return m_service; }
    std::string Folder() const { return m_service.Folder().Path(); }
    std::string CredentialsPath() const { return m_service.Folder().File("hv_agent.crt"); }
    std::uint16_t Port() const { return m_port; }
    // Through the service manager; true once it runs and listens.
    bool Start();
    bool Stop() { return m_service.Stop(); }
    bool WaitUntilListening() const;

private:
    std::uint16_t m_port;
    CTestService m_service;
};

class CConfigWindow {
public:
    // The command line after the program's name.
    explicit CConfigWindow(const std::vector<std::string>& arguments);
    // Closes the frame as the user does, ends the application as the library
    // does, and cleans the library up.
    ~CConfigWindow();
    CConfigWindow(const CConfigWindow&) = delete;
    CConfigWindow& operator=(const CConfigWindow&) = delete;

    // The application's start-up (OnInit); its result.
    bool Init();
    ZorAgent::AgentConfigApp& App() { return *m_app; }
    // Handles the window's events until the condition holds.
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(WINDOW_WAIT));
    // Runs the action on the GUI thread, while the window handles events
    // (inside a progress dialog's loop too), once the condition holds.
    void When(std::function<bool()> condition, std::function<void()> action);
    // The agent state that the probe found, once it has run.
    bool WaitForAgentState(int state);

private:
    class CWatcher;

    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    ZorAgent::AgentConfigApp* m_app;
    bool m_started = false;
    bool m_initialised = false;
    wxEventLoopBase* m_loop = nullptr;
    CWatcher* m_watcher = nullptr;
};

// Answers the message boxes in order: each answer is a box's result
// (wxID_YES, wxID_NO, wxID_OK ...); without answers left, Yes/No boxes get
// No and the others OK. The optional action runs when a box comes.
class CDialogAnswers : public wxModalDialogHook {
public:
    struct CBox {
        std::string caption;
        std::string message;
        long style = 0;
    };

    explicit CDialogAnswers(std::vector<int> answers = {}, std::function<void(const CBox&)> onBox = nullptr);
    ~CDialogAnswers() override;
    const std::vector<CBox>& Boxes() const { return m_boxes; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::deque<int> m_answers;
    std::function<void(const CBox&)> m_onBox;
    std::vector<CBox> m_boxes;
};

// The replies that reach a window, in order.
class CReplyRecorder : public wxEvtHandler {
public:
    struct CReply {
        int id = 0;
        bool success = false;
        int status = 0;
        std::string statusText;
        std::string fingerprint;
        std::string body;
        std::string userAgent;
    };

    CReplyRecorder();
    const std::vector<CReply>& Replies() const { return m_replies; }
    void Reset() { m_replies.clear(); }

private:
    void OnReply(ZorAgent::wxAgentResponseEvent& event);
    std::vector<CReply> m_replies;
};

// Paints the window and saves what the screen shows of it as
// <screenshots>/<folder>/<name>.png; false when it was not painted or could
// not be saved.
bool SaveScreenshot(wxWindow* window, const std::string& folder, const std::string& name);
// What the screen shows of the area; not ok when it could not be read.
wxImage CaptureScreenArea(const wxRect& area);
// The top-level window with the title, or null.
wxWindow* FindTopLevel(const std::string& title);

// Grids as rows of cells joined by " | " ("~" for a row of spacers); the
// texts of other sizers one per line, spacers left out.
void AppendSizerLines(wxSizer* sizer, std::vector<std::string>& lines);

std::string Narrow(const wxString& text);
// The test PKI's agent credentials written into the folder under the name;
// the file's path.
std::string WriteAgentCredentials(const CTempDir& folder, const std::string& name = "hv_agent.crt");
// The fingerprint of the first certificate of a PEM file, as the agent shows it.
std::string CertificateFingerprint(const std::string& path);

} // namespace HvaTest
