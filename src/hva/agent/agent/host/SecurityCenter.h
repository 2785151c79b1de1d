// The agent as a firewall product of the Security Center
// (platform/SecurityCenter.h): its registration and the firewall state it
// reports, on while the driver holds a rule writer's rules, off when the
// agent stops.
#pragma once

#include <mutex>

#include <wx/string.h>

#include "platform/WinTypes.h"

namespace ZorAgent {

// The three operations of the Security Center's firewall interface, each
// logging its failure (but E_PENDING) as a system error. Without the
// Security Center they answer REGDB_E_CLASSNOTREG.
ZorPlatform::HRESULT RegisterWscFirewall(const wxString& displayName, const wxString& programPath);
ZorPlatform::HRESULT UnregisterWscFirewall();
ZorPlatform::HRESULT UpdateWscFirewallStatus(bool on);

// The firewall's registration and last reported state, for the process.
class CFirewallStatusReporter {
public:
    // Reports the state: registers first when not registered (then the state
    // is reported even when it is the initial one), makes no call when the
    // state was reported already, and falls back to the legacy Security
    // Center where this one is missing. programFolder holds hva_config, the
    // program registered; vendor is the legacy record's company name.
    void Report(bool on, const wxString& programFolder, const wxString& vendor);

private:
    void RegisterLocked(bool on, const wxString& programFolder);

    std::mutex m_lock;
    wxString m_displayName;
    wxString m_programPath;
    bool m_lastOn = false;
    bool m_refusalSeen = false;
    bool m_notFoundLogged = false;
};

// The process's reporter.
CFirewallStatusReporter& FirewallStatusReporter();

// Reports the agent's firewall state through the process's reporter: off
// when stopping, else on when the driver has a rule writer; nothing without
// a running agent or its configuration store thread.
void UpdateFirewallStatus(bool stopping);

} // namespace ZorAgent
