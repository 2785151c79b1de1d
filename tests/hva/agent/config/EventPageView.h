// What an event page of hva_config shows, and the replies and list events
// that a test gives it.
#pragma once

#include <string>
#include <vector>

#include <wx/listctrl.h>

#include "ConfigWindowSupport.h"
#include "config/EventPages.h"
#include "config/MainFrame.h"

namespace HvaTest {

// What an event page shows, and the replies and list events it is given.
class CEventPageView {
public:
    CEventPageView(ZorAgent::AgentConfigApp& app, int tab)
        : m_page(dynamic_cast<ZorAgent::CLogPacketPage*>(app.GetMainFrame()->GetNotebook()->GetPage(static_cast<size_t>(tab))))
    {
        if (m_page)
            m_page->Bind(ZorAgent::wxEVT_AGENT_RESPONSE, &CEventPageView::OnReply, this);
    }
    // The window outlives the view and goes on handling events.
    ~CEventPageView()
    {
        if (m_page)
            m_page->Unbind(ZorAgent::wxEVT_AGENT_RESPONSE, &CEventPageView::OnReply, this);
    }
    CEventPageView(const CEventPageView&) = delete;
    CEventPageView& operator=(const CEventPageView&) = delete;

    ZorAgent::CLogPacketPage* Page() const { return m_page; }
    wxListView& List() const { return *m_page->GetList(); }
    int Replies() const { return m_replies; }
    void Post(int id, bool success, int status, const std::string& statusText, const std::string& body)
    {
        wxPostEvent(m_page, ZorAgent::wxAgentResponseEvent(success, id, status, wxString::FromUTF8(statusText.c_str()),
                                                           wxString(), wxString::FromUTF8(body.c_str()),
                                                           ZorRpc::MapStringToString()));
    }
    std::string Cell(long row, int column) const { return Narrow(List().GetItemText(row, column)); }
    // Every row's cells joined by " | ".
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (long row = 0; row < List().GetItemCount(); ++row) {
            std::string line = Cell(row, 0);
            for (int column = 1; column < List().GetColumnCount(); ++column)
                line += " | " + Cell(row, column);
            rows.push_back(line);
        }
        return rows;
    }
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (long row = 0; row < List().GetItemCount(); ++row)
            texts.push_back(Cell(row, column));
        return texts;
    }
    // The row whose column shows the text; -1 when none does.
    long FindRow(int column, const std::string& text) const
    {
        for (long row = 0; row < List().GetItemCount(); ++row) {
            if (Cell(row, column) == text)
                return row;
        }
        return -1;
    }
    const ZorAgent::RowRecord* Record(long row) const { return reinterpret_cast<const ZorAgent::RowRecord*>(List().GetItemData(row)); }
    // A list event as the list sends it to the page.
    void Send(wxEventType type, long row, int column)
    {
        wxListEvent event(type, ZorAgent::CLogPacketPage::ID_LIST);
        event.SetEventObject(&List());
        event.m_itemIndex = row;
        event.m_col = column;
        if (row >= 0)
            event.m_item.m_data = List().GetItemData(row);
        List().GetEventHandler()->ProcessEvent(event);
    }
    void ClickColumn(int column) { Send(wxEVT_LIST_COL_CLICK, -1, column); }
    void ClickRefresh()
    {
        wxCommandEvent click(wxEVT_BUTTON, ZorAgent::CLogPacketPage::ID_REFRESH);
        m_page->ProcessWindowEvent(click);
    }

private:
    void OnReply(ZorAgent::wxAgentResponseEvent& event)
    {
        ++m_replies;
        event.Skip();
    }

    ZorAgent::CLogPacketPage* m_page;
    int m_replies = 0;
};

} // namespace HvaTest
