// The panels of interfaces and of the components that rules refer to:
// application types, rule contexts, schedules and SSL configurations.
#include <wx/datetime.h>
#include <wx/sizer.h>

#include "config/AgentConfigApp.h"
#include "config/ConfigurationPage.h"
#include "config/ConfigurationTexts.h"
#include "config/DetailPanels.h"
#include "config/DisplayFunctions.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

namespace {

// Compared with the connection type's protocol number: for ICMP the panel shows the ICMP type pair
// instead of address and port rows.
constexpr int PROTOCOL_ICMP = 1;
// DAYS rows of HOURS cells make up the schedule's hour-of-week string, which FillHourGrid indexes
// as day * HOURS + hour.
constexpr int DAYS = 7;
constexpr int HOURS = 24;

} // namespace

// ---- Interfaces ----------------------------------------------------------------

CDetailInterface::CDetailInterface(const ZorRpc::CInterface& networkInterface, CConfigurationPage& page)
    : CDetailPanel(page), m_interface(networkInterface)
{
    // The label rows fill m_grid first. StackSections then puts the three-column assignment tables
    // under it, and Finish hands the result to the window and ends the freeze begun in
    // CDetailPanel's constructor.
    AddTextRow(L"Name:", networkInterface.GetName());
    AddTextRow(L"MAC:", networkInterface.GetMAC());
    AddTextRow(L"Type:", networkInterface.GetTypeName());
    AddIpRows();
    auto* tables = new wxFlexGridSizer(3, GAP, GAP);
    AddFilterTables(tables);
    Finish(StackSections(tables));
}

// One value per IP object, each after the first in a row of its own.
void CDetailInterface::AddIpRows()
{
    // A DHCP interface shows only "DHCP", whatever addresses its list holds.
    if (m_interface.GetDHCP()) {
        AddRow(L"IPs:", Tr(L"DHCP"));
        return;
    }
    // An empty list still adds the row, so the label appears with a blank value.
    if (m_interface.GetIPs().GetCount() == 0) {
        AddRow(L"IPs:", wxString());
        return;
    }
    bool first = true;
    for (const ZorRpc::CIP* ip : m_interface.GetIPs()) {
        if (first)
            AddTextRow(L"IPs:", ip->GetIpAddress());
        else {
            // m_grid has two columns, so this 1x1 spacer fills the label column and the address
            // lands in the value column under the first one. AddCell shows text as given, hence
            // the same UTF8ToNative conversion that AddTextRow makes.
            m_grid->Add(1, 1);
            AddCell(m_grid, ZorRpc::UTF8ToNative(ip->GetIpAddress(), true), false);
        }
        first = false;
    }
}

void CDetailInterface::AddFilterTables(wxFlexGridSizer* tables)
{
    const ZorRpc::CSecurityConfiguration& configuration = Configuration();
    // scope and host are shared by every lookup below, and each row reads them right after the
    // lookup that returned true for it.
    wxString scope;
    bool host = false;
    AddAssignmentHeader(tables, L"Firewall Rule Name");
    for (const ZorRpc::CPacketFilter* filter : configuration.m_PacketFilters) {
        if (FindPacketFilterAssignment(configuration, m_interface, *filter, scope, host))
            AddAssignmentRow(tables, filter->GetName(), scope, host);
    }
    AddTableGap(tables);
    AddAssignmentHeader(tables, L"DPI Filter Name");
    for (const ZorRpc::CPayloadFilter* filter : configuration.m_PayloadFilters) {
        if (FindPayloadFilterAssignment(configuration, m_interface, *filter, scope, host))
            AddAssignmentRow(tables, filter->GetName(), scope, host);
    }
    AddTableGap(tables);
    AddAssignmentHeader(tables, L"Stateful Configuration");
    // Only one stateful configuration is looked up for the interface, so this section has at most
    // one row.
    if (const ZorRpc::CStatefulFilter* stateful = FindStatefulAssignment(configuration, m_interface, scope, host))
        AddAssignmentRow(tables, stateful->GetName(), scope, host);
    AddTableGap(tables);
    AddAssignmentHeader(tables, L"SSL Configuration");
    // FindSslAssignment takes no host flag, so these rows always show the Host scope.
    for (const ZorRpc::CSSLHostConfiguration* ssl : configuration.m_SSLHostConfigurations) {
        if (FindSslAssignment(configuration, m_interface, *ssl, scope))
            AddAssignmentRow(tables, ssl->GetName(), scope, true);
    }
}

void CDetailInterface::AddTableGap(wxFlexGridSizer* tables)
{
    // Three 1-by-GAP spacers fill one whole row of the three-column table. This gives a vertical
    // gap between sections without shifting cells into the wrong columns.
    for (int column = 0; column < 3; ++column)
        tables->Add(1, GAP);
}

// ---- Application types --------------------------------------------------------------

CDetailConnectionType::CDetailConnectionType(const ZorRpc::CConnectionType& connectionType, CConfigurationPage& page)
    : CDetailPanel(page)
{
    AddTextRow(L"Name:", connectionType.GetName());
    AddRow(L"Direction:", DirectionToText(connectionType.GetDirection()));
    AddRow(L"Protocol:", ProtocolToText(connectionType.GetProtocol()));
    if (connectionType.GetProtocol() == PROTOCOL_ICMP)
        AddRow(L"ICMP:", IcmpTypePairToText(connectionType.GetIcmpType1(), connectionType.GetIcmpType2()));
    else
        AddIpPortInfoRows(this, m_grid, GetBoldFont(), Configuration(), connectionType.m_AddressInfo, true,
                          wxString(), true);
    // Only the label grid goes into the outer sizer, because application types have no second
    // section.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(m_grid, 0);
    Finish(outer);
}

// ---- Rule contexts ---------------------------------------------------------------

// The rule code is the manager's: only whether there is one shows.
CDetailRuleContext::CDetailRuleContext(const ZorRpc::CRuleContext& context, CConfigurationPage& page)
    : CDetailPanel(page)
{
    AddTextRow(L"Name:", context.GetName());
    AddRow(L"Domain Controller connectivity:", ZorRpc::CRuleContext::toString(context.GetOnDomainStatus()));
    AddBoolRow(L"Apply to Restricted Interfaces:", context.GetOnLockedInterface());
    AddBoolRow(L"Custom XML:", !context.GetRuleCode().IsEmpty());
    // With no second section, the label grid itself becomes the window's sizer.
    Finish(m_grid);
}

// ---- Schedules ----------------------------------------------------------------------

CDetailSchedule::CDetailSchedule(const ZorRpc::CSchedule& schedule, CConfigurationPage& page)
    : CDetailPanel(page), m_schedule(schedule)
{
    AddTextRow(L"Name:", schedule.GetName());
    // HOURS + 1 columns: one for the day names, then one per hour.
    auto* hours = new wxFlexGridSizer(HOURS + 1, GAP, GAP);
    // A string of any other length leaves the grid empty, so FillHourGrid never indexes past its
    // end; only the Name row and an empty section show.
    if (schedule.GetHourOfWeek().length() == HOURS_OF_WEEK)
        FillHourGrid(hours);
    Finish(StackSections(hours));
}

// Days in rows from Sunday, named as the locale abbreviates them; "+" marks
// an active hour.
void CDetailSchedule::FillHourGrid(wxFlexGridSizer* hours)
{
    const int centred = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
    // The blank corner cell above the day names keeps each hour heading over its column.
    hours->Add(1, 1);
    for (int hour = 0; hour < HOURS; ++hour)
        AddCell(hours, ZorRpc::Format(L"%02d", hour), true, centred);
    const wxString& hourOfWeek = m_schedule.GetHourOfWeek();
    for (int day = 0; day < DAYS; ++day) {
        // Day 0 is Sunday in wxDateTime::WeekDay, so the rows run Sunday to Saturday.
        AddCell(hours, wxDateTime::GetWeekDayName(static_cast<wxDateTime::WeekDay>(day), wxDateTime::Name_Abbr), true,
                wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        for (int hour = 0; hour < HOURS; ++hour)
            AddCell(hours, hourOfWeek[day * HOURS + hour] == wxS('1') ? wxS("+") : wxS("-"), false, centred);
    }
}

// ---- SSL configurations ------------------------------------------------------------

CDetailSSLConfiguration::CDetailSSLConfiguration(const ZorRpc::CSSLHostConfiguration& ssl, CConfigurationPage& page)
    : CDetailPanel(page), m_ssl(ssl)
{
    AddTextRow(L"Name:", ssl.GetName());
    AddIpPortInfoRows(this, m_grid, GetBoldFont(), Configuration(), ssl.m_AddressInfo, true, Tr(L"Host "), true);
    AddCredentialRows();
    // SSL configurations are the host's own.
    Finish(StackSections(NewInterfaceAssignments([&](const ZorRpc::CInterface& on, wxString& scope, bool& host) {
        // The lambda sets host itself because FindSslAssignment gives only the scope.
        // NewInterfaceAssignments calls it before returning, while ssl is still alive.
        host = true;
        return FindSslAssignment(Configuration(), on, ssl, scope);
    })));
}

// The pass phrase and the details never show; of the credential itself only
// the size of what its Base64 text holds.
void CDetailSSLConfiguration::AddCredentialRows()
{
    // A credential id that the configuration does not know adds no rows at all.
    const ZorRpc::CSSLCredential* credential = Configuration().FindSslCredential(m_ssl.GetSSLCredentialID());
    if (!credential)
        return;
    AddRow(L"Type:", credential->GetCredentialType());
    AddRow(L"Credential Name:", credential->GetName());
    if (!credential->GetIdentifier().empty())
        AddRow(L"Credential Id:", credential->GetIdentifier());
    if (!credential->GetCredential().empty())
        AddRow(L"Credential Data:",
               ZorRpc::Format(L"%Iu ", credential->GetCredential().length() * 3 / 4) + Tr(L"bytes"));
}

} // namespace ZorAgent
