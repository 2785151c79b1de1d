/*
 * Serves the installer's network queries and changes from the simulated configuration state. Plain
 * queries copy from a snapshot filled by ReadNetConfigState. Anything that alters the state,
 * including queries that consume a reading, runs inside ChangeNetConfigState's callback. Errno
 * values from either call are turned into Win32 codes. Component names, instance ids and
 * QueryAdapterObject's bind name match without regard to case, but a binding's adapter must match
 * its bind name exactly.
 */
#include "platform/SimulatedNetwork.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <strings.h>

#include "platform/LastError.h"

namespace ZorPlatform {

namespace {

DWORD ReadState(CNetConfigState& state)
{
    const int error = ReadNetConfigState(state);
    return error ? Win32ErrorFromErrno(error) : ERROR_SUCCESS;
}

DWORD ChangeState(const std::function<void(CNetConfigState&)>& change)
{
    const int error = ChangeNetConfigState(change);
    return error ? Win32ErrorFromErrno(error) : ERROR_SUCCESS;
}

// Comparing the sizes first rejects unequal lengths without calling strcasecmp: "eth0" against
// "ETH0" matches, while "eth" against "eth0" does not.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The next reading of a list: the first is taken, the last one stays.
template <typename T>
T TakeReading(std::vector<T>& readings)
{
    // The list must not be empty, so callers check it first. With readings {5, 9}, the first call
    // returns 5 and leaves {9}, and every later call returns 9.
    const T reading = readings.front();
    if (readings.size() > 1)
        readings.erase(readings.begin());
    return reading;
}

// Lays out the low bytes of the value, least significant first: 258 with 4 bytes gives 2, 1, 0, 0.
std::string LittleEndian(std::uint64_t value, size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(value >> (8 * i));
    return data;
}

} // namespace

DWORD EnumNetAdapterComponents(std::vector<CNetAdapterComponent>& adapters)
{
    adapters.clear();
    CNetConfigState state;
    const DWORD error = ReadState(state);
    for (const CNetAdapterRecord& a : state.adapters)
        adapters.push_back({a.bindName, a.pnpId, a.componentId, a.displayName, a.characteristics, a.status});
    return error;
}

DWORD GetBindingPaths(const std::string& adapterBindName, std::vector<CNetBindingRecord>& paths)
{
    paths.clear();
    CNetConfigState state;
    const DWORD error = ReadState(state);
    // Bindings whose component FindComponent does not find in the state are left out of the paths.
    for (const CNetBindingRecord& b : state.bindings)
        if (b.adapter == adapterBindName && state.FindComponent(b.component))
            paths.push_back(b);
    return error;
}

HRESULT IsBoundTo(const std::string& component, const std::string& adapterBindName)
{
    std::vector<CNetBindingRecord> paths;
    // A read error becomes a failing HRESULT rather than S_FALSE. Only enabled paths count, and
    // the component name compares case-insensitively.
    const DWORD error = GetBindingPaths(adapterBindName, paths);
    if (error)
        return HRESULT_FROM_WIN32(error);
    const bool bound = std::any_of(paths.begin(), paths.end(), [&](const CNetBindingRecord& path) {
        return path.enabled && SameText(path.component, component);
    });
    return bound ? S_OK : S_FALSE;
}

HRESULT EnableBindingPath(const std::string& component, const std::string& adapterBindName, bool enable)
{
    // A negative HRESULT from ArrangedSetupCall is returned as is, before the state is changed.
    const HRESULT arranged = ArrangedSetupCall("EnableBinding");
    if (arranged < 0)
        return arranged;
    bool found = false;
    const DWORD error = ChangeState([&](CNetConfigState& state) {
        // Every matching binding is set, not only the first. found records whether any matched, so
        // enabling a path that is already enabled still succeeds.
        for (CNetBindingRecord& b : state.bindings) {
            if (b.adapter == adapterBindName && SameText(b.component, component)) {
                b.enabled = enable;
                found = true;
            }
        }
    });
    if (error)
        return HRESULT_FROM_WIN32(error);
    // A state error is reported ahead of a missing path.
    return found ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

DWORD GetIpAdapterList(std::vector<CIpAdapterEntry>& adapters)
{
    adapters.clear();
    CNetConfigState state;
    const DWORD error = ReadState(state);
    // Adapters with index 0 are left out of the IP helper's list.
    for (const CNetAdapterRecord& a : state.adapters)
        if (a.index != 0)
            adapters.push_back({a.bindName, a.index, a.mac, a.address, a.gateway});
    return error;
}

DWORD GetIpStatistics(MIB_IPSTATS& statistics)
{
    statistics = MIB_IPSTATS();
    // Runs as a change because taking a reading consumes it. With no readings, the statistics stay
    // zero and only the change's own error is returned.
    return ChangeState([&](CNetConfigState& state) {
        if (state.ipStatistics.empty())
            return;
        const CIpStatisticsRecord reading = TakeReading(state.ipStatistics);
        statistics.dwNumRoutes = reading.routes;
        statistics.dwNumAddr = reading.addresses;
    });
}

DWORD GetIpNetTable(std::vector<MIB_IPNETROW>& table)
{
    table.clear();
    CNetConfigState state;
    const DWORD error = ReadState(state);
    // A failed read returns here with an empty table.
    if (error)
        return error;
    for (const CArpRecord& entry : state.arp)
        table.push_back({entry.index, entry.mac, entry.address, entry.type});
    // An empty table is ERROR_NO_DATA even when the read succeeded.
    return table.empty() ? ERROR_NO_DATA : ERROR_SUCCESS;
}

DWORD DeleteIpNetEntry(const MIB_IPNETROW& row)
{
    bool found = false;
    const DWORD error = ChangeState([&](CNetConfigState& state) {
        auto entry = std::find_if(state.arp.begin(), state.arp.end(), [&](const CArpRecord& e) {
            // An entry matches on address and interface index together, so the row's MAC and type
            // play no part. Only the first match is removed.
            return e.address == row.dwAddr && e.index == row.dwIndex;
        });
        found = entry != state.arp.end();
        if (found)
            state.arp.erase(entry);
    });
    return error ? error : found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD SendARP(std::uint32_t destination, std::string& mac)
{
    mac.clear();
    bool answered = false;
    const DWORD error = ChangeState([&](CNetConfigState& state) {
        state.arpRequests.push_back(destination);
        // Every matching entry is visited, so when several valid entries share the address, the
        // last one's MAC is the answer. Entries of type INVALID never answer.
        for (const CArpRecord& entry : state.arp) {
            if (entry.address == destination && entry.type != MIB_IPNET_TYPE_INVALID) {
                mac = entry.mac;
                answered = true;
            }
        }
    });
    return error ? error : answered ? ERROR_SUCCESS : ERROR_BAD_NET_NAME;
}

bool IsNetworkAlive(DWORD& flags)
{
    CNetConfigState state;
    // A failed read counts as not alive, giving flags 0 and false. Otherwise networkAlive is
    // passed through as the flags.
    flags = ReadState(state) == ERROR_SUCCESS ? state.networkAlive : 0;
    return flags != 0;
}

DWORD QueryAdapterObject(const std::string& bindName, DWORD oid, DWORD bufferSize, std::string& value)
{
    value.clear();
    // The callback moves result away from ERROR_FILE_NOT_FOUND only once the adapter is found. The
    // query runs as a change because OID_GEN_RCV_OK consumes a counter reading.
    DWORD result = ERROR_FILE_NOT_FOUND;
    const DWORD error = ChangeState([&](CNetConfigState& state) {
        auto adapter = std::find_if(state.adapters.begin(), state.adapters.end(),
                                    [&](const CNetAdapterRecord& a) { return SameText(a.bindName, bindName); });
        if (adapter == state.adapters.end())
            return;
        result = ERROR_SUCCESS;
        switch (oid) {
        case OID_802_3_CURRENT_ADDRESS:
            value = adapter->mac;
            break;
        case OID_GEN_MEDIA_CONNECT_STATUS:
            // A negative media state means the object is not answered. Any other state goes out as
            // 4 little-endian bytes.
            if (adapter->mediaState < 0)
                result = ERROR_NOT_SUPPORTED;
            else
                value = LittleEndian(static_cast<std::uint32_t>(adapter->mediaState), 4);
            break;
        case OID_GEN_RCV_OK:
            // The counter answers in the size asked for, as NDIS does for
            // a statistic that fits.
            value = LittleEndian(adapter->packets.empty() ? 0 : TakeReading(adapter->packets),
                                 bufferSize >= 8 ? 8 : 4);
            break;
        default:
            result = ERROR_NOT_SUPPORTED;
        }
        // The size check follows building the value. For example, the counter with bufferSize 8
        // gives 8 bytes and with 6 gives 4 bytes, both of which fit. With 3, it gives 4 bytes,
        // which is too many, so the value is cleared and the result is ERROR_INSUFFICIENT_BUFFER.
        if (result == ERROR_SUCCESS && value.size() > bufferSize) {
            value.clear();
            result = ERROR_INSUFFICIENT_BUFFER;
        }
    });
    return error ? error : result;
}

DWORD GetPresentDeviceIds(std::vector<std::string>& instanceIds)
{
    instanceIds.clear();
    CNetConfigState state;
    const DWORD error = ReadState(state);
    // Devices come first, then each adapter's PnP id, both in state order. An id present in both
    // lists appears twice.
    for (const CNetDeviceRecord& device : state.devices)
        instanceIds.push_back(device.instanceId);
    for (const CNetAdapterRecord& adapter : state.adapters)
        instanceIds.push_back(adapter.pnpId);
    return error;
}

DWORD ChangeDeviceState(const std::string& instanceId, DWORD stateChange, DWORD scope)
{
    const HRESULT arranged = ArrangedSetupCall("ChangeDeviceState");
    // A failing HRESULT is reduced to its low 16 bits, its code field, because this call answers
    // in DWORD codes.
    if (arranged < 0)
        return static_cast<DWORD>(arranged) & 0xFFFFu;
    bool found = false;
    const DWORD error = ChangeState([&](CNetConfigState& state) {
        // Both adapters and other devices are searched, case-insensitively, and found stays true
        // after the first hit.
        for (const CNetAdapterRecord& adapter : state.adapters)
            found = found || SameText(adapter.pnpId, instanceId);
        for (const CNetDeviceRecord& device : state.devices)
            found = found || SameText(device.instanceId, instanceId);
        // An enable comes once for each scope: the global one stands for both.
        if (found && (stateChange != DICS_ENABLE || scope == DICS_FLAG_GLOBAL))
            state.deviceChanges.push_back(std::string(stateChange == DICS_ENABLE ? "enable" : "disable") + " " +
                                          instanceId);
    });
    return error ? error : found ? ERROR_SUCCESS : ERROR_NO_SUCH_DEVINST;
}

} // namespace ZorPlatform
