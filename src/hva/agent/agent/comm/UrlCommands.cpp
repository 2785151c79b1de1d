/*
 * Implements the agent's URL command handlers: activation, script execution, reading the
 * configuration with its secrets erased, diagnostics download, host names, log queries, reset, and
 * replacement of the manager certificate and the agent's credentials. Each handler parses its
 * query string, checks its parameters and either sets status and statusText or writes the response
 * body. The two certificate handlers share one sequence: write the body to a ".tmp" file, verify
 * it, change the SSL context's trusted store under the app's certificate lock, then rename the
 * file over its target. GetLogData feeds a CLogCollector through GetLogDataCB to cap the number of
 * records it returns.
 */
#include "comm/UrlCommands.h"

#include <cstdio>
#include <deque>
#include <string>

#include <openssl/x509.h>
#include <wx/utils.h>

#include "comm/ConnectionThread.h"
#include "comm/DeleteOnDestroyFileInputStream.h"
#include "comm/QueryString.h"
#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/LuaScript.h"
#include "platform/ComputerName.h"
#include "platform/Files.h"
#include "rpc/net/HTTPServer.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/config/SSLConfiguration.h"
#include "rpc/net/SSLContext.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

const wchar_t TRACE[] = L"Cmd";
// Upper bound for GetLogData's "max" parameter, and the collector's default limit.
constexpr int GET_LOG_DATA_MAX = 5000;

void Write(wxOutputStream& out, const std::string& bytes) { out.Write(bytes.data(), bytes.size()); }

void WriteUtf8(wxOutputStream& out, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    out.Write(utf8.data(), utf8.length());
}

// Reads until the stream reports nothing more to read or a read returns zero bytes, so an empty
// body gives an empty string.
std::string ReadAll(wxInputStream& in)
{
    std::string bytes;
    char buffer[4096];
    while (in.CanRead()) {
        in.Read(buffer, sizeof buffer);
        if (in.LastRead() == 0)
            break;
        bytes.append(buffer, in.LastRead());
    }
    return bytes;
}

// The decimal value of a parameter; the fallback when it is absent or no number.
long long NumberParameter(const ZorRpc::MapStringToString& parameters, const wxString& name, long long fallback)
{
    auto found = parameters.find(name);
    long long value = 0;
    if (found == parameters.end() || !found->second.ToLongLong(&value, 10))
        return fallback;
    return value;
}

wxString TextParameter(const ZorRpc::MapStringToString& parameters, const wxString& name)
{
    auto found = parameters.find(name);
    return found == parameters.end() ? wxString() : found->second;
}

// Converts the path to UTF-8 for std::remove and reports success only on a zero return.
bool RemoveFile(const wxString& path) { return std::remove(path.utf8_str()) == 0; }

// --- Activation target -------------------------------------------------

constexpr size_t HOST_NAME_MAX_LENGTH = 253;
constexpr size_t HOST_LABEL_MAX_LENGTH = 63;
constexpr int DEFAULT_ACTIVATION_PORT = 4119;

bool IsHostLabelCharacter(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A DNS name (labels of letters, digits, hyphens and underscores, a final dot
// allowed) or an IPv4 address: the host goes into the activation URL, the
// agent's log and its events.
bool IsActivationHost(const wxString& host)
{
    // The +1 lets a 253-character name carry its final dot, so at most 254 characters get through.
    if (host.empty() || host.length() > HOST_NAME_MAX_LENGTH + 1)
        return false;
    // A trailing dot is dropped once, so "a." is checked as "a"; "a.." becomes "a.", whose empty
    // last label fails at the end.
    const wxString name = host.EndsWith(wxS(".")) ? host.substr(0, host.length() - 1) : host;
    size_t label = 0;
    // label counts characters since the last dot: a dot with label 0 rejects a leading dot or
    // "a..b", and a 64th character in one label rejects the host.
    for (wxUniChar c : name) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (!IsHostLabelCharacter(c) || ++label > HOST_LABEL_MAX_LENGTH) {
            return false;
        }
    }
    return label > 0;
}

// The "port" parameter: 4119 when absent, else a decimal number in 1-65535.
bool ActivationPort(const ZorRpc::MapStringToString& parameters, int& port)
{
    auto found = parameters.find(wxS("port"));
    if (found == parameters.end()) {
        port = DEFAULT_ACTIVATION_PORT;
        return true;
    }
    const wxString& text = found->second;
    unsigned long value = 0;
    // The digits-only and length checks run before ToULong, so "+80", " 80" and "-1" are refused,
    // "00080" is taken as 80, and "65536" fails the range test.
    if (text.empty() || text.length() > 5 || text.find_first_not_of(wxS("0123456789")) != wxString::npos ||
        !text.ToULong(&value, 10) || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// --- Manager certificate and agent credentials --------------------------

// The request body as an owner-only temporary file, flushed to disk.
bool WriteTemporaryFile(wxInputStream& body, const wxString& path, int& status, wxString& statusText)
{
    // The body is held in memory in full; the copy is scrubbed after writing, whatever the
    // outcome.
    std::string content = ReadAll(body);
    int error = ZorPlatform::WriteFileFlushed(std::string(path.utf8_str()), content);
    ZorRpc::Scrub(content);
    if (error == 0)
        return true;
    // A failed write removes any partial file, so no stale ".tmp" remains.
    RemoveFile(path);
    status = 550;
    statusText = ZorRpc::ErrnoToString(error);
    return false;
}

// True when the file holds a certificate that the agent's trusted store (or its
// own signature) accepts; otherwise status 400 and the reason.
bool CheckCertificateFile(const wxString& path, int& status, wxString& statusText)
{
    CAgentApp& app = GetAgentApp();
    // Takes the certificate lock itself; std::mutex is not recursive, so callers must not hold
    // that lock when calling this.
    std::lock_guard<std::mutex> lock(app.GetCertificateLock());
    int result = ZorRpc::CSSLCert::IsValid(path, app.GetSSLContext());
    if (result == 0)
        return true;
    status = 400;
    // IsValid returns 0 on success, -1 for an OpenSSL failure (its error queue gives the text), or
    // an X509 verification code that X509_verify_cert_error_string turns into text.
    statusText = result == -1 ? ZorRpc::OpenSSLError() : wxString::FromUTF8(X509_verify_cert_error_string(result));
    return false;
}

// The trusted store as start-up loads it: the manager certificate and the
// agent's own.
void RestoreVerifyLocations(ZorRpc::CSSLContext* context)
{
    CAgentApp& app = GetAgentApp();
    // Called while the caller holds the certificate lock, after a failed change, to bring back
    // both certificate files.
    context->ResetVerifyLocations();
    context->LoadVerifyLocations(app.GetHVMCertificateFilename());
    context->LoadVerifyLocations(app.GetAgentCertificateFilename());
}

// Moves the temporary file over the target in one step, so that a crash
// leaves either the old or the new file.
bool ReplaceFile(const wxString& temporary, const wxString& target, int& status, wxString& statusText)
{
    int error = ZorPlatform::MoveFileReplaceWriteThrough(std::string(temporary.utf8_str()), std::string(target.utf8_str()));
    if (error == 0)
        return true;
    // On failure the target is left as it was and the temporary file is deleted.
    RemoveFile(temporary);
    status = 561;
    statusText = wxS("Renaming '") + temporary + wxS("' to '") + target + wxS("': ") + ZorRpc::ErrnoToString(error);
    return false;
}

// --- Configuration without secrets ----------------------------------------

void EraseSecrets(ZorRpc::XMLObject& object);

bool EraseSecureAttribute(const ZorRpc::XMLObject*, const wchar_t*, ZorRpc::_PrimitiveType type, const void* field,
                          void*)
{
    // The object is the caller's own copy.
    if (type == ZorRpc::ptSecureString)
        const_cast<wxSecureString*>(static_cast<const wxSecureString*>(field))->Scrub();
    return true;
}

bool EraseChildSecrets(const ZorRpc::XMLObject*, const ZorRpc::XMLObject* child, void*)
{
    // Recurses into every child, so nested objects and list items are erased too.
    EraseSecrets(const_cast<ZorRpc::XMLObject&>(*child));
    return true;
}

// Every secure-string value, and the pass phrase and key material of SSL
// credentials, anywhere in the object (a list's items are its children).
void EraseSecrets(ZorRpc::XMLObject& object)
{
    object.EnumAttributes(EraseSecureAttribute, nullptr);
    // SSL credentials keep the pass phrase and key in plain wxString fields, which the
    // secure-string pass does not reach, so they are cleared here.
    if (auto* credential = dynamic_cast<ZorRpc::CSSLCredential*>(&object)) {
        credential->SetPassphrase(wxString());
        credential->SetCredential(wxString());
    }
    object.EnumChildObjects(EraseChildSecrets, nullptr);
}

// --- GetLogData ----------------------------------------------------------------

struct CLogRecord {
    std::int64_t time;
    std::string text;
};

// Bounded buffer of log records: truncated and limitTime record the first record that arrived
// after the limit was reached; keepFirst selects which end of the range is kept; traced makes each
// limit message appear once.
struct CLogCollector {
    bool truncated = false;
    bool keepFirst = false;
    bool traced = false;
    std::int64_t limitTime = 0;
    std::deque<CLogRecord> records;
    size_t limit = GET_LOG_DATA_MAX;
};

// Returning false stops the log scan; the scan also stops when the app is terminating.
bool GetLogDataCB(void* context, std::int64_t time, int tolerance, const std::string& text)
{
    auto& collector = *static_cast<CLogCollector*>(context);
    if (GetAgentApp().IsTerminating())
        return false;
    if (collector.records.size() >= collector.limit) {
        if (!collector.truncated) {
            collector.limitTime = time;
            collector.truncated = true;
        }
        // keepFirst keeps the earliest records: with limit 3, tolerance 5 and limitTime 100, a
        // record at 103 is skipped, one at 99 is still appended (so the deque can exceed the
        // limit), and one at 106 ends the scan.
        if (collector.keepFirst) {
            if (time > collector.limitTime + tolerance) {
                ZorRpc::LogTrace(TRACE, L"GetLogDataCB() - hit our limit; stopping further processing.");
                return false;
            }
            if (time > collector.limitTime) {
                if (!collector.traced)
                    ZorRpc::LogTrace(TRACE, L"GetLogDataCB() - hit our limit; checking for more out of order records.");
                collector.traced = true;
                return true;
            }
        } else {
            // Otherwise the oldest record is dropped for each new one, so the deque holds the last
            // limit records.
            collector.records.pop_front();
            if (!collector.traced)
                ZorRpc::LogTrace(TRACE, L"GetLogDataCB() - hit our limit; removing oldest records.");
            collector.traced = true;
        }
    }
    collector.records.push_back(CLogRecord{time, text});
    return true;
}

void SetScriptError(int& status, wxString& statusText)
{
    status = 500;
    statusText = wxS("Script execution error");
}

} // namespace

bool ActivateAgent(CConnectionThread& connection, const wxString& query, wxInputStream&, int& status,
                   wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"ActivateAgent()");
    ZorRpc::MapStringToString parameters;
    // A query that cannot be parsed returns false with no status set.
    if (!ParseQueryString(query, parameters))
        return false;
    const wxString host = TextParameter(parameters, wxS("host"));
    int port = 0;
    // An empty host is passed on as it stands; only a host that is given is checked.
    if (!host.empty() && !IsActivationHost(host)) {
        status = 400;
        statusText = wxS("Host is not a DNS name or an IPv4 address");
        return true;
    }
    if (!ActivationPort(parameters, port)) {
        status = 400;
        statusText = wxS("Port out of range");
        return true;
    }
    ZorRpc::MapStringToString userData;
    const wxString prefix = ZorRpc::CHTTP::m_HeaderHvaUserdataPrefix.Lower();
    wxString name;
    wxString value;
    // Header names are compared in lower case; the user-data key is the rest of the lowercased
    // name after the prefix, so a header named prefix plus "Zone" gives the key "zone".
    for (size_t i = 0; connection.GetHTTP() && connection.GetHTTP()->GetReceivedHeader(i, name, value); ++i) {
        if (name.Lower().StartsWith(prefix))
            userData[name.Lower().Mid(prefix.length())] = value;
    }
    wxString text;
    if (!GetAgentApp().ActivateAgent(host, port, userData, text)) {
        status = 500;
        statusText = wxS("Unable to initiate activation.");
    } else if (!host.empty() && (!GetAgentApp().IsActivated() || GetAgentApp().UsesDefaultCredentials())) {
        // The log says why; the status must not say that it worked.
        status = 500;
        statusText = wxS("Activation was not successful.");
    }
    if (!text.empty())
        Write(response, std::string(text.ToAscii()));
    return true;
}

bool ExecuteScript(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                   wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::MapStringToString parameters;
    if (!ParseQueryString(query, parameters))
        return false;
    // A script runs with the agent's rights: only the agent's own tools on
    // this host may send one.
    if (!connection.IsLocalUtility()) {
        status = 403;
        statusText = wxS("Forbidden");
        return true;
    }
    // The script reads the request body and parameters and writes straight into the response.
    std::unique_ptr<ZorLua::ILuaScriptThread> script(
        GetAgentApp().CreateLuaScriptThread(&body, &response, &parameters));
    if (!script) {
        // No script library beside the agent.
        SetNotImplemented(status, statusText);
        return true;
    }
    const std::uint32_t started = ZorRpc::SystemTickCount();
    if (!script->start(ZorRpc::CRunnable::s_DefaultPriority)) {
        SetScriptError(status, statusText);
        return true;
    }
    // Blocks until the script ends; the elapsed time uses unsigned 32-bit subtraction, which stays
    // correct when the tick count wraps.
    script->join();
    ZorRpc::LogTrace(TRACE, L"ExecuteScript() - overall execution took %u msec", ZorRpc::SystemTickCount() - started);
    const wxString error = script->GetErrorText();
    if (!error.empty()) {
        // Script error text follows any output the script wrote, encoded as UTF-8, with status
        // 500.
        SetScriptError(status, statusText);
        WriteUtf8(response, error);
    }
    return true;
}

bool GetConfiguration(CConnectionThread&, const wxString&, wxInputStream&, int&, wxString&, wxOutputStream& response,
                      std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"GetConfiguration()");
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    // Without a configuration store the handler returns false and sets no status.
    if (!store)
        return false;
    ZorRpc::CSecurityConfiguration copy;
    // Works on a copy so that erasing secrets leaves the stored configuration untouched.
    store->GetSecurityConfiguration(copy);
    EraseSecrets(copy);
    copy.ToXML(response);
    return true;
}

bool GetDiagnostic(CConnectionThread& connection, const wxString& query, wxInputStream&, int& status,
                   wxString& statusText, wxOutputStream&, std::unique_ptr<wxInputStream>& extra)
{
    ZorRpc::LogTrace(TRACE, L"GetDiagnostic()");
    // Cleared first so that no earlier stream is sent with an error answer.
    extra.reset();
    ZorRpc::MapStringToString parameters;
    if (!ParseQueryString(query, parameters))
        return false;
    auto token = parameters.find(wxS("token"));
    if (token == parameters.end()) {
        status = 400;
        statusText = wxS("token argument required");
        return true;
    }
    wxString path;
    // GetDiagnosticFile sets status and statusText itself when it finds no file for the token.
    if (!GetAgentApp().GetDiagnosticFile(token->second, status, statusText, path))
        return true;
    auto package = std::make_unique<CDeleteOnDestroyFileInputStream>(path);
    if (!package->IsOpened()) {
        status = 404;
        statusText = wxS("Not Found");
        return true;
    }
    // The archive is compressed already.
    if (connection.GetHTTP())
        connection.GetHTTP()->RemoveHTTPHeader(ZorRpc::CHTTP::m_HeaderContentEncoding);
    // Ownership of the file stream passes to the caller through extra; nothing is written to
    // response.
    extra = std::move(package);
    return true;
}

bool GetHostInfo(CConnectionThread&, const wxString&, wxInputStream&, int&, wxString&, wxOutputStream& response,
                 std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"GetHostInfo()");
    // The host belongs to no Windows domain or workgroup and has no directory
    // object, so only the NetBIOS and DNS names are known.
    const std::pair<const wchar_t*, wxString> lines[] = {
        {L"Hostname-NB: ", wxString::FromUTF8(ZorPlatform::GetComputerName()).Upper()},
        {L"Hostname: ", wxGetFullHostName()},
    };
    for (const auto& [label, value] : lines) {
        // Names that are empty are left out; each line ends in CRLF, and the NetBIOS name is
        // upper-cased.
        if (!value.empty())
            WriteUtf8(response, label + value + wxS("\r\n"));
    }
    return true;
}

bool GetLogData(CConnectionThread&, const wxString& query, wxInputStream&, int& status, wxString& statusText,
                wxOutputStream& response, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"GetLogData()");
    // now is in seconds; a negative start or end is an offset from now, so start=-3600 means one
    // hour ago.
    const std::int64_t now = ZorRpc::TimeNowMillis() / 1000;
    ZorRpc::MapStringToString parameters;
    if (!ParseQueryString(query, parameters))
        return false;
    std::int64_t start = NumberParameter(parameters, wxS("start"), 0);
    std::int64_t end = NumberParameter(parameters, wxS("end"), 0);
    const long long driver = NumberParameter(parameters, wxS("driver"), 0);
    long long max = NumberParameter(parameters, wxS("max"), 0);
    // A missing, zero, negative or too large "max" becomes 5000.
    if (max <= 0 || max > GET_LOG_DATA_MAX)
        max = GET_LOG_DATA_MAX;
    if (start < 0)
        start += now;
    if (end < 0)
        end += now;
    // An end of 0 means no upper bound, so the order check is skipped.
    if (end != 0 && end < start) {
        status = 400;
        statusText = wxS("End time predates start time");
        return true;
    }
    if (driver != 0 && driver != 1) {
        status = 400;
        statusText = wxS("Driver value out of range");
        return true;
    }
    CLogCollector collector;
    // Only the presence of "tn" counts; its value is ignored.
    collector.keepFirst = parameters.contains(wxS("tn"));
    collector.limit = static_cast<size_t>(max);
    if (!GetAgentApp().GetLogData(static_cast<int>(driver), start, end, TextParameter(parameters, wxS("pattern")),
                                  GetLogDataCB, &collector))
        return false;
    // Truncation gives status 206, yet the collected records are still written, one per line.
    if (collector.truncated) {
        status = 206;
        statusText = wxS("Results truncated");
    }
    for (const CLogRecord& record : collector.records)
        Write(response, record.text + "\n");
    return true;
}

bool ResetAgent(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText,
                wxOutputStream&, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"ResetAgent()");
    // Without a configuration store nothing was reset: that is no success.
    if (!GetAgentApp().ResetAgent(status, statusText) && status == 200) {
        status = 500;
        statusText = wxS("Unable to reset the agent.");
    }
    return true;
}

bool SetHVMCert(CConnectionThread&, const wxString&, wxInputStream& body, int& status, wxString& statusText,
                wxOutputStream&, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"SetHVMCert()");
    CAgentApp& app = GetAgentApp();
    const wxString manager = app.GetHVMCertificateFilename();
    const wxString temporary = manager + wxS(".tmp");
    if (!WriteTemporaryFile(body, temporary, status, statusText))
        return true;
    // Verified against the current trusted store before the lock is taken, because
    // CheckCertificateFile takes that lock itself.
    if (!CheckCertificateFile(temporary, status, statusText)) {
        ZorRpc::LogError(L"SetHVMCert - bad certificate: %.128s", statusText);
        RemoveFile(temporary);
        return true;
    }
    {
        // The lock is held from the reset to the rename, so any other holder of the lock never
        // sees a half-built store.
        std::lock_guard<std::mutex> lock(app.GetCertificateLock());
        ZorRpc::CSSLContext* context = app.GetSSLContext();
        context->ResetVerifyLocations();
        // Only the new manager certificate is loaded here; the agent's own certificate is not
        // added back on this path.
        if (context->LoadVerifyLocations(temporary) != 1) {
            status = 551;
            statusText = ZorRpc::OpenSSLError();
            ZorRpc::LogError(L"SetHVMCert - LoadVerifyLocations() OpenSSL %.128s", statusText);
            RestoreVerifyLocations(context);
            RemoveFile(temporary);
            return true;
        }
        if (!ReplaceFile(temporary, manager, status, statusText)) {
            RestoreVerifyLocations(context);
            return true;
        }
    }
    // The renamed file, not the temporary path, is handed to the app.
    app.UseHVMCertificate(manager);
    return true;
}

bool SetAgentCredentials(CConnectionThread&, const wxString&, wxInputStream& body, int& status, wxString& statusText,
                         wxOutputStream&, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"SetAgentCredentials()");
    CAgentApp& app = GetAgentApp();
    const wxString credentials = app.GetAgentCertificateFilename();
    const wxString manager = app.GetHVMCertificateFilename();
    const wxString temporary = credentials + wxS(".tmp");
    if (!WriteTemporaryFile(body, temporary, status, statusText))
        return true;
    if (!CheckCertificateFile(temporary, status, statusText)) {
        ZorRpc::LogError(L"SetAgentCredentials - bad certificate: %.128s", statusText);
        RemoveFile(temporary);
        // An agent that never had credentials of its own is not left
        // activated on a manager certificate alone.
        if (GetAgentApp().UsesDefaultCredentials()) {
            {
                std::lock_guard<std::mutex> lock(app.GetCertificateLock());
                app.GetSSLContext()->ResetVerifyLocations();
            }
            RemoveFile(manager);
            RemoveFile(credentials);
            app.LoadCertificates();
        }
        return true;
    }
    // The new credentials are loaded before the rename, so a file the SSL layer cannot use never
    // replaces the current one.
    if (!app.UseNewCertificateAndKey(temporary)) {
        status = 551;
        statusText = ZorRpc::OpenSSLError();
        // OpenSSL may leave no error text, hence the fixed message.
        if (statusText.empty())
            statusText = wxS("The agent credentials could not be loaded.");
        RemoveFile(temporary);
        return true;
    }
    if (!ReplaceFile(temporary, credentials, status, statusText)) {
        // The credentials in force are those of the file that stayed.
        app.UseNewCertificateAndKey(credentials);
        return true;
    }
    // Restricts access to the credentials file now that it holds the new key.
    ZorRpc::SecureFileOrDirectory(credentials);
    {
        std::lock_guard<std::mutex> lock(app.GetCertificateLock());
        ZorRpc::CSSLContext* context = app.GetSSLContext();
        // The store is rebuilt from both renamed files; if the second load fails too, its status
        // 571 overwrites 570.
        context->ResetVerifyLocations();
        if (context->LoadVerifyLocations(manager) != 1) {
            status = 570;
            statusText = wxS("LoadVerifyLocations error on '") + manager + wxS("': ") + ZorRpc::OpenSSLError();
        }
        if (context->LoadVerifyLocations(credentials) != 1) {
            status = 571;
            statusText = wxS("LoadVerifyLocations error on '") + credentials + wxS("': ") + ZorRpc::OpenSSLError();
        }
    }
    // Runs even after a store load error, with the status still set to 570 or 571.
    app.OnActivation();
    return true;
}

} // namespace ZorAgent
