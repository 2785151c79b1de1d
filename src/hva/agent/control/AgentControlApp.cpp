/*
 * Sends one command to the agent on the local machine over HTTPS, using the agent's own client
 * credentials: activation with a manager, reset, a diagnostic package, an integrity baseline or
 * scan, or a Lua script. OnInit loads the message catalogues and sets up OpenSSL, then the base
 * class parses the command line through OnInitCmdLine and OnCmdLineParsed. OnCmdLineParsed reads
 * the options in a fixed order, requires exactly one command, then finds the credentials and
 * collects the keyword:value parameters. OnRun connects, sends through SendCommand, and where
 * DecodesAnswer holds it buffers the XML answer for ReportResponses. ReportStatus then sets the
 * final exit code from the HTTP status, and OnExit releases the client and the TLS context.
 */
#include "control/AgentControlApp.h"

#include <cstdio>
#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>
#include <wx/buffer.h>
#include <wx/cmdline.h>
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/wfstream.h>

#include "platform/Registry.h"
#include "platform/WindowsPaths.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/OpenSSLSupport.h"
#include "rpc/base/ProgramEntry.h"
#include "rpc/integrity/Entities.h"
#include "rpc/keys/ClientCredentials.h"
#include "rpc/net/HTTPClient.h"
#include "rpc/net/SSLContext.h"
#include "rpc/status/Diagnostics.h"

namespace ZorAgent {

namespace {

// Used when the activation URL names no port, for which SplitURL leaves the port at 0.
constexpr int DEFAULT_MANAGER_PORT = 4120;
constexpr std::int64_t DIAGNOSTIC_FILE_LIMIT = 268435456;  // 256 MiB
// Sent to the agent as one comma-separated string in the diagnostic request.
const wchar_t DIAGNOSTIC_ITEMS[] = L"DUMP,ZELK,PROC,SAPI,SYSI,DRVR";
const wchar_t USER_AGENT[] = L"hva_control (7.5.0.5914)";
// Joined to the agent's folder by InstalledCredentialsPath.
const wchar_t CREDENTIALS_FILE[] = L"hv_agent.crt";

// Every text shown to the user passes through the catalogues.
wxString Text(const wchar_t* text)
{
    return wxGetTranslation(text);
}

template <typename... Args>
wxString Say(const wchar_t* format, const Args&... args)
{
    // The format is translated before it is filled, so a catalogue entry must keep the same
    // placeholders in the same order.
    return ZorRpc::Format(Text(format).wc_str(), args...);
}

void Print(FILE* stream, const wxString& text)
{
    // The text goes out as UTF-8 bytes with no newline added; callers add their own.
    const wxScopedCharBuffer bytes = text.utf8_str();
    fwrite(bytes.data(), 1, bytes.length(), stream);
}

void PrintError(const wxString& text)
{
    Print(stderr, text);
}

wxString PathAndError(const wxString& path, const wxString& separator, const wxString& error)
{
    // The separator goes between the path part and the error part, for example "\n\n" for a blank
    // line.
    return Text(L"Path is: ") + path + separator + Text(L"Error is: ") + error;
}

// The payload object exists once the response names its command; only a
// "Diagnostic" element that was read carries a token.
bool HasDiagnostic(const ZorRpc::CResponse& response)
{
    const ZorRpc::CDiagnostic* diagnostic = response.GetDiagnostic();
    return diagnostic && diagnostic->ElementWasParsed();
}

bool IsKeyword(const wxString& keyword)
{
    // Only ASCII letters and digits pass, since the bound of 126 also excludes letters that
    // wxIsalnum accepts outside ASCII. An empty keyword passes, because the loop never runs.
    for (wxUniChar c : keyword) {
        if (!wxIsalnum(static_cast<wchar_t>(c.GetValue())) || c.GetValue() >= 126)
            return false;
    }
    return true;
}

} // namespace

CAgentControlApp::~CAgentControlApp()
{
    // OpenSSL 3 frees its global tables itself at exit; the error state of
    // this thread goes now.
    ERR_clear_error();
}

bool CAgentControlApp::OnInit()
{
    // The catalogues are found relative to the program folder, so the current directory is
    // switched there and restored afterwards.
    const wxString startDirectory = wxGetCwd();
    const wxString programFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxSetWorkingDirectory(programFolder);
    const wxFileName scriptLibrary(programFolder, wxDynamicLibrary::CanonicalizeName(wxS("LuaScript")));
    // Decides whether the --exec option exists at all, in OnInitCmdLine and in ReadScriptPath.
    m_scriptLibrary = wxFileName::IsFileExecutable(scriptLibrary.GetFullPath());
    {
        // Missing catalogues are not an error; wxLogNull keeps their messages off the console.
        wxLogNull quiet;
        wxLocale::AddCatalogLookupPathPrefix(wxS("internat"));
        wxLocale::AddCatalogLookupPathPrefix(wxS("internat/en"));
        m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
        m_locale.AddCatalog(wxS("hva_rpc"));
        m_locale.AddCatalog(wxS("hva_control"));
        m_locale.AddCatalog(wxS("hva_oem"));
    }
    // Relative paths on the command line keep their meaning.
    wxSetWorkingDirectory(startDirectory);
    SetVendorName(Text(L"Quellmark Inc."));
    wxLog::DisableTimestamp();
    // Loading the error strings lets OpenSSL failures be reported as text instead of bare codes.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ZorRpc::OpenSSLThreadSetup();
    // The base class parses the command line here; on failure the thread setup is undone before
    // returning false.
    if (!wxAppConsole::OnInit()) {
        ZorRpc::OpenSSLThreadShutdown();
        return false;
    }
    return true;
}

// Of the base class's options only the help switch, last.
void CAgentControlApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    parser.AddOption(wxS("a"), wxS("activate"),
                     Text(L"Activate agent with Manager at specified URL. URL format must be 'hvm://hostOrIp:port/' "
                          L"where port is the Manager's heartbeat port (default 4120)."));
    parser.AddOption(wxS("g"), wxS("agent"), Text(L"Agent URL. Defaults to 'https://127.0.0.1:4118/'."));
    parser.AddOption(wxS("c"), wxS("cert"), Text(L"certificate file"));
    parser.AddSwitch(wxS("d"), wxS("diag"), Text(L"Generate an agent diagnostic package"));
    parser.AddSwitch(wxS("r"), wxS("reset"), Text(L"Reset agent configuration."));
    if (m_scriptLibrary)
        parser.AddOption(wxS("e"), wxS("exec"), Text(L"Send a Lua script to the agent"));
    // Parameters go to the manager as headers during activation, or to the script as query
    // arguments.
    parser.AddParam(Text(L"Additional keyword:value data to send to Manager during activation."),
                    wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
    parser.AddLongSwitch(wxS("buildBaseline"), Text(L"Build baseline for Integrity Monitoring"));
    parser.AddLongSwitch(wxS("scanForChanges"), Text(L"Scan for Changes for Integrity Monitoring"));
    parser.AddSwitch(wxS("h"), wxS("help"), Text(L"show this help message"), wxCMD_LINE_OPTION_HELP);
}

// Usage asked for is no error: on standard output, and the run ends.
bool CAgentControlApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    return ZorRpc::ShowRequestedUsage(parser);
}

bool CAgentControlApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    // Order matters: ReadScriptPath must set m_exec before CommandCount adds it in.
    if (!ReadManagerURL(parser) || !ReadAgentURL(parser))
        return false;
    m_reset = parser.Found(wxS("r"));
    m_buildBaseline = parser.Found(wxS("buildBaseline"));
    m_scanForChanges = parser.Found(wxS("scanForChanges"));
    m_diag = parser.Found(wxS("d"));
    if (!ReadScriptPath(parser))
        return false;
    // Exactly one command is allowed: "-d -r" counts 2 and no command counts 0, and both show the
    // usage and end the run.
    if (CommandCount() != 1) {
        parser.Usage();
        return false;
    }
    // The credentials are looked for only once the command line is known to be valid.
    if (!FindCredentials(parser))
        return false;
    // The script path enters the parameters under keyword "0"; ReadParameters numbers unnamed
    // parameters from 1.
    if (m_exec)
        m_parameters.emplace(wxS("0"), m_luaScriptPath);
    return ReadParameters(parser);
}

bool CAgentControlApp::ReadManagerURL(wxCmdLineParser& parser)
{
    wxString url;
    m_activate = parser.Found(wxS("a"), &url);
    if (!m_activate)
        return true;
    wxString scheme;
    wxString path;
    // When the split fails, false is returned without showing the usage.
    if (!ZorRpc::SplitURL(url, scheme, m_managerHost, m_managerPort, path))
        return false;
    if (!scheme.IsSameAs(wxS("hvm"), false)) {
        parser.Usage();
        return false;
    }
    if (m_managerPort == 0)
        m_managerPort = DEFAULT_MANAGER_PORT;
    return true;
}

bool CAgentControlApp::ReadAgentURL(wxCmdLineParser& parser)
{
    wxString url;
    // Without -g, m_agentURL is left as it is.
    if (!parser.Found(wxS("g"), &url))
        return true;
    wxString scheme;
    wxString host;
    wxString path;
    int port = 0;
    if (!ZorRpc::SplitURL(url, scheme, host, port, path))
        return false;
    // The credentials and the commands travel only under TLS.
    if (scheme != wxS("https")) {
        ZorRpc::LogError(L"%s", Say(L"The agent URL must begin with 'https://': %.256s", url));
        parser.Usage();
        return false;
    }
    // Command paths are appended with no separator, as in the URL plus "cmd", so the URL must end
    // with a slash.
    m_agentURL = url;
    return true;
}

bool CAgentControlApp::ReadScriptPath(wxCmdLineParser& parser)
{
    // The option exists only with the script library.
    m_exec = m_scriptLibrary && parser.Found(wxS("e"), &m_luaScriptPath);
    // Checked at parse time; PostScript opens the file again when sending.
    if (m_exec && !wxFileName::IsFileReadable(m_luaScriptPath)) {
        PrintError(Say(L"Unable to read file %s\n", m_luaScriptPath));
        return false;
    }
    return true;
}

int CAgentControlApp::CommandCount() const
{
    // Each flag counts one, so the sum is the number of commands requested.
    return int{m_activate} + int{m_diag} + int{m_exec} + int{m_reset} + int{m_buildBaseline} + int{m_scanForChanges};
}

bool CAgentControlApp::FindCredentials(wxCmdLineParser& parser)
{
    wxString given;
    // Without -c the path comes from the installation, through InstalledCredentialsPath.
    if (!parser.Found(wxS("c"), &given))
        given = InstalledCredentialsPath();
    wxFileName file(given);
    // The normalized absolute path is kept; ReportDiagnostic later derives the diagnostic folder
    // from it.
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                   wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
    m_credentialsPath = file.GetFullPath();
    if (!wxFileName::FileExists(m_credentialsPath)) {
        // The message shows the path as given, not the normalized one.
        ZorRpc::LogError(L"%s", Say(L"The credentials file '%.256s' does not exist or cannot be accessed.", given));
        return false;
    }
    // A file that exists but cannot be read is reported as a lack of privileges.
    if (!wxFileName::IsFileReadable(m_credentialsPath)) {
        ZorRpc::LogError(L"%s", Text(L"This application requires administrative privileges on the local machine."));
        return false;
    }
    return true;
}

// The installer records the agent's folder; without it the agent lies in the
// default folder of company and product.
wxString CAgentControlApp::InstalledCredentialsPath() const
{
    const wxString company = Text(L"Quellmark");
    const wxString product = Text(L"Halvane Agent");
    const wxString key = ZorRpc::Format(L"SOFTWARE\\%s\\%s", company, product);
    std::u16string folder;
    const ZorPlatform::DWORD error = ZorPlatform::RegGetStringValue(ZorPlatform::HKEY_LOCAL_MACHINE,
                                                                    ZorRpc::ToUtf16(key), u"InstallationFolder", folder);
    // A Windows package records a Windows folder, which lies in the sandbox.
    std::string mapped;
    // A folder not starting with '/' is taken as a Windows path and mapped; if the mapping fails,
    // the next test uses the recorded folder as it is.
    if (error == ZorPlatform::ERROR_SUCCESS && !folder.empty() && folder[0] != u'/' &&
        ZorPlatform::MapWindowsPath(folder, mapped) == ZorPlatform::ERROR_SUCCESS)
        return wxFileName(wxString::FromUTF8(mapped.c_str()), CREDENTIALS_FILE).GetFullPath();
    if (error == ZorPlatform::ERROR_SUCCESS && !folder.empty())
        return wxFileName(ZorRpc::FromUtf16(folder), CREDENTIALS_FILE).GetFullPath();
    // For example "/opt/Quellmark/Halvane Agent/hv_agent.crt" when the names translate to
    // themselves.
    return wxFileName(ZorRpc::Format(L"/opt/%s/%s", company, product), CREDENTIALS_FILE).GetFullPath();
}

bool CAgentControlApp::ReadParameters(const wxCmdLineParser& parser)
{
    int unnamed = 0;
    for (size_t i = 0; i < parser.GetParamCount(); ++i) {
        const wxString parameter = parser.GetParam(i);
        const size_t colon = parameter.find(wxS(':'));
        wxString keyword;
        wxString value;
        if (colon != wxString::npos) {
            keyword = parameter.substr(0, colon);
            value = parameter.substr(colon + 1);
        } else if (m_exec) {
            keyword = ZorRpc::toString(++unnamed);
            value = parameter;
        } else {
            ZorRpc::LogError(L"%s", Text(L"Invalid format for data to send to Manager. Use keyword:value."));
            return false;
        }
        if (!IsKeyword(keyword)) {
            ZorRpc::LogError(L"%s", Text(L"Keywords may only contain alphanumeric ASCII characters."));
            return false;
        }
        // A line break would end the header and start one of the sender's choosing.
        if (m_activate && value.find_first_of(wxS("\r\n")) != wxString::npos) {
            ZorRpc::LogError(L"%s", Text(L"Data to send to Manager may not contain line breaks."));
            return false;
        }
        m_parameters.emplace(keyword, value);
    }
    return true;
}

bool CAgentControlApp::ConnectToAgent()
{
    m_sslContext = ZorRpc::CSSLContext::New(TLS_client_method());
    if (!m_sslContext)
        return false;
    // The agent's certificate is verified against the credentials loaded next.
    m_sslContext->SetVerify(SSL_VERIFY_PEER, ZorRpc::CSSLContext::SSLVerifyCallback);
    if (!UseAgentCredentials())
        return false;
    // The client is owned through this raw pointer and freed in OnExit.
    m_httpClient = new ZorRpc::CHTTPClient(m_sslContext);
    m_httpClient->SetUserAgent(USER_AGENT);
    return true;
}

bool CAgentControlApp::UseAgentCredentials()
{
    ZorRpc::CClientCredentialsFailure failure;
    if (ZorRpc::LoadClientCredentials(m_sslContext, m_credentialsPath, failure))
        return true;
    // Each failed loading step gets its own message; any other step falls to the agent certificate
    // message.
    switch (failure.step) {
    case ZorRpc::CClientCredentialsFailure::stManagerCertificate:
        ZorRpc::LogError(L"%s", Say(L"Unable to load manager certificate for verification: %s",
                                    PathAndError(failure.path, wxS("\n\n"), failure.errorText)));
        break;
    case ZorRpc::CClientCredentialsFailure::stPrivateKey:
        ZorRpc::LogError(L"%s", Say(L"Unable to load agent private key.\n%s", failure.errorText));
        break;
    case ZorRpc::CClientCredentialsFailure::stCredentials:
        ZorRpc::LogError(L"%s", Say(L"Unable to load agent credentials: %.256s",
                                    wxS("\n\n") + PathAndError(failure.path, wxS("\n\n"), failure.errorText)));
        break;
    default:
        ZorRpc::LogError(L"%s", Say(L"Unable to load agent certificate for verification.\n%s",
                                    PathAndError(failure.path, wxS("\n"), failure.errorText)));
        break;
    }
    return false;
}

int CAgentControlApp::OnRun()
{
    // Unbuffered streams keep output and errors in the order they were written.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (!ConnectToAgent()) {
        PrintError(Text(L"Unable to connect to the agent on the local machine.\n"));
        return ecNoExchange;
    }
    // The duplicate descriptor is the stream's own, so closing the stream leaves standard output
    // open.
    wxFileOutputStream standardOutput(dup(STDOUT_FILENO));
    wxBufferedOutputStream out(standardOutput);
    if (!m_exec)
        Print(stdout, Text(L"Sending the command to the agent on the local machine...\n") + wxS("\n"));
    wxMemoryOutputStream answer;
    int exitCode = ecDone;
    // A decoded answer is gathered in memory; any other answer streams straight to standard
    // output.
    if (!SendCommand(DecodesAnswer() ? static_cast<wxOutputStream&>(answer) : out, exitCode)) {
        // An unchanged exit code with nothing received means no connection; PostScript sets its
        // own code after printing its own error.
        if (exitCode == ecDone && m_httpClient->GetReceivedContentLength() == 0)
            PrintError(Text(L"Unable to connect to the agent on the local machine.\n"));
        return ecNoExchange;
    }
    if (DecodesAnswer()) {
        // Only the diagnostic package's answer is reported instead of shown.
        if (!m_diag) {
            wxMemoryInputStream shown(answer);
            static_cast<wxOutputStream&>(out).Write(shown);
            out.Sync();
        }
        if (!ReportResponses(answer))
            exitCode = ecRefused;
    }
    out.Sync();
    // A newline ends the agent's answer only when one was received.
    if (m_httpClient->GetReceivedContentLength() != 0)
        Print(stdout, wxS("\n"));
    ReportStatus(exitCode);
    return exitCode;
}

int CAgentControlApp::OnExit()
{
    if (m_httpClient) {
        m_httpClient->Disconnect();
        delete m_httpClient;
        m_httpClient = nullptr;
    }
    ZorRpc::CSSLContext::Delete(m_sslContext);
    m_sslContext = nullptr;
    ZorRpc::OpenSSLThreadShutdown();
    return wxAppConsole::OnExit();
}

bool CAgentControlApp::SendCommand(wxOutputStream& out, int& exitCode)
{
    // Since exactly one flag is set, the order of these tests only picks that command.
    if (m_buildBaseline)
        return PostRequest(ZorRpc::CRequest::ctRebuildBaseline, nullptr, out);
    if (m_scanForChanges) {
        auto* scan = new ZorRpc::CScanForChanges();
        // An empty rule list is sent as the rule IDs.
        scan->SetIntegrityRuleIDs(wxString());
        return PostRequest(ZorRpc::CRequest::ctScanForChanges, scan, out);
    }
    if (m_diag) {
        auto* diagnostic = new ZorRpc::CCreateDiagnostic();
        diagnostic->SetMaximumUncompressedFileSize(DIAGNOSTIC_FILE_LIMIT);
        diagnostic->SetItems(DIAGNOSTIC_ITEMS);
        return PostRequest(ZorRpc::CRequest::ctCreateDiagnostic, diagnostic, out);
    }
    if (m_exec)
        return PostScript(out, exitCode);
    if (m_reset)
        return m_httpClient->Get(m_agentURL + wxS("ResetAgent"), out, true);
    return SendActivation(out);
}

// A "cmd" message of one request, which takes the payload over.
bool CAgentControlApp::PostRequest(ZorRpc::CRequest::_CommandType type, ZorRpc::XMLObject* payload,
                                   wxOutputStream& out)
{
    // The message takes the request over, and the request its payload.
    ZorRpc::CMessageRequest message;
    auto* request = new ZorRpc::CRequest(type);
    if (payload)
        request->AddChild(payload);
    message.Append(request);
    wxMemoryOutputStream text;
    message.ToXML(text);
    wxMemoryInputStream body(text);
    return m_httpClient->Post(m_agentURL + wxS("cmd"), body, out, true);
}

bool CAgentControlApp::PostScript(wxOutputStream& out, int& exitCode)
{
    std::unique_ptr<wxFileInputStream> script;
    {
        wxLogNull quiet;
        // The open failure is reported below through IsOk instead of through the log.
        script = std::make_unique<wxFileInputStream>(m_luaScriptPath);
    }
    if (!script->IsOk()) {
        PrintError(Text(L"Unable to open or read from the specified script file.\n"));
        exitCode = ecNoExchange;
        return false;
    }
    return m_httpClient->Post(m_agentURL + wxS("ExecuteScript") + ScriptQuery(), *script, out, true);
}

// The parameters in keyword order, keyword "0" (the script's path) first.
wxString CAgentControlApp::ScriptQuery() const
{
    wxString query;
    // For example keywords "0" and "1" give "?0=%2Fa.lua&1=x".
    for (const auto& [keyword, value] : m_parameters)
        query +=
            (query.empty() ? wxS("?") : wxS("&")) + ZorRpc::URLEncode(keyword) + wxS("=") + ZorRpc::URLEncode(value);
    return query;
}

// The host is sent encoded: SplitURL decoded it, and a "&" in it would
// otherwise start a parameter of its own.
bool CAgentControlApp::SendActivation(wxOutputStream& out)
{
    // Each parameter becomes one header, its keyword following the user-data prefix.
    for (const auto& [keyword, value] : m_parameters)
        m_httpClient->AddHTTPHeader(ZorRpc::CHTTP::m_HeaderHvaUserdataPrefix + keyword, value);
    const wxString path =
        ZorRpc::Format(L"ActivateAgent?host=%s&port=%d", ZorRpc::URLEncode(m_managerHost), m_managerPort);
    return m_httpClient->Get(m_agentURL + path, out, true);
}

bool CAgentControlApp::ReportResponses(const wxMemoryOutputStream& body)
{
    wxMemoryInputStream in(body);
    ZorRpc::CMessageResponse responses;
    // The answer must parse as XML and hold exactly one response.
    if (responses.FromXML(in) != 0 || !responses.ElementWasParsed() || responses.GetCount() != 1) {
        PrintError(Text(L"Error decoding the response from agent.\n"));
        return false;
    }
    bool accepted = true;
    for (const ZorRpc::CResponse* response : responses) {
        if (response->m_Code != 0) {
            PrintError(Say(L"Error %d: %s\n", response->m_Code, response->m_Message));
            accepted = false;
        } else if (response->m_CommandType == CommandType() && (!m_diag || HasDiagnostic(*response))) {
            if (m_diag)
                ReportDiagnostic(*response);
        } else {
            PrintError(Text(L"Unexpected response type received from agent.\n"));
            accepted = false;
        }
    }
    return accepted;
}

void CAgentControlApp::ReportDiagnostic(const ZorRpc::CResponse& response) const
{
    // The package is reported in the "diag" folder beside the credentials file.
    const wxString folder = wxFileName(wxFileName(m_credentialsPath).GetPath(), wxS("diag")).GetFullPath();
    Print(stdout, Say(L"A diagnostic package is being generated. Wait a few minutes and then check\n%s for a file "
                      L"named:\n\t%s.zip\nYou should delete the zip file once you're done with it.\n",
                      folder, response.GetDiagnostic()->GetToken()));
}

ZorRpc::CRequest::_CommandType CAgentControlApp::CommandType() const
{
    if (m_buildBaseline)
        return ZorRpc::CRequest::ctRebuildBaseline;
    // Any other command falls to the diagnostic type; ReportResponses calls this for decoded
    // answers.
    return m_scanForChanges ? ZorRpc::CRequest::ctScanForChanges : ZorRpc::CRequest::ctCreateDiagnostic;
}

// The reason of an answer outside 2xx, or what the accepted command started.
void CAgentControlApp::ReportStatus(int& exitCode) const
{
    const int status = m_httpClient->GetReceivedStatus();
    // A status outside 200 to 299 prints the status text and sets ecRefused over any earlier code.
    if (status < 200 || status > 299) {
        Print(stdout, wxString(m_httpClient->GetReceivedStatusString().ToAscii()) + wxS("\n"));
        exitCode = ecRefused;
        return;
    }
    // After an earlier failure no success message is printed.
    if (exitCode != ecDone)
        return;
    if (m_reset)
        Print(stdout, Text(L"Agent reset successfully.") + wxS("\n"));
    else if (m_scanForChanges)
        Print(stdout, Text(L"'Scan for changes' process started.") + wxS("\n"));
    else if (m_buildBaseline)
        Print(stdout, Text(L"'Build Baseline' process started.") + wxS("\n"));
}

} // namespace ZorAgent
