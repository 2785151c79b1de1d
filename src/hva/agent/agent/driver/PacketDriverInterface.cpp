/*
 * Writes the packet engine's part of the driver's rule document. PreUpdate empties the two filter
 * maps, then writes the agent port, the manager ports, the standby destination and the engine
 * settings. Update writes one stateful element for the global scope and one per interface, then
 * the standby adapter, and then the "PacketEngine" element with the shared lists and the filters.
 * InstallFilter only records filter ids in the two maps. PacketFiltersToXML turns those maps into
 * elements, so Update calls it after UpdatePacketFilters. The maps live from one PreUpdate to the
 * next cleanup.
 */
#include "driver/PacketDriverInterface.h"

#include <wx/arrstr.h>

#include "core/AgentApp.h"
#include "core/Tokenize.h"
#include "platform/Sockets.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

using ZorRpc::LogWarning;

namespace {

constexpr const wchar_t* TRACE_MASK = L"Mpf";
// The size hint of a filter's address set.
constexpr size_t ADDRESS_SET_BUCKETS = 100;
// The manager's port when its URL names none.
constexpr int DEFAULT_MANAGER_PORT = 4120;
// Times of the configuration are counts of 100 ns; the driver takes milliseconds.
constexpr std::int64_t TO_MILLISECONDS = 10000;

// The packet engine's settings in the order they are written.
const CEngineSetting PACKET_SETTINGS[] = {
    {L"timeoutAckStorm", TO_MILLISECONDS},
    {L"timeoutBootStart", TO_MILLISECONDS},
    {L"timeoutClosed", TO_MILLISECONDS},
    {L"timeoutCloseWait", TO_MILLISECONDS},
    {L"timeoutClosing", TO_MILLISECONDS},
    {L"timeoutColdStart", TO_MILLISECONDS},
    {L"timeoutConnCleanup", TO_MILLISECONDS},
    {L"timeoutDisconnect", TO_MILLISECONDS},
    {L"timeoutEndpointHistory", TO_MILLISECONDS},
    {L"timeoutError", TO_MILLISECONDS},
    {L"timeoutEstab", TO_MILLISECONDS},
    {L"timeoutFinWait", TO_MILLISECONDS},
    {L"timeoutIcmp", TO_MILLISECONDS},
    {L"timeoutLastAck", TO_MILLISECONDS},
    {L"timeoutSynSent", TO_MILLISECONDS},
    {L"timeoutSynRcvd", TO_MILLISECONDS},
    {L"timeoutUdp", TO_MILLISECONDS},
    {L"logsPerSec", 1},
    {L"nodemax", 1},
    {L"blockIPV6", 1},
    {L"blockSameSrcDstIP", 1},
    {L"passNullIP", 1},
    {L"maxConnectionsTcp", 1},
    {L"maxConnectionsUdp", 1},
    {L"maxConnectionsIcmp", 1},
    {L"maxConnectionsPeriodicCleanup", 1},
    {L"maxConnectionsPacketizedCleanup", 1},
    {L"tcpMssLimit", 1},
    {L"tcpSilentRst", 1},
    {L"logRules", 1},
    {L"ignorestatus0", 1},
    {L"ignorestatus1", 1},
    {L"ignorestatus2", 1},
    {L"debugMode", 1},
    {L"debugPacketMax", 1},
    {L"pduStateful", 1},
    {L"pduStatefulFirst", 1},
    {L"pduStatefulPeriod", TO_MILLISECONDS},
    {L"pduSnapLength", 1},
    {L"standby", 1},
    {L"standbySecret1", 1},
    {L"standbySecret2", 1},
    {L"standbyPulseInterval", TO_MILLISECONDS},
    {L"standbyStablePulse", 1},
    // Written as the manager gives it.
    {L"standbyPulseTimeout", 1},
    {L"lightweightNormalization", 1},
    {L"connectionEventsTcp", 1},
    {L"connectionEventsUdp", 1},
    {L"connectionEventsIcmp", 1},
    {L"fragMinOffset", 1},
    {L"fragMinSize", 1},
    {L"bypassWaasConnections", 1},
    {L"dropEvasiveRetransmit", 1},
    {L"verifyTcpChecksum", 1},
    {L"riverbedSeqUpdate", 1},
};

// An IPv4 address's bytes in network order read as a little-endian number,
// the form the driver keeps the standby destination in.
std::int64_t StandbyAddressValue(std::uint32_t hostOrder)
{
    const std::uint32_t first = hostOrder >> 24;
    const std::uint32_t second = (hostOrder >> 16) & 0xFF;
    const std::uint32_t third = (hostOrder >> 8) & 0xFF;
    const std::uint32_t fourth = hostOrder & 0xFF;
    return static_cast<std::int64_t>(first | second << 8 | third << 16 | fourth << 24);
}

} // namespace

CPacketDriverInterface::CPacketDriverInterface(CConfigUpdateThread* store) : CDriverInterface(TRACE_MASK, store) {}

bool CPacketDriverInterface::PostUpdateCleanup()
{
    // Filters recorded in an earlier update must not leak into the next rule document.
    m_filtersByInterface.clear();
    m_filtersByAddress.clear();
    return true;
}

// ---- Settings ------------------------------------------------------------------------

bool CPacketDriverInterface::PreUpdate(const ZorRpc::CSecurityConfiguration& configuration,
                                       wxSecureTextOutputStream& stream)
{
    // Emptying the maps here as well means each update starts with no recorded filters, whether or
    // not cleanup ran after the last one.
    PostUpdateCleanup();
    const ZorRpc::CAgentConfiguration& agent = configuration.m_AgentConfiguration;
    // agentPort is left out when direct communication is off or no agent app is found.
    if (agent.GetAllowDirectCommunication()) {
        if (CAgentApp* app = FindAgentApp())
            WriteSystemSetting(stream, wxS("agentPort"), static_cast<int>(app->GetListenPort()));
    }
    // The manager ports and the standby destination are written only when the heartbeat interval
    // is positive.
    if (agent.GetHeartbeatSeconds() > 0)
        ManagerSettingsToXML(agent, stream);
    return PacketFilterSettingsToXML(agent.m_PacketFilterSetting, stream);
}

void CPacketDriverInterface::ManagerSettingsToXML(const ZorRpc::CAgentConfiguration& agent,
                                                  wxSecureTextOutputStream& stream)
{
    wxArrayString urls;
    // The list of URLs is used when it has any text; otherwise the single URL is used. Both are
    // split on commas.
    TokenizeToArray(agent.GetHvmUrls().empty() ? agent.GetHvmUrl() : agent.GetHvmUrls(), wxS(","), urls);
    // With no URLs, neither managerPort nor standbyDestIp is written.
    if (urls.empty())
        return;
    // A std::set sorts and de-duplicates the ports. For example, URLs on ports 4120, 443 and 4120
    // give "443,4120".
    std::set<int> ports;
    bool resolved = false;
    ZorPlatform::CIPv4Endpoint standby;
    for (const wxString& url : urls) {
        wxString scheme;
        wxString host;
        wxString path;
        int port = 0;
        // A URL that does not split, or that has no host, adds no port and is never resolved.
        if (!ZorRpc::SplitURL(url, scheme, host, port, path) || host.empty())
            continue;
        ports.insert(port > 0 ? port : DEFAULT_MANAGER_PORT);
        // The first manager that resolves is the standby destination.
        if (!resolved)
            resolved = ZorPlatform::ResolveIPv4(std::string(host.utf8_str()), "0", standby) == 0;
    }
    wxString portText;
    // If every URL was skipped, managerPort is still written, with empty text.
    for (int port : ports)
        portText << (portText.empty() ? wxS("") : wxS(",")) << port;
    WriteSystemSetting(stream, wxS("managerPort"), portText);
    // 0 stands for "no standby destination" when no host resolved.
    WriteSystemSetting(stream, wxS("standbyDestIp"), resolved ? StandbyAddressValue(standby.address) : std::int64_t(0));
}

bool CPacketDriverInterface::PacketFilterSettingsToXML(const ZorRpc::CPacketFilterSetting& setting,
                                                       wxSecureTextOutputStream& stream)
{
    ZorRpc::CPacketFilterSetting fromSettingsFile;
    // Settings are written in the order of PACKET_SETTINGS. For time settings, the factor of 10000
    // turns 100 ns counts into milliseconds: 30 s is 300,000,000 counts, which gives 30,000 ms.
    WriteEngineSettings(stream, setting, fromSettingsFile, L"PacketFilterSettings", PACKET_SETTINGS);
    // Always succeeds.
    return true;
}

// ---- Update ----------------------------------------------------------------------------------

bool CPacketDriverInterface::Update(const ZorRpc::CSecurityConfiguration& configuration,
                                    const ZorRpc::CInterfaces& interfaces, wxSecureTextOutputStream& stream)
{
    Trace(L"Update()");
    // Each step runs even if an earlier one fails, so the document is written in full, and the
    // results are combined at the end. Their order is the order of the elements in the output.
    const bool stateful = StatefulConfigurationToXML(configuration, interfaces, stream);
    StandbyAdapterToXML(configuration, stream);
    // This fills the filter maps that PacketFiltersToXML reads further down, so it must stay
    // before that call.
    const bool installed = UpdatePacketFilters(configuration, interfaces);
    stream.WriteString(wxS(" <PacketEngine>\n"));
    // The lists, schedules and logging policies are written at depth 2, inside PacketEngine, ahead
    // of the filters.
    configuration.m_IPLists.PrintChildElements(stream, 2);
    configuration.m_MacLists.PrintChildElements(stream, 2);
    configuration.m_PortLists.PrintChildElements(stream, 2);
    configuration.m_Schedules.PrintChildElements(stream, 2);
    configuration.m_LoggingPolicys.PrintChildElements(stream, 2);
    const bool filters = PacketFiltersToXML(configuration, stream);
    stream.WriteString(wxS(" </PacketEngine>\n"));
    return stateful && installed && filters;
}

bool CPacketDriverInterface::StatefulConfigurationToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                        const ZorRpc::CInterfaces& interfaces,
                                                        wxSecureTextOutputStream& stream)
{
    Trace(L"StatefulConfigurationToXML()");
    // The global element, with no interface, comes first. Putting "&& result" last keeps each
    // interface's call from being skipped after a failure.
    bool result = InterfaceConfigToXML(configuration, stream, nullptr);
    for (const ZorRpc::CInterface* interface : interfaces)
        result = InterfaceConfigToXML(configuration, stream, interface) && result;
    return result;
}

// A specific assignment of the host wins over one of its profile, and any
// specific assignment over one for all interfaces; the global element takes
// only assignments for all interfaces.
const ZorRpc::CStatefulFilterAssignment* CPacketDriverInterface::ChooseStatefulAssignment(
    const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterface* interface)
{
    // Rounds 0 and 1 match only assignments for specific interfaces, and rounds 2 and 3 only
    // assignments for all interfaces. For example, if the host has an all-interfaces assignment
    // and the profile has one for this interface's type, the profile's wins, because round 1 runs
    // before round 2.
    const ZorRpc::CStatefulFilterAssignments* rounds[] = {
        &configuration.m_HostFilters.m_StatefulFilterAssignments,
        &configuration.m_SecurityProfile.m_StatefulFilterAssignments,
        &configuration.m_HostFilters.m_StatefulFilterAssignments,
        &configuration.m_SecurityProfile.m_StatefulFilterAssignments,
    };
    for (size_t round = 0; round < 4; ++round) {
        const bool allowAll = round >= 2;
        for (const ZorRpc::CStatefulFilterAssignment* assignment : *rounds[round]) {
            if (assignment->GetDisabled())
                continue;
            // An ID of 0 means the assignment does not target that kind, so it never matches. With
            // no interface, only assignments for all interfaces can match.
            if (assignment->GetAll() ? allowAll
                                     : interface && ((assignment->GetInterfaceTypeID() != 0 &&
                                                      assignment->GetInterfaceTypeID() == interface->GetTypeID()) ||
                                                     (assignment->GetInterfaceID() != 0 &&
                                                      assignment->GetInterfaceID() == interface->GetID())))
                return assignment;
        }
    }
    // No match gives nullptr, and then the caller writes nothing and still reports success.
    return nullptr;
}

bool CPacketDriverInterface::InterfaceConfigToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                  wxSecureTextOutputStream& stream,
                                                  const ZorRpc::CInterface* interface)
{
    const ZorRpc::CStatefulFilterAssignment* assignment = ChooseStatefulAssignment(configuration, interface);
    if (!assignment)
        return true;
    const int filterId = assignment->GetStatefulFilterID();
    if (interface)
        Trace(L"Installing statefulFilterID=%d on interfaceID=%d with MAC=%.128s", filterId, interface->GetID(),
              interface->GetMAC());
    // An assignment that names an unknown stateful filter is logged and counts as a failure, and
    // no element is written.
    const ZorRpc::CStatefulFilter* filter = configuration.FindStatefulFilter(filterId);
    if (!filter) {
        LogWarning(L"2020|%d|${%.64s}", filterId, L"statefulFilter");
        return false;
    }
    // The name is changed on a copy, so the configuration's own filter keeps its name for the
    // statefulConfiguration attribute.
    ZorRpc::CStatefulFilter copy;
    copy.CopyFrom(*filter);
    std::uint32_t index = 0;
    if (interface) {
        // An index of 0 means the driver has no interface with this MAC. The element is skipped
        // without counting as a failure.
        index = GetDriverInterfaceIndex(interface->GetMACBinary());
        if (index < 1)
            return true;
        copy.SetName(interface->GetName());
    } else {
        copy.SetName(wxS("global"));
    }
    // The global element uses interface index 0. The attribute quotes the original filter's name,
    // while the copy's name (the interface's name or "global") is written by PrintAttributes.
    stream.WriteString(ZorRpc::Format(L" <InterfaceConfig interface=\"%u\" statefulConfiguration=\"", index) +
                       ZorRpc::XMLObject::QuoteAttribute(filter->GetName()) + wxS("\""));
    copy.PrintAttributes(stream);
    stream.WriteString(wxS("/>\n"));
    return true;
}

void CPacketDriverInterface::StandbyAdapterToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                 wxSecureTextOutputStream& stream)
{
    // This walks the configuration's interfaces, not the list passed to Update. At most one
    // standbyAdapter is written: the first available interface with a driver index and a non-zero
    // device key. If none qualifies, nothing is written.
    for (const ZorRpc::CInterface* interface : configuration.m_Interfaces) {
        const std::uint32_t index = GetDriverInterfaceIndex(interface->GetMACBinary());
        const int deviceKey = interface->GetVirtualDeviceKey();
        // This trace comes before the availability check, so it also appears for interfaces that
        // are then skipped.
        Trace(L"Use standby adapter device key = %d mac=%s index = %d", deviceKey, interface->GetMAC(), index);
        if (interface->GetNotAvailable()) {
            Trace(L"skipped...interface not connected");
            continue;
        }
        if (index > 0 && deviceKey != 0) {
            Trace(L"setting standby adapter device key = %d mac=%s index = %d", deviceKey, interface->GetMAC(), index);
            WriteSystemSetting(stream, wxS("standbyAdapter"), static_cast<int>(index));
            return;
        }
    }
}

// ---- Packet filters -------------------------------------------------------------------------

bool CPacketDriverInterface::UpdatePacketFilters(const ZorRpc::CSecurityConfiguration& configuration,
                                                 const ZorRpc::CInterfaces& interfaces)
{
    Trace(L"UpdatePacketFilters()");
    // The host's own assignments are installed even if the profile's fail. Profile filters go
    // first.
    const bool profile = InstallFilters(configuration, interfaces, configuration.m_SecurityProfile.m_PacketFilterAssignments);
    const bool own = InstallFilters(configuration, interfaces, configuration.m_HostFilters.m_PacketFilterAssignments);
    return profile && own;
}

bool CPacketDriverInterface::InstallFilters(const ZorRpc::CSecurityConfiguration& configuration,
                                            const ZorRpc::CInterfaces& interfaces,
                                            const ZorRpc::CPacketFilterAssignments& assignments)
{
    Trace(L"InstallFilters()");
    // Filter ids from the assignments are looked up in this configuration's packet filters.
    return InstallAssignedFilters(configuration, interfaces, assignments,
                                  [&configuration](int id) { return configuration.FindPacketFilter(id); });
}

bool CPacketDriverInterface::InstallFilter(const ZorRpc::CSecurityConfiguration&, const ZorRpc::CFilterBase& filter,
                                           const ZorRpc::CInterface* interface, const ZorRpc::CIP* address)
{
    Trace(L"InstallFilter(filtID=%d, ifID=%d, ip=%.64s)", filter.GetID(), interface ? interface->GetID() : 0,
          address ? address->GetIpAddress() : wxString(wxS("<none>")));
    // try_emplace creates the address set with its size hint only the first time a filter id is
    // seen, and keeps an existing set. Being sets, both maps drop duplicate addresses or
    // interfaces. A missing interface is recorded as 0, meaning all interfaces.
    if (address)
        m_filtersByAddress.try_emplace(filter.GetID(), ADDRESS_SET_BUCKETS).first->second.insert(address->GetIpAddress());
    else
        m_filtersByInterface[filter.GetID()].insert(interface ? interface->GetID() : 0);
    return true;
}

bool CPacketDriverInterface::PacketFiltersToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                wxSecureTextOutputStream& stream)
{
    bool result = true;
    // A filter installed through an address is written once per address,
    // bound to it on the host's side of the packet.
    for (const auto& installed : m_filtersByAddress) {
        const ZorRpc::CPacketFilter* filter = configuration.FindPacketFilter(installed.first);
        if (!filter) {
            LogWarning(L"2020|%d|${%.64s}", installed.first, L"packetFilter");
            continue;
        }
        for (const wxString& address : installed.second) {
            ZorRpc::CPacketFilter copy;
            copy.CopyFrom(*filter);
            // For an incoming packet the host is the destination; for any other direction it is
            // the source.
            ZorRpc::CIpPortInfo& host = filter->GetPacketDirection() == ZorRpc::CPacketFilter::pdIncoming
                                            ? copy.IpPortInfoDst()
                                            : copy.IpPortInfoSrc();
            // The list, mask, range and negation are cleared, so the copy matches exactly the one
            // address.
            host.SetIPListID(0);
            host.SetIP(address);
            host.SetIPMask(wxString());
            host.SetIPFrom(wxString());
            host.SetIPTo(wxString());
            host.SetIPNot(false);
            host.SetIPType(ZorRpc::CIpPortInfo::ipAddress);
            // No interface set is passed, so the copy gets no interfaces attribute.
            result = PacketFilterToXML(configuration, copy, nullptr, stream) && result;
        }
    }
    // Each filter bound to interfaces is written once, carrying every interface id recorded for
    // it.
    for (const auto& installed : m_filtersByInterface) {
        const ZorRpc::CPacketFilter* filter = configuration.FindPacketFilter(installed.first);
        if (!filter) {
            LogWarning(L"2020|%d|${%.64s}", installed.first, L"packetFilter");
            continue;
        }
        result = PacketFilterToXML(configuration, *filter, &installed.second, stream) && result;
    }
    return result;
}

bool CPacketDriverInterface::PacketFilterToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                               const ZorRpc::CPacketFilter& filter, const std::set<int>* interfaces,
                                               wxSecureTextOutputStream& stream)
{
    wxString start = wxString(wxS("  <")) + filter.GetElementName();
    // If the set is empty or holds 0, meaning all interfaces, no interfaces attribute is written.
    // For example, {0, 5} writes the filter for all interfaces.
    if (interfaces && !interfaces->empty() && interfaces->count(0) == 0) {
        const std::uint32_t mask = GetDriverInterfaceMask(configuration, *interfaces);
        // When the mask fails this check the filter is left out, but it still counts as a success.
        if (!KeepsItsInterfaces(mask, L"packet filter", filter.GetName()))
            return true;
        // %#x writes the mask in hex with a 0x prefix: a mask of 5 gives "0x5".
        start << ZorRpc::Format(L" interfaces=\"%#x\"", mask);
    }
    stream.WriteString(start);
    filter.PrintAttributes(stream);
    stream.WriteString(wxS(">\n"));
    // The filter's children sit at depth 3, inside the filter element at depth 2.
    filter.PrintChildElements(stream, 3);
    stream.WriteString(wxString(wxS("  </")) + filter.GetElementName() + wxS(">\n"));
    return true;
}

} // namespace ZorAgent
