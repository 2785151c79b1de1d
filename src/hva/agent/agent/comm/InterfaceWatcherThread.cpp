/*
 * Runs a background thread that wakes after one second and then every 30 seconds, or earlier when
 * woken, to do periodic host upkeep. Each pass runs the hub's clock check and housekeeping and
 * refreshes the listening-port sets once 60 seconds have passed. Once 30 seconds have passed, it
 * also updates the firewall status and compares the host's interfaces with the configured profile
 * through FindProfileChange. It then asks the configuration store for a driver update when the set
 * of MAC addresses changed. A helper CInterfaceEventThread waits for the host's network-change
 * notices and calls CheckNow, which backdates the check time and wakes the watcher. The port sets
 * are filled here and read from other threads through IsListeningPort, each set under its own
 * mutex.
 */
#include "comm/InterfaceWatcherThread.h"

#include <algorithm>

#include "comm/RequestWork.h"
#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "host/ListenPorts.h"
#include "host/SecurityCenter.h"
#include "platform/Memory.h"
#include "platform/NetworkChanges.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/config/Interfaces.h"

namespace ZorAgent {

using ZorRpc::LogTrace;

namespace {

// These check intervals are in SystemTickCount milliseconds. The wait values below bound how often
// RunPass runs, while these decide which work a pass does.
constexpr std::uint32_t INTERFACE_CHECK_MS = 30000;
constexpr std::uint32_t PORT_REFRESH_MS = 60000;
constexpr unsigned long FIRST_WAIT_MS = 1000;
constexpr unsigned long PASS_WAIT_MS = 30000;
constexpr std::uint8_t PROTOCOL_TCP = 6;
constexpr std::uint8_t PROTOCOL_UDP = 17;

// MACs are compared in their binary form and the first match wins, so a duplicate MAC hides later
// entries.
const ZorRpc::CInterface* FindByMac(const ZorRpc::CInterfaces& list, const std::string& mac)
{
    for (const ZorRpc::CInterface* interface : list) {
        if (interface->GetMACBinary() == mac)
            return interface;
    }
    return nullptr;
}

const ZorRpc::CIP* FindAddress(const ZorRpc::CIPs& ips, const wxString& address)
{
    for (const ZorRpc::CIP* ip : ips) {
        // Addresses are matched by exact text.
        if (ip->GetIpAddress() == address)
            return ip;
    }
    return nullptr;
}

// What changed in one local interface against the profile; empty when nothing.
wxString LocalInterfaceChange(const ZorRpc::CInterface& local, const ZorRpc::CInterfaces& profile)
{
    const wxString mac = local.GetMAC();
    const ZorRpc::CInterface* known = FindByMac(profile, local.GetMACBinary());
    if (!known)
        return ZorRpc::Format(L"Local interface '%.32s' is new", mac);
    // The checks run in a fixed order and only the first difference is reported. For example, an
    // interface whose name and DHCP status both changed is reported as a DHCP change.
    if (known->GetDHCP() != local.GetDHCP())
        return ZorRpc::Format(L"Local interface '%.32s' had a change in its DHCP status", mac);
    if (known->GetName() != local.GetName())
        return ZorRpc::Format(L"Local interface '%.32s' had a change in its name", mac);
    if (known->GetBridgeName() != local.GetBridgeName())
        return ZorRpc::Format(L"Local interface '%.32s' had a change in its bridge membership", mac);
    if (known->GetNotAvailable() != local.GetNotAvailable())
        return ZorRpc::Format(L"Local interface '%.32s' had a change in its availability", mac);
    // A DHCP client's addresses come and go with its leases.
    if (local.GetDHCP())
        return wxString();
    // Every static address must be in the profile with the same availability. Addresses the
    // profile has but the host lacks are found by MissingProfileInterface.
    for (const ZorRpc::CIP* ip : local.GetIPs()) {
        const ZorRpc::CIP* knownIp = FindAddress(known->GetIPs(), ip->GetIpAddress());
        if (!knownIp)
            return ZorRpc::Format(L"Local interface '%.32s' IP '%.32s' is new", mac, ip->GetIpAddress());
        if (knownIp->GetNotAvailable() != ip->GetNotAvailable())
            return ZorRpc::Format(L"Local interface '%.32s' had a change in IP '%.32s'", mac, ip->GetIpAddress());
    }
    return wxString();
}

// What of the profile's available interfaces is missing on the host; empty when nothing.
wxString MissingProfileInterface(const ZorRpc::CInterface& known, const ZorRpc::CInterfaces& local)
{
    const wxString mac = known.GetMAC();
    const ZorRpc::CInterface* present = FindByMac(local, known.GetMACBinary());
    if (!present)
        return ZorRpc::Format(L"Profile interface '%.32s' is no longer present", mac);
    // A lease that ended is no more a change than a new one.
    if (present->GetDHCP())
        return wxString();
    for (const ZorRpc::CIP* ip : known.GetIPs()) {
        // Profile addresses marked not available are not expected on the host.
        if (!ip->GetNotAvailable() && !FindAddress(present->GetIPs(), ip->GetIpAddress()))
            return ZorRpc::Format(L"Profile interface '%.32s' IP '%.32s' is no longer present", mac,
                                  ip->GetIpAddress());
    }
    return wxString();
}

void FillPorts(std::mutex& lock, std::set<std::uint16_t>& ports, const CListenersV4& ipv4, const CListenersV6& ipv6)
{
    // The set is cleared and refilled under the lock, so IsListeningPort sees either the old or
    // the new full set; IPv4 and IPv6 ports share one set.
    std::lock_guard<std::mutex> guard(lock);
    ports.clear();
    for (const CListenerV4& listener : ipv4)
        ports.insert(listener.localPort);
    for (const CListenerV6& listener : ipv6)
        ports.insert(listener.localPort);
}

bool HasPort(std::mutex& lock, const std::set<std::uint16_t>& ports, std::uint16_t port)
{
    std::lock_guard<std::mutex> guard(lock);
    return ports.count(port) != 0;
}

} // namespace

wxString FindProfileChange(const ZorRpc::CInterfaces& local, const ZorRpc::CInterfaces& profile)
{
    // Host interfaces are checked first, then the profile's available ones; the first difference
    // found ends the search.
    for (const ZorRpc::CInterface* interface : local) {
        const wxString change = LocalInterfaceChange(*interface, profile);
        if (!change.empty())
            return change;
        LogTrace(InterfaceTraceCategory, L"Local interface '%.32s' hasn't changed", interface->GetMAC());
    }
    for (const ZorRpc::CInterface* known : profile) {
        // An unavailable profile interface may be absent without counting as a change.
        if (known->GetNotAvailable())
            continue;
        const wxString change = MissingProfileInterface(*known, local);
        if (!change.empty())
            return change;
    }
    return wxString();
}

CInterfaceWatcherThread::CInterfaceWatcherThread()
    : CRunnable(false, -1, false),
      m_lastInterfaceCheck(ZorRpc::SystemTickCount() - INTERFACE_CHECK_MS),
      m_lastPortRefresh(ZorRpc::SystemTickCount() - PORT_REFRESH_MS)
{
    LogTrace(InterfaceTraceCategory, L"CInterfaceWatcherThread()");
}

CInterfaceWatcherThread::~CInterfaceWatcherThread() = default;

void CInterfaceWatcherThread::CheckNow()
{
    // Backdating by a full interval makes the next RunPass do the interface check, even if one
    // just ran.
    m_lastInterfaceCheck = ZorRpc::SystemTickCount() - INTERFACE_CHECK_MS;
    Awaken();
}

bool CInterfaceWatcherThread::IsListeningPort(std::uint8_t protocol, std::uint16_t port)
{
    if (protocol == PROTOCOL_TCP)
        return HasPort(m_tcpLock, m_tcpPorts, port);
    if (protocol == PROTOCOL_UDP)
        return HasPort(m_udpLock, m_udpPorts, port);
    return false;
}

void CInterfaceWatcherThread::OnRun()
{
    LogTrace(InterfaceTraceCategory, L"OnRun()");
    // Started before the loop so interface events can call CheckNow from the first wait on. It is
    // shut down after the loop, before the watcher ends, as it holds a reference to this object.
    m_events = std::make_unique<CInterfaceEventThread>(*this);
    m_events->start();
    CAgentApp& app = GetAgentApp();
    std::set<std::string> previousMacs;
    for (bool firstPass = true; !app.IsTerminating(); firstPass = false) {
        // A short first wait, then the regular period; a true result from TestDestroy ends the
        // thread.
        if (TestDestroy(firstPass ? FIRST_WAIT_MS : PASS_WAIT_MS))
            break;
        // Passes are skipped until the configuration store thread exists, since the profile comes
        // from it.
        if (app.GetConfigUpdateThread())
            RunPass(firstPass, previousMacs);
    }
    CAgentApp::ShutdownThread(m_events.get());
    m_events.reset();
}

void CInterfaceWatcherThread::RunPass(bool firstPass, std::set<std::string>& previousMacs)
{
    CAgentApp& app = GetAgentApp();
    app.CheckForTimeChange(false);
    app.Housekeeping();
    const std::uint32_t now = ZorRpc::SystemTickCount();
    // Unsigned tick differences stay correct across a wrap of the counter.
    if (now - m_lastPortRefresh >= PORT_REFRESH_MS) {
        RefreshListeningPorts();
        m_lastPortRefresh = now;
    }
    // Returning here means a pass that is due only for the port refresh also skips the firewall,
    // MAC, stale-file and heap work.
    if (now - m_lastInterfaceCheck < INTERFACE_CHECK_MS)
        return;
    m_lastInterfaceCheck = now;
    if (!app.IsTestMode())
        UpdateFirewallStatus(false);
    std::set<std::string> macs;
    CompareWithProfile(macs);
    // A MAC address that comes or goes changes what the driver filters on.
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    // On the first pass previousMacs is empty, so no update is requested for the initial MAC set.
    // Later, any MAC added or removed requests one.
    if (!firstPass && macs != previousMacs && store)
        store->RequestKernelUpdate();
    // The swap keeps the current set for the next pass without copying it.
    previousMacs.swap(macs);
    RemoveStaleDiagnosticFiles();
    ZorPlatform::HeapCompact();
}

void CInterfaceWatcherThread::RefreshListeningPorts()
{
    CListenersV4 ipv4;
    CListenersV6 ipv6;
    // A failed listing leaves the previous set in place.
    if (GetTcpListeners(false, ipv4, ipv6))
        FillPorts(m_tcpLock, m_tcpPorts, ipv4, ipv6);
    ipv4.clear();
    ipv6.clear();
    if (GetUdpListeners(false, ipv4, ipv6))
        FillPorts(m_udpLock, m_udpPorts, ipv4, ipv6);
}

void CInterfaceWatcherThread::CompareWithProfile(std::set<std::string>& macs)
{
    LogTrace(InterfaceTraceCategory, L"Looking for changes vs. profile interfaces");
    CAgentApp& app = GetAgentApp();
    ZorRpc::CInterfaces local;
    ZorPlatform::DWORD errorCode = 0;
    wxString errorText;
    // Without the host's list nothing is compared, and macs stays empty.
    if (!app.GetLocalInterfaces(local, errorCode, errorText))
        return;
    for (const ZorRpc::CInterface* interface : local)
        macs.insert(interface->GetMACBinary());
    // Once the flag is raised, it stops further comparisons until something else clears it; the
    // MAC set is still collected above.
    if (app.GetInterfacesChanged()) {
        LogTrace(InterfaceTraceCategory, L"A change was previously detected - not looking again.");
        return;
    }
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    if (!store)
        return;
    ZorRpc::CInterfaces profile;
    store->GetConfiguredInterfaces(profile);
    const wxString change = FindProfileChange(local, profile);
    if (change.empty()) {
        LogTrace(InterfaceTraceCategory, L"No changes from the profile interfaces.");
        app.SetInterfacesChanged(false);
        return;
    }
    LogTrace(InterfaceTraceCategory, L"%s", change);
    app.SetInterfacesChanged(true);
}

void CInterfaceWatcherThread::OnExit()
{
    LogTrace(InterfaceTraceCategory, L"OnExit()");
    CRunnable::OnExit();
}

CInterfaceEventThread::CInterfaceEventThread(CInterfaceWatcherThread& watcher)
    : CRunnable(false, -1, false), m_watcher(watcher)
{
}

void CInterfaceEventThread::interrupt()
{
    // The stop event lets a blocked WaitForChanges return, so interrupt does not wait for the next
    // network notice.
    m_stop.Set();
    CRunnable::interrupt();
}

void CInterfaceEventThread::OnRun()
{
    ZorPlatform::CNetworkChangeListener listener;
    // Without the listener this thread ends, and the watcher still checks on its 30-second
    // schedule.
    if (int error = listener.Open()) {
        ZorRpc::LogSysErrorCode(error, L"CInterfaceEventThread::OnRun() - no notices of interface changes");
        return;
    }
    while (!TestDestroy(0)) {
        // Only a positive result counts as a notice; any other result loops back to TestDestroy.
        if (listener.WaitForChanges(m_stop) > 0)
            m_watcher.CheckNow();
    }
}

} // namespace ZorAgent
