/*
 * Decodes an XML batch of requests, runs each one through ProcessRequest and writes the collected
 * responses back as XML. Each command handler fills the response's code and message through
 * references and returns a heap payload for the response, or null. AnswerRequired ends the batch
 * on a null payload unless the code marks the work as not built in, while AnswerOptional simply
 * leaves the response without data. Some commands also change agent-wide state: the status level,
 * the interface-report flags, and the installer log and version files.
 */
#include "comm/RequestBatch.h"

#include <memory>

#include <wx/filefn.h>
#include <wx/tokenzr.h>
#include <wx/wxsqlite3.h>

#include "comm/ConnectionThread.h"
#include "comm/RequestWork.h"
#include "comm/SoftwareUpdate.h"
#include "core/AgentApp.h"
#include "core/AgentLogWatcher.h"
#include "core/AntiMalware.h"
#include "core/ConfigUpdateThread.h"
#include "core/RSAKey.h"
#include "core/SqliteDatabase.h"
#include "host/HostMetaDataQueries.h"
#include "host/PlatformCredentials.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/integrity/Entities.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/Events.h"
#include "rpc/status/HostMetaData.h"
#include "rpc/config/Interfaces.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/config/SSLConfiguration.h"
#include "rpc/net/SSLCert.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

const wchar_t TRACE[] = L"Cmd";

// A request's payload, or null when its element was not in the request.
template <typename Payload>
Payload* Parsed(Payload* payload)
{
    return payload && payload->ElementWasParsed() ? payload : nullptr;
}

void Reset(int& code, wxString& message)
{
    // Code 0 with an empty message is the success answer that handlers start from; a handler that
    // fails overwrites both.
    code = 0;
    message.clear();
}

void RequireData(int& code, wxString& message)
{
    code = 400;
    message = wxS("Command requires additional data");
}

ZorRpc::CAgentEvents* GetAgentEvents(CConnectionThread& connection, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"GetAgentEvents()");
    Reset(code, message);
    auto events = std::make_unique<ZorRpc::CAgentEvents>();
    auto receipt = std::make_unique<CAgentEventsReceipt>();
    // The receipt is filled together with the events and then handed to the connection. Only the
    // events go back as the payload.
    CAgentLogWatcher::GetAgentEvents(*events, &connection, *receipt);
    connection.DeliverWithResponse(std::move(receipt));
    return events.release();
}

ZorRpc::CAgentStatus* GetAgentStatus(CConnectionThread& connection, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"GetAgentStatus()");
    Reset(code, message);
    CAgentApp& app = GetAgentApp();
    auto status = std::make_unique<ZorRpc::CAgentStatus>();
    status->SetAgentStatus(app.GetAgentStatusLevel());
    CConfigUpdateThread* configuration = app.GetConfigUpdateThread();
    if (configuration) {
        status->SetConfigDigest(configuration->GetConfigDigest());
        status->SetDriverErrorCode(static_cast<int>(configuration->GetLastDriverError()));
        status->SetDriverState(static_cast<int>(configuration->GetDriverState()));
    }
    status->SetLastAgentToMgrComms(static_cast<int>(app.GetLastAgentToMgrComms()));
    status->SetLastMgrToAgentComms(static_cast<int>(app.GetLastMgrToAgentComms()));
    // Only the local utility sees the manager URLs, the certificate hashes and the manager
    // identity; a manager's own request gets just the levels, digest, driver state and contact
    // times.
    if (connection.IsLocalUtility()) {
        if (configuration)
            status->SetHVMUrl(configuration->GetHVMUrls());
        status->SetAgentCertHash(app.GetAgentCertificateHash());
        // The lock lasts to the end of this block, covering every use of the manager certificate
        // pointer. Without a manager certificate the DN, hash and version are left unset.
        std::lock_guard<std::mutex> lock(app.GetCertificateLock());
        if (ZorRpc::CSSLCert* manager = app.GetHVMCertificate()) {
            status->SetHVMDN(manager->GetSubjectName());
            status->SetHVMCertHash(manager->GetFingerprint());
            status->SetHVMVersion(app.GetHVMVersion());
        }
    }
    return status.release();
}

// False when the request carries no configuration; a configuration that is
// refused is code 400 with the reason.
bool SetSecurityConfiguration(ZorRpc::CSignedSecurityConfiguration* configuration, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"SetSecurityConfiguration()");
    if (!configuration) {
        ZorRpc::LogError(L"Invalid SecurityConfiguration XML.");
        return false;
    }
    Reset(code, message);
    CAgentApp& app = GetAgentApp();
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    // A missing store is answered with code 400 but returns true, so the rest of the batch still
    // runs.
    if (!store) {
        code = 400;
        message = wxS("Configuration store not running");
        return true;
    }
    // Once a configuration is accepted, the interfaces are marked as not reported.
    if (store->UpdateSigned(*configuration, &message))
        app.SetInterfacesReported(false);
    else
        code = 400;
    return true;
}

// A copy of the credential whose key was found, or null with the key error.
// The answer carries no secret: the pass phrase and the key material that
// the key was made from are dropped before it goes back.
ZorRpc::CSSLCredential* SetSSLCredential(const ZorRpc::CSSLCredential& input, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"SetSSLCredential()");
    auto credential = std::make_unique<ZorRpc::CSSLCredential>();
    credential->SetID(input.GetID());
    credential->SetCredentialType(input.GetCredentialType());
    credential->SetIdentifier(input.GetIdentifier());
    credential->SetName(input.GetName());
    if (!input.GetCredential().empty())
        credential->SetCredential(input.GetCredential());
    // The pass phrase goes to key creation only for types other than CAPI, compared
    // case-insensitively.
    if (!input.GetCredentialType().IsSameAs(wxS("CAPI"), false))
        credential->SetPassphrase(input.GetPassphrase());
    int error = RSAKEY_OK;
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(*credential, error));
    // The secrets are blanked and marked null whether or not the key was made, so neither return
    // path carries them.
    credential->SetPassphrase(wxString());
    credential->SetPassphraseNull(true);
    credential->SetCredential(wxString());
    credential->SetCredentialNull(true);
    if (key)
        return credential.release();
    // On failure the code is the key error number itself, with its name as the message.
    code = error;
    message = CRSAKey::GetErrorName(error);
    return nullptr;
}

ZorRpc::CInterfaces* GetInterfaces(int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"GetInterfaces()");
    Reset(code, message);
    auto interfaces = std::make_unique<ZorRpc::CInterfaces>();
    ZorPlatform::DWORD error = 0;
    // The platform error number becomes the response code, and the message comes from
    // GetLocalInterfaces.
    if (!GetAgentApp().GetLocalInterfaces(*interfaces, error, message)) {
        code = static_cast<int>(error);
        return nullptr;
    }
    return interfaces.release();
}

ZorRpc::CSSLCredentials* GetSSLCredentialInfo(int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"GetSSLCredentialInfo()");
    Reset(code, message);
    auto credentials = std::make_unique<ZorRpc::CSSLCredentials>();
    // GetPlatformCredentials sets code and message itself when it fails.
    if (!GetPlatformCredentials(*credentials, code, message))
        return nullptr;
    return credentials.release();
}

ZorRpc::CHostMetaDataQueryCapabilitys* GetCapabilities(int& code, wxString& message)
{
    Reset(code, message);
    auto capabilities = std::make_unique<ZorRpc::CHostMetaDataQueryCapabilitys>();
    // On failure the code stays 0 with an empty message, and the response carries no data.
    if (!GetHostMetaDataQueryCapabilities(*capabilities))
        return nullptr;
    return capabilities.release();
}

// One result per query that its gatherer answered, with its digest; a query
// that failed has none.
ZorRpc::CHostMetaDataQueryResults* GetHostMetaData(ZorRpc::CHostMetaDataQuerys& queries)
{
    auto results = std::make_unique<ZorRpc::CHostMetaDataQueryResults>();
    for (const ZorRpc::CHostMetaDataQuery* query : queries) {
        auto result = std::make_unique<ZorRpc::CHostMetaDataQueryResult>();
        result->SetID(query->GetID());
        const int count = HostMetaDataArgumentCount(*query);
        // The trace shows at most the first three arguments, with control characters escaped.
        // Arguments past the query's count show as empty and are never read.
        auto shown = [&](int i) {
            return i < count ? ZorRpc::EscapeControlCharacters(query->m_Args[i]) : wxString();
        };
        ZorRpc::LogTrace(TRACE, L"Hmd %s: '%.256s' '%.256s' '%.256s'", query->GetQuery(), shown(0), shown(1),
                         shown(2));
        // A failed gather skips the query, and its result object is freed by the unique_ptr.
        if (!GatherHostMetaData(query->GetQuery(), count, query->m_Args, *result))
            continue;
        // The digest is computed last, over the finished result, just before the result is handed
        // to the list.
        result->ComputeHash();
        results->Append(result.release());
    }
    return results.release();
}

} // namespace

unsigned DiagnosticParts(const wxString& items)
{
    static const struct {
        const wchar_t* name;
        unsigned bit;
    } parts[] = {{L"DUMP", 0x01}, {L"ZELK", 0x02}, {L"LOGS", 0x04}, {L"PCAP", 0x08},
                 {L"PROC", 0x10}, {L"SAPI", 0x20}, {L"SYSI", 0x40}, {L"DRVR", 0x80}};
    unsigned bits = 0;
    // wxTOKEN_STRTOK skips empty tokens, names match case-insensitively and unknown names are
    // ignored. For example, "logs,,PCAP,foo" gives 0x04 | 0x08 = 0x0C.
    wxStringTokenizer tokens(items, wxS(","), wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        wxString item = tokens.GetNextToken();
        for (const auto& part : parts) {
            if (item.IsSameAs(part.name, false))
                bits |= part.bit;
        }
    }
    return bits;
}

namespace {

ZorRpc::CDiagnostic* CreateDiagnostic(ZorRpc::CCreateDiagnostic* request, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"CreateDiagnostic()");
    // A missing request also gets this range answer, not the "requires additional data" one.
    if (!request || request->GetMaximumUncompressedFileSize() < 0) {
        code = 400;
        message = wxS("Size value out of range");
        return nullptr;
    }
    unsigned parts = DiagnosticParts(request->GetItems());
    Reset(code, message);
    // On success StartDiagnostic leaves the token in message. It is moved into the payload and the
    // message is cleared, so the response message is empty.
    if (!StartDiagnostic(parts, request->GetMaximumUncompressedFileSize(), code, message))
        return nullptr;
    auto diagnostic = std::make_unique<ZorRpc::CDiagnostic>();
    diagnostic->SetToken(message);
    message.clear();
    return diagnostic.release();
}

void ScanForChanges(ZorRpc::CScanForChanges* request, int& code, wxString& message)
{
    Reset(code, message);
    if (!request) {
        RequireData(code, message);
        return;
    }
    // RebuildBaseline below calls the same function with 1 and no rule IDs.
    StartIntegrityScan(0, request->GetIntegrityRuleIDs(), code, message);
}

ZorRpc::CEntitys* GetEntitys(CConnectionThread& connection, ZorRpc::CEntityState* state, int& code, wxString& message)
{
    Reset(code, message);
    if (!state) {
        RequireData(code, message);
        return nullptr;
    }
    return GetIntegrityEntities(connection, state->GetLastEntityId(), state->GetLimit(), code, message);
}

ZorRpc::CEvents* GetEvents(CConnectionThread& connection, ZorRpc::CEventState* state, int& code, wxString& message)
{
    Reset(code, message);
    if (!state) {
        RequireData(code, message);
        return nullptr;
    }
    const wxString& type = state->GetType();
    // The type is compared case-sensitively, so "Integrity" gets the 400 answer.
    if (type == wxS("integrity"))
        return GetIntegrityEvents(connection, state->GetLastId(), state->GetLastEntityId(), state->GetFromTime(),
                                  state->GetToTime(), state->GetLimit(), code, message);
    if (type == wxS("loginspection"))
        return GetLogInspectionEvents(connection, state->GetLastId(), state->GetFromTime(), state->GetToTime(),
                                      state->GetLimit(), code, message);
    if (type == wxS("antimalware"))
        return CAntiMalware::GetEvents(&connection, state->GetLastId(), state->GetFromTime(), state->GetToTime(),
                                       state->GetLimit(), code, message);
    code = 400;
    message = wxS("Type value not recognized");
    return nullptr;
}

ZorRpc::CDatabaseInfo* GetDatabaseInfo(CConnectionThread& connection, int number, int& code, wxString& message)
{
    CSqliteDatabase database(&connection, AppTraceCategory);
    // An open failure returns null without touching code or message.
    if (!database.Open(number, WXSQLITE_JOURNALMODE_WAL))
        return nullptr;
    try {
        std::unique_ptr<ZorRpc::CDatabaseInfo> info;
        {
            // Only the first row is read. A null guid becomes an empty string and a null creation
            // time becomes 0; with no row there is no info, and the schema version is not queried.
            wxSQLite3ResultSet row = database.ExecuteQuery("SELECT guid, creationTime from DatabaseInfo LIMIT 1;");
            if (row.NextRow()) {
                info = std::make_unique<ZorRpc::CDatabaseInfo>();
                info->SetGUID(row.IsNull(0) ? wxString() : row.GetString(0));
                info->SetCreated(row.IsNull(1) ? 0 : row.GetInt64(1).GetValue());
            }
            // The result set is finalized and goes out of scope before the next query and Close,
            // so no statement is still open when the database closes.
            row.Finalize();
        }
        if (info)
            info->SetSchemaVersion(database.ExecuteScalar("PRAGMA user_version;"));
        database.Close();
        return info.release();
    } catch (const wxSQLite3Exception& e) {
        // Any SQLite error becomes code 550 with its text, and a partly filled info is freed.
        code = 550;
        message = e.GetMessage();
        return nullptr;
    }
}

ZorRpc::CDatabaseInfos* GetDatabases(CConnectionThread& connection, int& code, wxString& message)
{
    Reset(code, message);
    static const struct {
        int number;
        const wchar_t* name;
    } databases[] = {{DB_MAIN, L"hv_agent"}, {DB_INTEGRITY, L"si"}, {DB_LOG_INSPECTION, L"lca"}, {DB_ANTI_MALWARE, L"am"}};
    auto infos = std::make_unique<ZorRpc::CDatabaseInfos>();
    // Code and message are shared across the loop and are never reset on success. An error from
    // any database therefore stays in the response while the databases that did open are still
    // listed.
    for (const auto& database : databases) {
        if (ZorRpc::CDatabaseInfo* info = GetDatabaseInfo(connection, database.number, code, message)) {
            info->SetName(database.name);
            infos->Append(info);
        }
    }
    return infos.release();
}

// Deletes the installer log of a finished update and then its version file,
// which a report without one (its absence is in the report) does not miss.
void ForgetInstallResult()
{
    CAgentApp& app = GetAgentApp();
    // The version file is removed only when the log was actually removed.
    if (wxRemoveFile(app.GetLogFilename()) && wxFileExists(app.GetVersionFilename()))
        wxRemoveFile(app.GetVersionFilename());
}

// A request whose handler gave nothing ends the batch, unless its work is
// not built into this agent: then the response says so and the batch goes on.
template <typename Payload>
bool AnswerRequired(ZorRpc::CResponse& response, Payload* payload)
{
    if (!payload)
        return IsNotImplemented(response.m_Code, response.m_Message);
    response.SetResponseData(payload);
    return true;
}

template <typename Payload>
void AnswerOptional(ZorRpc::CResponse& response, Payload* payload)
{
    if (payload)
        response.SetResponseData(payload);
}

} // namespace

bool ProcessRequests(CConnectionThread& connection, const wxString&, wxInputStream& body, int&, wxString&,
                     wxOutputStream& response, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"ProcessRequests()");
    ZorRpc::CMessageRequest requests;
    ZorRpc::CMessageResponse responses;
    // An undecodable body or a missing root element ends the batch before any response is written.
    if (requests.FromXML(body) != 0 || !requests.ElementWasParsed()) {
        ZorRpc::LogError(L"Error decoding received XML");
        return false;
    }
    ZorRpc::LogTrace(TRACE, L"ProcessRequests() - got %Iu requests.", requests.GetCount());
    // Each request gets its response slot before it runs, so the responses keep request order. A
    // false from any request returns before anything is written, which drops the answers of
    // earlier requests too.
    for (ZorRpc::CRequest* request : requests) {
        auto* answer = new ZorRpc::CResponse();
        responses.Append(answer);
        if (!ProcessRequest(connection, *request, *answer))
            return false;
    }
    responses.ToXML(response, 0);
    return true;
}

bool ProcessRequest(CConnectionThread& connection, ZorRpc::CRequest& request, ZorRpc::CResponse& response)
{
    ZorRpc::LogTrace(TRACE, L"ProcessRequest()");
    wxString name = ZorRpc::CRequest::toString(request.m_CommandType);
    // The response echoes the request's command. Only requests that do not come from the local
    // utility are reported through OnCommandReceived.
    response.m_Command = request.m_Command;
    if (!connection.IsLocalUtility())
        connection.OnCommandReceived(name);
    CAgentApp& app = GetAgentApp();
    int& code = response.m_Code;
    wxString& message = response.m_Message;
    switch (request.m_CommandType) {
    case ZorRpc::CRequest::ctGetAgentEvents:
        return AnswerRequired(response, GetAgentEvents(connection, code, message));
    case ZorRpc::CRequest::ctGetAgentStatus: {
        if (!AnswerRequired(response, GetAgentStatus(connection, code, message)))
            return false;
        // Only the manager's own look clears what the manager has yet to see.
        if (connection.IsManager())
            app.ResetAgentStatusLevel();
        return true;
    }
    case ZorRpc::CRequest::ctGetInstallResult: {
        ZorRpc::CInstallResult* result = GetInstallResult(connection, code, message);
        // Finished means a result with code 0 whose installer is no longer running. It is decided
        // before the result is handed to the response, and the files are deleted only after the
        // answer has been built from them.
        bool finished = result && code == 0 && result->GetInstallStatus() != ZorRpc::CInstallResult::isInstallerRunning;
        if (!AnswerRequired(response, result))
            return false;
        if (finished)
            ForgetInstallResult();
        return true;
    }
    case ZorRpc::CRequest::ctGetInterfaces: {
        ZorRpc::CInterfaces* interfaces = GetInterfaces(code, message);
        // Both flags are set even when listing the interfaces failed.
        app.SetInterfacesChanged(false);
        app.SetInterfacesReported(true);
        return AnswerRequired(response, interfaces);
    }
    case ZorRpc::CRequest::ctSetSecurityConfiguration:
        // This returns false only when the request carries no configuration, which ends the batch.
        return SetSecurityConfiguration(Parsed(request.GetSignedSecurityConfiguration()), code, message);
    case ZorRpc::CRequest::ctSetSSLCredential: {
        ZorRpc::CSSLCredential* credential = Parsed(request.GetSSLCredential());
        // A missing credential ends the batch, while a key that cannot be made is answered with
        // its error and the batch goes on.
        if (!credential) {
            ZorRpc::LogWarning(L"No SSL credentials supplied with SetSSLCredential command.");
            return false;
        }
        AnswerOptional(response, SetSSLCredential(*credential, code, message));
        return true;
    }
    case ZorRpc::CRequest::ctGetSSLCredentialInfo:
        return AnswerRequired(response, GetSSLCredentialInfo(code, message));
    case ZorRpc::CRequest::ctGetHostMetaData: {
        ZorRpc::LogTrace(TRACE, L"GetHostMetaData()");
        Reset(code, message);
        // Without a parsed query list, the response is code 0 with no data.
        if (ZorRpc::CHostMetaDataQuerys* queries = Parsed(request.GetHostMetaDataQuerys()))
            AnswerOptional(response, GetHostMetaData(*queries));
        return true;
    }
    case ZorRpc::CRequest::ctGetHostMetaDataQueryCapabilities:
        AnswerOptional(response, GetCapabilities(code, message));
        return true;
    case ZorRpc::CRequest::ctCreateDiagnostic:
        AnswerOptional(response, CreateDiagnostic(Parsed(request.GetCreateDiagnostic()), code, message));
        return true;
    case ZorRpc::CRequest::ctScanForChanges:
        ScanForChanges(Parsed(request.GetScanForChanges()), code, message);
        return true;
    case ZorRpc::CRequest::ctRebuildBaseline:
        Reset(code, message);
        StartIntegrityScan(1, wxString(), code, message);
        return true;
    case ZorRpc::CRequest::ctGetEntitys:
        AnswerOptional(response, GetEntitys(connection, Parsed(request.GetEntityState()), code, message));
        return true;
    case ZorRpc::CRequest::ctGetEvents:
        AnswerOptional(response, GetEvents(connection, Parsed(request.GetEventState()), code, message));
        return true;
    case ZorRpc::CRequest::ctGetDatabases:
        AnswerOptional(response, GetDatabases(connection, code, message));
        return true;
    default:
        ZorRpc::LogWarning(L"Unknown command type received.");
        // An unknown command is answered with 404, but the batch continues.
        code = 404;
        message = wxS("Unrecognized command");
        return true;
    }
}

} // namespace ZorAgent
