/*
 * Builds and sends the session request of the console UI request. ParseConsoleCookie splits the
 * console's cookie with SplitTokens into its session and key, and MaskedConsoleCookie hides both
 * for logging. SessionRequestText joins the account and, when present, the session into
 * percent-encoded form text. GetUDPClient sends that text as one datagram and waits for one
 * answer. Every text that may hold the password stays in a wiping string.
 */
#include "zelk/ZelkServerPlugin/SessionRequest.h"

#include <cstring>

#include "platform/Environment.h"
#include "platform/Sockets.h"
#include "zelk/common/PluginLog.h"
#include "zelk/common/os_String.h"

using namespace ZorPlatform;

namespace {

// These are the characters PercentEncode escapes. All are below 0x80, so two hexadecimal digits
// always suffice.
const std::u16string ENCODED_CHARACTERS = u"$+,/:;=?@#%&<>{}[]'\\`\"";
const std::u16string MASK = u"********";

std::u16string Trimmed(std::u16string text)
{
    OS::TrimLeft(text);
    OS::TrimRight(text);
    return text;
}

// The socket closed on every path.
class CSocketGuard {
public:
    // Takes over a valid socket; GetUDPClient makes the guard only after the INVALID_SOCKET check.
    explicit CSocketGuard(SOCKET socket) : m_socket(socket) {}
    ~CSocketGuard() { CloseSocket(m_socket); }
    CSocketGuard(const CSocketGuard&) = delete;
    CSocketGuard& operator=(const CSocketGuard&) = delete;

private:
    SOCKET m_socket;
};

} // namespace

std::vector<std::u16string> SplitTokens(const std::u16string& text, const std::u16string& delimiters)
{
    std::vector<std::u16string> tokens;
    // Leading delimiters are skipped, so an empty text or one made of delimiters only yields no
    // tokens.
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::u16string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        // With end npos the rest of the text is taken. A token of white space only becomes empty
        // after trimming: "a;; b" gives "a" and "b", while "a; ;b" gives "a", "" and "b".
        tokens.push_back(Trimmed(text.substr(start, end == std::u16string::npos ? end : end - start)));
        // With end npos the search yields npos, which ends the loop.
        start = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

bool ParseConsoleCookie(const std::u16string& cookie, std::u16string& session, std::u16string& key)
{
    for (const std::u16string& part : SplitTokens(cookie, u";")) {
        // Splitting on "=" merges runs, so "session==x" still gives two tokens, while "a=b=c"
        // gives three and "session=" one; both of those are skipped.
        const std::vector<std::u16string> pair = SplitTokens(part, u"=");
        if (pair.size() != 2)
            continue;
        if (pair[0] == u"session")
            session = pair[1];
        else if (pair[0] == u"key")
            key = pair[1];
    }
    // Names are matched after trimming, so " session = abc " counts. When the cookie names
    // neither, session and key keep their prior values; the caller clears them first.
    return !session.empty() && !key.empty();
}

std::u16string MaskedConsoleCookie(const std::u16string& cookie)
{
    // Unlike ParseConsoleCookie, this keeps every part and separator as written, so the logged
    // cookie has its original shape: "a=1; session=xyz" becomes "a=1; session=********".
    std::u16string masked;
    size_t start = 0;
    for (;;) {
        const size_t end = cookie.find(u';', start);
        std::u16string part = cookie.substr(start, end == std::u16string::npos ? end : end - start);
        const size_t equals = part.find(u'=');
        if (equals != std::u16string::npos) {
            const std::u16string name = Trimmed(part.substr(0, equals));
            if (name == u"session" || name == u"key")
                part = part.substr(0, equals + 1) + MASK;
        }
        masked += part;
        if (end == std::u16string::npos)
            return masked;
        masked += u';';
        start = end + 1;
    }
}

CWipingU16String PercentEncode(std::u16string_view text)
{
    static const char16_t HEX[] = u"0123456789ABCDEF";
    CWipingU16String encoded;
    for (char16_t c : text) {
        if (ENCODED_CHARACTERS.find(c) == std::u16string::npos) {
            encoded += c;
            continue;
        }
        encoded += u'%';
        // c is below 0x80 here, so c >> 4 indexes 0 to 7: "&" (0x26) becomes "%26".
        encoded += HEX[c >> 4];
        encoded += HEX[c & 0x0F];
    }
    return encoded;
}

CWipingU16String SessionRequestText(std::u16string_view user, std::u16string_view password, bool withSession,
                                    std::u16string_view session, std::u16string_view key)
{
    // Only the values are encoded; the field names and separators are not, so an "&" or "=" inside
    // a value cannot split the form.
    CWipingU16String text = u"username=";
    text += PercentEncode(user);
    text += u"&password=";
    text += PercentEncode(password);
    if (withSession) {
        text += u"&sessionID=";
        text += PercentEncode(session);
        text += u"&sessionKey=";
        text += PercentEncode(key);
    }
    return text;
}

std::int32_t GetUDPClient(const char* request, char (&reply)[SESSION_ANSWER_BYTES])
{
    // A null request returns before reply is cleared, leaving it as it was.
    if (!request) {
        PluginLog(PLUGIN_LOG_TRACE, u"[GetUDPClient] Null parameter passed");
        return -1;
    }
    std::memset(reply, 0, sizeof reply);
    const SOCKET socket = CreateUdpSocket();
    if (socket == INVALID_SOCKET) {
        PluginLog(PLUGIN_LOG_FAILED, u"[GetUDPClient] socket failed! err = %d", SocketLastError());
        return -1;
    }
    CSocketGuard guard(socket);
    // Both time-outs come from their settings through MillisecondsSetting, with 10,000 ms as the
    // default.
    SetSocketSendTimeout(socket, MillisecondsSetting(SESSION_SEND_TIMEOUT_VARIABLE, SESSION_TIMEOUT_DEFAULT_MS));
    SetSocketReceiveTimeout(socket,
                            MillisecondsSetting(SESSION_RECEIVE_TIMEOUT_VARIABLE, SESSION_TIMEOUT_DEFAULT_MS));
    // Connected, the socket takes datagrams from the service's address and
    // port only: another local sender cannot answer in its place.
    if (!ConnectSocket(socket, {SESSION_SERVICE_ADDRESS, SESSION_SERVICE_PORT}) ||
        SocketSend(socket, request, std::strlen(request)) < 0) {
        PluginLog(PLUGIN_LOG_TRACE, u"[GetUDPClient]->sendtoSOCKET_ERROR returned");
        return -1;
    }
    // A single receive: the answer may fill all 1024 bytes without a NUL, which RequestSession
    // allows for with strnlen.
    const long received = SocketReceive(socket, reply, sizeof reply);
    // A zero-length datagram counts as a failure, like an error or time-out below.
    if (received == 0) {
        PluginLog(PLUGIN_LOG_TRACE,
                  u"[GetUDPClient]-> recvfrom connection has been gracefully closed, the return value is zero");
        return -1;
    }
    if (received < 0) {
        PluginLog(PLUGIN_LOG_FAILED, u"[GetUDPClient]->recvfrom SOCKET_ERROR failed! err = %d", SocketLastError());
        return -1;
    }
    return 1;
}
