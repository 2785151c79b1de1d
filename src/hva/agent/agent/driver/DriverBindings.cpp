// The adapters' bindings around a driver install and the network's health
// afterwards: the snapshot of the adapters, the binding walk that sets the
// driver's binding paths, and the checks and repairs that follow an install.
#include <set>

#include <strings.h>

#include <wx/utils.h>

#include "driver/DriverInstallerThread.h"
#include "driver/DriverInstallerWindows.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

constexpr const wchar_t* TRACE = L"Inst";
constexpr const char* TCPIP_ID = "ms_tcpip";
constexpr const wchar_t* DRIVER_NAME = L"zorimhva";
constexpr const wchar_t* TCPIP_NAME = L"ms_tcpip";
// Bytes 2 to 5 of the MAC of a dial-up adapter.
const std::string DIAL_UP_MAC = "\x20\x52\x41\x53";
// An adapter counts as having a MAC only with at least six bytes of it.
constexpr size_t MAC_LENGTH = 6;
constexpr size_t MAC_QUERY_BYTES = 16;
// Device instance IDs are compared by their first 260 characters only.
constexpr size_t INSTANCE_ID_CHARACTERS = 260;

wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

bool SameText(const std::string& a, const std::string& b)
{
    // Lengths must match first; strcasecmp then compares ignoring ASCII case, so "MS_TCPIP" equals
    // "ms_tcpip".
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool StartsWithText(const std::string& text, const std::string& prefix)
{
    // An empty prefix never matches, so an adapter with no component ID is never paired with a
    // device in CycleAdapters.
    return !prefix.empty() && text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::uint64_t LittleEndian(const std::string& bytes)
{
    std::uint64_t value = 0;
    // Byte 0 is least significant: the bytes 01 02 give 0x0201.
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The received-packet counter: 64 bits, else 32 when that is what answers.
std::uint64_t QueryReceivedPackets(const std::string& bindName)
{
    std::string value;
    // The size check keeps a shorter answer from being taken as the 64-bit counter; when neither
    // width answers, the count is 0.
    if (QueryAdapterObject(bindName, OID_GEN_RCV_OK, 8, value) == ERROR_SUCCESS && value.size() == 8)
        return LittleEndian(value);
    if (QueryAdapterObject(bindName, OID_GEN_RCV_OK, 4, value) == ERROR_SUCCESS && value.size() == 4)
        return LittleEndian(value);
    return 0;
}

// A zero address is stored as NO_ADDRESS, so later comparisons test one sentinel.
std::uint32_t AddressOrNone(std::uint32_t address) { return address ? address : AdapterBindingInfo::NO_ADDRESS; }

std::string DottedAddress(std::uint32_t address)
{
    // Prints the address's bytes in memory order, first byte first.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

const AdapterBindingInfo* FindByPnpId(const AdapterBindingList& adapters, const std::string& pnpId)
{
    for (const AdapterBindingInfo& adapter : adapters)
        if (adapter.pnpId == pnpId)
            return &adapter;
    return nullptr;
}

bool HasMac(const AdapterBindingInfo& adapter) { return adapter.mac.size() >= MAC_LENGTH; }

bool IsDialUp(const AdapterBindingInfo& adapter)
{
    // The only caller checks HasMac first, so mac holds at least six bytes when bytes 2 to 5 are
    // compared here.
    return (adapter.characteristics & NCF_VIRTUAL) && adapter.mac.compare(2, DIAL_UP_MAC.size(), DIAL_UP_MAC) == 0;
}

} // namespace

// ---- The snapshot ---------------------------------------------------------------

HRESULT CDriverInstallerThread::GetInterfaces(const char* driverId, AdapterBindingList& adapters, bool quiet)
{
    adapters.clear();
    // m_quiet holds the caller's flag only for this call; both return paths reset it to false.
    m_quiet = quiet;
    BeginStep(GettingAdapterInfo);
    std::unique_ptr<CNetCfg> netCfg;
    // Opened read-only (false) and released the same way at the end; a negative HRESULT is
    // recorded as a failed step and returned with adapters left empty.
    const HRESULT result = GetINetCfg(false, netCfg);
    if (result < 0) {
        RecordFailedStep();
        EndStep(GettingAdapterInfo);
        m_quiet = false;
        return result;
    }
    std::vector<CIpAdapterEntry> ipAdapters;
    const DWORD ipError = GetIpAdapterList(ipAdapters);
    // A failed IP adapter list is logged unless quiet and is not fatal: adapters then get no
    // index, MAC, address or gateway from it.
    if (ipError != ERROR_SUCCESS && !quiet)
        ZorRpc::LogSysErrorCode(static_cast<long>(ipError), L"3005|GetAdaptersInfo|");
    std::vector<CNetAdapterComponent> components;
    EnumNetAdapterComponents(components);
    for (const CNetAdapterComponent& component : components) {
        // Only components marked virtual or physical become entries.
        if (!(component.characteristics & (NCF_VIRTUAL | NCF_PHYSICAL)))
            continue;
        AdapterBindingInfo adapter;
        adapter.bindName = component.bindName;
        adapter.deviceStatus = component.status;
        adapter.pnpId = component.pnpId;
        adapter.componentId = component.componentId;
        // The display name falls back to the PnP ID.
        adapter.displayName = component.displayName.empty() ? component.pnpId : component.displayName;
        adapter.characteristics = component.characteristics;
        for (const CIpAdapterEntry& entry : ipAdapters) {
            // Matched to the IP adapter list by bind name, ignoring case; the first match wins.
            if (SameText(entry.adapterName, component.bindName)) {
                adapter.index = entry.index;
                adapter.mac = entry.mac;
                adapter.ipAddress = AddressOrNone(entry.ipAddress);
                adapter.gateway = AddressOrNone(entry.gateway);
                break;
            }
        }
        if (!adapter.bindName.empty()) {
            std::string value;
            // The MAC is queried from the adapter only when the IP adapter list gave none.
            if (adapter.mac.empty() &&
                QueryAdapterObject(adapter.bindName, OID_802_3_CURRENT_ADDRESS, MAC_QUERY_BYTES, value) == ERROR_SUCCESS)
                adapter.mac = value;
            // A failed query gives -1; otherwise the little-endian value, where 0 is the state
            // that AllAdaptersOffline and CompareAdapters treat as connected.
            adapter.mediaState = QueryAdapterObject(adapter.bindName, OID_GEN_MEDIA_CONNECT_STATUS, 4, value) ==
                                         ERROR_SUCCESS
                                     ? static_cast<int>(LittleEndian(value))
                                     : -1;
            adapter.packetsReceived = QueryReceivedPackets(adapter.bindName);
        }
        // Only an exact S_OK counts as bound; any other answer records the adapter as not bound.
        adapter.tcpipBound = IsBoundTo(TCPIP_ID, adapter.bindName) == S_OK;
        adapter.oursBound = IsBoundTo(driverId, adapter.bindName) == S_OK;
        adapters.push_back(adapter);
    }
    ReleaseINetCfg(false, netCfg);
    EndStep(GettingAdapterInfo);
    m_quiet = false;
    return S_OK;
}

// ---- The binding walk -----------------------------------------------------------

void CDriverInstallerThread::WalkBindings(const AdapterBindingList* adapters,
                                          const std::function<bool(const AdapterBindingInfo&)>& wanted)
{
    std::unique_ptr<CNetCfg> netCfg;
    if (GetINetCfg(true, netCfg) < 0)
        return;
    std::vector<CNetAdapterComponent> components;
    EnumNetAdapterComponents(components);
    for (const CNetAdapterComponent& component : components) {
        const wxString name = Wide(component.displayName.empty() ? component.pnpId : component.displayName);
        std::vector<CNetBindingRecord> paths;
        GetBindingPaths(component.bindName, paths);
        for (const CNetBindingRecord& path : paths) {
            if (path.component != DRIVER_ID)
                continue;
            Print(L"Adapter '%s' is%s bound to %ls", name, path.enabled ? L"" : L" not", DRIVER_NAME);
            const AdapterBindingInfo* recorded = adapters ? FindByPnpId(*adapters, component.pnpId) : nullptr;
            if (recorded)
                Print(L"Original bindings of adapter '%s' are %ls=%d %ls=%d", name, TCPIP_NAME,
                      recorded->tcpipBound ? 1 : 0, DRIVER_NAME, recorded->oursBound ? 1 : 0);
            // With a list, adapters absent from it are left alone, and a path already in the
            // wanted state is skipped. Without a list wanted is never called and the target is
            // false, so every enabled path of the driver is disabled.
            if ((adapters && !recorded) || (adapters ? wanted(*recorded) : false) == path.enabled) {
                Print(L"No need to change the bindings of adapter '%s'", name);
                continue;
            }
            // Flips the path, which here always means setting it to the wanted state.
            SetBindingPath(component, !path.enabled, *netCfg);
        }
    }
    ReleaseINetCfg(true, netCfg);
}

void CDriverInstallerThread::SetBindingPath(const CNetAdapterComponent& adapter, bool enable, CNetCfg& netCfg)
{
    // On failure the change is logged and nothing is applied; each successful change is applied at
    // once.
    const HRESULT result = EnableBindingPath(DRIVER_ID, adapter.bindName, enable);
    if (result < 0) {
        ZorRpc::LogSysErrorCode(result, L"3005|INetCfgBindingInterface::Enable|");
        return;
    }
    Print(L"%s binding from '%s' -> %ls", enable ? L"Enabling" : L"Disabling",
          Wide(adapter.displayName.empty() ? adapter.pnpId : adapter.displayName), DRIVER_NAME);
    const HRESULT applied = netCfg.Apply();
    if (applied < 0)
        ZorRpc::LogSysErrorCode(applied, L"3005|INetCfg::Apply|");
}

void CDriverInstallerThread::RestoreBindings(const AdapterBindingList& adapters, bool takeTcpip)
{
    // With takeTcpip, each adapter's driver binding is restored to match its original TCP/IP
    // binding instead of its original driver binding.
    WalkBindings(&adapters,
                 [takeTcpip](const AdapterBindingInfo& adapter) { return takeTcpip ? adapter.tcpipBound : adapter.oursBound; });
}

void CDriverInstallerThread::UnbindAll() { WalkBindings(nullptr, nullptr); }

void CDriverInstallerThread::UnbindUnsuitableAdapters()
{
    AdapterBindingList adapters;
    GetInterfaces(DRIVER_ID, adapters);
    AdapterBindingList marked;
    std::set<std::string> duplicated;
    for (const AdapterBindingInfo& adapter : adapters) {
        // Adapters without a full MAC and dial-up adapters are never marked.
        if (!HasMac(adapter) || IsDialUp(adapter))
            continue;
        // Bound to the driver but not to TCP/IP: marked, and not checked for duplicates.
        if (adapter.oursBound && !adapter.tcpipBound) {
            Print(L"Adapter '%s' is not bound to TCPIP - marking it to be unbound from ZorIMHVA",
                  Wide(adapter.displayName));
            marked.push_back(adapter);
            continue;
        }
        // Records the MAC once any adapter with another PnP ID shares it; the set keeps each MAC
        // only once.
        for (const AdapterBindingInfo& other : adapters) {
            if (HasMac(other) && other.mac == adapter.mac && other.pnpId != adapter.pnpId) {
                duplicated.insert(adapter.mac);
                Print(L"Adapter '%s' has the same MAC (%s) as adapter '%s'", Wide(adapter.displayName),
                      ZorRpc::toHexString(adapter.mac, true), Wide(other.displayName));
                break;
            }
        }
    }
    for (const std::string& mac : duplicated) {
        for (const AdapterBindingInfo& adapter : adapters) {
            // For each duplicated MAC only physical adapters are marked, skipping any already
            // marked.
            if (adapter.mac != mac || !(adapter.characteristics & NCF_PHYSICAL) || FindByPnpId(marked, adapter.pnpId))
                continue;
            Print(L"Marking physical adapter '%s' with duplicate MAC %s to be unbound from ZorIMHVA",
                  Wide(adapter.displayName), ZorRpc::toHexString(mac, true));
            marked.push_back(adapter);
        }
    }
    if (!marked.empty())
        WalkBindings(&marked, [](const AdapterBindingInfo&) { return false; });
}

void CDriverInstallerThread::RebindWrongVersion(const DriverVersion& ours)
{
    Print(L"Installation succeeded but the wrong driver version is still loaded. Trying an unbind/bind to see if "
          L"that fixes it.");
    AdapterBindingList adapters;
    // The snapshot is taken before unbinding so RestoreBindings can put back each adapter's
    // original driver binding.
    GetInterfaces(DRIVER_ID, adapters);
    UnbindAll();
    wxMilliSleep(m_timings.rebindPauseMs);
    RestoreBindings(adapters, false);
    wxMilliSleep(m_timings.rebindPauseMs);
    DriverVersion running{};
    // Success only when the running version is read and equals ours; otherwise the reboot flag is
    // set, and a failed read prints zeros.
    if (GetRunningDriverVersion(running) && running == ours)
        return;
    Print(L"Rebinding didn't help - driver %d.%d.%d.%d is still loaded. Setting the reboot-required flag.",
          running[0], running[1], running[2], running[3]);
    m_rebootRequired = true;
}

// ---- The network's health -------------------------------------------------------

bool CDriverInstallerWindows::AllAdaptersOffline() const
{
    // Any adapter in state 0 (connected) makes this false; an empty snapshot gives true.
    for (const AdapterBindingInfo& adapter : m_adaptersBefore)
        if (adapter.mediaState == 0)
            return false;
    return true;
}

bool CDriverInstallerWindows::CheckNetworkHealth(bool upgrade)
{
    CDriverInstallerThread& installer = *m_installerThread;
    MIB_IPSTATS reference;
    // The reference is taken first; later growth in routes or addresses counts as a sign of
    // health.
    GetIpStatistics(reference);
    ClearArpCache();
    if (NetworkLooksHealthy(reference))
        return true;
    installer.Print(L"Network doesn't appear healthy - unbinding & rebinding %ls", DRIVER_NAME);
    installer.UnbindAll();
    wxMilliSleep(m_timings.rebindPauseMs);
    // A fresh install (upgrade false) restores driver bindings from each adapter's original TCP/IP
    // binding.
    installer.RestoreBindings(m_adaptersBefore, !upgrade);
    if (NetworkLooksHealthy(reference))
        return true;
    // The last resort; the result is false even after the adapters are cycled.
    CycleBoundAdapters();
    return false;
}

bool CDriverInstallerWindows::NetworkLooksHealthy(const MIB_IPSTATS& reference)
{
    // Each check pauses before looking, and the first of four signs that holds returns true; after
    // healthChecksPerAttempt checks without one, the answer is false.
    for (int check = 0; check < m_timings.healthChecksPerAttempt; ++check) {
        TouchProgress();
        wxMilliSleep(m_timings.healthCheckPauseMs);
        MIB_IPSTATS now;
        GetIpStatistics(now);
        if (now.dwNumRoutes > reference.dwNumRoutes) {
            ZorRpc::LogTrace(TRACE, L"Routing table size has increased - presumably IP is working.");
            return true;
        }
        if (now.dwNumAddr > reference.dwNumAddr) {
            ZorRpc::LogTrace(TRACE, L"IP address count has increased - presumably IP is working.");
            return true;
        }
        ArpDefaultGateways();
        // The quiet snapshot lands in m_adaptersLatest, which CycleBoundAdapters uses afterwards.
        m_installerThread->GetInterfaces(CDriverInstallerThread::DRIVER_ID, m_adaptersLatest, true);
        if (CompareAdapters(m_adaptersBefore, m_adaptersLatest)) {
            ZorRpc::LogTrace(TRACE, L"Adapters all seem to be healthy and have IP info - presumably IP is working.");
            return true;
        }
        DWORD flags = 0;
        if (IsNetworkAlive(flags) && (flags & (NETWORK_ALIVE_LAN | NETWORK_ALIVE_WAN))) {
            ZorRpc::LogTrace(TRACE, L"IsNetworkAlive() API gives us the thumbs up for LAN and/or WAN - presumably IP "
                                    L"is working.");
            return true;
        }
    }
    return false;
}

void CDriverInstallerWindows::CycleBoundAdapters()
{
    CDriverInstallerThread& installer = *m_installerThread;
    installer.Print(L"Network still doesn't appear healthy - enabling & disabling adapters bound to %ls", DRIVER_NAME);
    std::vector<std::string> devices;
    const DWORD error = GetPresentDeviceIds(devices);
    if (error != ERROR_SUCCESS) {
        ZorRpc::LogSysErrorCode(static_cast<long>(error), L"3005|SetupDiGetClassDevs|");
        return;
    }
    bool useTcpip = false;
    // Disables adapters bound to the driver; when none matched, disables those bound to TCP/IP
    // instead, and the enable pass after the pause uses the same choice.
    if (!CycleAdapters(m_adaptersLatest, false, false, devices)) {
        installer.Print(L"No adapters are bound to %ls - enabling and disabling adapters bound to IP", DRIVER_NAME);
        useTcpip = true;
        CycleAdapters(m_adaptersLatest, false, true, devices);
    }
    wxMilliSleep(m_timings.adapterCyclePauseMs);
    CycleAdapters(m_adaptersLatest, true, useTcpip, devices);
}

bool CDriverInstallerWindows::CycleAdapters(const AdapterBindingList& adapters, bool enable, bool useTcpip,
                                            const std::vector<std::string>& devices)
{
    bool handled = false;
    for (const std::string& device : devices) {
        const std::string instanceId = device.substr(0, INSTANCE_ID_CHARACTERS);
        for (const AdapterBindingInfo& adapter : adapters) {
            // An adapter matches a device when it is bound in the chosen way and the device's
            // instance ID starts with its component ID, ignoring case.
            if (!(useTcpip ? adapter.tcpipBound : adapter.oursBound) || !StartsWithText(instanceId, adapter.componentId))
                continue;
            m_installerThread->Print(L"%s adapter '%.64ls'", enable ? L"Enabling" : L"Disabling",
                                     Wide(adapter.displayName));
            handled = true;
            if (!enable) {
                const DWORD error = ChangeDeviceState(device, DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC);
                if (error != ERROR_SUCCESS)
                    ZorRpc::LogSysErrorCode(static_cast<long>(error), L"not critical - SetupDiCallClassInstaller()");
            } else {
                // The global enable's result is ignored; only the config-specific one is logged.
                ChangeDeviceState(device, DICS_ENABLE, DICS_FLAG_GLOBAL);
                const DWORD error = ChangeDeviceState(device, DICS_ENABLE, DICS_FLAG_CONFIGSPECIFIC);
                if (error != ERROR_SUCCESS)
                    ZorRpc::LogSysErrorCode(static_cast<long>(error),
                                            L"not critical - SetupDiCallClassInstaller(DICS_FLAG_CONFIGSPECIFIC)");
            }
            // At most one adapter acts on each device.
            break;
        }
    }
    return handled;
}

bool CDriverInstallerWindows::CompareAdapters(const AdapterBindingList& before, const AdapterBindingList& after)
{
    // When any adapter is now bound to the driver, only driver-bound adapters are compared;
    // otherwise the TCP/IP-bound ones.
    bool anyOurs = false;
    for (const AdapterBindingInfo& adapter : after)
        anyOurs = anyOurs || adapter.oursBound;
    size_t common = 0;
    size_t receiving = 0;
    for (const AdapterBindingInfo& now : after) {
        if (!(anyOurs ? now.oursBound : now.tcpipBound))
            continue;
        const AdapterBindingInfo* then = nullptr;
        // The last entry with the same bind name wins.
        for (const AdapterBindingInfo& adapter : before)
            if (adapter.bindName == now.bindName)
                then = &adapter;
        if (!then)
            continue;
        const wxString name = Wide(now.displayName);
        // Any regression in media state, device status, address or gateway returns false at once.
        if (then->mediaState == 0 && now.mediaState != 0) {
            ZorRpc::LogTrace(TRACE, L"Adapter '%s' reported that it was connected and now it isn't; assuming it's not "
                                    L"healthy.", name);
            return false;
        }
        if (then->deviceStatus == 0 && now.deviceStatus != 0) {
            ZorRpc::LogTrace(TRACE, L"Adapter '%s' had a status of 0 and now it's non-0; assuming it's not healthy.",
                             name);
            return false;
        }
        if (then->ipAddress != AdapterBindingInfo::NO_ADDRESS && now.ipAddress == AdapterBindingInfo::NO_ADDRESS) {
            ZorRpc::LogTrace(TRACE, L"Adapter '%s' had an IP address and now it doesn't; assuming it's not healthy.",
                             name);
            return false;
        }
        if (then->gateway != AdapterBindingInfo::NO_ADDRESS && now.gateway == AdapterBindingInfo::NO_ADDRESS) {
            ZorRpc::LogTrace(TRACE, L"Adapter '%s' had a default gateway and now it doesn't; assuming it's not "
                                    L"healthy.", name);
            return false;
        }
        // Two common adapters, one going from 100 to 150 packets received, give true; both
        // unchanged give false.
        ++common;
        if (now.packetsReceived > then->packetsReceived) {
            ZorRpc::LogTrace(TRACE, L"Adapter '%s' went from %I64d packets received to %I64d", name,
                             static_cast<std::int64_t>(then->packetsReceived),
                             static_cast<std::int64_t>(now.packetsReceived));
            ++receiving;
        }
    }
    if (common == 0) {
        ZorRpc::LogTrace(TRACE, L"Unable to find any common adapters in the before/after list. They must all be down "
                                L"now - assuming that the network isn't healthy.");
        return false;
    }
    return receiving > 0;
}

void CDriverInstallerWindows::ArpDefaultGateways()
{
    for (const AdapterBindingInfo& adapter : m_adaptersBefore) {
        // Only TCP/IP-bound adapters that had a gateway in the before snapshot are asked.
        if (!adapter.tcpipBound || adapter.gateway == AdapterBindingInfo::NO_ADDRESS)
            continue;
        const std::string gateway = DottedAddress(adapter.gateway);
        ZorRpc::LogTrace(TRACE, L"Sending ARP request for MAC of %hs - the default gateway of adapter %s",
                         gateway.c_str(), Wide(adapter.displayName));
        std::string mac;
        // The MAC that answers is not used.
        const DWORD error = SendARP(adapter.gateway, mac);
        if (error != ERROR_SUCCESS)
            ZorRpc::LogSysErrorCode(static_cast<long>(error), L"SendARP");
    }
}

void CDriverInstallerWindows::ClearArpCache()
{
    std::vector<MIB_IPNETROW> table;
    const DWORD error = GetIpNetTable(table);
    if (error != ERROR_SUCCESS) {
        // ERROR_NO_DATA means an empty table and is not logged.
        if (error != ERROR_NO_DATA)
            ZorRpc::LogSysErrorCode(static_cast<long>(error), L"3005|GetIpNetTable|");
        return;
    }
    for (const MIB_IPNETROW& row : table) {
        // Only invalid and dynamic entries are deleted; all other entries stay.
        if (row.dwType != MIB_IPNET_TYPE_INVALID && row.dwType != MIB_IPNET_TYPE_DYNAMIC)
            continue;
        const DWORD deleted = DeleteIpNetEntry(row);
        // ERROR_INVALID_FUNCTION is not logged.
        if (deleted != ERROR_SUCCESS && deleted != ERROR_INVALID_FUNCTION)
            ZorRpc::LogSysErrorCode(static_cast<long>(deleted), L"DeleteIpNetEntry(%hs) failed:",
                                    DottedAddress(row.dwAddr).c_str());
    }
}

} // namespace ZorAgent
