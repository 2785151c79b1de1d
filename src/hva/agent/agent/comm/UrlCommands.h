// The handlers of the URL commands other than "cmd" and "UpdateAgentSoftware"
// (see CommandTable.h for their signature and flags).
#pragma once

#include "comm/CommandTable.h"

namespace ZorAgent {

bool ActivateAgent(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                   wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool ExecuteScript(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                   wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool GetConfiguration(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                      wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool GetDiagnostic(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                   wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool GetHostInfo(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                 wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool GetLogData(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool ResetAgent(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool SetAgentCredentials(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                         wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
bool SetHVMCert(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);

} // namespace ZorAgent
