// How the Configuration page's detail panels show the codes of a security
// configuration as words, the address rows of an endpoint, and where a
// filter, rule or setting applies: on which interface, by which scope, and
// whether the host's own assignments or the security profile's hold it.
#pragma once

#include <wx/string.h>

class wxFont;
class wxSizer;
class wxWindow;

namespace ZorRpc {
class CInterface;
class CIntegrityRule;
class CIpPortInfo;
class CLogInspectionRule;
class CPacketFilter;
class CPacketFilterFlags;
class CPayloadFilter;
class CSSLHostConfiguration;
class CSecurityConfiguration;
class CStatefulFilter;
} // namespace ZorRpc

namespace ZorAgent {

// IP protocol numbers; names not translated, other numbers in decimal.
wxString ProtocolToText(int protocol);
// Ethernet frame types; names not translated, others "<decimal> (0x<hex>)".
wxString FrameTypeToText(int frameType);
wxString PayloadFilterTypeToText(int type);
// A connection type's direction.
wxString DirectionToText(int direction);
// Who wrote an integrity or log inspection rule.
wxString RuleOriginToText(int type);
// The priority of a packet or payload filter.
wxString PriorityText(int priority);
// A request and reply pair of ICMP types.
wxString IcmpTypePairToText(int type1, int type2);
// The TCP flags or the ICMP type that a firewall rule matches; "N/A" for
// other protocols and for a negated protocol.
wxString ProtocolFlagsToText(int protocol, bool protocolNot, const ZorRpc::CPacketFilterFlags& flags);

// DPI filters of type 5, which the tree does not list nor the root's panel
// count.
bool IsHiddenPayloadFilter(const ZorRpc::CPayloadFilter& filter);

// Up to three rows of an endpoint: prefix + "IP:" (ipAndPort without
// portOnly), prefix + "MAC:" (without portOnly) and prefix + "Port:"
// (ipAndPort). A list that the configuration lacks leaves its value empty.
void AddIpPortInfoRows(wxWindow* panel, wxSizer* grid, const wxFont& labelFont,
                       const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CIpPortInfo& endpoint,
                       bool ipAndPort, const wxString& prefix, bool portOnly);

// Whether the filter applies on the interface, with the scope ("Interface",
// "Interface Type", "Global" or "IP") and whether the host's own list (rather
// than the profile's) holds the assignment. Disabled assignments count.
bool FindPacketFilterAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                const ZorRpc::CInterface& networkInterface, const ZorRpc::CPacketFilter& filter,
                                wxString& scope, bool& host);
bool FindPayloadFilterAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                 const ZorRpc::CInterface& networkInterface, const ZorRpc::CPayloadFilter& filter,
                                 wxString& scope, bool& host);
// The stateful configuration in effect on the interface (none when no enabled
// assignment names one that exists), with scope and list as above.
const ZorRpc::CStatefulFilter* FindStatefulAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                                      const ZorRpc::CInterface& networkInterface, wxString& scope,
                                                      bool& host);
// Whether the SSL configuration applies on the interface: "Global" or
// "Interface".
bool FindSslAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                       const ZorRpc::CInterface& networkInterface, const ZorRpc::CSSLHostConfiguration& ssl,
                       wxString& scope);
// Whether the rule is assigned, and whether the host's list holds it.
bool FindIntegrityRuleAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                 const ZorRpc::CIntegrityRule& rule, bool& host);
bool FindLogInspectionRuleAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                     const ZorRpc::CLogInspectionRule& rule, bool& host);

} // namespace ZorAgent
