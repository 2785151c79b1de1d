/*
 * Runs the configuration application inside the test process and lets tests drive and watch it.
 * CConfigWindow feeds the application a command line, gives it an event loop of its own, and pumps
 * that loop in RunUntil until a condition holds. CWatcher, a timer, fires registered actions even
 * while a modal dialog runs its own loop. CDialogAnswers intercepts message boxes, records them
 * and answers them from a queue. CReplyRecorder stores agent responses. The remaining helpers copy
 * test credentials, read fingerprints, start the agent as a service, flatten sizers to text and
 * take screenshots once a window has repainted.
 */
#include "ConfigWindowSupport.h"

#include <filesystem>

#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "../agent/AgentProcessSupport.h"
#include "config/MainFrame.h"
#include "rpc/net/SSLCert.h"
#include "support/ScreenCapture.h"
#include "support/TestPKI.h"
#include "support/WaitUntil.h"

namespace HvaTest {

namespace {

// This is both the watcher's timer period and the longest single dispatch in RunUntil and
// SaveScreenshot, so conditions are looked at roughly every 10 ms.
constexpr int WATCH_MS = 10;

// The program name goes first, so tests pass only real arguments and argv[0] is always present.
std::vector<std::string> WithProgram(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{"hva_config"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// A window's text, or none for a spacer.
std::string CellText(const wxSizerItem& item)
{
    // Only static texts give text. Spacers, nested sizers and any other window give an empty cell.
    auto* text = item.IsWindow() ? dynamic_cast<wxStaticText*>(item.GetWindow()) : nullptr;
    return text ? Narrow(text->GetLabel()) : std::string();
}

// A row of "Name", "" and "x" becomes "Name |  | x". A row with no window at all becomes "~". An
// empty row adds nothing.
void FlushRow(std::vector<std::string>& row, bool anyWindow, std::vector<std::string>& lines)
{
    if (row.empty())
        return;
    std::string line = row.front();
    for (size_t index = 1; index < row.size(); ++index)
        line += " | " + row[index];
    lines.push_back(anyWindow ? line : "~");
    row.clear();
}

} // namespace

// Grids as rows of cells joined by " | " ("~" for a row of spacers); the
// texts of other sizers one per line, spacers left out.
void AppendSizerLines(wxSizer* sizer, std::vector<std::string>& lines)
{
    // Inside a grid, a nested sizer is not descended into: it becomes an empty cell and does not
    // count as a window.
    if (auto* grid = dynamic_cast<wxFlexGridSizer*>(sizer)) {
        std::vector<std::string> row;
        bool anyWindow = false;
        for (const wxSizerItem* item : grid->GetChildren()) {
            row.push_back(CellText(*item));
            anyWindow = anyWindow || item->IsWindow();
            // If GetCols is 0, a row of at least one cell never equals it, so every cell ends up
            // on one line through the final flush.
            if (row.size() == static_cast<size_t>(grid->GetCols())) {
                FlushRow(row, anyWindow, lines);
                anyWindow = false;
            }
        }
        // This flushes the last, possibly partial row.
        FlushRow(row, anyWindow, lines);
        return;
    }
    // Outside grids, nested sizers are walked depth-first in child order, and spacers add no line.
    for (const wxSizerItem* item : sizer->GetChildren()) {
        if (item->IsSizer())
            AppendSizerLines(item->GetSizer(), lines);
        else if (item->IsWindow())
            lines.push_back(CellText(*item));
    }
}


std::string Narrow(const wxString& text)
{
    return std::string(text.utf8_str());
}

std::string WriteAgentCredentials(const CTempDir& folder, const std::string& name)
{
    const std::string path = folder.File(name);
    // Each call writes a fresh copy of the test PKI's agent credentials under the given name and
    // returns its full path.
    WriteFileBytes(path, ReadFileBytes(CTestPKI::Get().AgentCredentialsFile()));
    return path;
}

std::string CertificateFingerprint(const std::string& path)
{
    // A file that does not decode gives an empty fingerprint, which callers treat as failure.
    ZorRpc::CSSLCert* certificate = ZorRpc::CSSLCert::Decode(wxString::FromUTF8(path.c_str()));
    const std::string fingerprint = certificate ? Narrow(certificate->GetFingerprint()) : std::string();
    ZorRpc::CSSLCert::Delete(certificate);
    return fingerprint;
}

// With a listen port, a free port is written to the service's ini. Without one, the agent gets
// 4118, the port the application's URL uses when no ini is present.
CAgentService::CAgentService(bool withListenPort)
    : m_port(withListenPort ? FreePort() : 4118),
      m_service("hv_agent", std::string(), {}, DISPLAY_NAME, CAgentProcess::AgentProgram())
{
    if (withListenPort)
        WriteFileBytes(m_service.Folder().File("hv_agent.ini"), "ListenPort=" + std::to_string(m_port) + "\n");
}

bool CAgentService::Start()
{
    // Start succeeds only once the agent listens, so no request goes out before its listener is
    // up.
    return m_service.Start() && WaitUntilListening();
}

bool CAgentService::WaitUntilListening() const
{
    // This checks that the service's own process listens on the port, not just any process, within
    // WINDOW_WAIT.
    return WaitUntil([this] { return ListensOn(m_service.Process(), m_port); }, WINDOW_WAIT);
}

// Checks the registered conditions while the window handles events.
class CConfigWindow::CWatcher : public wxTimer {
public:
    // The timer is started only if it is idle, so adding a watch while others wait does not reset
    // their period.
    void Add(std::function<bool()> condition, std::function<void()> action)
    {
        m_watches.push_back({std::move(condition), std::move(action)});
        if (!IsRunning())
            Start(WATCH_MS);
    }
    void Notify() override
    {
        // At most one action runs per tick, the first in insertion order whose condition holds. It
        // is erased before it runs, so it fires once even if it adds watches of its own.
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (!it->first()) {
                ++it;
                continue;
            }
            auto action = std::move(it->second);
            it = m_watches.erase(it);
            action();
            return;  // the action may have changed the list
        }
    }

private:
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> m_watches;
};

// m_argv points into the strings of m_arguments, which must therefore stay unchanged while wx
// holds argv. The instance is set before wxEntryStart so wx uses this application. The loop is
// made active so dialogs and RunUntil can dispatch without OnRun, and the PNG handler serves
// SaveScreenshot.
CConfigWindow::CConfigWindow(const std::vector<std::string>& arguments)
    : m_arguments(WithProgram(arguments)), m_app(new ZorAgent::AgentConfigApp())
{
    for (std::string& argument : m_arguments)
        m_argv.push_back(argument.data());
    m_argv.push_back(nullptr);
    wxApp::SetInstance(m_app);
    int argc = static_cast<int>(m_arguments.size());
    m_started = wxEntryStart(argc, m_argv.data());
    m_loop = m_app->GetTraits()->CreateEventLoop();
    wxEventLoopBase::SetActive(m_loop);
    wxImage::AddHandler(new wxPNGHandler());
    m_watcher = new CWatcher();
}

CConfigWindow::~CConfigWindow()
{
    // The watcher goes first, so no watched action fires during teardown.
    delete m_watcher;
    if (m_initialised) {
        if (wxWindow* frame = m_app->GetMainFrame()) {
            frame->Close(true);
            // Closing destroys the frame later, during idle handling, so events are pumped until
            // it and every other top-level window are gone.
            RunUntil([this] { return m_app->GetMainFrame() == nullptr && wxTopLevelWindows.empty(); });
        }
        // OnExit runs only for an application whose OnInit succeeded.
        m_app->OnExit();
    }
    // The loop is deactivated before it is deleted. wxEntryCleanup runs only if wxEntryStart
    // succeeded.
    wxEventLoopBase::SetActive(nullptr);
    delete m_loop;
    if (m_started)
        wxEntryCleanup();
}

bool CConfigWindow::Init()
{
    // A failed wxEntryStart skips OnInit entirely. A failing OnInit, such as one with missing
    // credentials, also makes Init false.
    m_initialised = m_started && m_app->CallOnInit();
    return m_initialised;
}

// The condition is tested before any pumping, so one that already holds returns at once. Each
// round dispatches for up to 10 ms, then handles posted events and idle work. Timeout is only
// noticed after a failed test and returns false.
bool CConfigWindow::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        m_loop->DispatchTimeout(WATCH_MS);
        m_app->ProcessPendingEvents();
        m_app->ProcessIdle();
    }
    return true;
}

void CConfigWindow::When(std::function<bool()> condition, std::function<void()> action)
{
    m_watcher->Add(std::move(condition), std::move(action));
}

bool CConfigWindow::WaitForAgentState(int state)
{
    return RunUntil([&] { return m_app->GetAgentState() == state; });
}

// Answers are used in order. The hook is registered for exactly this object's lifetime.
CDialogAnswers::CDialogAnswers(std::vector<int> answers, std::function<void(const CBox&)> onBox)
    : m_answers(answers.begin(), answers.end()), m_onBox(std::move(onBox))
{
    Register();
}

CDialogAnswers::~CDialogAnswers()
{
    Unregister();
}

int CDialogAnswers::Enter(wxDialog* dialog)
{
    // Any dialog other than a message box is neither recorded nor answered and returns wxID_NONE.
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box)
        return wxID_NONE;
    m_boxes.push_back({Narrow(box->GetCaption()), Narrow(box->GetMessage()), box->GetMessageDialogStyle()});
    // The callback sees the box before its answer is returned, so it can change what the answer
    // leads to.
    if (m_onBox)
        m_onBox(m_boxes.back());
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    // Once the queue is used up, a yes/no box gets No and any other box gets OK. So {wxID_YES}
    // answers the first question Yes and the next one No.
    return (box->GetMessageDialogStyle() & wxYES_NO) != 0 ? wxID_NO : wxID_OK;
}

void CDialogAnswers::Exit(wxDialog*) {}

CReplyRecorder::CReplyRecorder()
{
    Bind(ZorAgent::wxEVT_AGENT_RESPONSE, &CReplyRecorder::OnReply, this);
}

void CReplyRecorder::OnReply(ZorAgent::wxAgentResponseEvent& event)
{
    CReply reply;
    reply.id = event.GetId();
    reply.success = event.GetSuccess();
    reply.status = event.GetStatusCode();
    reply.statusText = Narrow(event.GetStatusText());
    reply.fingerprint = Narrow(event.GetFingerprint());
    reply.body = Narrow(event.GetBody());
    // The header is looked up under its lower-case name. If it is absent, userAgent stays empty,
    // which the tests check for.
    const auto userAgent = event.GetHeaders().find(wxS("user-agent"));
    if (userAgent != event.GetHeaders().end())
        reply.userAgent = Narrow(userAgent->second);
    m_replies.push_back(reply);
}

namespace {

// Counts the paints of a window and of every window inside it while it lives.
class CPaintCounter : public wxEvtHandler {
public:
    // Only the window and the children it has now are bound, so children added later are not
    // counted.
    explicit CPaintCounter(wxWindow* window) { Watch(window); }
    int Paints() const { return m_paints; }

private:
    void Watch(wxWindow* window)
    {
        window->Bind(wxEVT_PAINT, &CPaintCounter::OnPaint, this);
        for (wxWindow* child : window->GetChildren())
            Watch(child);
    }
    void OnPaint(wxPaintEvent& event)
    {
        ++m_paints;
        // Skip lets the window's own paint handler still draw.
        event.Skip();
    }

    int m_paints = 0;
};

} // namespace

// Through the display's own connection, so that the requests of the window
// drawn before reach the server first.
wxImage CaptureScreenArea(const wxRect& area)
{
    return CaptureScreenArea(wxGetX11Display(), area);
}

bool SaveScreenshot(wxWindow* window, const std::string& folder, const std::string& name)
{
    // The display draws in frames of its own: the screen shows the window as
    // it is now once a paint that followed the refresh has been handled.
    // The loop's own dispatch, not a yield: a screenshot taken from a
    // progress dialog's update already runs inside a yield, which does not
    // nest.
    CPaintCounter counter(window);
    window->Raise();
    window->Refresh();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    const auto end = std::chrono::steady_clock::now() + WINDOW_WAIT;
    // At least one paint after the refresh must be handled. There is no loop to dispatch with, or
    // WINDOW_WAIT running out, returns false with no file written.
    while (counter.Paints() == 0) {
        if (!loop || std::chrono::steady_clock::now() > end)
            return false;
        loop->DispatchTimeout(WATCH_MS);
    }
    const wxImage shot = CaptureScreenArea(window->GetScreenRect());
    const std::filesystem::path directory = std::filesystem::path(HVA_SCREENSHOT_DIR) / folder;
    std::filesystem::create_directories(directory);
    // The screenshot goes to HVA_SCREENSHOT_DIR/folder/name.png. A failed capture or save returns
    // false.
    return shot.IsOk() && shot.SaveFile((directory / (name + ".png")).string(), wxBITMAP_TYPE_PNG);
}

wxWindow* FindTopLevel(const std::string& title)
{
    for (wxWindow* window : wxTopLevelWindows) {
        // The first shown top-level window whose label equals the title wins. Hidden ones are
        // skipped, so a closed dialog is not found.
        if (Narrow(window->GetLabel()) == title && window->IsShown())
            return window;
    }
    return nullptr;
}

} // namespace HvaTest
