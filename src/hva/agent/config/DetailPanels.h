// The read-only detail panels of the Configuration page, one per kind of
// object in the tree: rows of label and value, and where a panel has one a
// second section (interface assignments, scope, rule texts, the hour grid).
// Each panel builds all of its rows when it is made and never changes.
#pragma once

#include <functional>

#include <wx/scrolwin.h>

class wxBoxSizer;
class wxFlexGridSizer;
class wxSizer;

namespace ZorRpc {
class CConnectionType;
class CIntegrityRule;
class CInterface;
class CLogInspectionRule;
class CPacketFilter;
class CPayloadFilter;
class CRuleContext;
class CSSLHostConfiguration;
class CSchedule;
class CSecurityConfiguration;
class CStatefulFilter;
} // namespace ZorRpc

namespace ZorAgent {

class CConfigurationPage;

// What every panel shares: a scrolled child of the page's detail area, the
// two-column label grid, and the rows and sections the panels are made of.
// The window stays frozen from construction until Finish.
class CDetailPanel : public wxScrolledWindow {
public:
    static const int GAP = 5;
    static const int SECTION_GAP = 15;
    static const int SCROLL_RATE = 10;

protected:
    explicit CDetailPanel(CConfigurationPage& page);

    const ZorRpc::CSecurityConfiguration& Configuration() const;
    // A row whose value is shown as given.
    void AddRow(const wchar_t* label, const wxString& value);
    // A row whose value is a text of the configuration ("&" doubled).
    void AddTextRow(const wchar_t* label, const wxString& value);
    void AddBoolRow(const wchar_t* label, bool value);
    void AddNumberRow(const wchar_t* label, int value);
    void AddSpacerRow();
    // "Schedule:" and "Rule Context:" for ids the configuration knows.
    void AddScheduleAndContextRows(int scheduleId, int ruleContextId);
    // The label grid, a gap and the second section in an outer sizer.
    wxBoxSizer* StackSections(wxSizer* second);
    // A 1-column grid headed "Scope", with "Host" or "Profile" when assigned.
    wxFlexGridSizer* NewScopeSection(bool assigned, bool host);
    // A gap, the bold heading and the text, expanded.
    void AddTextSection(wxBoxSizer* outer, const wchar_t* heading, const wxString& text);
    // The 3-column table of interface assignments and its bold header row.
    wxFlexGridSizer* NewAssignmentTable(const wchar_t* firstHeader);
    void AddAssignmentHeader(wxFlexGridSizer* table, const wchar_t* firstHeader);
    void AddAssignmentRow(wxFlexGridSizer* table, const wxString& name, const wxString& scope, bool host);
    // Whether the panel's object applies on the interface, with scope and list.
    using InterfaceLookup = std::function<bool(const ZorRpc::CInterface&, wxString& scope, bool& host)>;
    // The table with a row per interface, in list order, that the lookup finds.
    wxFlexGridSizer* NewInterfaceAssignments(const InterfaceLookup& lookup);
    void AddCell(wxSizer* sizer, const wxString& text, bool bold, int flags = wxALIGN_CENTER_VERTICAL,
                 int border = 0);
    // Gives the window its sizer and lets it draw.
    void Finish(wxSizer* sizer);

    CConfigurationPage& m_page;
    wxFlexGridSizer* m_grid;
};

class CDetailSecurityConfiguration : public CDetailPanel {
public:
    CDetailSecurityConfiguration(const ZorRpc::CSecurityConfiguration& configuration, CConfigurationPage& page);
};

class CDetailPacketFilter : public CDetailPanel {
public:
    CDetailPacketFilter(const ZorRpc::CPacketFilter& filter, CConfigurationPage& page);
};

class CDetailPayloadFilter : public CDetailPanel {
public:
    CDetailPayloadFilter(const ZorRpc::CPayloadFilter& filter, CConfigurationPage& page);
};

class CDetailStatefulFilter : public CDetailPanel {
public:
    CDetailStatefulFilter(const ZorRpc::CStatefulFilter& filter, CConfigurationPage& page);

private:
    void AddTcpRows();
    wxFlexGridSizer* NewStatefulAssignments();
    const ZorRpc::CStatefulFilter& m_filter;
};

class CDetailIntegrityRule : public CDetailPanel {
public:
    CDetailIntegrityRule(const ZorRpc::CIntegrityRule& rule, CConfigurationPage& page);
};

class CDetailLogInspectionRule : public CDetailPanel {
public:
    CDetailLogInspectionRule(const ZorRpc::CLogInspectionRule& rule, CConfigurationPage& page);
};

class CDetailInterface : public CDetailPanel {
public:
    CDetailInterface(const ZorRpc::CInterface& networkInterface, CConfigurationPage& page);

private:
    void AddIpRows();
    void AddFilterTables(wxFlexGridSizer* tables);
    void AddTableGap(wxFlexGridSizer* tables);
    const ZorRpc::CInterface& m_interface;
};

class CDetailConnectionType : public CDetailPanel {
public:
    CDetailConnectionType(const ZorRpc::CConnectionType& connectionType, CConfigurationPage& page);
};

class CDetailRuleContext : public CDetailPanel {
public:
    CDetailRuleContext(const ZorRpc::CRuleContext& context, CConfigurationPage& page);
};

class CDetailSchedule : public CDetailPanel {
public:
    static const int HOURS_OF_WEEK = 168;

    CDetailSchedule(const ZorRpc::CSchedule& schedule, CConfigurationPage& page);

private:
    void FillHourGrid(wxFlexGridSizer* hours);
    const ZorRpc::CSchedule& m_schedule;
};

class CDetailSSLConfiguration : public CDetailPanel {
public:
    CDetailSSLConfiguration(const ZorRpc::CSSLHostConfiguration& ssl, CConfigurationPage& page);

private:
    void AddCredentialRows();
    const ZorRpc::CSSLHostConfiguration& m_ssl;
};

} // namespace ZorAgent
