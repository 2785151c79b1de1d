/*
 * Writes the payload engine's part of the rule document. PreUpdate first clears the state left by
 * the last run, then writes two agent switches, the payload filter settings and one context
 * element per rule context. Update records, through InstallFilter, each payload filter's
 * interfaces in m_installed, keyed by (priority, id) so that filters come out in priority order
 * and then id order. It then writes the connection types, the filters and the SSL host
 * configurations. Connection types must be numbered by ConnectionTypesToXML before
 * PayloadFilterToXML runs, because each filter looks up its number in m_connectionTypeNumbers.
 */
#include "driver/PayloadDriverInterface.h"

#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

using ZorRpc::LogError;
using ZorRpc::LogWarning;
using ZorRpc::XMLObject;

namespace {

constexpr const wchar_t* TRACE_MASK = L"Mpld";
constexpr std::int64_t TO_MILLISECONDS = 10000;
constexpr int PROTOCOL_ICMP = 1;
constexpr int PROTOCOL_TCP = 6;
constexpr int PROTOCOL_UDP = 17;
// ConnectionTypeToXML treats this protocol value as both TCP and UDP, setting both flags of the
// element.
constexpr int PROTOCOL_TCP_AND_UDP = 4358;
// Rule code that begins so opens its context element itself.
constexpr const char* CONTEXT_START = "<context ";
// The character count of CONTEXT_START. RuleContextsToXML skips that many characters of such code,
// so the code's own attributes continue the start tag written before it.
constexpr size_t CONTEXT_START_LENGTH = 9;

const CEngineSetting PAYLOAD_SETTINGS[] = {
    {L"timeoutFragment", TO_MILLISECONDS},
    {L"maxIPFrag", 1},
    {L"ipFragSendTimeExceeded", 1},
};

// The variable, under the context "/sys/connect", that the location thread
// sets for a domain status; none for a status it does not know.
const wchar_t* DomainVariable(int status)
{
    // DontCheck also falls to nullptr here, but RuleContextsToXML tests for it before calling.
    switch (status) {
    case ZorRpc::CRuleContext::RemoteOrDirect: return ZorRpc::CRuleContext::dc_connected;
    case ZorRpc::CRuleContext::Direct: return ZorRpc::CRuleContext::dc_local;
    case ZorRpc::CRuleContext::Remote: return ZorRpc::CRuleContext::dc_remote;
    case ZorRpc::CRuleContext::NotConnected: return ZorRpc::CRuleContext::dc_disconnected;
    case ZorRpc::CRuleContext::NoInternet: return ZorRpc::CRuleContext::in_disconnected;
    default: return nullptr;
    }
}

wxString PortRangeText(const CPortRange& range)
{
    // A single-port range is written as "80", any other as "1000-2000".
    return range.low == range.high ? ZorRpc::Format(L"%u", range.low) : ZorRpc::Format(L"%u-%u", range.low, range.high);
}

wxString Quoted(const wxString& text) { return XMLObject::QuoteAttribute(text); }

} // namespace

CPayloadDriverInterface::CPayloadDriverInterface(CConfigUpdateThread* store) : CDriverInterface(TRACE_MASK, store) {}

// Resets the per-update state, so the next update numbers connection types again from 1 and
// installs filters from an empty map.
bool CPayloadDriverInterface::PostUpdateCleanup()
{
    m_connectionTypeNumbers.clear();
    m_lastNumber = 0;
    m_installed.clear();
    return true;
}

// ---- Settings and contexts --------------------------------------------------------

bool CPayloadDriverInterface::PreUpdate(const ZorRpc::CSecurityConfiguration& configuration,
                                        wxSecureTextOutputStream& stream)
{
    // Clears what a failed or earlier update left, so the numbering and the installed set start
    // empty.
    PostUpdateCleanup();
    const ZorRpc::CAgentConfiguration& agent = configuration.m_AgentConfiguration;
    WriteSystemSetting(stream, agent.AttrVulnerabilityShieldPassiveMode(), agent.GetVulnerabilityShieldPassiveMode());
    WriteSystemSetting(stream, agent.AttrNetworkDriverGlobalDetectOnlyMode(),
                       agent.GetNetworkDriverGlobalDetectOnlyMode());
    // Both parts are computed before they are combined, so the rule contexts are written even when
    // the settings fail.
    const bool settings = PayloadFilterSettingsToXML(agent.m_PayloadFilterSetting, stream);
    const bool contexts = RuleContextsToXML(configuration, stream);
    return settings && contexts;
}

bool CPayloadDriverInterface::PayloadFilterSettingsToXML(const ZorRpc::CPayloadFilterSetting& setting,
                                                         wxSecureTextOutputStream& stream)
{
    ZorRpc::CPayloadFilterSetting fromSettingsFile;
    WriteEngineSettings(stream, setting, fromSettingsFile, L"PayloadFilterSettings", PAYLOAD_SETTINGS);
    return true;
}

bool CPayloadDriverInterface::RuleContextsToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                wxSecureTextOutputStream& stream)
{
    for (const ZorRpc::CRuleContext* context : configuration.m_RuleContexts) {
        const CRuleCode code(context->GetRuleCode());
        const bool opensElement = code.StartsWith(CONTEXT_START);
        // The attribute values come from the context's name, id and locked-interface flag. The
        // element's closing '>' is added later, and only when the rule code does not open the
        // element itself.
        wxString start = ZorRpc::Format(L" <context  name=\"%s\" id=\"%d\" on_locked=\"%d\"", Quoted(context->GetName()),
                                        context->GetID(), context->GetOnLockedInterface() ? 1 : 0);
        const int status = context->GetOnDomainStatus();
        // A known domain status adds a byvar attribute naming the variable under the system
        // context. An unknown one is logged and left out, and the context is still written.
        if (status != ZorRpc::CRuleContext::DontCheck) {
            if (const wchar_t* variable = DomainVariable(status))
                start << wxS(" byvar=\"") << ZorRpc::CRuleContext::sysContext << wxS("/") << variable << wxS("\"");
            else
                LogWarning(L"CPayloadDriverInterface::RuleContextsToXML() - the rule context '%.128s' has the "
                           L"unknown domain status %d and is written without it",
                           context->GetName(), status);
        }
        start << wxS(" ");
        // For code that opens its own element, the start tag stays open. The code, minus its first
        // CONTEXT_START_LENGTH characters, carries on the attributes and must close the element
        // itself. For example, code "<context x=\"1\">…</context>" comes out after the name and id
        // attributes as x="1">…</context>.
        if (!opensElement)
            start << wxS(">\n");
        stream.WriteString(start);
        // Empty code writes nothing between the tags. It can never open its own element.
        if (!code.IsEmpty()) {
            code.Write(stream, opensElement ? CONTEXT_START_LENGTH : 0);
            stream.WriteString(wxS("\n"));
        }
        if (!opensElement)
            stream.WriteString(wxS("</context>\n"));
    }
    return true;
}

// ---- Installation ---------------------------------------------------------------------

bool CPayloadDriverInterface::Update(const ZorRpc::CSecurityConfiguration& configuration,
                                     const ZorRpc::CInterfaces& interfaces, wxSecureTextOutputStream& stream)
{
    Trace(L"Update()");
    // Both assignment sets are installed before the results are checked, so every installable
    // filter is recorded. If either set fails, nothing is written at all.
    const bool profile =
        InstallPayloadFilters(configuration, interfaces, configuration.m_SecurityProfile.m_PayloadFilterAssignments);
    const bool own =
        InstallPayloadFilters(configuration, interfaces, configuration.m_HostFilters.m_PayloadFilterAssignments);
    if (!profile || !own)
        return false;
    return WritePayloadRules(configuration, stream);
}

bool CPayloadDriverInterface::InstallPayloadFilters(const ZorRpc::CSecurityConfiguration& configuration,
                                                    const ZorRpc::CInterfaces& interfaces,
                                                    const ZorRpc::CPayloadFilterAssignments& assignments)
{
    Trace(L"InstallPayloadFilters()");
    // The lookup turns each assigned id into a payload filter of this configuration.
    return InstallAssignedFilters(configuration, interfaces, assignments,
                                  [&configuration](int id) { return configuration.FindPayloadFilter(id); });
}

// An assignment through an address installs the filter on its whole interface.
bool CPayloadDriverInterface::InstallFilter(const ZorRpc::CSecurityConfiguration&, const ZorRpc::CFilterBase& filter,
                                            const ZorRpc::CInterface* interface, const ZorRpc::CIP*)
{
    // With no interface, the filter is recorded under id 0, which the writers read as all
    // interfaces.
    const int interfaceId = interface ? interface->GetID() : 0;
    Trace(L"InstallFilter(filtID=%d, ifID=%d)", filter.GetID(), interfaceId);
    // A filter that is not a payload filter is refused with false.
    const auto* payloadFilter = dynamic_cast<const ZorRpc::CPayloadFilter*>(&filter);
    if (!payloadFilter)
        return false;
    // A filter assigned on several interfaces collects all of them in one set. The key makes the
    // map run by priority first and by id second.
    m_installed[{static_cast<int>(payloadFilter->GetPriority()), filter.GetID()}].insert(interfaceId);
    return true;
}

// ---- The section's elements ---------------------------------------------------------------

bool CPayloadDriverInterface::WritePayloadRules(const ZorRpc::CSecurityConfiguration& configuration,
                                                wxSecureTextOutputStream& stream)
{
    // Connection types go first so that their numbers exist when the filters are written. Each
    // later step is placed before "&& result" so it still runs after an earlier failure.
    bool result = ConnectionTypesToXML(configuration, stream);
    for (const auto& installed : m_installed) {
        const ZorRpc::CPayloadFilter* filter = configuration.FindPayloadFilter(installed.first.second);
        // A filter recorded at install time but no longer found is logged and skipped without
        // failing the result.
        if (filter)
            result = PayloadFilterToXML(configuration, *filter, installed.second, stream) && result;
        else
            LogWarning(L"2020|%d|${%.64s}", installed.first.second, L"payloadFilter");
    }
    // Every SSL host configuration is written, whether or not any payload filter was installed.
    for (const ZorRpc::CSSLHostConfiguration* host : configuration.m_SSLHostConfigurations)
        result = SslConfigToXML(configuration, *host, stream) && result;
    return result;
}

// Connection types are numbered in the order the installed filters use them
// and written in the order of their ids.
bool CPayloadDriverInterface::ConnectionTypesToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                   wxSecureTextOutputStream& stream)
{
    // Numbers are handed out in first-use order across the installed filters. Filters using types
    // 7, 3 and 7 give 7→1 and 3→2, because emplace does not overwrite an existing entry and the
    // counter only advances on an insert.
    for (const auto& installed : m_installed) {
        if (const ZorRpc::CPayloadFilter* filter = configuration.FindPayloadFilter(installed.first.second)) {
            if (m_connectionTypeNumbers.emplace(filter->GetConnectionTypeID(), m_lastNumber + 1).second)
                ++m_lastNumber;
        }
    }
    bool result = true;
    // The map runs by type id, so the example above writes type 3 (number 2) before type 7 (number
    // 1).
    for (const auto& numbered : m_connectionTypeNumbers)
        result = ConnectionTypeToXML(configuration, numbered.first, numbered.second, stream) && result;
    return result;
}

bool CPayloadDriverInterface::PortText(const ZorRpc::CSecurityConfiguration& configuration,
                                       const ZorRpc::CIpPortInfo& ports, const wxString& ownerName,
                                       const wchar_t* ownerKind, wxString& text)
{
    // Any port yields the full range, and explicit values are used as written. A port list is
    // resolved by its id. A missing list logs a warning and returns false, and an unknown type
    // clears the text so the result is false.
    switch (ports.GetPortType()) {
    case ZorRpc::CIpPortInfo::portAny:
        text = wxS("0-65535");
        break;
    case ZorRpc::CIpPortInfo::portValues:
        text = ports.GetPorts();
        break;
    case ZorRpc::CIpPortInfo::portList:
        if (const ZorRpc::CPortList* list = configuration.FindPortList(ports.GetPortListID())) {
            text = list->GetItems();
            break;
        }
        LogWarning(L"2021|%d|${%.64s}|%.128s|${%.64s}", ports.GetPortListID(), L"portList",
                   ZorRpc::ReplaceBars(ownerName), ownerKind);
        return false;
    default:
        text.clear();
        break;
    }
    return !text.empty();
}

bool CPayloadDriverInterface::ConnectionTypeToXML(const ZorRpc::CSecurityConfiguration& configuration, int id,
                                                  std::uint16_t number, wxSecureTextOutputStream& stream)
{
    Trace(L"ConnectionTypeToXML(id=%d, cTypeNumber=%u)", id, number);
    const ZorRpc::CConnectionType* type = configuration.FindConnectionType(id);
    if (!type) {
        LogError(L"2020|%d|${%.64s}", id, L"connectionType");
        return false;
    }
    const ZorRpc::CIpPortInfo& address = type->m_AddressInfo;
    // Only connection types that match any MAC and any IP address can be written. Any other is
    // logged as an error and fails the whole write.
    if (address.GetMACType() != ZorRpc::CIpPortInfo::macAny) {
        LogError(L"2087|%.128s|${%.64s}", ZorRpc::ReplaceBars(type->GetName()), L"connectionType");
        return false;
    }
    if (address.GetIPType() != ZorRpc::CIpPortInfo::ipAny) {
        LogError(L"2086|%.128s|${%.64s}", ZorRpc::ReplaceBars(type->GetName()), L"connectionType");
        return false;
    }
    const int inbound = type->GetDirection() == ZorRpc::CConnectionType::dirInbound ? 1 : 0;
    const wxString start = ZorRpc::Format(L" <conType name=\"%s\" ctype=\"%u\" hvm_id=\"%d\" inbound=\"%d\"",
                                          Quoted(type->GetName()), number, id, inbound);
    const CRuleCode engine(type->GetEngine());
    if (type->GetProtocol() == PROTOCOL_ICMP) {
        // Each ICMP type is cut to one byte and the two are packed into 16 bits. The second type
        // goes high for outbound. With types 8 and 0, inbound gives 8<<8|0 = 2048 and outbound
        // gives 0<<8|8 = 8.
        const unsigned first = static_cast<unsigned>(type->GetIcmpType1()) & 0xFF;
        const unsigned second = static_cast<unsigned>(type->GetIcmpType2()) & 0xFF;
        const unsigned icmp = type->GetDirection() == ZorRpc::CConnectionType::dirOutbound ? second << 8 | first : first << 8 | second;
        stream.WriteString(start + ZorRpc::Format(L" icmp_type=\"%u\"", icmp));
        // Without engine code, the ICMP element closes itself. Otherwise the code is written
        // inside it.
        if (engine.IsEmpty()) {
            stream.WriteString(wxS(" />\n"));
            return true;
        }
        stream.WriteString(wxS(">\n  "));
        engine.Write(stream);
        stream.WriteString(wxS("\n </conType>\n"));
        return true;
    }
    const int protocol = type->GetProtocol();
    const int tcp = protocol == PROTOCOL_TCP || protocol == PROTOCOL_TCP_AND_UDP ? 1 : 0;
    const int udp = protocol == PROTOCOL_UDP || protocol == PROTOCOL_TCP_AND_UDP ? 1 : 0;
    // A protocol that is neither TCP nor UDP is only warned about. The element is still written
    // with both flags 0.
    if (!tcp && !udp)
        LogWarning(L"CPayloadDriverInterface::ConnectionTypeToXML() - invalid protocol value '%d'", protocol);
    wxString portText;
    // A missing port list or an empty port text fails this connection type.
    if (!PortText(configuration, address, type->GetName(), L"connectionType", portText))
        return false;
    std::vector<CPortRange> ranges;
    ParsePortList(portText, ranges);
    // One element per port range, all of the same ctype; the last carries the code.
    for (size_t i = 0; i < ranges.size(); ++i) {
        Trace(L"Adding connection type: cTypeNumber=%u, inbound=%d, port_lo=%u, port_hi=%u)", number, inbound,
              ranges[i].low, ranges[i].high);
        wxString line = start + ZorRpc::Format(L" tcp=\"%d\" udp=\"%d\" port=\"%s\" ", tcp, udp, PortRangeText(ranges[i]));
        if (!type->GetVirtualPortName().empty())
            line << wxS("dynamic_port=\"") << Quoted(type->GetVirtualPortName()) << wxS("\" ");
        if (i + 1 < ranges.size()) {
            stream.WriteString(line + wxS("more=\"1\" />\n"));
            continue;
        }
        stream.WriteString(line + wxS(">\n"));
        if (!engine.IsEmpty()) {
            stream.WriteString(wxS("\n  "));
            engine.Write(stream);
            stream.WriteString(wxS("\n"));
        }
        stream.WriteString(wxS(" </conType>\n"));
    }
    return true;
}

bool CPayloadDriverInterface::PayloadFilterToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                                 const ZorRpc::CPayloadFilter& filter,
                                                 const std::set<int>& interfaces, wxSecureTextOutputStream& stream)
{
    // A filter whose connection type has no number is written with ctype 0.
    const auto number = m_connectionTypeNumbers.find(filter.GetConnectionTypeID());
    wxString start = ZorRpc::Format(L" <PayloadFilter ctype=\"%u\" id=\"%d\" name=\"%s\"",
                                    number == m_connectionTypeNumbers.end() ? 0u : unsigned(number->second),
                                    filter.GetID(), Quoted(filter.GetName()));
    // Only positive schedule ids are looked up. A missing schedule is warned about, and the filter
    // is written with no schedbits. A schedule that fails CheckSchedule fails the filter. An
    // always-active one adds nothing.
    if (filter.GetScheduleID() > 0) {
        if (const ZorRpc::CSchedule* schedule = configuration.FindSchedule(filter.GetScheduleID())) {
            bool alwaysActive = false;
            if (!CheckSchedule(*schedule, alwaysActive))
                return false;
            if (!alwaysActive)
                start << wxS(" schedbits=\"") << Quoted(schedule->GetHourOfWeek()) << wxS("\"");
        } else {
            LogWarning(L"2021|%d|${%.64s}|%.128s|${%.64s}", filter.GetScheduleID(), L"schedule",
                       ZorRpc::ReplaceBars(filter.GetName()), L"payloadFilter");
        }
    }
    wxArrayString words;
    wxString firstPdu;
    // Disabled logging excludes every other log word except passive. Packet data takes precedence
    // over first-PDU logging, which needs a nonzero timeout.
    if (filter.GetDisableLog()) {
        words.push_back(wxS("disable"));
    } else {
        if (filter.GetIncludePacketData())
            words.push_back(wxS("data"));
        else if (filter.GetLogFirstPduTimeout() != 0)
            firstPdu = ZorRpc::Format(L" log_first_pdu=\"1\" log_first_pdu_time_interval=\"%d\"",
                                      filter.GetLogFirstPduTimeout());
        if (filter.GetLogPacketDrop())
            words.push_back(wxS("drop"));
        if (filter.GetLogPacketModify())
            words.push_back(wxS("modify"));
        if (filter.GetDebugMode())
            words.push_back(wxS("debug"));
    }
    if (filter.GetMode() == ZorRpc::CPayloadFilter::pmDetectOnly)
        words.push_back(wxS("passive"));
    if (!words.empty())
        start << wxS(" log=\"") << wxJoin(words, wxS(','), wxS('\0')) << wxS("\"");
    start << firstPdu;
    // Interface id 0 in the set means all interfaces, and then no mask is written. Otherwise, if
    // KeepsItsInterfaces rejects the mask, the filter is left out without failing the write.
    if (interfaces.count(0) == 0) {
        const std::uint32_t mask = GetDriverInterfaceMask(configuration, interfaces);
        if (!KeepsItsInterfaces(mask, L"payload filter", filter.GetName()))
            return true;
        start << ZorRpc::Format(L" interfaces=\"%#x\"", mask);
    }
    if (filter.GetRuleContextId() > 0)
        start << ZorRpc::Format(L" ruleContextId=\"%d\"", filter.GetRuleContextId());
    // The rule code is always written inside the element, even when it is empty.
    stream.WriteString(start + wxS(">\n  "));
    CRuleCode(filter.GetRules()).Write(stream);
    stream.WriteString(wxS("\n </PayloadFilter>\n"));
    return true;
}

bool CPayloadDriverInterface::SslConfigToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                             const ZorRpc::CSSLHostConfiguration& host,
                                             wxSecureTextOutputStream& stream)
{
    wxString interfaces;
    // Hosts set for all interfaces get no interfaces attribute. Assignment interfaces that cannot
    // be found add no bit to the mask.
    if (!host.GetAllInterfaces()) {
        std::uint32_t mask = 0;
        bool assigned = false;
        for (const ZorRpc::CSSLHostConfigurationAssignment* assignment :
             configuration.m_SSLHostConfigurationAssignments) {
            if (assignment->GetSSLHostConfigurationID() != host.GetID())
                continue;
            assigned = true;
            if (const ZorRpc::CInterface* interface = configuration.FindInterface(assignment->GetInterfaceID()))
                mask |= InterfaceBit(GetDriverInterfaceIndex(interface->GetMACBinary()));
        }
        // Only a host that has assignments can be dropped, and dropping it does not fail the
        // write. A host with no assignments, or with a zero mask, is written without an interfaces
        // attribute.
        if (assigned && !KeepsItsInterfaces(mask, L"SSL host configuration", host.GetName()))
            return true;
        if (mask != 0)
            interfaces = ZorRpc::Format(L"interfaces=\"%#x\" ", mask);
    }
    // The address is the manager's text, written as it came.
    const wxString specificIP =
        host.GetSpecificIP().empty() ? wxString() : wxS("specificIP=\"") + host.GetSpecificIP() + wxS("\" ");
    wxString portText;
    if (!PortText(configuration, host.m_AddressInfo, host.GetName(), L"sslHostConfiguration", portText))
        return false;
    std::vector<CPortRange> ranges;
    ParsePortList(portText, ranges);
    // One element is written per port range, and every element but the last is marked with more.
    for (size_t i = 0; i < ranges.size(); ++i) {
        Trace(L"Adding sslConfig: id=%d, port_lo=%u, port_hi=%u)", host.GetID(), ranges[i].low, ranges[i].high);
        stream.WriteString(ZorRpc::Format(L"\t<sslConfig id=\"%d\" name=\"%s\" port=\"%s\" ", host.GetID(),
                                          Quoted(host.GetName()), PortRangeText(ranges[i])) +
                           interfaces + specificIP + (i + 1 < ranges.size() ? wxS("more = \"1\" />\n") : wxS("/>\n")));
    }
    return true;
}

} // namespace ZorAgent
