/*
 * Application object of hva_config. The command line is checked twice: once in Initialize, before
 * the display library starts, so that usage and option errors need no display; and again in
 * OnInit, where OnCmdLineParsed records the agent name, hex width and credentials path and opens
 * the settings file beside the credentials. With --enable, OnInit only starts the service and
 * OnRun turns the outcome into the exit code. Otherwise it checks the credentials, shows the
 * frame, arms the probe timer that then re-arms itself every 5000 ms, creates the named exit event
 * polled every 500 ms and starts the communication thread. SendRequest passes page requests to
 * that thread only while the last probe found the service running and the frame still exists.
 */
#include "config/AgentConfigApp.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <wx/apptrait.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "config/AgentCommsThread.h"
#include "config/ConfigurationPage.h"
#include "config/DisplayFunctions.h"
#include "config/MainFrame.h"
#include "platform/NamedEvent.h"
#include "platform/SystemMessages.h"
#include "rpc/base/Log.h"
#include "rpc/base/OpenSSLSupport.h"
#include "rpc/base/ProgramEntry.h"
#include "rpc/net/SSLContext.h"

namespace ZorAgent {

namespace {

// The application's traits: every log message of hva_config goes to standard
// error, never into a message box. Local to this unit because the agent's
// traits carry the same name and the tests link both.
class AgentAppTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override { return new wxLogStderr(); }
};

// Name of the event that, once set from outside, makes the exit timer close the top window.
const char EXIT_EVENT_NAME[] = "Global\\hva_config.exit";
const wchar_t DEFAULT_AGENT_NAME[] = L"hv_agent";
// Bounds that OnCmdLineParsed clamps --hex-width to: -x 2 becomes 4, -x 100 becomes 32.
constexpr long MIN_HEX_WIDTH = 4;
constexpr long MAX_HEX_WIDTH = 32;

// Windows-style switches that the installer passes.
wxString RewriteSlashSwitch(const wxString& argument)
{
    // Compared without regard to case, so "/FW" maps too; any other argument, a stray "/x" among
    // them, reaches the parser unchanged.
    if (argument.IsSameAs(wxS("/fw"), false))
        return wxS("--fw");
    if (argument.IsSameAs(wxS("/enable"), false))
        return wxS("--enable");
    return argument;
}

bool CanOpenForReading(const wxString& path)
{
    // Fails where the file exists but this process may not read it; OnCmdLineParsed reports that
    // case as missing privileges.
    FILE* file = std::fopen(path.utf8_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

} // namespace

wxBEGIN_EVENT_TABLE(AgentConfigApp, wxApp)
    EVT_TIMER(AgentConfigApp::ID_PROBE_TIMER, AgentConfigApp::OnTimer)
    EVT_TIMER(AgentConfigApp::ID_EXIT_TIMER, AgentConfigApp::OnTimer)
wxEND_EVENT_TABLE()

AgentConfigApp& GetConfigApp()
{
    // static_cast does no check; this holds only while the wxApp instance is an AgentConfigApp.
    return *static_cast<AgentConfigApp*>(wxApp::GetInstance());
}

AgentConfigApp::AgentConfigApp() : m_agentName(DEFAULT_AGENT_NAME) {}

AgentConfigApp::~AgentConfigApp()
{
    // OpenSSL 3 frees its global tables itself at exit; this thread's error
    // state goes now.
    ERR_clear_error();
}

wxAppTraits* AgentConfigApp::CreateTraits()
{
    return new AgentAppTraits();
}

bool AgentConfigApp::Initialize(int& argc, wxChar** argv)
{
    wxCmdLineParser parser;
    // Short-circuit: the library's own Initialize runs only when the command line passed. This
    // parser is then discarded, and OnInit parses again.
    return CheckCommandLine(parser, argc, argv) && wxApp::Initialize(argc, argv);
}

bool AgentConfigApp::OnInit()
{
    m_probeTimer = std::make_unique<wxTimer>(this, ID_PROBE_TIMER);
    m_exitTimer = std::make_unique<wxTimer>(this, ID_EXIT_TIMER);
    {
        // Silences the log message that Init raises when no catalogue exists for the system
        // language.
        wxLogNull quiet;
        m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    }
    SetVendorName(wxS("Quellmark Inc."));
    if (!ParseCommandLine())
        return false;
    // The error strings and the per-thread setup must be in place before the communication thread
    // or any credentials check needs them.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ZorRpc::OpenSSLThreadSetup();
    ZorRpc::LogInfo(L"Using %.128hs", OpenSSL_version(OPENSSL_VERSION));
    const wxString title = Tr(L"Quellmark Halvane Agent");
    // No window, credentials check or communication thread here; the start's result is kept so
    // that OnRun can turn it into the exit code.
    if (m_enable) {
        m_serviceStarted = RunServiceControl(nullptr, true);
        return true;
    }
    // A refused credentials problem ends start-up before any window exists.
    if (!CheckCredentials())
        return false;
    MyFrame* frame = new MyFrame(title, wxDefaultPosition, wxDefaultSize);
    SetTopWindow(frame);
    m_mainFrame = frame;
    frame->Show();
    // 1 ms, so the first probe runs as soon as the loop starts. Until then m_agentState stays
    // assNotInstalled and SendRequest refuses every request.
    m_probeTimer->StartOnce(1);
    CreateExitEvent();
    StartCommsThread();
    return true;
}

// The command line with "/fw" and "/enable" in their long forms, and the
// window's options.
void AgentConfigApp::SetCommandLine(wxCmdLineParser& parser, int count, wxChar** values)
{
    std::vector<wxString> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(i == 0 ? wxString(values[i]) : RewriteSlashSwitch(values[i]));
    std::vector<wxChar*> pointers;
    for (wxString& argument : arguments)
        pointers.push_back(const_cast<wxChar*>(argument.wc_str()));
    pointers.push_back(nullptr);
    // The count stays valid because each argument is rewritten one for one; the trailing null
    // mirrors argv.
    parser.SetCmdLine(count, pointers.data());
    OnInitCmdLine(parser);
}

// Parsed as the library parses it: false when usage was asked for, or after
// a wrong option's message and the usage.
bool AgentConfigApp::CheckCommandLine(wxCmdLineParser& parser, int count, wxChar** values)
{
    SetCommandLine(parser, count, values);
    // Parse(false) prints no usage itself: -1 means help was asked for, 0 success, and anything
    // else an error.
    switch (parser.Parse(false)) {
    case -1:
        return OnCmdLineHelp(parser);
    case 0:
        return true;
    default:
        return OnCmdLineError(parser);
    }
}

bool AgentConfigApp::ParseCommandLine()
{
    wxCmdLineParser parser;
    return CheckCommandLine(parser, argc, argv) && OnCmdLineParsed(parser);
}

void AgentConfigApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    parser.AddOption(wxS("a"), wxS("agent"), Tr(L"agent name (default is hv_agent)"));
    parser.AddOption(wxS("c"), wxS("cert"), Tr(L"certificate file"));
    parser.AddOption(wxS("x"), wxS("hex-width"),
                     Tr(L"number of characters per line in hex displays (4-32, default is 8)"),
                     wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch(wxS("e"), wxS("enable"), Tr(L"enable the agent"));
    parser.AddSwitch(wxS("f"), wxS("fw"), wxEmptyString);
}

bool AgentConfigApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    return ZorRpc::ShowRequestedUsage(parser);
}

bool AgentConfigApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!wxApp::OnCmdLineParsed(parser))
        return false;
    m_enable = parser.Found(wxS("e"));
    if (!parser.Found(wxS("a"), &m_agentName))
        m_agentName = DEFAULT_AGENT_NAME;
    // Controlling the service needs only the name, so --enable skips the hex width, credentials
    // path and settings.
    if (m_enable)
        return true;
    long width = 0;
    if (parser.Found(wxS("x"), &width))
        m_hexWidth = static_cast<int>(std::clamp(width, MIN_HEX_WIDTH, MAX_HEX_WIDTH));
    wxString given;
    if (!parser.Found(wxS("c"), &given))
        given = m_agentName + wxS(".crt");
    wxFileName file(given);
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                   wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
    m_credentialsPath = file.GetFullPath();
    if (!wxFileName::FileExists(m_credentialsPath)) {
        wxMessageBox(Tr(L"The credentials file does not exist:\n\n") + m_credentialsPath, Tr(L"Missing Credentials"),
                     wxOK | wxCENTRE | wxICON_ERROR);
        return false;
    }
    if (!CanOpenForReading(m_credentialsPath)) {
        wxMessageBox(Tr(L"This application requires administrative privileges on the local machine."),
                     Tr(L"Insufficient Privileges"), wxOK | wxCENTRE | wxICON_ERROR);
        return false;
    }
    return OpenSettings();
}

// The agent's settings file beside its credentials; the communication thread
// reads "ListenPort" from it.
bool AgentConfigApp::OpenSettings()
{
    wxFileName settingsFile(m_credentialsPath);
    // Same directory and base name with the extension swapped, e.g. hv_agent.crt gives
    // hv_agent.ini.
    settingsFile.SetExt(wxS("ini"));
    m_settings = std::make_unique<wxFileConfig>(m_agentName, GetVendorName(), settingsFile.GetFullPath(),
                                                wxEmptyString, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                                                wxConvAuto());
    // Registered as the library's current configuration, so other code reads it through
    // wxConfigBase::Get; CleanUp unregisters it again.
    wxConfigBase::Set(m_settings.get());
    return true;
}

bool AgentConfigApp::CheckCredentials()
{
    ZorRpc::CSSLContext* context = nullptr;
    wxString message;
    wxString caption;
    const bool loaded = LoadAgentCredentials(context, message, caption);
    // The context only serves as the test and is deleted whether or not loading worked.
    ZorRpc::CSSLContext::Delete(context);
    if (loaded)
        return true;
    // Yes deactivates the agent locally and start-up goes on; any other answer ends it.
    if (wxMessageBox(message, caption, wxYES_NO | wxICON_QUESTION) != wxYES) {
        wxMessageBox(Tr(L"Unable to continue... shutting down."), caption, wxOK | wxCENTRE);
        return false;
    }
    DeactivateLocally();
    return true;
}

// A second copy finds the event taken and runs without it.
void AgentConfigApp::CreateExitEvent()
{
    ZorPlatform::DWORD error = ZorPlatform::ERROR_SUCCESS;
    m_exitEvent = ZorPlatform::CNamedEvent::Create(EXIT_EVENT_NAME, error);
    if (!m_exitEvent) {
        ZorRpc::LogError(L"CreateEvent() on 'Global\\\\hva_config.exit' failed: %hs",
                         ZorPlatform::SystemMessageText(error));
        return;
    }
    // Polled only when the event was created; otherwise the exit timer never runs.
    m_exitTimer->Start(EXIT_POLL_MS);
}

void AgentConfigApp::StartCommsThread()
{
    m_commsThread = new CAgentCommsThread();
    // On a failed Run the object is deleted and the pointer cleared, so SendRequest tries to start
    // a new thread on its next call.
    if (m_commsThread->Run() != wxTHREAD_NO_ERROR) {
        ZorRpc::LogError(L"AgentConfigApp::StartCommsThread() - the communication thread did not start.");
        delete m_commsThread;
        m_commsThread = nullptr;
    }
}

int AgentConfigApp::OnRun()
{
    if (m_enable)
        return m_serviceStarted ? 0 : 1;
    return wxApp::OnRun();
}

int AgentConfigApp::OnExit()
{
    // The thread goes first, while events can still be handled; then the timers, OpenSSL's
    // per-thread state and the exit event.
    StopCommsThread();
    m_probeTimer->Stop();
    m_exitTimer->Stop();
    ZorRpc::OpenSSLThreadShutdown();
    m_exitEvent.reset();
    wxApp::OnExit();
    return 0;
}

void AgentConfigApp::CleanUp()
{
    // The library deletes its current settings object; ours is owned here.
    if (m_settings && wxConfigBase::Get(false) == m_settings.get())
        wxConfigBase::Set(nullptr);
    wxApp::CleanUp();
}

void AgentConfigApp::OnTimer(wxTimerEvent& event)
{
    // Both timers share this handler. The probe timer is one-shot and re-armed only after the
    // probe, so probes never overlap.
    if (event.GetId() == ID_PROBE_TIMER) {
        ProbeNow();
        m_probeTimer->StartOnce(PROBE_INTERVAL_MS);
        return;
    }
    // TestAndReset clears the event, so one signal closes the window once; wxWakeUpIdle makes the
    // loop notice at once.
    if (m_exitEvent && m_exitEvent->TestAndReset()) {
        if (wxWindow* top = GetTopWindow())
            top->Close(true);
        wxWakeUpIdle();
    }
}

void AgentConfigApp::ProbeNow()
{
    int state = assNotInstalled;
    // ProbeAgentService sets the state to assNotInstalled first, so a service manager that cannot
    // be read also counts as not installed.
    ProbeAgentService(m_agentName, state);
    m_agentState = state;
}

bool AgentConfigApp::SendRequest(wxEvtHandler* handler, int requestId, const wxString& path,
                                 wxMemoryInputStream* body)
{
    if (m_agentState != assRunning || !m_mainFrame)
        return false;
    // The thread is started lazily again after an earlier stop, e.g. the one in DeactivateLocally.
    if (!m_commsThread)
        StartCommsThread();
    return m_commsThread && m_commsThread->QueueRequest(handler, requestId, path, body);
}

void AgentConfigApp::PostFatalError(const wxString& caption, const wxString& message)
{
    // m_mainFrame is atomic and wxQueueEvent may be called from other threads, which is why this
    // works off the main thread.
    if (MyFrame* frame = m_mainFrame)
        wxQueueEvent(frame, new wxFatalErrorEvent(wxFatalErrorEvent::ID_FATAL_ERROR, caption, message,
                                                  wxYES_NO | wxICON_QUESTION));
}

void AgentConfigApp::StopCommsThread()
{
    if (!m_commsThread)
        return;
    m_commsThread->RequestStop();
    while (m_commsThread->IsAlive()) {
        ProcessPendingEvents();
        // The thread is polled in 10 ms steps instead of blocking in Wait, so that replies it
        // posts meanwhile are handled.
        wxMilliSleep(10);
    }
    // The thread has already ended here; Wait only collects it before the delete.
    m_commsThread->Wait();
    // Replies that the thread posted while it stopped.
    ProcessPendingEvents();
    delete m_commsThread;
    m_commsThread = nullptr;
}

CConfigurationPage* AgentConfigApp::GetConfigurationPage() const
{
    MyFrame* frame = m_mainFrame;
    if (!frame || !frame->GetNotebook())
        return nullptr;
    // Found by id among the frame's children; wxDynamicCast gives null if a window of another type
    // holds that id.
    return wxDynamicCast(wxWindow::FindWindowById(CConfigurationPage::ID_PAGE, frame), CConfigurationPage);
}

// Until the page has decoded a configuration, every reference shows its number.
bool AgentConfigApp::GetRuleName(int code, int id, wxString& text, bool withPrefix) const
{
    const CConfigurationPage* page = GetConfigurationPage();
    return RuleNameIn(page ? page->GetConfiguration() : nullptr, code, id, text, withPrefix);
}

void AgentConfigApp::OnMainFrameClosing()
{
    StopCommsThread();
    m_mainFrame = nullptr;
}

void AgentConfigApp::RunFor(int milliseconds)
{
    // The end is fixed once; each pass yields and sleeps at most 50 ms, so 500 ms takes about ten
    // passes.
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    for (wxLongLong left = milliseconds; left > 0; left = end - wxGetLocalTimeMillis()) {
        Yield(true);
        wxMilliSleep(static_cast<unsigned long>(std::min<wxLongLong>(left, 50).GetValue()));
    }
}

} // namespace ZorAgent
