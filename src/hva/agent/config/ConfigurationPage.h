// The notebook's Configuration page: the security configuration in effect in
// the local agent, fetched with "GetConfiguration" and shown read-only as a
// tree (the whole configuration, then one category per kind of object, then
// the objects) beside the detail panel of the selected object. The page also
// holds the last configuration it decoded, by which the window names rules.
#pragma once

#include <memory>

#include <wx/panel.h>
#include <wx/treectrl.h>

class wxBoxSizer;
class wxScrolledWindow;
class wxSplitterWindow;
class wxUpdateUIEvent;

namespace ZorRpc {
class CSecurityConfiguration;
class XMLObject;
} // namespace ZorRpc

namespace ZorAgent {

class CConfigurationPage;
class wxAgentResponseEvent;

// The payload of a tree item that stands for an object of the configuration
// (the root: the configuration itself). The object lives in the page's
// configuration; the detail panel is a child window of the page's detail
// area, made when the item is selected and destroyed when another is.
class CTreeItemData : public wxTreeItemData {
public:
    explicit CTreeItemData(const ZorRpc::XMLObject& object) : m_object(object) {}
    // The panel stays: it is a window of the detail area.
    ~CTreeItemData() override = default;

    // Makes the detail panel unless there is one; the base makes none.
    virtual void CreatePanel(CConfigurationPage& page);
    // Makes the panel and puts it alone into the page's detail area.
    void ShowPanel(CConfigurationPage& page);
    void DestroyPanel();
    wxScrolledWindow* GetPanel() const { return m_panel; }

protected:
    const ZorRpc::XMLObject& m_object;
    wxScrolledWindow* m_panel = nullptr;
};

class CConfigurationPage : public wxPanel {
public:
    enum {
        ID_PAGE = 7003,
        ID_CONFIGURATION_REQUEST = 7004,
        ID_REFRESH = 7005,
        ID_TREE = 7006,
    };
    static const int BORDER = 5;
    static const int MIN_PANE_SIZE = 64;
    static const int PANEL_BORDER = 3;

    CConfigurationPage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                       const wxString& name = wxS("panel"));
    ~CConfigurationPage() override;

    // The configuration that the last reply brought; null before the first
    // one decoded and after a reply that did not decode.
    const ZorRpc::CSecurityConfiguration* GetConfiguration() const { return m_configuration.get(); }
    wxTreeCtrl* GetTree() const { return m_tree; }
    // The right-hand pane, parent of the detail panels, and its sizer.
    wxPanel* GetDetailPanel() const { return m_detailPanel; }
    wxBoxSizer* GetDetailSizer() const { return m_detailSizer; }
    bool IsRequestPending() const { return m_requestPending; }

private:
    void CreateControls();
    void OnActivate(wxActivateEvent& event);
    void OnUpdateRefresh(wxUpdateUIEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnAgentResponse(wxAgentResponseEvent& event);
    void OnSelChanged(wxTreeEvent& event);
    bool CanFetch() const;
    void PostRefresh();
    // Deletes the items and every panel of the detail area.
    void ClearTree();
    bool DecodeConfiguration(const wxString& body);
    void BuildTree();
    void AddInterfaces(const wxTreeItemId& category);
    // A category node with an item per object of the list, except those
    // that skip names.
    template <typename Payload, typename List>
    void AddObjects(const wxTreeItemId& parent, const wchar_t* category, const List& list,
                    bool (*skip)(const typename Payload::Object&) = nullptr);

    bool m_fetchFailed = false;
    bool m_activatedOnce = false;
    bool m_requestPending = false;
    std::unique_ptr<ZorRpc::CSecurityConfiguration> m_configuration;
    wxPanel* m_detailPanel = nullptr;
    wxBoxSizer* m_detailSizer = nullptr;
    wxSplitterWindow* m_splitter = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    wxString m_selectedText;

    wxDECLARE_CLASS(CConfigurationPage);
    wxDECLARE_EVENT_TABLE();
};

// The first item, depth first from the start item, whose text is the text;
// none for an empty text.
wxTreeItemId FindItemByText(const wxString& text, const wxTreeCtrl& tree, const wxTreeItemId& start);

} // namespace ZorAgent
