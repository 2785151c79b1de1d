// hva_config, the administrator's window onto the local agent: the
// application object (command line, start-up and shutdown, the probe and
// exit-poll timers, the named exit event) and the services the pages share:
// sending a request to the agent, the agent service's state, the settings.
#pragma once

#include <atomic>
#include <memory>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/intl.h>
#include <wx/timer.h>

class wxMemoryInputStream;
class wxProgressDialog;

namespace ZorPlatform {
class CNamedEvent;
}

namespace ZorAgent {

class CAgentCommsThread;
class CConfigurationPage;
class MyFrame;

// The agent service's state as the probe found it.
enum AgentServiceState {
    assNotInstalled = 0,
    assStopped = 1,  // installed, in any state but running
    assRunning = 2,
};

class AgentConfigApp : public wxApp {
public:
    enum {
        ID_PROBE_TIMER = 6000,
        ID_EXIT_TIMER = 6001,
    };
    static const int PROBE_INTERVAL_MS = 5000;
    static const int EXIT_POLL_MS = 500;
    static const int DEFAULT_HEX_WIDTH = 8;

    AgentConfigApp();
    ~AgentConfigApp() override;

    // Usage asked for, or a wrong option (the display library's own options
    // among them), is told before the display opens: it needs none.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    // With --enable: 0 when the service reached running, else 1; otherwise
    // the window's main loop.
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Queues a request for the agent; false while the agent service does not
    // run or the window has closed (the body then stays the caller's). The
    // reply comes as a wxAgentResponseEvent with the request id.
    bool SendRequest(wxEvtHandler* handler, int requestId, const wxString& path, wxMemoryInputStream* body);
    int GetAgentState() const { return m_agentState; }
    // Asks the frame, when there is one, to show a credentials problem; safe
    // from any thread.
    void PostFatalError(const wxString& caption, const wxString& message);
    // Stops the communication thread and waits for it while the window goes
    // on handling events, so that the replies it posts still arrive.
    void StopCommsThread();

    // Starts or stops the agent service under a "Working..." progress dialog.
    bool RunServiceControl(wxWindow* parent, bool start);
    // With the service stopped, removes the agent's stored configuration,
    // credentials and manager certificate, then starts the service again.
    void DeactivateLocally();

    const wxString& GetAgentName() const { return m_agentName; }
    const wxString& GetCredentialsPath() const { return m_credentialsPath; }
    int GetHexWidth() const { return m_hexWidth; }
    void SetHexWidth(int width) { m_hexWidth = width; }
    bool IsEnableRun() const { return m_enable; }
    MyFrame* GetMainFrame() const { return m_mainFrame; }
    CAgentCommsThread* GetCommsThread() const { return m_commsThread; }
    // The notebook's Configuration page; none without a frame or notebook,
    // and none while the notebook has no such page.
    CConfigurationPage* GetConfigurationPage() const;
    // A reference to a rule or object by type code and id (RuleNameIn), named
    // from the configuration that the Configuration page last received.
    bool GetRuleName(int code, int id, wxString& text, bool withPrefix) const;
    // The frame closes: the thread stops before the pages go.
    void OnMainFrameClosing();

protected:
    wxAppTraits* CreateTraits() override;
    void CleanUp() override;

private:
    void OnTimer(wxTimerEvent& event);
    void ProbeNow();
    void SetCommandLine(wxCmdLineParser& parser, int count, wxChar** values);
    bool CheckCommandLine(wxCmdLineParser& parser, int count, wxChar** values);
    bool ParseCommandLine();
    bool OpenSettings();
    bool CheckCredentials();
    void CreateExitEvent();
    void StartCommsThread();
    // Lets the window handle events for the time.
    void RunFor(int milliseconds);
    bool RemoveAgentFile(const wxString& path);

    CAgentCommsThread* m_commsThread = nullptr;
    wxString m_agentName;
    bool m_enable = false;
    wxString m_credentialsPath;
    std::atomic<MyFrame*> m_mainFrame{nullptr};
    int m_hexWidth = DEFAULT_HEX_WIDTH;
    wxLocale m_locale;
    std::unique_ptr<wxFileConfig> m_settings;
    std::atomic<int> m_agentState{assNotInstalled};
    // Made in OnInit: a timer needs the running library.
    std::unique_ptr<wxTimer> m_probeTimer;
    std::unique_ptr<wxTimer> m_exitTimer;
    std::unique_ptr<ZorPlatform::CNamedEvent> m_exitEvent;
    bool m_serviceStarted = false;

    wxDECLARE_EVENT_TABLE();
};

// The application object.
AgentConfigApp& GetConfigApp();

// Every text that a user sees passes through the locale's catalogues.
inline wxString Tr(const wchar_t* text)
{
    return wxGetTranslation(text);
}

// The probe of the agent service (the service of the agent's name, matched
// without regard to case); false when the service manager cannot be read.
bool ProbeAgentService(const wxString& name, int& state);
// Starts (or stops, its active dependents first) the service while the dialog
// shows what happens; true when it reached the wanted state.
bool ControlAgentService(wxProgressDialog& dialog, bool start, const wxString& name);

} // namespace ZorAgent
