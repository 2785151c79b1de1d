// The agent service, watched and driven through the platform's service
// manager: the probe that the application's timer runs, starting and stopping
// under a progress dialog, and the local deactivation.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include "config/AgentConfigApp.h"
#include "config/MainFrame.h"
#include "platform/Services.h"
#include "platform/SystemMessages.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/keys/ClientCredentials.h"

namespace ZorAgent {

namespace {

// Progress marks of a service action.
constexpr int DEPENDENTS_LIMIT = 60;
// An announced action jumps the bar to 60, where the growth from stopping dependents (10 upward by
// 2) also ends.
constexpr int SERVICE_START = 60;
// Polling for the wanted state grows the bar up to 90; ControlAgentService then sets 95 and 100.
constexpr int POLL_LIMIT = 90;
// From 60, polls give 62, 64 and 66, so a start is judged failed on SERVICE_STOPPED only from the
// third poll on; a service not yet moving is not mistaken for a failure.
constexpr int START_FAILURE_FROM = 65;
constexpr int POLL_MS = 100;
// Seven passes of 100 ms give about 0.7 s for the announcement to be read.
constexpr int SETTLE_PASSES = 7;
// Pauses of the local deactivation around the removal and after the start.
constexpr int DEACTIVATION_PAUSE_MS = 500;
constexpr int AGENT_START_PAUSE_MS = 3000;

std::string Narrow(const wxString& text)
{
    return std::string(text.utf8_str());
}

wxString Wide(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

void Grow(int& value, int limit)
{
    // Steps of 2 until the limit; from 58 it reaches 60 and then stays there.
    if (value < limit)
        value += 2;
}

// Lets the GUI handle what waits, then pauses.
void PumpAndPause(int milliseconds)
{
    wxTheApp->Yield(true);
    wxMilliSleep(static_cast<unsigned long>(milliseconds));
}

bool Update(wxProgressDialog& dialog, int value, const wxString& message = wxEmptyString)
{
    // wxProgressDialog::Update returns false once the user pressed Cancel; the yield lets that
    // press be seen.
    const bool goOn = dialog.Update(value, message);
    wxTheApp->Yield(true);
    return goOn;
}

// Polls the service every 100 ms until it has stopped, its status cannot be
// read or the user cancels; false on Cancel.
bool WaitForDependentStop(wxProgressDialog& dialog, const std::string& name, int& value)
{
    // The first pause gives the stop request time to take effect before the first query.
    wxMilliSleep(POLL_MS);
    for (;;) {
        ZorPlatform::SERVICE_STATUS status;
        // A status that cannot be read counts as stopped, so the loop never spins on a vanished
        // service.
        if (ZorPlatform::QueryServiceStatus(name, status) != ZorPlatform::ERROR_SUCCESS ||
            status.dwCurrentState == ZorPlatform::SERVICE_STOPPED)
            return true;
        Grow(value, DEPENDENTS_LIMIT);
        if (!Update(dialog, value))
            return false;
        wxMilliSleep(POLL_MS);
    }
}

// Stops the service's active dependents first; false when they cannot be
// listed. A Cancel ends the work on them.
bool StopDependents(wxProgressDialog& dialog, const std::string& name, int& value)
{
    std::vector<ZorPlatform::ENUM_SERVICE_STATUS_PROCESS> dependents;
    if (ZorPlatform::EnumDependentServices(name, ZorPlatform::SERVICE_ACTIVE, dependents) !=
        ZorPlatform::ERROR_SUCCESS)
        return false;
    for (const ZorPlatform::ENUM_SERVICE_STATUS_PROCESS& dependent : dependents) {
        Grow(value, DEPENDENTS_LIMIT);
        Update(dialog, value, ZorRpc::Format(Tr(L"Stopping %s").wc_str(), Wide(dependent.displayName)));
        std::string stored;
        // A dependent whose name cannot be resolved, or whose stop is refused, is skipped rather
        // than treated as a failure.
        if (ZorPlatform::FindServiceName(dependent.serviceName, stored) != ZorPlatform::ERROR_SUCCESS)
            continue;
        ZorPlatform::SERVICE_STATUS_PROCESS before;
        if (ZorPlatform::StopService(stored, before) != ZorPlatform::ERROR_SUCCESS)
            continue;
        Grow(value, DEPENDENTS_LIMIT);
        // Cancel ends the work on the dependents yet still returns true, so the caller goes on to
        // stop the agent service.
        if (!Update(dialog, value) || !WaitForDependentStop(dialog, stored, value))
            break;
    }
    return true;
}

// The service's display name into the message, then a pause that lets the
// message be read.
void AnnounceAction(wxProgressDialog& dialog, bool start, const std::string& name, wxString& message, int& value)
{
    ZorPlatform::QUERY_SERVICE_CONFIG config;
    // Without a readable configuration the message stays empty and the bar keeps its value.
    if (ZorPlatform::QueryServiceConfig(name, config) != ZorPlatform::ERROR_SUCCESS)
        return;
    const wxString display = Wide(config.displayName.empty() ? name : config.displayName);
    message = ZorRpc::Format(Tr(start ? L"Starting %s    " : L"Stopping %s    ").wc_str(), display);
    value = SERVICE_START;
    dialog.Update(value, message);
    dialog.Refresh();
    for (int pass = 0; pass < SETTLE_PASSES; ++pass)
        PumpAndPause(POLL_MS);
}

void ShowStartFailure(const wxString& message, ZorPlatform::DWORD exitCode)
{
    const wxString reason =
        exitCode != 0 ? Wide(ZorPlatform::SystemMessageText(exitCode))
                      : Tr(L"The service failed to start. Check the Windows event viewer for possible causes.");
    wxMessageBox(message + Tr(L" failed:\n\n") + reason, Tr(L"Error"), wxOK | wxCENTRE | wxICON_ERROR);
}

// Polls until the wanted state; no time limit, the user may cancel.
bool WaitForWantedState(wxProgressDialog& dialog, bool start, const std::string& name, const wxString& message,
                        int& value)
{
    const ZorPlatform::DWORD wanted = start ? ZorPlatform::SERVICE_RUNNING : ZorPlatform::SERVICE_STOPPED;
    for (;;) {
        ZorPlatform::SERVICE_STATUS status;
        if (ZorPlatform::QueryServiceStatus(name, status) != ZorPlatform::ERROR_SUCCESS)
            return false;
        Grow(value, POLL_LIMIT);
        // The Cancel check comes first: a cancelled wait returns false even when the wanted state
        // was reached in the same poll.
        if (!Update(dialog, value))
            return false;
        if (status.dwCurrentState == wanted)
            return true;
        if (start && value > START_FAILURE_FROM && status.dwCurrentState == ZorPlatform::SERVICE_STOPPED) {
            ShowStartFailure(message, status.dwWin32ExitCode);
            return false;
        }
        PumpAndPause(POLL_MS);
    }
}

} // namespace

bool ProbeAgentService(const wxString& name, int& state)
{
    // Reset first, so a failed listing leaves assNotInstalled; when several names match without
    // regard to case, the last one wins.
    state = assNotInstalled;
    std::vector<ZorPlatform::ENUM_SERVICE_STATUS_PROCESS> services;
    if (ZorPlatform::EnumServicesStatus(ZorPlatform::SERVICE_STATE_ALL, services) != ZorPlatform::ERROR_SUCCESS)
        return false;
    for (const ZorPlatform::ENUM_SERVICE_STATUS_PROCESS& service : services) {
        if (Wide(service.serviceName).IsSameAs(name, false))
            state = service.status.dwCurrentState == ZorPlatform::SERVICE_RUNNING ? assRunning : assStopped;
    }
    return true;
}

bool ControlAgentService(wxProgressDialog& dialog, bool start, const wxString& name)
{
    Update(dialog, 0);
    Update(dialog, 5);
    std::string stored;
    // An unknown service fails at once, before the bar reaches 95 and 100.
    if (ZorPlatform::FindServiceName(Narrow(name), stored) != ZorPlatform::ERROR_SUCCESS)
        return false;
    int value = 10;
    Update(dialog, value);
    // A start skips the dependents; a stop fails outright when they cannot be listed.
    bool result = start || StopDependents(dialog, stored, value);
    if (result) {
        wxString message;
        AnnounceAction(dialog, start, stored, message, value);
        if (start) {
            // The return values of the start and stop calls are ignored; only the polled state
            // decides the outcome.
            ZorPlatform::StartService(stored);
        } else {
            ZorPlatform::SERVICE_STATUS_PROCESS before;
            ZorPlatform::StopService(stored, before);
        }
        result = WaitForWantedState(dialog, start, stored, message, value);
    }
    Update(dialog, 95);
    Update(dialog, 100);
    return result;
}

bool AgentConfigApp::RunServiceControl(wxWindow* parent, bool start)
{
    wxProgressDialog dialog(Tr(L"Working..."), wxEmptyString, 100, parent,
                            wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
    const bool result = ControlAgentService(dialog, start, m_agentName);
    // The probe runs again 1 ms later, so m_agentState soon reflects the new state and SendRequest
    // acts on it.
    m_probeTimer->StartOnce(1);
    return result;
}

// Each step that fails is told, not passed over: a service that does not stop
// keeps its files.
void AgentConfigApp::DeactivateLocally()
{
    wxFileName storedConfiguration(m_credentialsPath);
    storedConfiguration.SetExt(wxS("config"));
    const wxString managerCertificate = ZorRpc::ManagerCertificatePath(m_credentialsPath);
    // Stopped before the service goes down, so no request is in flight; SendRequest starts a new
    // thread later.
    StopCommsThread();
    if (!RunServiceControl(GetMainFrame(), false)) {
        wxMessageBox(ZorRpc::Format(Tr(L"The agent service %s could not be stopped, so the agent was not "
                                       L"deactivated.").wc_str(),
                                    m_agentName),
                     Tr(L"Error"), wxOK | wxCENTRE | wxICON_ERROR);
        return;
    }
    RunFor(DEACTIVATION_PAUSE_MS);
    for (const wxString& path : {storedConfiguration.GetFullPath(), m_credentialsPath, managerCertificate})
        RemoveAgentFile(path);
    RunFor(DEACTIVATION_PAUSE_MS);
    if (!RunServiceControl(GetMainFrame(), true)) {
        wxMessageBox(ZorRpc::Format(Tr(L"The agent service %s could not be started.").wc_str(), m_agentName),
                     Tr(L"Error"), wxOK | wxCENTRE | wxICON_ERROR);
        return;
    }
    RunFor(AGENT_START_PAUSE_MS);
}

// A file that is not there is no failure.
bool AgentConfigApp::RemoveAgentFile(const wxString& path)
{
    const std::string name = Narrow(path);
    // errno is read only after remove failed, because the short-circuit skips the test when remove
    // returned 0.
    if (std::remove(name.c_str()) == 0 || errno == ENOENT)
        return true;
    wxMessageBox(ZorRpc::Format(Tr(L"Unable to remove %s:\n\n%s").wc_str(), path, ZorRpc::ErrnoToString(errno)),
                 Tr(L"Error"), wxOK | wxCENTRE | wxICON_ERROR);
    return false;
}

} // namespace ZorAgent
