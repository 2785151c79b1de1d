// The property sheets that an event row opens: a firewall or DPI event's
// fields and its packet data as a hex dump with the matched byte in red, an
// integrity event with its attribute changes, a log inspection event with
// its log text. They show the row's record and send nothing.
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/propdlg.h>

class wxCommandEvent;
class wxPanel;
class wxTextCtrl;

namespace ZorAgent {

class CEventSheet : public wxPropertySheetDialog {
public:
    // Adds the sheet's pages for the row's record.
    virtual void AddPages(const wxArrayString& record) = 0;
};

// Creates the sheet's window with a Close button and its pages; false when
// the window could not be made.
bool CreateSheet(CEventSheet* sheet, wxWindow* parent, const wxString& title, const wxArrayString& record);

class CLogPacketProperties : public CEventSheet {
public:
    enum { ID_BYTES_PER_LINE = 6000 };
    static const std::uint32_t NO_POSITION = 0xFFFFFFFF;

    explicit CLogPacketProperties(const wxString& packetData) : m_packetData(packetData) {}
    void AddPages(const wxArrayString& record) override;

    // The "Packet Data" page's controls; null without that page.
    wxTextCtrl* GetHexDump() const { return m_hexDump; }
    wxTextCtrl* GetPacketText() const { return m_packetText; }

private:
    wxPanel* CreatePacketDetailsPanel(const wxArrayString& record, const wxString& time, const wxString& lastTime,
                                      long long divisor, const wxString& repeatCount);
    wxPanel* CreatePacketDataPanel(const wxString& bufferPosition, const wxString& streamPosition);
    void RenderHexDump();
    void OnBytesPerLine(wxCommandEvent& event);

    wxString m_packetData;
    std::uint32_t m_matchPosition = NO_POSITION;
    wxTextCtrl* m_hexDump = nullptr;
    wxTextCtrl* m_packetText = nullptr;

    wxDECLARE_EVENT_TABLE();
};

class CLogIntegrityProperties : public CEventSheet {
public:
    void AddPages(const wxArrayString& record) override;
};

class CLogInspectionProperties : public CEventSheet {
public:
    void AddPages(const wxArrayString& record) override;
};

} // namespace ZorAgent
