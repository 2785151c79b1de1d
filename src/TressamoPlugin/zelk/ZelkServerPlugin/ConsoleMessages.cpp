/*
 * Handles the messages the add-on manager hands the plug-in. HandleVantorMessage reads the message
 * id and dispatches: the UI request goes to UI_NVRequest, the blob request to ISAPI_Blob, and 1601
 * is only logged. UI_NVRequest reads the request in order, parameter pairs first and then the CGI
 * environment pairs. It writes its reply in a fixed order: reply id, redirect page path,
 * substitution count, the __HOSTNAME__ pair, then the __SESSION__ pair. Each failure returns
 * early, leaving the reply with only what was written so far.
 */
#include "zelk/ZelkServerPlugin/ConsoleMessages.h"

#include <cstring>
#include <string>

#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/ZelkServerPlugin/ClientStatus.h"
#include "zelk/ZelkServerPlugin/ConsoleHostName.h"
#include "zelk/common/PluginLog.h"
#include "zelk/ZelkServerPlugin/RegistryStrings.h"
#include "zelk/ZelkServerPlugin/SessionRequest.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const REDIRECT_FOLDER = u"Web_TRESSA\\Web_console\\HTML\\Addon\\";
// The "%s" takes the folder path, which ends with a backslash, so the page name follows it
// directly.
const char16_t* const REDIRECT_PAGE_FORMAT = u"%svantor_redirect_ZELK.htm";
// The number of substitution pairs of the reply.
constexpr std::int32_t SUBSTITUTION_COUNT = 2;

// What the CGI environment tells of the request.
struct CConsoleRequest {
    // True only when the cookie held both a session and a key; only then do they go into the
    // session request.
    bool withSession = false;
    std::u16string session;
    std::u16string key;
    // Set by HTTP_HOST, or by SERVER_NAME when no host came before it; host holds that value.
    bool hostSeen = false;
    std::u16string host;
};

// The read throws when the message is too short; HandleVantorMessage catches it.
std::u16string ReadText(CIPCMsgBuffer& request)
{
    const char16_t* text = nullptr;
    request >> text;
    return text;
}

// Read only to move past them: the leading text and each name and value are logged and dropped, so
// the environment pairs after them are read from the right place.
void ReadParameterPairs(CIPCMsgBuffer& request)
{
    ReadText(request);
    std::int32_t count = 0;
    request >> count;
    PluginLog(PLUGIN_LOG_TRACE, u"[UI_NV_Request] nParaCount = %d", count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::u16string name = ReadText(request);
        const std::u16string value = ReadText(request);
        PluginLog(PLUGIN_LOG_TRACE, u"[UI_NV_Request] value pairs [%s=%s]", name.c_str(), value.c_str());
    }
}

// The page's path from the server's folder (not empty), cut to a path buffer.
std::u16string RedirectPagePath(const std::u16string& serverPath)
{
    // Precondition: serverPath is not empty, as back() is called on it; UI_NVRequest checks this
    // before calling.
    std::u16string folder = serverPath;
    if (folder.back() != u'\\')
        folder += u'\\';
    folder += REDIRECT_FOLDER;
    // The path is cut to one unit less than the path buffer, leaving room for its NUL.
    return FormatText(REDIRECT_PAGE_FORMAT, folder.c_str()).substr(0, OS::MAX_PATH_UNITS - 1);
}

CConsoleRequest ReadEnvironmentPairs(CIPCMsgBuffer& request)
{
    std::int32_t count = 0;
    request >> count;
    PluginLog(PLUGIN_LOG_TRACE, u"[UI_NV_Request] Parsing for CGI environmental variable pairs");
    PluginLog(PLUGIN_LOG_TRACE, u"[UI_NV_Request] nParaCount = %d", count);
    CConsoleRequest console;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::u16string name = ReadText(request);
        const std::u16string value = ReadText(request);
        // Names compare without regard to case, so "http_cookie" counts as the cookie too.
        const bool cookie = EqualsIgnoringCase(name, u"HTTP_COOKIE");
        // The console's session and key are credentials: they reach no log.
        PluginLog(PLUGIN_LOG_TRACE, u"[UI_NV_Request] CGI value [%s=%s]", name.c_str(),
                  cookie ? MaskedConsoleCookie(value).c_str() : value.c_str());
        if (cookie) {
            // A later cookie replaces an earlier one whole: clearing first keeps a session from
            // one cookie from pairing with a key from another.
            console.session.clear();
            console.key.clear();
            console.withSession = ParseConsoleCookie(value, console.session, console.key);
        } else if (EqualsIgnoringCase(name, u"HTTP_HOST") ||
                   (EqualsIgnoringCase(name, u"SERVER_NAME") && !console.hostSeen)) {
            console.hostSeen = true;
            console.host = value;
        }
    }
    return console;
}

// The session text of the add-on's manager for the account and the console's
// session; false when the request could not be made (logged).
bool RequestSession(const std::u16string& user, const CWipingU16String& password, const CConsoleRequest& console,
                    std::u16string& session)
{
    // The request holds the password, hence a wiping string. Its length is checked before the
    // narrowing conversion.
    const CWipingU16String request =
        SessionRequestText(user, password, console.withSession, console.session, console.key);
    // 259 characters plus a NUL fill the request's 260 units.
    if (request.size() > MAX_SESSION_REQUEST_LENGTH) {
        PluginLog(PLUGIN_LOG_FAILED, u"[UI_NVRequest] The session request is longer than %d characters: not sent",
                  static_cast<int>(MAX_SESSION_REQUEST_LENGTH));
        return false;
    }
    CWipingNarrowString ansiRequest;
    if (DWORD error = zelk_common_utility::__W2A(request, ansiRequest)) {
        PluginLog(PLUGIN_LOG_FAILED, u"[UI_NVRequest] zelk_common_utility::__W2A failed. %#lx", error);
        return false;
    }
    // strnlen below keeps the length within the buffer even when the answer fills all 1024 bytes
    // without a NUL.
    char answer[SESSION_ANSWER_BYTES] = {};
    // A failed exchange leaves the answer all zero, so an empty text goes to the conversion.
    GetUDPClient(ansiRequest.c_str(), answer);
    if (DWORD error = zelk_common_utility::__A2W(std::string(answer, strnlen(answer, sizeof answer)), session)) {
        PluginLog(PLUGIN_LOG_TRACE, u"[UI_NVRequest] zelk_common_utility::__A2W failed. %#lx", error);
        return false;
    }
    return true;
}

} // namespace

std::int32_t UI_NVRequest(CIPCMsgBuffer& request, CIPCMsgBuffer& reply)
{
    PluginLog(PLUGIN_LOG_TRACE, u"[UI_NVRequest] VANTOR_MSG_ID_SYSTEM_CGI_UI_NV2_REQUEST");
    // The reply id goes first, before anything can fail, so even a reply cut short names itself as
    // 1604.
    reply << VANTOR_MSG_ID_SYSTEM_CGI_UI_NV2_REPLY;
    ReadParameterPairs(request);
    std::u16string serverPath;
    if (!ReadRegistryString(SERVER_INFORMATION_KEY, u"Local_Path", serverPath) || serverPath.empty()) {
        PluginLog(PLUGIN_LOG_MISSING, u"Could not obtain the TRESSA Server path successfully.");
        return -1;
    }
    // The page path must follow the reply id directly, so the server's folder is read before
    // anything else of the reply.
    reply << RedirectPagePath(serverPath) << SUBSTITUTION_COUNT;

    // The environment pairs are read only now, after the parameter pairs, as they follow those in
    // the request.
    const CConsoleRequest console = ReadEnvironmentPairs(request);
    const std::u16string host = RedirectHostName(console.hostSeen, console.host);
    PluginLog(PLUGIN_LOG_FAILED, u"The value for __HOSTNAME__ is '%s'", host.c_str());
    reply << u"__HOSTNAME__" << host;

    std::u16string user;
    // The account is read after the host pair is written. A missing user or password still leaves
    // a reply with the page and host, but with no session.
    if (!ReadRegistryString(ZELK_PASSWORD_STORE_KEY, ZELK_USER_VALUE, user) || user.empty()) {
        PluginLog(PLUGIN_LOG_MISSING, u"Could not obtain  the ZELK User name successfully.");
        return -1;
    }
    CWipingU16String password;
    if (!ReadZelkPassword(password) || password.empty()) {
        PluginLog(PLUGIN_LOG_MISSING, u"Could not obtain the ZELK password successfully.");
        return -1;
    }
    std::u16string session;
    if (!RequestSession(user, password, console, session))
        return -1;
    reply << u"__SESSION__" << session;
    PluginLog(PLUGIN_LOG_TRACE, u"UI_NVRequest exit.");
    return 0;
}

void HandleVantorMessage(const void* data, std::int32_t size, CIPCMsgBuffer& reply) noexcept
{
    try {
        // A null data or a non-positive size gives an empty buffer. The id read then fails inside
        // the buffer instead of touching data.
        CIPCMsgBuffer request(static_cast<const BYTE*>(data), data && size > 0 ? static_cast<DWORD>(size) : 0);
        std::int32_t messageId = 0;
        request >> messageId;
        PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_SetData] MsgID: %d", messageId);
        // The handlers' return values are not used; the caller gets the reply as written.
        switch (messageId) {
        case VANTOR_MSG_ID_SYSTEM_CGI_UI_NV1_REQUEST:
            PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_SetData] VANTOR_MSG_ID_SYSTEM_CGI_UI_NV1_REQUEST");
            break;
        case VANTOR_MSG_ID_SYSTEM_CGI_UI_NV2_REQUEST:
            UI_NVRequest(request, reply);
            break;
        case VANTOR_MSG_ID_SYSTEM_ISAPI_BLOB_REQUEST:
            ISAPI_Blob(request, reply);
            break;
        default:
            break;
        }
    } catch (const OS::CException& exception) {
        // A decoding failure in the middle of a handler leaves whatever that handler had already
        // written in the reply.
        PluginLog(PLUGIN_LOG_FAILED, u"[VantorPlugin_SetData] message decoding exception [%s][%d]",
                  exception.GetDescription().c_str(), exception.GetErrorCode());
    } catch (const std::exception& exception) {
        PluginLog(PLUGIN_LOG_FAILED, u"[VantorPlugin_SetData] %hs", exception.what());
    }
}
