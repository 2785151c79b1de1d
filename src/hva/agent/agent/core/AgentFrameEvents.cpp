// CAgentApp's handlers of its frame's events: the buttons of the shown
// window, which reach the application through the window's event chain, their
// user-interface updates, and the frame's time-change event.
#include <memory>

#include "core/AgentApp.h"
#include "core/AgentFrame.h"
#include "core/ConfigUpdateThread.h"
#include "core/ProfileTool.h"

namespace ZorAgent {

wxBEGIN_EVENT_TABLE(CAgentApp, wxApp)
    EVT_BUTTON(ID_SEND_CONFIG_TO_DRIVER, CAgentApp::OnSendConfigToDriver)
    EVT_BUTTON(ID_CLEAR_DRIVER_CONFIG, CAgentApp::OnClearDriverConfig)
    EVT_BUTTON(ID_DECRYPT_CONFIG, CAgentApp::OnDecryptConfig)
    EVT_BUTTON(ID_DATAGEN_THREAD, CAgentApp::OnDataGenButton)
    EVT_UPDATE_UI(ID_DATAGEN_THREAD, CAgentApp::OnUpdateDataGenButton)
    EVT_BUTTON(ID_REBUILD_BASELINE, CAgentApp::OnRebuildBaseline)
    EVT_UPDATE_UI(ID_REBUILD_BASELINE, CAgentApp::OnUpdateScanButton)
    EVT_BUTTON(ID_SCAN_FOR_CHANGES, CAgentApp::OnScanForChanges)
    EVT_UPDATE_UI(ID_SCAN_FOR_CHANGES, CAgentApp::OnUpdateScanButton)
    EVT_COMMAND(wxID_ANY, EVT_AGENT_TIMECHANGE, CAgentApp::OnTimechange)
wxEND_EVENT_TABLE()

// The handlers run on the main thread, the only one that replaces the
// configuration store.
void CAgentApp::OnSendConfigToDriver(wxCommandEvent&)
{
    if (CConfigUpdateThread* store = m_configThread)
        store->RequestKernelUpdate();
}

void CAgentApp::OnClearDriverConfig(wxCommandEvent&)
{
    ClearDriverConfiguration();
}

void CAgentApp::OnDecryptConfig(wxCommandEvent&)
{
    CConfigUpdateThread* store = m_configThread;
    if (!store)
        return;
    std::unique_ptr<CProfileTool::CDialogs> dialogs = CProfileTool::NewWindowDialogs(GetTopWindow());
    CProfileTool(*store, m_paths.workDirectory, *dialogs).Run();
}

void CAgentApp::OnDataGenButton(wxCommandEvent&)
{
    if (IsTestModeDataGenRunning())
        ShutdownTestModeDataGen();
    else
        StartTestModeDataGen();
}

void CAgentApp::OnUpdateDataGenButton(wxUpdateUIEvent& event)
{
    event.SetText(IsTestModeDataGenRunning() ? wxS("Stop DataGen Thread") : wxS("Start DataGen Thread"));
}

void CAgentApp::OnRebuildBaseline(wxCommandEvent&)
{
    StartIntegrityScan(1, wxString());
}

void CAgentApp::OnScanForChanges(wxCommandEvent&)
{
    StartIntegrityScan(0, wxString());
}

void CAgentApp::OnUpdateScanButton(wxUpdateUIEvent& event)
{
    event.Enable(!IsIntegrityScanInProgress());
}

void CAgentApp::OnTimechange(wxCommandEvent&)
{
    OnTimechangeEvent();
}

} // namespace ZorAgent
