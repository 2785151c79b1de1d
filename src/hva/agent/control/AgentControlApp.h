// hva_control, the command-line client of the local agent: one run sends one
// command (activate, reset, diag, exec, buildBaseline or scanForChanges) to the
// agent's HTTPS interface with the agent's own credentials, writes what comes
// back to standard output and ends with an exit code.
#pragma once

#include <map>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/string.h>

#include "rpc/status/Envelope.h"

class wxCmdLineParser;
class wxMemoryOutputStream;
class wxOutputStream;

namespace ZorRpc {
class CHTTPClient;
class CSSLContext;
} // namespace ZorRpc

namespace ZorAgent {

class CAgentControlApp : public wxAppConsole {
public:
    // The run's exit codes; a failed start (any command-line error) is the
    // library's -1.
    enum _ExitCode {
        ecDone = 0,        // the agent accepted the command
        ecNoExchange = 1,  // no connection, no answer, or no script to send
        ecRefused = 2,     // the agent refused the command or its answer is unreadable
    };

    ~CAgentControlApp() override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    bool ReadManagerURL(wxCmdLineParser& parser);
    bool ReadAgentURL(wxCmdLineParser& parser);
    bool ReadScriptPath(wxCmdLineParser& parser);
    int CommandCount() const;
    bool FindCredentials(wxCmdLineParser& parser);
    wxString InstalledCredentialsPath() const;
    bool ReadParameters(const wxCmdLineParser& parser);

    bool ConnectToAgent();
    // Loads the credentials into the context; false after the reason was logged.
    bool UseAgentCredentials();

    // The command's request; false when the exchange failed. exitCode is set
    // when the run must end without looking at an answer.
    bool SendCommand(wxOutputStream& out, int& exitCode);
    bool PostRequest(ZorRpc::CRequest::_CommandType type, ZorRpc::XMLObject* payload, wxOutputStream& out);
    bool PostScript(wxOutputStream& out, int& exitCode);
    bool SendActivation(wxOutputStream& out);
    wxString ScriptQuery() const;
    // Reports the "cmd" answer; false when it refuses the command or cannot be read.
    bool ReportResponses(const wxMemoryOutputStream& body);
    void ReportDiagnostic(const ZorRpc::CResponse& response) const;
    ZorRpc::CRequest::_CommandType CommandType() const;
    bool DecodesAnswer() const { return m_diag || m_buildBaseline || m_scanForChanges; }
    void ReportStatus(int& exitCode) const;

    wxString m_agentURL = wxS("https://127.0.0.1:4118/");
    bool m_activate = false;
    bool m_diag = false;
    bool m_exec = false;
    bool m_reset = false;
    bool m_buildBaseline = false;
    bool m_scanForChanges = false;
    wxString m_credentialsPath;
    wxString m_managerHost;
    int m_managerPort = 0;
    wxLocale m_locale;
    ZorRpc::CSSLContext* m_sslContext = nullptr;
    ZorRpc::CHTTPClient* m_httpClient = nullptr;
    bool m_scriptLibrary = false;
    wxString m_luaScriptPath;
    std::map<wxString, wxString> m_parameters;
};

} // namespace ZorAgent
