/*
 * Shows the agent's security configuration as a tree beside a detail area, and fetches it again on
 * demand or on its own. A refresh clears the tree and sends a "GetConfiguration" request. The
 * reply is decoded into m_configuration, and the tree is rebuilt with one payload per object that
 * refers into it. The page then reselects the item whose text was last selected. Selecting an item
 * destroys the previous item's detail panel and builds the new one, so the detail area holds at
 * most one panel. m_requestPending and m_fetchFailed keep the automatic fetch from repeating while
 * a request is outstanding or after a reply that failed.
 */
#include "config/ConfigurationPage.h"

#include <set>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "config/AgentCommsThread.h"
#include "config/AgentConfigApp.h"
#include "config/ConfigurationTexts.h"
#include "config/DetailPanels.h"
#include "config/DisplayFunctions.h"
#include "rpc/base/Format.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

namespace {

// A reply counts as a configuration only if it succeeded and carried this status; any other status
// shows its text as an error root.
constexpr int HTTP_OK = 200;
// The initial size before layout; OnActivate later moves the sash to half of the actual width.
const wxSize SPLITTER_SIZE(200, 160);

// The payload of an item that shows an object of one kind in its panel.
template <typename Shown, typename Panel>
class CTreeItem : public CTreeItemData {
public:
    using Object = Shown;

    // The base keeps only a reference, so the object must live in the page's m_configuration for
    // as long as the item exists.
    explicit CTreeItem(const Object& object) : CTreeItemData(object) {}
    void CreatePanel(CConfigurationPage& page) override
    {
        // A panel that already exists is reused; the cast recovers the type that the constructor
        // received.
        if (!m_panel)
            m_panel = new Panel(static_cast<const Object&>(m_object), page);
    }
};

using CTreeItemSecurityConfiguration = CTreeItem<ZorRpc::CSecurityConfiguration, CDetailSecurityConfiguration>;
using CTreeItemInterface = CTreeItem<ZorRpc::CInterface, CDetailInterface>;
using CTreeItemPacketFilter = CTreeItem<ZorRpc::CPacketFilter, CDetailPacketFilter>;
using CTreeItemStatefulFilter = CTreeItem<ZorRpc::CStatefulFilter, CDetailStatefulFilter>;
using CTreeItemPayloadFilter = CTreeItem<ZorRpc::CPayloadFilter, CDetailPayloadFilter>;
using CTreeItemIntegrityRule = CTreeItem<ZorRpc::CIntegrityRule, CDetailIntegrityRule>;
using CTreeItemLogInspectionRule = CTreeItem<ZorRpc::CLogInspectionRule, CDetailLogInspectionRule>;
using CTreeItemConnectionType = CTreeItem<ZorRpc::CConnectionType, CDetailConnectionType>;
using CTreeItemRuleContext = CTreeItem<ZorRpc::CRuleContext, CDetailRuleContext>;
using CTreeItemSchedule = CTreeItem<ZorRpc::CSchedule, CDetailSchedule>;
using CTreeItemSSLConfiguration = CTreeItem<ZorRpc::CSSLHostConfiguration, CDetailSSLConfiguration>;

} // namespace

// ---- Tree item payloads ---------------------------------------------------------

void CTreeItemData::CreatePanel(CConfigurationPage&) {}

// The panel is added without clearing the sizer, so the caller must empty the detail sizer first,
// as OnSelChanged does.
void CTreeItemData::ShowPanel(CConfigurationPage& page)
{
    CreatePanel(page);
    if (!m_panel)
        return;
    // Proportion 1 with wxEXPAND lets the panel fill the whole right-hand pane.
    page.GetDetailSizer()->Add(m_panel, 1, wxEXPAND | wxALL, CConfigurationPage::PANEL_BORDER);
    m_panel->Show();
    page.GetDetailSizer()->Layout();
}

// Nulling the pointer makes the next ShowPanel build a fresh panel instead of reusing a destroyed
// one.
void CTreeItemData::DestroyPanel()
{
    if (!m_panel)
        return;
    m_panel->Destroy();
    m_panel = nullptr;
}

// ---- The page ----------------------------------------------------------------------

wxIMPLEMENT_CLASS(CConfigurationPage, wxPanel);

// The configuration reply, the Refresh button, tree selection and the button's update-UI requests
// all come through this table.
wxBEGIN_EVENT_TABLE(CConfigurationPage, wxPanel)
    EVT_ACTIVATE(CConfigurationPage::OnActivate)
    EVT_AGENT_RESPONSE(CConfigurationPage::ID_CONFIGURATION_REQUEST, CConfigurationPage::OnAgentResponse)
    EVT_BUTTON(CConfigurationPage::ID_REFRESH, CConfigurationPage::OnRefresh)
    EVT_TREE_SEL_CHANGED(CConfigurationPage::ID_TREE, CConfigurationPage::OnSelChanged)
    EVT_UPDATE_UI(CConfigurationPage::ID_REFRESH, CConfigurationPage::OnUpdateRefresh)
wxEND_EVENT_TABLE()

CConfigurationPage::CConfigurationPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                       long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name)
{
    CreateControls();
}

CConfigurationPage::~CConfigurationPage() = default;

void CConfigurationPage::CreateControls()
{
    auto* page = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, Tr(L"Security Configuration")), wxVERTICAL);
    box->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY,
                              Tr(L"The configuration viewer allows you to see what filters and settings are in effect "
                                 L"for each interface.")),
             0, wxALL, BORDER);
    box->Add(new wxButton(box->GetStaticBox(), ID_REFRESH, Tr(L"&Refresh")), 0, wxALL, BORDER);
    page->Add(box, 0, wxEXPAND | wxALL, BORDER);

    // The tree and the detail panel are both children of the splitter; the sash starts at 0 and is
    // placed later in OnActivate.
    m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, SPLITTER_SIZE, wxSP_3D | wxCLIP_CHILDREN);
    m_tree = new wxTreeCtrl(m_splitter, ID_TREE, wxDefaultPosition, wxDefaultSize,
                            wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxSUNKEN_BORDER);
    m_detailPanel = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    m_detailSizer = new wxBoxSizer(wxVERTICAL);
    m_detailPanel->SetSizer(m_detailSizer);
    // The minimum pane size stops a drag on the sash from collapsing either pane.
    m_splitter->SetMinimumPaneSize(MIN_PANE_SIZE);
    m_splitter->SplitVertically(m_tree, m_detailPanel, 0);
    page->Add(m_splitter, 1, wxEXPAND | wxALL, BORDER);
    SetSizer(page);
}

// Gates both the Refresh button and every automatic fetch; while a request is outstanding, a
// second one is refused.
bool CConfigurationPage::CanFetch() const
{
    return GetConfigApp().GetAgentState() == assRunning && !m_requestPending;
}

// Posting a button event, rather than calling OnRefresh, runs the refresh after the current
// handler returns; OnRefresh checks CanFetch again, so extra posted clicks do nothing.
void CConfigurationPage::PostRefresh()
{
    wxCommandEvent click(wxEVT_BUTTON, ID_REFRESH);
    click.SetEventObject(this);
    wxPostEvent(this, click);
}

// The splitter divides the page in the middle once the page has its size.
void CConfigurationPage::OnActivate(wxActivateEvent&)
{
    // Only the first activation sets the sash, because the client width is not known until then;
    // later activations keep the user's sash position.
    if (!m_activatedOnce) {
        m_activatedOnce = true;
        m_splitter->SetSashPosition(m_splitter->GetClientSize().GetWidth() / 2, true);
        m_splitter->UpdateSize();
    }
    // Fetches automatically only while nothing has been decoded yet.
    if (CanFetch() && !m_configuration)
        PostRefresh();
}

// Update-UI runs repeatedly. While fetching is impossible, including while a request is pending,
// the failure flag is cleared. A failed reply sets the flag again, which stops the automatic retry
// until the agent stops and runs again or the user presses Refresh.
void CConfigurationPage::OnUpdateRefresh(wxUpdateUIEvent& event)
{
    const bool enabled = CanFetch();
    event.Enable(enabled);
    if (!enabled)
        m_fetchFailed = false;
    else if (!m_configuration && !m_fetchFailed)
        PostRefresh();
}

// Clearing before sending destroys every item and panel that refers into the old configuration,
// which DecodeConfiguration replaces when the reply arrives.
void CConfigurationPage::OnRefresh(wxCommandEvent&)
{
    if (!CanFetch())
        return;
    ClearTree();
    m_tree->AddRoot(Tr(L"Fetching..."));
    // The pending flag is set only if the request was actually sent; otherwise CanFetch stays
    // true.
    if (GetConfigApp().SendRequest(this, ID_CONFIGURATION_REQUEST, wxS("GetConfiguration"), nullptr))
        m_requestPending = true;
}

void CConfigurationPage::OnAgentResponse(wxAgentResponseEvent& event)
{
    // The flag is pessimistic until the whole reply has decoded; it is cleared again only after a
    // successful decode.
    m_fetchFailed = true;
    m_requestPending = false;
    // The fetch cleared the tree already; a reply that no fetch asked for
    // must not leave items pointing into a configuration that goes now.
    ClearTree();
    if (!event.GetSuccess() || event.GetStatusCode() != HTTP_OK) {
        m_tree->AddRoot(Tr(L"Error: ") + event.GetStatusText());
        return;
    }
    // On a decode failure m_configuration is null, so the next update-UI round does not refetch,
    // because m_fetchFailed stays set.
    if (!DecodeConfiguration(event.GetBody())) {
        m_tree->AddRoot(XmlDecodeErrorText());
        return;
    }
    m_fetchFailed = false;
    BuildTree();
    // Reselects the item that had the same text before the refresh. With duplicate texts the first
    // one found depth-first wins, and with none the root is selected.
    wxTreeItemId selected = FindItemByText(m_selectedText, *m_tree, m_tree->GetRootItem());
    if (!selected.IsOk())
        selected = m_tree->GetRootItem();
    // The control takes a new root as its selection without telling; the
    // selection event shows the panel.
    m_tree->Unselect();
    // Unselecting first makes SelectItem raise a change event even when the root is already
    // selected, and OnSelChanged builds the panel.
    m_tree->SelectItem(selected);
}

// The payloads go with the items; their panels with the detail area.
void CConfigurationPage::ClearTree()
{
    // Deleting the items also deletes their payloads; Clear(true) destroys the windows held by the
    // sizer, and DestroyChildren removes any panel that is not in it.
    m_tree->DeleteAllItems();
    m_detailSizer->Clear(true);
    m_detailPanel->DestroyChildren();
}

// The old configuration goes now: a fetch has already destroyed the items and
// panels that pointed into it.
bool CConfigurationPage::DecodeConfiguration(const wxString& body)
{
    // The old configuration is released here, before parsing; a failed parse leaves the pointer
    // null rather than keeping the old one.
    m_configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
    if (m_configuration->FromXML(body) == 0 && m_configuration->ElementWasParsed())
        return true;
    m_configuration.reset();
    return false;
}

void CConfigurationPage::BuildTree()
{
    // Removes any placeholder or error root, so the new root is the tree's only root.
    m_tree->DeleteAllItems();
    const ZorRpc::CSecurityConfiguration& configuration = *m_configuration;
    wxString title = Tr(L"Security Configuration");
    if (!configuration.m_SecurityProfile.GetName().empty())
        title += ZorRpc::Format(L" (%.64s)", configuration.m_SecurityProfile.GetName());
    // Only the root and the object items carry payloads. Category and bridge nodes have none, so
    // selecting them leaves the detail area empty.
    const wxTreeItemId root = m_tree->AddRoot(title, -1, -1, new CTreeItemSecurityConfiguration(configuration));

    const wxTreeItemId interfaces = m_tree->AppendItem(root, Tr(L"Interfaces"));
    AddInterfaces(interfaces);
    AddObjects<CTreeItemPacketFilter>(root, L"Firewall Rules", configuration.m_PacketFilters);
    AddObjects<CTreeItemStatefulFilter>(root, L"Stateful Configurations", configuration.m_StatefulFilters);
    // Payload filters whose type is hidden get no item.
    AddObjects<CTreeItemPayloadFilter>(root, L"Deep Packet Inspection Filters", configuration.m_PayloadFilters,
                                       IsHiddenPayloadFilter);
    AddObjects<CTreeItemIntegrityRule>(root, L"Integrity Monitoring Rules", configuration.m_IntegrityRules);
    AddObjects<CTreeItemLogInspectionRule>(root, L"Log Inspection Rules", configuration.m_LogInspectionRules);
    const wxTreeItemId components = m_tree->AppendItem(root, Tr(L"Components"));
    AddObjects<CTreeItemConnectionType>(components, L"Application Types", configuration.m_ConnectionTypes);
    AddObjects<CTreeItemRuleContext>(components, L"Rule Contexts", configuration.m_RuleContexts);
    AddObjects<CTreeItemSchedule>(components, L"Schedules", configuration.m_Schedules);
    AddObjects<CTreeItemSSLConfiguration>(components, L"SSL Configurations", configuration.m_SSLHostConfigurations);
    m_tree->Expand(root);
    m_tree->Expand(interfaces);
}

// Interfaces of one bridge under a node named after it, in list order
// there; the rest directly under the category.
void CConfigurationPage::AddInterfaces(const wxTreeItemId& category)
{
    const ZorRpc::CInterfaces& interfaces = m_configuration->m_Interfaces;
    // Each bridge gets one group, built when its first interface is met and holding all interfaces
    // with that bridge name. Example: eth0 (br0), eth1 (no bridge), eth2 (br0) gives br0 with eth0
    // and eth2, then eth1; eth2 is skipped when met again.
    std::set<wxString> grouped;
    for (const ZorRpc::CInterface* networkInterface : interfaces) {
        const wxString& bridge = networkInterface->GetBridgeName();
        if (bridge.empty()) {
            m_tree->AppendItem(category, networkInterface->GetName(), -1, -1,
                               new CTreeItemInterface(*networkInterface));
            continue;
        }
        if (!grouped.insert(bridge).second)
            continue;
        const wxTreeItemId group = m_tree->AppendItem(category, bridge);
        for (const ZorRpc::CInterface* member : interfaces) {
            if (member->GetBridgeName() == bridge)
                m_tree->AppendItem(group, member->GetName(), -1, -1, new CTreeItemInterface(*member));
        }
        m_tree->SortChildren(group);
    }
    m_tree->SortChildren(category);
}

// A category node is added even for an empty list. Items are sorted by name, so list order is
// lost.
template <typename Payload, typename List>
void CConfigurationPage::AddObjects(const wxTreeItemId& parent, const wchar_t* category, const List& list,
                                    bool (*skip)(const typename Payload::Object&))
{
    const wxTreeItemId node = m_tree->AppendItem(parent, Tr(category));
    for (const auto* object : list) {
        if (!skip || !skip(*object))
            m_tree->AppendItem(node, object->GetName(), -1, -1, new Payload(*object));
    }
    m_tree->SortChildren(node);
}

// Handles every change of tree selection, including the one that OnAgentResponse forces after a
// rebuild.
void CConfigurationPage::OnSelChanged(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk())
        return;
    // The sizer only detaches the current panel without deleting it; the panel is destroyed
    // through its item's payload, so the pointer it stores is reset too.
    m_detailSizer->ShowItems(false);
    m_detailSizer->Clear(false);
    const wxTreeItemId previous = event.GetOldItem();
    if (previous.IsOk()) {
        if (auto* data = static_cast<CTreeItemData*>(m_tree->GetItemData(previous)))
            data->DestroyPanel();
    }
    // The text is remembered so that a later refresh can reselect the item.
    m_selectedText = m_tree->GetItemText(item);
    if (auto* data = static_cast<CTreeItemData*>(m_tree->GetItemData(item)))
        data->ShowPanel(*this);
    else
        m_detailPanel->Layout();
}

// Checks the start item first, then each child subtree in order, returning the first match.
wxTreeItemId FindItemByText(const wxString& text, const wxTreeCtrl& tree, const wxTreeItemId& start)
{
    if (text.empty() || !start.IsOk())
        return wxTreeItemId();
    if (tree.GetItemText(start) == text)
        return start;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(start, cookie); child.IsOk();
         child = tree.GetNextChild(start, cookie)) {
        const wxTreeItemId found = FindItemByText(text, tree, child);
        if (found.IsOk())
            return found;
    }
    return wxTreeItemId();
}

} // namespace ZorAgent
