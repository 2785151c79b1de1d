/*
 * Presents the agent to the Windows Security Center as a firewall product and keeps its reported
 * on/off state current. Each of the three operation functions opens the Security Center interface
 * afresh, makes one call and logs its failures. CFirewallStatusReporter, reached through the
 * process-wide FirewallStatusReporter(), serialises reports under a mutex. It registers lazily,
 * remembers the last reported state so that repeats make no call, and decides per failure code
 * whether to log, retry, re-register or use the legacy interface. UpdateFirewallStatus derives the
 * state from the agent's configuration thread and feeds it to that reporter.
 */
#include "host/SecurityCenter.h"

#include <memory>

#include <wx/intl.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "host/PlatformServices.h"
#include "host/WmiQueries.h"
#include "platform/SecurityCenter.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// The product's major version, in its display name.
constexpr int PRODUCT_MAJOR_VERSION = 7;
// The program the Security Center offers for the firewall: the agent's
// configuration and status window.
constexpr const wchar_t* CONFIGURATION_PROGRAM = L"hva_config";
// The product's instance in the legacy Security Center.
constexpr GUID LEGACY_FIREWALL_PRODUCT = {0x73810461, 0x46CC, 0x4631, {0x8F, 0x30, 0xE8, 0x76, 0xFD, 0xB9, 0x3E, 0xD7}};
// The code a status update answers once the product's registration is gone; Report re-registers on
// it.
constexpr HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr const wchar_t* STATUS_UPDATE_FAILED = L"3005|VistaSP1+ firewall status update|";

// A negative HRESULT has the severity bit set, which is the same test as the FAILED macro.
bool Failed(HRESULT result)
{
    return result < 0;
}

// The Security Center's interface; REGDB_E_CLASSNOTREG without it.
HRESULT OpenWscFirewall(std::unique_ptr<CWscFWStatus>& status)
{
    // On other systems nothing is created and the caller sees REGDB_E_CLASSNOTREG. Report treats
    // that as the signal to use the legacy Security Center.
    if (!IsVistaSP1Workstation())
        return REGDB_E_CLASSNOTREG;
    const HRESULT result = CreateWscFWStatus(status);
    if (Failed(result))
        ZorRpc::LogSysErrorCode(result, L"CoCreateInstance(CLSID_WscIsv)");
    return result;
}

} // namespace

HRESULT RegisterWscFirewall(const wxString& displayName, const wxString& programPath)
{
    std::unique_ptr<CWscFWStatus> status;
    HRESULT result = OpenWscFirewall(status);
    if (Failed(result))
        return result;
    result = status->Register(ZorRpc::ToUtf16(programPath), ZorRpc::ToUtf16(displayName), 0, 1);
    // E_PENDING is passed back to the caller without a log entry.
    if (Failed(result) && result != E_PENDING)
        ZorRpc::LogSysErrorCode(result, L"IWscFWStatus::Register('%s', '%s')", programPath, displayName);
    return result;
}

HRESULT UnregisterWscFirewall()
{
    std::unique_ptr<CWscFWStatus> status;
    HRESULT result = OpenWscFirewall(status);
    if (Failed(result))
        return result;
    result = status->Unregister();
    if (Failed(result))
        ZorRpc::LogSysErrorCode(result, L"IWscFWStatus::Unregister()");
    return result;
}

HRESULT UpdateWscFirewallStatus(bool on)
{
    std::unique_ptr<CWscFWStatus> status;
    HRESULT result = OpenWscFirewall(status);
    if (Failed(result))
        return result;
    // UpdateStatus takes 0 for on and 1 for off.
    const int off = on ? 0 : 1;
    result = status->UpdateStatus(off);
    if (Failed(result) && result != E_PENDING)
        ZorRpc::LogSysErrorCode(result, L"IWscFWStatus::UpdateStatus(%d)", off);
    return result;
}

// Called only from Report, with m_lock held.
void CFirewallStatusReporter::RegisterLocked(bool on, const wxString& programFolder)
{
    // So that the state is reported after the registration, whatever it is.
    m_lastOn = !on;
    // The display name is set before registering, so a failed registration is not retried on the
    // next report. Only the not-found branch of Report clears it.
    m_displayName = ZorRpc::Format(wxGetTranslation(L"Quellmark Halvane %d").wc_str(), PRODUCT_MAJOR_VERSION);
    m_programPath = programFolder + wxS("/") + CONFIGURATION_PROGRAM;
    const HRESULT result = RegisterWscFirewall(m_displayName, m_programPath);
    if (Failed(result) && result != E_PENDING && result != REGDB_E_CLASSNOTREG) {
        ZorRpc::LogSysErrorCode(result, L"3005|VistaSP1+ firewall registration|");
        // A refusal at registration sets m_refusalSeen, so a later refused update is accepted
        // without another log entry.
        if (result == WSC_E_REFUSED)
            m_refusalSeen = true;
    }
}

void CFirewallStatusReporter::Report(bool on, const wxString& programFolder, const wxString& vendor)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty display name means not registered.
    if (m_displayName.empty())
        RegisterLocked(on, programFolder);
    if (on == m_lastOn)
        return;
    ZorRpc::LogTrace(L"Appl", L"Setting firewall status to %s", on ? L"ON" : L"OFF");
    const HRESULT result = UpdateWscFirewallStatus(on);
    if (!Failed(result)) {
        m_lastOn = on;
        m_notFoundLogged = false;
    } else if (result == REGDB_E_CLASSNOTREG) {
        // A system without this Security Center: the legacy one, if any.
        const HRESULT legacy =
            UpdateLegacyFirewallProduct(LEGACY_FIREWALL_PRODUCT, vendor, m_displayName, m_programPath, on);
        // The state counts as reported whatever the legacy call answers, so it is not tried again
        // until the state changes.
        m_lastOn = on;
        if (Failed(legacy))
            ZorRpc::LogSysErrorCode(legacy, L"Pre-VistaSP1 firewall status update");
    } else if (result == NOT_FOUND) {
        // The registration went: logged once, registered again next time.
        if (!m_notFoundLogged) {
            m_notFoundLogged = true;
            ZorRpc::LogSysErrorCode(result, STATUS_UPDATE_FAILED);
            m_displayName.clear();
        }
    } else if (result == WSC_E_REFUSED) {
        // After the first refusal, refusals count as reported, so no further calls are made until
        // the state changes.
        if (m_refusalSeen) {
            m_lastOn = on;
        } else {
            m_refusalSeen = true;
            ZorRpc::LogSysErrorCode(result, STATUS_UPDATE_FAILED);
        }
    } else if (result != E_PENDING) {
        // E_PENDING, and errors logged here, leave m_lastOn alone, so the next report with the
        // same state tries again.
        ZorRpc::LogSysErrorCode(result, STATUS_UPDATE_FAILED);
    }
}

CFirewallStatusReporter& FirewallStatusReporter()
{
    // A function-local static: it is built on first use, its initialisation is thread-safe, and it
    // is shared by every caller in the process.
    static CFirewallStatusReporter reporter;
    return reporter;
}

void UpdateFirewallStatus(bool stopping)
{
    CAgentApp* app = FindAgentApp();
    CConfigUpdateThread* configuration = app ? app->GetConfigUpdateThread() : nullptr;
    if (!configuration)
        return;
    // stopping forces off; otherwise any non-zero driver state means on.
    const bool on = !stopping && configuration->GetDriverState() != 0;
    FirewallStatusReporter().Report(on, app->GetBinaryDirectory(), app->GetVendorName());
}

} // namespace ZorAgent
