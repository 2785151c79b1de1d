/*
 * Turns the codes of a security configuration into display text and finds where filters, rules and
 * settings apply. The code tables are searched by FindCodeText, and a code that is not in a table
 * falls back to its number. Endpoint rows join a negation marker with "Any", an inline value or a
 * named list from the configuration. Filter and stateful lookups run one shared search over the
 * host's and the profile's assignment lists. Rule lookups only check whether an assignment names
 * the rule.
 */
#include "config/ConfigurationTexts.h"

#include "config/AgentConfigApp.h"
#include "config/DisplayFunctions.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/config/TextTables.h"

namespace ZorAgent {

namespace {

using ZorRpc::CCodeText;
using ZorRpc::CSecurityConfiguration;

constexpr int PROTOCOL_ICMP = 1;
constexpr int PROTOCOL_TCP = 6;
// Counted with ICMP and TCP as a protocol whose flags are shown (see ProtocolFlagsToText).
constexpr int PROTOCOL_TCP_UDP = 4358;
// An ICMP type of -1 is shown as "Any".
constexpr int ANY_ICMP_TYPE = -1;
constexpr int PAYLOAD_TYPE_HIDDEN = 5;

// Protocol and frame-type names are the protocols' own: not translated.
const CCodeText PROTOCOLS[] = {{0, L"ANY"},  {1, L"ICMP"},  {2, L"IGMP"}, {3, L"GGP"},  {6, L"TCP"},
                               {12, L"PUP"}, {17, L"UDP"},  {22, L"IDP"}, {77, L"ND"},  {255, L"RAW"},
                               {PROTOCOL_TCP_UDP, L"TCP+UDP"}};
// Frame types bypass CodeText because an unknown one is shown in hex as well as in decimal.
const CCodeText FRAME_TYPES[] = {{2048, L"IP"}, {2054, L"ARP"}, {32821, L"REVARP"}, {33169, L"NetBEUI"}};
const CCodeText PAYLOAD_FILTER_TYPES[] = {{1, L"Custom"}, {2, L"Smart"}, {3, L"Vulnerability"}, {4, L"Exploit"}};
const CCodeText DIRECTIONS[] = {{1, L"Incoming"}, {2, L"Outgoing"}};
const CCodeText RULE_ORIGINS[] = {{1, L"Custom"}, {2, L"Supplied by Quellmark"}};
const CCodeText PRIORITIES[] = {
    {0, L"0 - Lowest"}, {1, L"1 - Low"}, {2, L"2 - Normal"}, {3, L"3 - High"}, {4, L"4 - Highest"}};

struct CIcmpPair {
    int request;
    int reply;
    const wchar_t* text;
};
// A pair matches only in request, reply order. Example: (0, 8) is not found and gives "0 - 8".
const CIcmpPair ICMP_PAIRS[] = {
    {8, 0, L"Echo - Echo Reply"},
    {13, 14, L"Timestamp - Timestamp Reply"},
    {15, 16, L"Information - Information Reply"},
    {17, 18, L"Address Mask - Address Mask Reply"},
    {35, 36, L"Mobile Registration - Mobile Registration Reply"},
};

// The TCP flag bits in the order in which they are named.
const CCodeText TCP_FLAGS[] = {{0x20, L"URG"}, {0x10, L"ACK"}, {0x08, L"PSH"},
                               {0x04, L"RST"}, {0x02, L"SYN"}, {0x01, L"FIN"}};

// A code's text from a table, else its number.
template <size_t N>
wxString CodeText(const CCodeText (&table)[N], int code, bool translate)
{
    // FindCodeText yields null for a code missing from the table, which gives the decimal number
    // instead.
    const wchar_t* text = ZorRpc::FindCodeText(table, code);
    if (!text)
        return ZorRpc::toString(code);
    return translate ? Tr(text) : wxString(text);
}

wxString NotPrefix(bool negated)
{
    return negated ? wxS("(!) ") : wxString();
}

// The names are appended to the given prefix, separated by single spaces. With no flag set, the
// prefix is returned unchanged.
wxString TcpFlagNames(int flags, wxString text)
{
    for (const CCodeText& flag : TCP_FLAGS) {
        if ((flags & flag.code) == 0)
            continue;
        if (!text.empty())
            text += wxS(' ');
        text += flag.text;
    }
    return text;
}

// A list's "name: items", nothing for a list the configuration lacks.
template <typename List>
wxString ListText(const List* list)
{
    // A null list, meaning an ID that the configuration does not resolve, gives an empty value.
    return list ? list->GetName() + wxS(": ") + list->GetItems() : wxString();
}

// Any, the value written into the rule, or a list of the configuration; the
// address, MAC and port kinds share these codes.
template <typename List>
wxString ValueOrListText(int type, const wxString& value, const List* list)
{
    // Range is not handled here: EndpointIpText handles it for addresses, and a MAC or port of
    // range type shows "Unknown".
    switch (type) {
    case ZorRpc::CIpPortInfo::ipAny:
        return Tr(L"Any");
    case ZorRpc::CIpPortInfo::ipAddress:
        return value;
    case ZorRpc::CIpPortInfo::ipList:
        return ListText(list);
    default:
        return Tr(L"Unknown");
    }
}

// Of the three, only addresses come as ranges.
wxString EndpointIpText(const CSecurityConfiguration& configuration, const ZorRpc::CIpPortInfo& endpoint)
{
    if (endpoint.GetIPType() == ZorRpc::CIpPortInfo::ipRange)
        return endpoint.GetIPFrom() + wxS("-") + endpoint.GetIPTo();
    // An inline address is shown as "ip/mask".
    return ValueOrListText(endpoint.GetIPType(), endpoint.GetIP() + wxS("/") + endpoint.GetIPMask(),
                           configuration.FindIPList(endpoint.GetIPListID()));
}

void AddEndpointRow(wxWindow* panel, wxSizer* grid, const wxFont& labelFont, const wxString& label, bool negated,
                    const wxString& value)
{
    // Negated values get the "(!) " marker before the value.
    AddLabelRow(panel, grid, labelFont, label, ZorRpc::UTF8ToNative(NotPrefix(negated) + value, true));
}

// Which scope of an assignment, if any, reaches the interface. Global
// assignments count only from the second round of passes on, so that any
// narrower assignment, of the host or the profile, is found first.
template <typename Assignment>
bool AssignmentReaches(const Assignment& assignment, const ZorRpc::CInterface& networkInterface, bool withIp,
                       wxString& scope)
{
    // An ID of zero means unset, so it never matches. The checks run from the narrowest scope to
    // the widest, and the first match decides the scope reported.
    if (assignment.GetInterfaceID() != 0 && assignment.GetInterfaceID() == networkInterface.GetID()) {
        scope = Tr(L"Interface");
        return true;
    }
    if (assignment.GetInterfaceTypeID() != 0 && assignment.GetInterfaceTypeID() == networkInterface.GetTypeID()) {
        scope = Tr(L"Interface Type");
        return true;
    }
    if (assignment.GetAll()) {
        scope = Tr(L"Global");
        return true;
    }
    // The IP scope applies only when asked for, when the assignment names a positive IP ID, and
    // when the interface does not use DHCP, because only then are its listed IPs compared.
    if (!withIp || assignment.GetIpID() <= 0 || networkInterface.GetDHCP())
        return false;
    for (const ZorRpc::CIP* ip : networkInterface.GetIPs()) {
        if (ip->GetID() == assignment.GetIpID()) {
            scope = Tr(L"IP");
            return true;
        }
    }
    return false;
}

constexpr int ASSIGNMENT_PASSES = 4;
constexpr int FIRST_GLOBAL_PASS = 2;

// Passes 0 to 3: even passes read the host's list, odd ones the profile's.
// The first assignment that the accept function takes and that reaches the
// interface ends the search.
template <typename Assignment, typename Accept>
const Assignment* FindReachingAssignment(const ZorRpc::XMLTypedList<Assignment>& hostList,
                                         const ZorRpc::XMLTypedList<Assignment>& profileList,
                                         const ZorRpc::CInterface& networkInterface, bool withIp, Accept accept,
                                         wxString& scope, bool& host)
{
    // Pass 0 is the host's list and pass 1 the profile's, without global assignments; passes 2 and
    // 3 repeat both with globals allowed. So a profile assignment on the interface wins over a
    // host global one, and a host global one wins over a profile global one.
    for (int pass = 0; pass < ASSIGNMENT_PASSES; ++pass) {
        const bool hostPass = pass % 2 == 0;
        for (const Assignment* assignment : hostPass ? hostList : profileList) {
            if (!accept(*assignment))
                continue;
            if (assignment->GetAll() && pass < FIRST_GLOBAL_PASS)
                continue;
            // Scope and host are written only on a match; when nothing matches the caller's values
            // stay as they were.
            if (AssignmentReaches(*assignment, networkInterface, withIp, scope)) {
                host = hostPass;
                return assignment;
            }
        }
    }
    return nullptr;
}

template <typename List>
bool FindFilterAssignment(const List& hostList, const List& profileList, const ZorRpc::CInterface& networkInterface,
                          const ZorRpc::CFilterBase& filter, wxString& scope, bool& host)
{
    // Matches by filter ID only; whether the assignment is enabled is not checked.
    const auto sameFilter = [&filter](const ZorRpc::CFilterAssignment& assignment) {
        return assignment.GetFilterID() == filter.GetID();
    };
    return FindReachingAssignment(hostList, profileList, networkInterface, true, sameFilter, scope, host) != nullptr;
}

// The host's list first, then the profile's.
template <typename List, typename RuleId>
bool FindRuleAssignment(const List& hostList, const List& profileList, RuleId ruleId, std::int64_t id, bool& host)
{
    // No interface is involved: any assignment in either list that names the rule ID counts, and
    // the host's list is searched first.
    for (const List* list : {&hostList, &profileList}) {
        for (const auto* assignment : *list) {
            if ((assignment->*ruleId)() == id) {
                host = list == &hostList;
                return true;
            }
        }
    }
    return false;
}

} // namespace

wxString ProtocolToText(int protocol)
{
    return CodeText(PROTOCOLS, protocol, false);
}

wxString FrameTypeToText(int frameType)
{
    const wchar_t* text = ZorRpc::FindCodeText(FRAME_TYPES, frameType);
    // Example: an unknown frame type of 4660 gives "4660 (0x1234)".
    return text ? wxString(text) : ZorRpc::Format(L"%d (%#x)", frameType, frameType);
}

wxString PayloadFilterTypeToText(int type)
{
    return CodeText(PAYLOAD_FILTER_TYPES, type, true);
}

wxString DirectionToText(int direction)
{
    return CodeText(DIRECTIONS, direction, true);
}

wxString RuleOriginToText(int type)
{
    return CodeText(RULE_ORIGINS, type, true);
}

wxString PriorityText(int priority)
{
    return CodeText(PRIORITIES, priority, true);
}

wxString IcmpTypePairToText(int type1, int type2)
{
    for (const CIcmpPair& pair : ICMP_PAIRS) {
        // The pair's text is translated; the numeric fallback is not.
        if (pair.request == type1 && pair.reply == type2)
            return Tr(pair.text);
    }
    return ZorRpc::toString(type1) + wxS(" - ") + ZorRpc::toString(type2);
}

wxString ProtocolFlagsToText(int protocol, bool protocolNot, const ZorRpc::CPacketFilterFlags& flags)
{
    // "N/A" takes precedence over "Any", and the negation marker is added only when specific flags
    // or a specific type are shown.
    const bool hasFlags = protocol == PROTOCOL_ICMP || protocol == PROTOCOL_TCP || protocol == PROTOCOL_TCP_UDP;
    if (!hasFlags || protocolNot)
        return Tr(L"N/A");
    if (flags.GetAnyFlags())
        return Tr(L"Any");
    const wxString text = NotPrefix(flags.GetNot());
    if (protocol != PROTOCOL_ICMP)
        return TcpFlagNames(flags.GetTcpFlags() & 0xff, text);
    const int type = flags.GetIcmpType();
    // Example: a negated type 3 gives "(!) Type:3".
    return text + Tr(L"Type:") + (type == ANY_ICMP_TYPE ? Tr(L"Any") : ZorRpc::toString(type));
}

bool IsHiddenPayloadFilter(const ZorRpc::CPayloadFilter& filter)
{
    return filter.GetType() == PAYLOAD_TYPE_HIDDEN;
}

void AddIpPortInfoRows(wxWindow* panel, wxSizer* grid, const wxFont& labelFont,
                       const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CIpPortInfo& endpoint,
                       bool ipAndPort, const wxString& prefix, bool portOnly)
{
    // Addresses appear only when ipAndPort is set and portOnly is not; MAC only without portOnly;
    // port only with ipAndPort.
    if (ipAndPort && !portOnly)
        AddEndpointRow(panel, grid, labelFont, prefix + Tr(L"IP:"), endpoint.GetIPNot(),
                       EndpointIpText(configuration, endpoint));
    if (!portOnly)
        AddEndpointRow(panel, grid, labelFont, prefix + Tr(L"MAC:"), endpoint.GetMACNot(),
                       ValueOrListText(endpoint.GetMACType(), endpoint.GetMAC(),
                                       configuration.FindMacList(endpoint.GetMACListID())));
    if (ipAndPort)
        AddEndpointRow(panel, grid, labelFont, prefix + Tr(L"Port:"), endpoint.GetPortNot(),
                       ValueOrListText(endpoint.GetPortType(), endpoint.GetPorts(),
                                       configuration.FindPortList(endpoint.GetPortListID())));
}

bool FindPacketFilterAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                const ZorRpc::CInterface& networkInterface, const ZorRpc::CPacketFilter& filter,
                                wxString& scope, bool& host)
{
    return FindFilterAssignment(configuration.m_HostFilters.m_PacketFilterAssignments,
                                configuration.m_SecurityProfile.m_PacketFilterAssignments, networkInterface, filter,
                                scope, host);
}

bool FindPayloadFilterAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                 const ZorRpc::CInterface& networkInterface, const ZorRpc::CPayloadFilter& filter,
                                 wxString& scope, bool& host)
{
    return FindFilterAssignment(configuration.m_HostFilters.m_PayloadFilterAssignments,
                                configuration.m_SecurityProfile.m_PayloadFilterAssignments, networkInterface, filter,
                                scope, host);
}

const ZorRpc::CStatefulFilter* FindStatefulAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                                      const ZorRpc::CInterface& networkInterface, wxString& scope,
                                                      bool& host)
{
    const auto enabled = [](const ZorRpc::CStatefulFilterAssignment& assignment) {
        return !assignment.GetDisabled();
    };
    // IPs are not compared here (withIp is false), and disabled assignments are skipped before the
    // scope test.
    const ZorRpc::CStatefulFilterAssignment* assignment =
        FindReachingAssignment(configuration.m_HostFilters.m_StatefulFilterAssignments,
                               configuration.m_SecurityProfile.m_StatefulFilterAssignments, networkInterface, false,
                               enabled, scope, host);
    // If the assignment names a stateful filter that does not exist, the result is null, although
    // scope and host have already been written.
    return assignment ? configuration.FindStatefulFilter(assignment->GetStatefulFilterID()) : nullptr;
}

bool FindSslAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                       const ZorRpc::CInterface& networkInterface, const ZorRpc::CSSLHostConfiguration& ssl,
                       wxString& scope)
{
    // A configuration for all interfaces is global without looking at the assignments.
    if (ssl.GetAllInterfaces()) {
        scope = Tr(L"Global");
        return true;
    }
    for (const ZorRpc::CSSLHostConfigurationAssignment* assignment : configuration.m_SSLHostConfigurationAssignments) {
        // Only assignments of this configuration with a nonzero interface ID equal to the
        // interface's ID match.
        if (assignment->GetSSLHostConfigurationID() == ssl.GetID() && assignment->GetInterfaceID() != 0 &&
            assignment->GetInterfaceID() == networkInterface.GetID()) {
            scope = Tr(L"Interface");
            return true;
        }
    }
    return false;
}

bool FindIntegrityRuleAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                 const ZorRpc::CIntegrityRule& rule, bool& host)
{
    return FindRuleAssignment(configuration.m_HostFilters.m_IntegrityRuleAssignments,
                              configuration.m_SecurityProfile.m_IntegrityRuleAssignments,
                              &ZorRpc::CIntegrityRuleAssignment::GetIntegrityRuleId, rule.GetID(), host);
}

bool FindLogInspectionRuleAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                     const ZorRpc::CLogInspectionRule& rule, bool& host)
{
    return FindRuleAssignment(configuration.m_HostFilters.m_LogInspectionRuleAssignments,
                              configuration.m_SecurityProfile.m_LogInspectionRuleAssignments,
                              &ZorRpc::CLogInspectionRuleAssignment::GetLogInspectionRuleId, rule.GetID(), host);
}

} // namespace ZorAgent
