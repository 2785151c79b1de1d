/*
 * Serves one accepted connection at a time, over a BIO chain held in m_Bio. Accept builds buffer →
 * socket, AcceptSSL slides a server-mode SSL BIO between them and runs the handshake, and then
 * ReadCommand and Respond alternate for each request. Header and body reading, the deadline, the
 * socket time-out and tracing flags come from CHTTP and are shared by every step. The calls must
 * come in that order: AcceptSSL needs Accept's chain, and ReadCommand refuses to run while a
 * previous request body is still unread.
 */
#include "rpc/net/HTTPServer.h"

#include <openssl/err.h>
#include <wx/mstream.h>

#include "rpc/net/BioStream.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

// Matched against the end of each request line; its 8 characters plus the space before them are
// what ReadCommand truncates.
const wxString REQUEST_VERSION = wxS("HTTP/1.1");

// Gives an empty text for a null cipher or a failed description; Trim drops the trailing newline
// that OpenSSL puts at the end of the description.
wxString CipherDescription(const SSL_CIPHER* cipher)
{
    char buffer[256];
    if (!cipher || !SSL_CIPHER_description(cipher, buffer, sizeof buffer))
        return wxString();
    return wxString::FromAscii(buffer).Trim(true);
}

} // namespace

CHTTPServer::CHTTPServer(CSSLContext* context) : CHTTP(context) {}

CHTTPServer::~CHTTPServer() = default;

BIO* CHTTPServer::AttachDump(BIO* bio, const wxString& mask)
{
    // Dumps cost nothing unless their trace mask is on at connect time.
    if (!wxLog::IsAllowedTraceMask(mask))
        return nullptr;
    BIO* trace = LogTraceBIO(mask, false);
    if (trace) {
        // BioDumpCallback gets the trace BIO as its argument; the chain owns the trace BIO from
        // here on.
        BIO_set_callback_arg(bio, reinterpret_cast<char*>(trace));
        BIO_set_callback_ex(bio, BioDumpCallback);
    }
    return trace;
}

bool CHTTPServer::SetSocketTimeouts(ZorPlatform::SOCKET socket)
{
    // Zero leaves the system defaults; otherwise seconds become milliseconds, so 30 gives 30000.
    if (m_SocketTimeout == 0)
        return true;
    if (!ZorPlatform::SetSocketSendTimeout(socket, m_SocketTimeout * 1000L)) {
        LogSysErrorCode(ZorPlatform::SocketLastError(), L"CHTTPServer::Accept() - setsockopt(SO_SNDTIMEO) failed");
        return false;
    }
    if (!ZorPlatform::SetSocketReceiveTimeout(socket, m_SocketTimeout * 1000L)) {
        LogSysErrorCode(ZorPlatform::SocketLastError(), L"CHTTPServer::Accept() - setsockopt(SO_RCVTIMEO) failed");
        return false;
    }
    return true;
}

bool CHTTPServer::Accept(ZorPlatform::SOCKET socket)
{
    // Any earlier connection is closed first, so the object never holds two chains.
    Disconnect();
    BIO* socketBio = NewSocketBIO(socket, true);
    if (!socketBio) {
        LogError(L"CHTTPServer::Accept() - BIO_new_socket() failed, OpenSSL %.128s", OpenSSLError());
        return false;
    }
    // Stored before the buffer exists so that the FreeBIO calls on the failure paths below release
    // the socket BIO too.
    m_Bio = socketBio;
    AttachDump(socketBio, wxS("SocketData"));
    ZorPlatform::SetSocketNonBlocking(socket);
    ZorPlatform::SetSocketNoDelay(socket);
    if (!SetSocketTimeouts(socket)) {
        FreeBIO();
        return false;
    }
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!buffer) {
        LogError(L"CHTTPServer::Accept() - BIO_new(BIO_f_buffer()) failed, OpenSSL %.128s", OpenSSLError());
        FreeBIO();
        return false;
    }
    // Bodies pass this dump by way of CBodyDump, which masks their secrets.
    m_DataTrace = AttachDump(buffer, wxS("HTTPData"));
    // m_Bio becomes the buffer, the top of buffer → socket; every read and write goes through the
    // buffer.
    m_Bio = BIO_push(buffer, socketBio);
    return true;
}

// Puts an SSL BIO in server mode between the buffer and the socket.
bool CHTTPServer::InsertSSL(const wxString& peer, CSSLCert* certificate, EVP_PKEY* key, CSSLCert* clientCA)
{
    // A client flag of 0 puts the SSL BIO in server mode; a null context reaches OpenSSL as given.
    BIO* sslBio = BIO_new_ssl(m_Context ? m_Context->Get() : nullptr, 0);
    if (!sslBio) {
        LogError(L"CHTTPServer::AcceptSSL(%s) - BIO_new_ssl() failed, OpenSSL %.128s", peer, OpenSSLError());
        return false;
    }
    SSL* ssl = nullptr;
    BIO_get_ssl(sslBio, &ssl);
    if (!ssl) {
        LogError(L"CHTTPServer::AcceptSSL(%s) - BIO_get_ssl() failed, OpenSSL %.128s", peer, OpenSSLError());
        BIO_free(sslBio);
        return false;
    }
    // Both certificate and key are needed to replace the context's pair; with only one of them the
    // context's pair stays.
    if (certificate && key && (SSL_use_certificate(ssl, certificate->Get()) != 1 || SSL_use_PrivateKey(ssl, key) != 1)) {
        LogError(L"CHTTPServer::AcceptSSL(%s) - error setting certificate/key, OpenSSL %.128s", peer, OpenSSLError());
        BIO_free(sslBio);
        return false;
    }
    if (clientCA)
        SSL_add_client_CA(ssl, clientCA->Get());
    // A client that closes without close_notify has closed the connection.
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // BIO_pop detaches the buffer and returns the socket BIO below it; re-linking gives buffer →
    // SSL → socket. The failure paths above free only sslBio and leave the chain as it was.
    BIO* socketBio = BIO_pop(m_Bio);
    BIO_push(sslBio, socketBio);
    BIO_push(m_Bio, sslBio);
    return true;
}

bool CHTTPServer::AcceptSSL(CSSLCert* certificate, EVP_PKEY* key, CSSLCert* clientCA, bool* peerGone)
{
    // Cleared first so that every early failure reports a live peer.
    if (peerGone)
        *peerGone = false;
    // Needs the chain that Accept built.
    if (!m_Bio)
        return false;
    wxString peer;
    std::string host;
    std::string port;
    // The address is used only in messages; it stays empty when the lookup fails.
    if (ZorPlatform::SocketPeerName(BioSocket(m_Bio), host, port))
        peer = wxString::FromAscii(host.c_str()) + wxS(":") + wxString::FromAscii(port.c_str());
    if (m_Trace)
        LogTrace(s_Trace, L"AcceptSSL(%s)", peer);
    if (!InsertSSL(peer, certificate, key, clientCA)) {
        Disconnect();
        return false;
    }
    wxString where = Format(L"CHTTPServer::AcceptSSL(%s)", peer);
    // The whole handshake, not each of its reads, has this long.
    m_Deadline.Set(m_SocketTimeout / 2);
    const HandshakeResult result = Handshake(where, m_SocketTimeout / 2);
    m_Deadline.Clear();
    switch (result) {
    case HandshakeResult::Done:
        if (m_Trace)
            LogTrace(s_Trace, L"Handshake completed: %.256s", CipherDescription(GetCipher()));
        return true;
    // A time-out and a peer close both set peerGone, but only the time-out is logged as an error.
    case HandshakeResult::TimedOut:
        LogError(L"%s - timed out while awaiting data from peer.", where);
        FreeBIO();
        if (peerGone)
            *peerGone = true;
        return false;
    case HandshakeResult::PeerClosed:
        FreeBIO();
        if (peerGone)
            *peerGone = true;
        return false;
    // Falls through to the shared FreeBIO below.
    case HandshakeResult::Failed:
        break;
    }
    FreeBIO();
    return false;
}

bool CHTTPServer::ReadCommand()
{
    // Unread body bytes would be parsed as the next request line, so the connection cannot be used
    // again.
    if (IsMessageBoundaryLost()) {
        LogWarning(L"CHTTPServer::ReadCommand() - the previous request's body was not read; the connection must be "
                   L"closed.");
        return false;
    }
    // The wait for a request's first byte is the idle time between requests;
    // from that byte on the request must arrive whole within the time-out.
    m_Deadline.Clear();
    SSL* ssl = GetSSL();
    // Bytes that TLS already holds are not on the socket any more.
    if (IsConnected() && !(ssl && SSL_has_pending(ssl)) && !WaitWithTimeout(true, false))
        return false;
    // The time-out starts only once a first byte is there.
    m_Deadline.Set(m_SocketTimeout);
    wxString line;
    if (!ReadOneLine(line))
        return false;
    if (line.empty()) {
        if (m_Trace)
            LogTrace(s_Trace, L"ReadCommand() - connection closed by peer (normal HTTP session shutdown).");
        return false;
    }
    line.Trim(true);
    // For "GET /x HTTP/1.1" (15 characters) the truncation leaves "GET /x", the command becomes
    // "GET" and the URL becomes "/x". At most 11 characters fails.
    if (line.length() <= 11 || !line.EndsWith(REQUEST_VERSION)) {
        LogError(L"CHTTPServer::ReadCommand() - badly formed HTTP command received: %.128s",
                 EscapeControlCharacters(line));
        return false;
    }
    line.Truncate(line.length() - 9);
    // With no space the whole rest is the command and the URL is empty.
    size_t blank = line.find(wxS(' '));
    m_ReceivedCommand = line.substr(0, blank);
    m_ReceivedCommandURL = blank == wxString::npos ? wxString() : line.substr(blank + 1).Trim(true);
    return true;
}

bool CHTTPServer::ShouldCloseConnection() const
{
    wxString connection;
    // The comparison ignores case, so "Connection: Close" also closes.
    return IsMessageBoundaryLost() ||
           (GetReceivedHeader(m_HeaderConnection, connection) && connection.IsSameAs(m_ConnectionClose, false));
}

bool CHTTPServer::Respond(int code, const wxString& text, wxInputStream& body)
{
    // The request's deadline ends once the answer begins.
    m_Deadline.Clear();
    wxString status = Format(L"HTTP/1.1 %d %.256s\r\n", code, text);
    if (m_Trace)
        LogTrace(s_Trace, L"Respond() - sending status line of '%.*s'", static_cast<int>(status.length() - 2), status);
    bool sent = Write(status, false);
    if (sent) {
        std::uint64_t length = StreamSize(body);
        // An empty body goes out without a Content-Encoding header.
        if (length == 0)
            RemoveHTTPHeader(m_HeaderContentEncoding);
        sent = WriteHeaders(wxString(), length, length == 0);
        if (sent && length > 0)
            sent = WriteContent(body);
    }
    // The next answer is coded only when a coding is attached for it.
    RemoveHTTPHeader(m_HeaderContentEncoding);
    return sent;
}

bool CHTTPServer::Respond(int code, const wxString& text)
{
    // A zero-length stream takes the length-0 path of Respond.
    wxMemoryInputStream empty("", 0);
    return Respond(code, text, empty);
}

bool CHTTPServer::Respond(int code, const wxString& text, wxInputStream* body)
{
    // A null body is answered like an empty one.
    return body ? Respond(code, text, *body) : Respond(code, text);
}

} // namespace ZorRpc
