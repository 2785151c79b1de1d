// The panels' common construction and the panels of the configuration as a
// whole and of the filters and rules.
#include "config/DetailPanels.h"

#include <string>

#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "config/AgentConfigApp.h"
#include "config/ConfigurationPage.h"
#include "config/ConfigurationTexts.h"
#include "config/DisplayFunctions.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/SecureString.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

namespace {

// Only a frame type equal to FRAME_TYPE_IP and not negated makes a firewall rule IP-level. Only
// IP-level rules show protocol and flags rows and IP details.
constexpr int FRAME_TYPE_IP = 2048;
// Passed to GetRuleName as the kind of name wanted for a DPI filter's connection type id. It
// equals the Application Type code in the reference table of DisplayFunctions.
constexpr int CONNECTION_TYPE_CODE = 1000;

// Counts only filters for which IsHiddenPayloadFilter is false, so the summary's DPI count can be
// smaller than the list's size. The other summary counts are raw list sizes.
size_t ShownPayloadFilters(const ZorRpc::CPayloadFilters& filters)
{
    size_t count = 0;
    for (const ZorRpc::CPayloadFilter* filter : filters)
        count += IsHiddenPayloadFilter(*filter) ? 0 : 1;
    return count;
}

wxString Count(size_t count)
{
    // The cast lets one toString overload take size_t, whatever its width on the platform.
    return ZorRpc::toString(static_cast<unsigned long long>(count));
}

// UTF-8 bytes of a Base64 text, trailing white space trimmed.
wxString DecodedText(const wxString& base64)
{
    return ZorRpc::FromUtf8Lossy(ZorRpc::fromBase64String(base64)).Trim(true);
}

// The rule's child elements as the agent writes them.
wxString ChildElementsText(const ZorRpc::CIntegrityRule& rule)
{
    wxMemoryOutputStream buffer;
    {
        // The text stream lives only in this block, so it is gone before the buffer's length is
        // read and its bytes are copied.
        wxSecureTextOutputStream text(buffer);
        rule.PrintChildElements(text, 0);
    }
    const size_t length = static_cast<size_t>(buffer.GetLength());
    // A string of exactly the written length receives the bytes, which are then read as UTF-8 and
    // trimmed on the right.
    std::string bytes(length, '\0');
    buffer.CopyTo(bytes.data(), length);
    return ZorRpc::FromUtf8Lossy(bytes).Trim(true);
}

} // namespace

// ---- Common construction ---------------------------------------------------------

CDetailPanel::CDetailPanel(CConfigurationPage& page)
    : wxScrolledWindow(page.GetDetailPanel(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                       wxS("panel")),
      m_page(page),
      m_grid(new wxFlexGridSizer(2, GAP, GAP))
{
    // Column 1 holds the values; making it growable lets them take the width left over after the
    // labels.
    m_grid->AddGrowableCol(1);
    // Freeze holds back drawing while the constructors add their many labels. Every derived
    // constructor must end with Finish, whose Thaw balances this call; otherwise the panel stays
    // frozen.
    Freeze();
    SetScrollRate(SCROLL_RATE, SCROLL_RATE);
}

const ZorRpc::CSecurityConfiguration& CDetailPanel::Configuration() const
{
    // The page's pointer is dereferenced without a check, so a panel may only be built while the
    // page holds a configuration.
    return *m_page.GetConfiguration();
}

void CDetailPanel::AddRow(const wchar_t* label, const wxString& value)
{
    // The label goes through Tr; the value is added as given.
    AddLabelRow(this, m_grid, GetBoldFont(), Tr(label), value);
}

void CDetailPanel::AddTextRow(const wchar_t* label, const wxString& value)
{
    AddRow(label, ZorRpc::UTF8ToNative(value, true));
}

void CDetailPanel::AddBoolRow(const wchar_t* label, bool value)
{
    AddRow(label, YesNoText(value));
}

void CDetailPanel::AddNumberRow(const wchar_t* label, int value)
{
    AddRow(label, ZorRpc::toString(value));
}

void CDetailPanel::AddSpacerRow()
{
    // Two spacers, one per column, make a blank row GAP pixels high.
    m_grid->Add(1, GAP);
    m_grid->Add(1, GAP);
}

void CDetailPanel::AddScheduleAndContextRows(int scheduleId, int ruleContextId)
{
    // Id 0 means no reference and is not looked up. An id the configuration cannot find likewise
    // adds no row.
    const ZorRpc::CSchedule* schedule = scheduleId != 0 ? Configuration().FindSchedule(scheduleId) : nullptr;
    if (schedule)
        AddTextRow(L"Schedule:", schedule->GetName());
    const ZorRpc::CRuleContext* context =
        ruleContextId != 0 ? Configuration().FindRuleContext(ruleContextId) : nullptr;
    if (context)
        AddTextRow(L"Rule Context:", context->GetName());
}

wxBoxSizer* CDetailPanel::StackSections(wxSizer* second)
{
    // The grid comes first and keeps its natural height (proportion 0).
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(m_grid, 0);
    outer->Add(1, SECTION_GAP);
    outer->Add(second, 0);
    return outer;
}

wxFlexGridSizer* CDetailPanel::NewScopeSection(bool assigned, bool host)
{
    // With one column each cell is a row: the header, then Host or Profile only when the object is
    // assigned.
    auto* scope = new wxFlexGridSizer(1, GAP, GAP);
    AddCell(scope, Tr(L"Scope"), true);
    if (assigned)
        AddCell(scope, Tr(host ? L"Host" : L"Profile"), false);
    return scope;
}

void CDetailPanel::AddTextSection(wxBoxSizer* outer, const wchar_t* heading, const wxString& text)
{
    // Appends after whatever outer already holds, so sections added after StackSections appear
    // below the second section, in call order.
    outer->Add(1, SECTION_GAP);
    outer->Add(NewStaticText(this, Tr(heading), &GetBoldFont()), 0, wxALL, 0);
    // wxEXPAND lets long rule text take the full width of the outer sizer.
    outer->Add(NewStaticText(this, text), 0, wxEXPAND, 0);
}

wxFlexGridSizer* CDetailPanel::NewAssignmentTable(const wchar_t* firstHeader)
{
    auto* table = new wxFlexGridSizer(3, GAP, GAP);
    AddAssignmentHeader(table, firstHeader);
    return table;
}

void CDetailPanel::AddAssignmentHeader(wxFlexGridSizer* table, const wchar_t* firstHeader)
{
    AddCell(table, Tr(firstHeader), true);
    AddCell(table, Tr(L"Assignment"), true, wxALIGN_CENTER_VERTICAL | wxLEFT, GAP);
    AddCell(table, Tr(L"Scope"), true);
}

void CDetailPanel::AddAssignmentRow(wxFlexGridSizer* table, const wxString& name, const wxString& scope, bool host)
{
    AddCell(table, ZorRpc::UTF8ToNative(name, true), false);
    AddCell(table, scope, false);
    AddCell(table, Tr(host ? L"Host" : L"Profile"), false);
}

wxFlexGridSizer* CDetailPanel::NewInterfaceAssignments(const InterfaceLookup& lookup)
{
    wxFlexGridSizer* table = NewAssignmentTable(L"Interface Name");
    for (const ZorRpc::CInterface* networkInterface : Configuration().m_Interfaces) {
        // Fresh scope and host for each interface, so a lookup that leaves them untouched yields
        // an empty scope and the Profile label.
        wxString scope;
        bool host = false;
        if (lookup(*networkInterface, scope, host))
            AddAssignmentRow(table, networkInterface->GetName(), scope, host);
    }
    return table;
}

void CDetailPanel::AddCell(wxSizer* sizer, const wxString& text, bool bold, int flags, int border)
{
    // A null font leaves the default font, since NewStaticText sets a font only when given one.
    sizer->Add(NewStaticText(this, text, bold ? &GetBoldFont() : nullptr), 0, flags, border);
}

void CDetailPanel::Finish(wxSizer* sizer)
{
    // SetSizer makes the window own the sizer and everything in it, so the sizers the panels build
    // are freed with the window.
    SetSizer(sizer);
    Thaw();
}

// ---- The configuration as a whole --------------------------------------------------

CDetailSecurityConfiguration::CDetailSecurityConfiguration(const ZorRpc::CSecurityConfiguration& configuration,
                                                           CConfigurationPage& page)
    : CDetailPanel(page)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // The profile row appears only for an id above 0.
    if (configuration.m_SecurityProfile.GetID() > 0)
        AddTextRow(L"Security Profile:", configuration.m_SecurityProfile.GetName());
    AddRow(L"Interfaces:", Count(configuration.m_Interfaces.GetCount()));
    AddRow(L"Firewall Rules:", Count(configuration.m_PacketFilters.GetCount()));
    AddRow(L"Deep Packet Inspection Filters:", Count(ShownPayloadFilters(configuration.m_PayloadFilters)));
    AddRow(L"Integrity Monitoring Rules:", Count(configuration.m_IntegrityRules.GetCount()));
    AddRow(L"Log Inspection Rules:", Count(configuration.m_LogInspectionRules.GetCount()));
    AddRow(L"Stateful Configurations:", Count(configuration.m_StatefulFilters.GetCount()));
    outer->Add(m_grid, 0);
    Finish(outer);
}

// ---- Firewall rules ---------------------------------------------------------------

CDetailPacketFilter::CDetailPacketFilter(const ZorRpc::CPacketFilter& filter, CConfigurationPage& page)
    : CDetailPanel(page)
{
    // Computed once, because it decides both the protocol and flags rows and what
    // AddIpPortInfoRows shows.
    const bool ipLevel = filter.GetFrameType() == FRAME_TYPE_IP && !filter.GetFrameTypeNot();
    AddTextRow(L"Name:", filter.GetName());
    AddRow(L"Action Type:", ZorRpc::CPacketFilter::FilterActionToString(filter.GetFilterAction()));
    AddRow(L"Priority:", PriorityText(filter.GetPriority()));
    AddRow(L"Direction:",
           Tr(filter.GetPacketDirection() == ZorRpc::CPacketFilter::pdIncoming ? L"Incoming" : L"Outgoing"));
    // A "(!) " prefix marks a negated frame type and, below, a negated protocol.
    AddRow(L"Frame Type:",
           (filter.GetFrameTypeNot() ? wxS("(!) ") : wxString()) + FrameTypeToText(filter.GetFrameType()));
    if (ipLevel)
        AddRow(L"Protocol:",
               (filter.GetProtocolNot() ? wxS("(!) ") : wxString()) + ProtocolToText(filter.GetProtocol()));
    AddIpPortInfoRows(this, m_grid, GetBoldFont(), Configuration(), filter.GetSource(), ipLevel, Tr(L"Source "),
                      false);
    AddIpPortInfoRows(this, m_grid, GetBoldFont(), Configuration(), filter.GetDestination(), ipLevel, Tr(L"Dest "),
                      false);
    if (ipLevel)
        AddRow(L"Flags:", ProtocolFlagsToText(filter.GetProtocol(), filter.GetProtocolNot(), filter.GetFlags()));
    AddScheduleAndContextRows(filter.GetScheduleId(), filter.GetRuleContextId());

    // The lambda captures by reference. NewInterfaceAssignments calls it before returning, while
    // filter is still in scope.
    Finish(StackSections(NewInterfaceAssignments([&](const ZorRpc::CInterface& on, wxString& scope, bool& host) {
        return FindPacketFilterAssignment(Configuration(), on, filter, scope, host);
    })));
}

// ---- DPI filters --------------------------------------------------------------------

CDetailPayloadFilter::CDetailPayloadFilter(const ZorRpc::CPayloadFilter& filter, CConfigurationPage& page)
    : CDetailPanel(page)
{
    AddTextRow(L"Name:", filter.GetName());
    wxString applicationType;
    // GetRuleName writes the name into applicationType, which then goes through AddTextRow like
    // any configuration text.
    GetConfigApp().GetRuleName(CONNECTION_TYPE_CODE, filter.GetConnectionTypeID(), applicationType, false);
    AddTextRow(L"Application Type:", applicationType);
    AddRow(L"Priority:", PriorityText(filter.GetPriority()));
    AddRow(L"Type:", PayloadFilterTypeToText(filter.GetType()));
    AddBoolRow(L"Detect Only:", filter.GetMode() == ZorRpc::CPayloadFilter::pmDetectOnly);
    if (!filter.GetIdentifier().empty())
        AddRow(L"Identifier:", wxS("Quellmark - ") + ZorRpc::UTF8ToNative(filter.GetIdentifier(), true));
    AddRow(L"Severity:", SeverityLevelText(filter.GetSeverity()));
    AddBoolRow(L"Disable Log:", filter.GetDisableLog());
    // The three event rows appear only when logging is on; a filter with logging disabled shows
    // just the Disable Log row.
    if (!filter.GetDisableLog()) {
        AddBoolRow(L"Generate Event On Packet Drop:", filter.GetLogPacketDrop());
        AddBoolRow(L"Generate Event On Packet Modify:", filter.GetLogPacketModify());
        AddBoolRow(L"Always Include Packet Data:", filter.GetIncludePacketData());
    }
    AddScheduleAndContextRows(filter.GetScheduleID(), filter.GetRuleContextId());

    Finish(StackSections(NewInterfaceAssignments([&](const ZorRpc::CInterface& on, wxString& scope, bool& host) {
        return FindPayloadFilterAssignment(Configuration(), on, filter, scope, host);
    })));
}

// ---- Stateful configurations ----------------------------------------------------

CDetailStatefulFilter::CDetailStatefulFilter(const ZorRpc::CStatefulFilter& filter, CConfigurationPage& page)
    : CDetailPanel(page), m_filter(filter)
{
    AddTextRow(L"Name:", filter.GetName());
    AddBoolRow(L"Deny all incoming fragmented packets:", filter.GetDenyFragmentedPackets());
    // Spacer rows group the options into fragment, TCP, UDP and ICMP blocks.
    AddSpacerRow();
    AddBoolRow(L"Deny TCP packets containing CWR, ECE flags:", filter.GetDenyTcpEcnFlags());
    AddBoolRow(L"Enable TCP stateful inspection:", filter.GetEnableTCPStatefulInspection());
    // The TCP logging, FTP and limit rows appear only when TCP inspection is on.
    if (filter.GetEnableTCPStatefulInspection())
        AddTcpRows();
    AddSpacerRow();
    AddBoolRow(L"Enable UDP stateful inspection:", filter.GetEnableUDPStatefulInspection());
    if (filter.GetEnableUDPStatefulInspection())
        AddBoolRow(L"Enable UDP stateful logging:", filter.GetEnableUDPStatefulLogging());
    AddSpacerRow();
    AddBoolRow(L"Enable ICMP stateful inspection:", filter.GetEnableICMPStatefulInspection());
    if (filter.GetEnableICMPStatefulInspection())
        AddBoolRow(L"Enable ICMP stateful logging:", filter.GetEnableICMPStatefulLogging());
    Finish(StackSections(NewStatefulAssignments()));
}

void CDetailStatefulFilter::AddTcpRows()
{
    AddBoolRow(L"Enable TCP stateful logging:", m_filter.GetEnableTCPStatefulLogging());
    AddSpacerRow();
    AddBoolRow(L"Allow incoming Active FTP:", m_filter.GetAllowIncomingActiveFTP());
    AddBoolRow(L"Allow outgoing Active FTP:", m_filter.GetAllowOutgoingActiveFTP());
    AddSpacerRow();
    AddBoolRow(L"Allow incoming Passive FTP:", m_filter.GetAllowIncomingPassiveFTP());
    AddBoolRow(L"Allow outgoing Passive FTP:", m_filter.GetAllowOutgoingPassiveFTP());
    const std::pair<const wchar_t*, int> limits[] = {
        {L"Limit incoming connections from a single host to:", m_filter.GetIncomingConnectionLimit()},
        {L"Limit outgoing connections from a single host to:", m_filter.GetOutgoingConnectionLimit()},
        {L"Limit half-open connections from a single host to:", m_filter.GetHalfOpenConnectionLimit()},
    };
    // One spacer goes before the limits, and only when at least one is set. For example, incoming
    // 10 with outgoing 0 and half-open 0 adds the spacer and only the incoming row.
    if (limits[0].second != 0 || limits[1].second != 0 || limits[2].second != 0)
        AddSpacerRow();
    for (const auto& [label, limit] : limits) {
        // A zero limit adds no row.
        if (limit != 0)
            AddNumberRow(label, limit);
    }
    // A zero threshold likewise adds no row.
    if (m_filter.GetSynFloodProtectionThreshold() != 0)
        AddNumberRow(L"Syn-Flood Protection Threshold:", m_filter.GetSynFloodProtectionThreshold());
}

wxFlexGridSizer* CDetailStatefulFilter::NewStatefulAssignments()
{
    bool assigned = false;
    wxFlexGridSizer* table =
        NewInterfaceAssignments([&](const ZorRpc::CInterface& on, wxString& scope, bool& host) {
            const ZorRpc::CStatefulFilter* inEffect = FindStatefulAssignment(Configuration(), on, scope, host);
            // An interface counts only when the stateful configuration in effect for it has this
            // filter's ID. Another stateful configuration in effect there gives no row.
            const bool found = inEffect && inEffect->GetID() == m_filter.GetID();
            // Records whether any interface matched; it is read once the table is built.
            assigned = assigned || found;
            return found;
        });
    if (!assigned)
        AddCell(table, Tr(L"<Not assigned>"), false);
    return table;
}

// ---- Integrity and log inspection rules ---------------------------------------------

CDetailIntegrityRule::CDetailIntegrityRule(const ZorRpc::CIntegrityRule& rule, CConfigurationPage& page)
    : CDetailPanel(page)
{
    AddTextRow(L"Name:", rule.GetName());
    AddRow(L"Type:", RuleOriginToText(rule.GetType()));
    AddRow(L"Severity:", SeverityLevelText(rule.GetSeverity()));
    AddTextRow(L"Identifier:", rule.GetIdentifier());
    AddBoolRow(L"Allow OnChange:", rule.GetAllowOnChange());
    bool host = false;
    // host is read only after FindIntegrityRuleAssignment; an unassigned rule's scope section
    // shows just its heading.
    const bool assigned = FindIntegrityRuleAssignment(Configuration(), rule, host);
    wxBoxSizer* outer = StackSections(NewScopeSection(assigned, host));
    // Confidential rules get no rules text section.
    if (!rule.GetConfidential())
        AddTextSection(outer, L"Rules", ZorRpc::UTF8ToNative(ChildElementsText(rule), true));
    Finish(outer);
}

CDetailLogInspectionRule::CDetailLogInspectionRule(const ZorRpc::CLogInspectionRule& rule, CConfigurationPage& page)
    : CDetailPanel(page)
{
    AddTextRow(L"Name:", rule.GetName());
    AddRow(L"Type:", RuleOriginToText(rule.GetType()));
    AddTextRow(L"Identifier:", rule.GetIdentifier());
    bool host = false;
    const bool assigned = FindLogInspectionRuleAssignment(Configuration(), rule, host);
    wxBoxSizer* outer = StackSections(NewScopeSection(assigned, host));
    // A confidential rule shows neither its files nor its rules text.
    if (!rule.GetConfidential()) {
        // File names show as they are; only the rules text doubles "&".
        AddTextSection(outer, L"Files", DecodedText(rule.GetFiles()));
        AddTextSection(outer, L"Rules", ZorRpc::UTF8ToNative(DecodedText(rule.GetRules()), true));
    }
    Finish(outer);
}

} // namespace ZorAgent
