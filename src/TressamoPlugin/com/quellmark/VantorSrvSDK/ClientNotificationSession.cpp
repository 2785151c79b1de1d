/*
 * Keeps the open deploying and notification sessions in a process-wide map keyed by random id, and
 * turns each exported VantorSrv_ call into a lookup there. A create call checks the id and stores
 * a session with its command and its extra URI text. An add call checks a GUID and appends it. A
 * close call builds the final extra text, sends the session through SendDataToBackendAndRun and
 * erases it from the map whatever the outcome. Deploying closes first ask the add-on manager for
 * update information, while notification closes use the extra text built at creation.
 */
#include "com/quellmark/VantorSrvSDK/ClientNotificationSession.h"

#include <map>
#include <memory>
#include <set>

#include "com/quellmark/VantorSrvSDK/CallerTokens.h"
#include "com/quellmark/VantorSrvSDK/CmdHClient.h"
#include "com/quellmark/VantorSrvSDK/DownloadIndex.h"
#include "platform/CodePages.h"
#include "platform/CryptRandom.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/common/Base64Coder.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/mbwc_MBWC.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"vantorsrvsdk_ClientNotificationSession";

// A result with the name its log line gives it.
struct CNamedResult {
    unsigned code;
    const char16_t* name;
};
constexpr CNamedResult SESSION_IS_NULL{VANTOR_ERR_CNS_SESSION_IS_NULL, u"VANTOR_ERR_CNS_SESSION_IS_NULL"};
constexpr CNamedResult SESSION_NOT_FOUND{VANTOR_ERR_CNS_SESSION_NOT_FOUND, u"VANTOR_ERR_CNS_SESSION_NOT_FOUND"};
constexpr CNamedResult GUID_IS_NULL{VANTOR_ERR_CNS_GUID_IS_NULL, u"VANTOR_ERR_CNS_GUID_IS_NULL"};
constexpr CNamedResult GUID_INVALID{VANTOR_ERR_CNS_GUID_INVALID, u"VANTOR_ERR_CNS_GUID_INVALID"};
constexpr CNamedResult GET_QF_INFO_SEND_FAIL{VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL, u"VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL"};
constexpr CNamedResult GET_QF_INFO_RETURN_FAIL{VANTOR_ERR_CNS_GET_QF_INFO_RETURN_FAIL,
                                               u"VANTOR_ERR_CNS_GET_QF_INFO_RETURN_FAIL"};
// The codes of the sending step.
constexpr CNamedResult SENDING_RESULTS[] = {
    {VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL, u"VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL"},
    {VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL, u"VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL"},
    {VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL, u"VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL"},
    {VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL, u"VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL"},
};

const char16_t* const DEPLOY_COMMAND = u"DoInstall";
const char16_t* const NOTIFY_COMMAND = u"DoRequestBinary";

// Logs the failing function and the code's name, then returns the numeric code, so callers can
// write "return Refuse(...)" in one step.
unsigned Refuse(const char16_t* function, const CNamedResult& result)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[%s] return: %s", function, result.name);
    return result.code;
}

// The live sessions by id, and every id issued in this process.
std::map<std::uint32_t, std::unique_ptr<CClientNotificationSession>>& Sessions()
{
    // The map is a function-local static, so it is built on first use. It owns the sessions, and
    // erasing an entry destroys its session.
    static std::map<std::uint32_t, std::unique_ptr<CClientNotificationSession>> sessions;
    return sessions;
}

std::set<std::uint32_t>& IssuedIds()
{
    // Ids stay in this set after their session is closed, so a stale handle can never match a
    // newer session.
    static std::set<std::uint32_t> issued;
    return issued;
}

// A random id never issued before; 0 when the random source fails.
std::uint32_t NewSessionId()
{
    std::uint32_t id = 0;
    // Draws again while the value is 0, which callers read as failure, or is already in IssuedIds.
    // For example, drawing the id of a closed session leads to another draw.
    while (id == 0 || IssuedIds().count(id)) {
        if (!CryptGenRandom(sizeof id, reinterpret_cast<BYTE*>(&id)))
            return 0;
    }
    IssuedIds().insert(id);
    return id;
}

VantorSessionHandle AddSession(const std::u16string& vantorId, const char16_t* command, const std::u16string& extra,
                               std::uint32_t bytesClientWillDownload)
{
    std::uint32_t id = NewSessionId();
    // A failed random source gives 0, which is also the handle the create functions return on
    // refusal.
    if (id == 0)
        return 0;
    // The session is stored before its id is returned, so FindSession can see it on the caller's
    // next call.
    Sessions()[id] = std::make_unique<CClientNotificationSession>(id, vantorId, command, extra, bytesClientWillDownload);
    return id;
}

// The session of the handle, or null with result set to 1 or 2 (logged).
CClientNotificationSession* FindSession(const char16_t* function, VantorSessionHandle handle, unsigned& result)
{
    if (handle == 0) {
        result = Refuse(function, SESSION_IS_NULL);
        return nullptr;
    }
    // Handles are 64-bit and ids 32-bit. A handle above UINT32_MAX is treated as not found rather
    // than truncated, so 0x100000005 cannot reach session 5.
    auto found = handle > UINT32_MAX ? Sessions().end() : Sessions().find(static_cast<std::uint32_t>(handle));
    if (found == Sessions().end()) {
        result = Refuse(function, SESSION_NOT_FOUND);
        return nullptr;
    }
    return found->second.get();
}

unsigned AddClient(const char16_t* function, VantorSessionHandle handle, const char16_t* guid, bool logsNullGuid)
{
    unsigned result = 0;
    CClientNotificationSession* session = FindSession(function, handle, result);
    if (!session)
        return result;
    // The notification variant passes false, so a null GUID returns 3 without a log line there but
    // with one for deploying sessions.
    if (!guid)
        return logsNullGuid ? Refuse(function, GUID_IS_NULL) : GUID_IS_NULL.code;
    // The GUID is checked before it is stored because it later goes out as a token of the client
    // list command.
    if (!IsClientGuid(guid))
        return Refuse(function, GUID_INVALID);
    session->AddClient(guid);
    return 0;
}

// Sends the session and forgets it, whatever the sending step reports.
unsigned SendAndClose(const char16_t* function, CClientNotificationSession& session, const std::u16string& extra,
                      std::uint32_t packageSize)
{
    unsigned result = session.SendDataToBackendAndRun(session.Command(), extra, packageSize);
    // The session is erased right after sending, before the result is looked at, so the handle is
    // gone even when sending failed. The session reference must not be used after this line.
    Sessions().erase(session.Id());
    // Only the codes of the sending step get a named log line; 0 and other values return without
    // one.
    for (const CNamedResult& named : SENDING_RESULTS) {
        if (named.code == result)
            return Refuse(function, named);
    }
    return result;
}

// Holds the fields of the get_qf_info reply in that reply's token order, then the package size.
struct CUpdateInformation {
    std::u16string qfid;
    std::u16string platform;
    std::u16string language;
    std::u16string version;
    std::uint32_t packageSize = 0;

    std::u16string Extra() const
    {
        // For example, qfid "12", platform "1", language "en" and version "3.0" give
        // "QFID=12&Platform=1&Language=en&Version=3.0". This is appended after "&" in the service
        // URI.
        return u"QFID=" + qfid + u"&Platform=" + platform + u"&Language=" + language + u"&Version=" + version;
    }
};

// The add-on's update information from the add-on manager; 0, or 4 or 9 (logged).
unsigned AskUpdateInformation(const char16_t* function, const CClientNotificationSession& session, CUpdateInformation& info)
{
    std::unique_ptr<CCmdHClientImp> client;
    CreateCmdHClient(client, u"vantormgr_notify_get_qf_info");
    // The command line is the command name, its request id and then the session's id as the only
    // argument.
    client->AppendToken(session.VantorId().c_str());
    CVantorSDKCallback reply;
    if (!RunCmdHClient(reply, client))
        return Refuse(function, GET_QF_INFO_SEND_FAIL);
    std::u16string text = FromUtf16LeBytes(reply);
    brix::CCmdProtocol parser(text.data(), static_cast<std::uint32_t>(text.size() * sizeof(char16_t)));
    // Tokens are read in a fixed order, so the reply must list qfid, platform, language and
    // version before the number.
    for (std::u16string* token : {&info.qfid, &info.platform, &info.language, &info.version})
        parser.NextToken(brix::CCmdProtocol::AssignToken, token);
    parser >> info.packageSize;
    // An empty qfid is the only reply content treated as failure; the other fields may stay empty.
    if (info.qfid.empty())
        return Refuse(function, GET_QF_INFO_RETURN_FAIL);
    return 0;
}

// Whether the reply's first token is exactly "OK".
bool SaysOk(const std::string& reply)
{
    // The reply arrives as UTF-16LE bytes and is widened before parsing. Any first token other
    // than exactly "OK", including that of an empty reply, counts as failure.
    std::u16string text = FromUtf16LeBytes(reply);
    brix::CCmdProtocol parser(text.data(), static_cast<std::uint32_t>(text.size() * sizeof(char16_t)));
    std::u16string first;
    parser.NextToken(brix::CCmdProtocol::AssignToken, &first);
    return first == u"OK";
}

} // namespace

CClientNotificationSession::CClientNotificationSession(std::uint32_t id, std::u16string vantorId, std::u16string command,
                                                       std::u16string extra, std::uint32_t bytesClientWillDownload)
    : m_id(id), m_vantorId(std::move(vantorId)), m_command(std::move(command)), m_extra(std::move(extra)),
      m_bytesClientWillDownload(bytesClientWillDownload)
{
}

void CClientNotificationSession::AddClient(const char16_t* guid)
{
    // Once the all-clients GUID is seen, later GUIDs are ignored. Only that GUID is sent, not the
    // GUIDs collected before it.
    if (m_allClients)
        return;
    // The comparison is exact, so a braced form of the zero GUID is stored as an ordinary client.
    // Duplicate GUIDs are kept as given.
    if (std::u16string(guid) == ALL_CLIENTS_GUID)
        m_allClients = true;
    else
        m_clients.emplace_back(guid);
}

unsigned CClientNotificationSession::SendDataToBackendAndRun(const std::u16string& command, const std::u16string& extra,
                                                             std::uint32_t packageSize)
{
    // The id has passed IsVantorId and the command is one of the two fixed names, so neither can
    // add a URI parameter.
    std::u16string uri = u"/VANTOR?SvcID=" + m_vantorId + u"&Cmd=" + command + u"&" + extra;
    std::unique_ptr<CCmdHClientImp> client;
    CreateCmdHClient(client, u"vantormgr_notify_add_client");
    client->AppendToken(uri.c_str());
    *client << packageSize;
    WriteDebugLog('D', SOURCE, __LINE__, u"URI[%s], PackageSize[%d]", uri.c_str(), static_cast<int>(packageSize));
    if (m_allClients) {
        *client << std::int32_t{1};
        client->AppendToken(ALL_CLIENTS_GUID);
    } else {
        *client << static_cast<std::int32_t>(m_clients.size());
        for (const std::u16string& guid : m_clients)
            client->AppendToken(guid.c_str());
    }
    CVantorSDKCallback added;
    if (!RunCmdHClient(added, client)) {
        WriteDebugLog('D', SOURCE, __LINE__,
                      u"[CClientNotificationSession::SendDataToBackendAndRun] return: VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL");
        return VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL;
    }
    if (!SaysOk(added)) {
        WriteDebugLog('D', SOURCE, __LINE__,
                      u"[CClientNotificationSession::SendDataToBackendAndRun] return: VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL");
        return VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL;
    }
    // Each CCmdHClientImp carries one command line, so the first client is released before the run
    // command gets a new one.
    client.reset();
    // The run is sent only after the manager answered OK to the client list, so a refused list
    // never starts a run.
    CreateCmdHClient(client, u"vantormgr_notify_session_run");
    CVantorSDKCallback ran;
    if (!RunCmdHClient(ran, client)) {
        WriteDebugLog('D', SOURCE, __LINE__, u"return: VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL");
        return VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL;
    }
    if (!SaysOk(ran)) {
        WriteDebugLog('D', SOURCE, __LINE__, u"return: VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL");
        return VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL;
    }
    return 0;
}

VantorSessionHandle VantorSrv_CreateDeployingSession(const char16_t* vantorId)
{
    // The placeholder is only for the log lines; validation still sees the null.
    const char16_t* shown = vantorId ? vantorId : u"(null)";
    WriteDebugLog('D', SOURCE, __LINE__, u"[VantorSrv_CreateDeployingSession] ====> wpszVantorID(%s).", shown);
    // An id that fails IsVantorId, null included, returns 0 and creates nothing. A deploying
    // session starts with empty extra text because its close builds that text from the update
    // information.
    VantorSessionHandle session = IsVantorId(vantorId) ? AddSession(vantorId, DEPLOY_COMMAND, u"", 0) : 0;
    if (session)
        WriteDebugLog('D', SOURCE, __LINE__, u"[VantorSrv_CreateDeployingSession] session(%u) created, current set size(%d).",
                      static_cast<unsigned>(session), static_cast<int>(Sessions().size()));
    WriteDebugLog('D', SOURCE, __LINE__, u"[VantorSrv_CreateDeployingSession] <==== wpszVantorID(%s).", shown);
    return session;
}

unsigned VantorSrv_AddClientInDeployingSession(VantorSessionHandle session, const char16_t* guid)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[VantorSrv_AddClientInDeployingSession] ====> pvSessionHandle(%u), wpszGUID(%s)",
                  static_cast<unsigned>(session), guid ? guid : u"(null)");
    return AddClient(u"VantorSrv_AddClientInDeployingSession", session, guid, true);
}

unsigned VantorSrv_ReplaceClientQFIDForDeployingSession(VantorSessionHandle handle, std::int32_t qfid)
{
    const char16_t* function = u"VantorSrv_ReplaceClientQFIDForDeployingSession";
    WriteDebugLog('D', SOURCE, __LINE__, u"[%s] ====> pvSessionHandle(%u), iQFID(%d)", function, static_cast<unsigned>(handle),
                  qfid);
    unsigned result = 0;
    CClientNotificationSession* session = FindSession(function, handle, result);
    if (!session)
        return result;
    // The stored QFID starts at 0, and the platform close reads 0 as "no replacement", so only
    // positive values are accepted.
    if (qfid <= 0) {
        WriteDebugLog('D', SOURCE, __LINE__, u"[%s] return: VANTOR_ERR_CNS_QFID_INVALID (%d)", function, qfid);
        return VANTOR_ERR_CNS_QFID_INVALID;
    }
    session->SetQfid(qfid);
    return 0;
}

unsigned VantorSrv_CloseDeployingSessionAndSendCommand(VantorSessionHandle handle)
{
    const char16_t* function = u"VantorSrv_CloseDeployingSessionAndSendCommand";
    WriteDebugLog('D', SOURCE, __LINE__, u"[%s] ====> pvSessionHandle(%u)", function, static_cast<unsigned>(handle));
    unsigned result = 0;
    CClientNotificationSession* session = FindSession(function, handle, result);
    if (!session)
        return result;
    CUpdateInformation info;
    if (unsigned refused = AskUpdateInformation(function, *session, info))
        return refused;
    // Uses the manager's package size and the manager's own QFID. A QFID set through
    // ReplaceClientQFID is not used on this path.
    return SendAndClose(function, *session, info.Extra(), info.packageSize);
}

unsigned VantorSrv_CloseDeployingSessionAndSendCommandByPlatform(VantorSessionHandle handle, std::int32_t platform)
{
    const char16_t* function = u"VantorSrv_CloseDeployingSessionAndSendCommandByPlatform";
    WriteDebugLog('D', SOURCE, __LINE__, u"[%s] ====> pvSessionHandle(%u), iPlatform(%d)", function,
                  static_cast<unsigned>(handle), platform);
    unsigned result = 0;
    CClientNotificationSession* session = FindSession(function, handle, result);
    if (!session)
        return result;
    CUpdateInformation info;
    if (unsigned refused = AskUpdateInformation(function, *session, info))
        return refused;
    // The manager's platform is overwritten: 1 gives "5889", and every other value, including 0
    // and negatives, gives "1".
    info.platform = platform == 1 ? u"5889" : u"1";
    WriteDebugLog('D', SOURCE, __LINE__, u"[%s] Switch to platform [%d]", function, platform);
    // Only a positive QFID stored through ReplaceClientQFID replaces the manager's.
    if (session->Qfid() > 0) {
        info.qfid = FormatText(u"%d", session->Qfid());
        WriteDebugLog('D', SOURCE, __LINE__, u"[%s] Replace client QFID to [%s]", function, info.qfid.c_str());
    }
    // The lookup uses the final qfid, language and platform. If the server folder cannot be read,
    // version keeps the manager's value.
    LookUpDownloadIndexVersion(info.qfid, info.language, info.platform, info.version);
    // The platform close always sends a package size of 0.
    return SendAndClose(function, *session, info.Extra(), 0);
}

VantorSessionHandle VantorSrv_CreateNotificationSessionBinary(const char16_t* vantorId, const BYTE* data, std::int32_t size,
                                                              std::uint32_t bytesClientWillDownload)
{
    // Refuses a bad id, a negative size, or null data with a positive size. Null data with size 0
    // is accepted and encodes nothing.
    if (!IsVantorId(vantorId) || size < 0 || (!data && size > 0))
        return 0;
    Base64Coder coder;
    coder.Encode(data, static_cast<DWORD>(size));
    std::unique_ptr<char[]> encoded = UrlEncodeA(coder.GetEncoded());
    // The Base64 text is URL-encoded before it becomes the Data parameter. DataSize is the raw
    // byte count, so 3 bytes give 4 Base64 characters and "DataSize=3".
    std::string extra = std::string("Data=") + encoded.get() + "&DataSize=" + std::to_string(size);
    std::u16string wideExtra;
    MBWC::MBToWC(extra.c_str(), wideExtra, CP_ACP, 0, nullptr);
    // The extra text is fixed at creation, so a notification close needs no query to the manager.
    return AddSession(vantorId, NOTIFY_COMMAND, wideExtra.c_str(), bytesClientWillDownload);
}

unsigned VantorSrv_AddClientInNotificationSession(VantorSessionHandle session, const char16_t* guid)
{
    return AddClient(u"VantorSrv_AddClientInNotificationSession", session, guid, false);
}

unsigned VantorSrv_CloseNotificationSessionAndSendCommand(VantorSessionHandle handle)
{
    const char16_t* function = u"VantorSrv_CloseNotificationSessionAndSendCommand";
    unsigned result = 0;
    CClientNotificationSession* session = FindSession(function, handle, result);
    if (!session)
        return result;
    // Sends the extra text and download size stored when the session was created.
    return SendAndClose(function, *session, session->Extra(), session->BytesClientWillDownload());
}

bool VantorSrv_IsSessionOpen(VantorSessionHandle session)
{
    // Uses the same 32-bit range check as FindSession, so a handle above UINT32_MAX is reported
    // closed rather than truncated.
    return session <= UINT32_MAX && Sessions().count(static_cast<std::uint32_t>(session)) != 0;
}

void VantorSrv_DropSession(VantorSessionHandle session)
{
    // Dropping an unknown or already closed handle does nothing. The id stays in IssuedIds either
    // way.
    if (session <= UINT32_MAX)
        Sessions().erase(static_cast<std::uint32_t>(session));
}
