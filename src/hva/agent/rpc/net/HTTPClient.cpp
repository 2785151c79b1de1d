/*
 * CHTTPClient sends one HTTP/1.1 request (GET without a body, POST with one) and reads the
 * answer's status line, headers and body. Request checks the URL, and Exchange connects, writes
 * the request and reads the answer. Connect reuses the open chain when host, port and TLS match
 * the last session. Otherwise it opens a socket, and StartSession builds the chain over it: an
 * optional cleartext preamble on the raw socket, then an SSL BIO, then a buffer BIO on top, then
 * the handshake and certificate check. The connected host, port and TLS flag are recorded only
 * after the whole chain is up.
 */
#include "rpc/net/HTTPClient.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <wx/zstream.h>

#include "rpc/net/BioStream.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

// The cause of a failed connection stays in OpenSSL's error queue for callers
// that log OpenSSLError().
void RecordConnectError(int code, const std::string& message, const std::string& host, int port)
{
    // The error code is recorded as its absolute value, with the message, host and port attached
    // as the error's data.
    ERR_raise_data(ERR_LIB_SYS, std::abs(code), "%s host='%s' port='%d'", message.c_str(), host.c_str(), port);
}

} // namespace

CHTTPClient::CHTTPClient(CSSLContext* context) : CHTTP(context)
{
    // Deflate is always offered; gzip is added only when zlib can decode it. Each name is cut to
    // 32 characters.
    AddHTTPHeader(m_HeaderAcceptEncoding, wxZlibInputStream::CanHandleGZip()
                                              ? Format(L"%.32s, %.32s", m_EncodingDeflate, m_EncodingGzip)
                                              : m_EncodingDeflate);
}

CHTTPClient::~CHTTPClient() { delete m_CleartextPreamble; }

void CHTTPClient::SetCleartextPreamble(wxInputStream* preamble)
{
    // The client owns the preamble: a replaced one is deleted, and null removes it.
    delete m_CleartextPreamble;
    m_CleartextPreamble = preamble;
}

CHTTPClient::CPeerCheck CHTTPClient::ExpectCertificate(const CSSLCert* expected)
{
    // The expected certificate is duplicated, so the check does not depend on the caller's
    // CSSLCert lifetime. A null expected certificate or a missing peer certificate is always
    // refused.
    std::shared_ptr<X509> copy(expected ? X509_dup(expected->Get()) : nullptr, X509_free);
    return [copy](CSSLCert* peer) { return copy && peer && X509_cmp(copy.get(), peer->Get()) == 0; };
}

bool CHTTPClient::Request(const wxString& url, wxInputStream* body, wxOutputStream& out, bool disconnect)
{
    // Cleared first, so a request that fails early shows no values from the previous answer.
    m_ReceivedContentLength = 0;
    m_ReceivedStatus = 0;
    m_ReceivedStatusString.clear();
    wxString scheme;
    wxString host;
    wxString path;
    int port = 0;
    if (!SplitURL(url, scheme, host, port, path))
        return false;
    if (scheme != wxS("http") && scheme != wxS("https")) {
        LogError(L"CHTTPClient::Request() - invalid scheme in URL %.128s", url);
        return false;
    }
    // Set before connecting: Connect compares it with the session's TLS flag, so switching between
    // http and https on the same host and port opens a new connection.
    m_UseTLS = scheme == wxS("https");
    if (!Exchange(host, port, path, body, out)) {
        // A half-done exchange leaves the connection in an unknown state.
        FreeBIO();
        return false;
    }
    // With disconnect, a failed TLS shutdown fails the request even though the answer was read.
    return disconnect ? Disconnect() : true;
}

bool CHTTPClient::Exchange(const wxString& host, int port, const wxString& path, wxInputStream* body,
                           wxOutputStream& out)
{
    std::uint64_t length = body ? StreamSize(*body) : 0;
    if (!Connect(host, port))
        return false;
    // The request line carries the path exactly as SplitURL returned it.
    wxString line = (body ? wxS("POST ") : wxS("GET ")) + path + wxS(" HTTP/1.1\r\n");
    if (m_Trace)
        LogTrace(s_Trace, L"Request() - sending command <%.*s>", static_cast<int>(line.length() - 2), line);
    // Headers are flushed at once only when no body follows; otherwise they stay in the buffer BIO
    // and go out with the body.
    if (!Write(line, false) || !WriteHeaders(host, length, body == nullptr))
        return false;
    if (body && !WriteContent(*body))
        return false;
    if (!ReadStatus() || !ReadHeaders())
        return false;
    int status = 0;
    wxString statusText;
    // Any status other than 200 fails the request, but its body has still been read into out.
    return ReadContent(out, status, statusText) && status == 200;
}

bool CHTTPClient::Connect(const wxString& host, int port)
{
    // Reuse needs a live chain and the same host, port and scheme as the last session.
    if (m_Bio && host == m_ConnectedHost && port == m_ConnectedPort && m_UseTLS == m_ConnectedTLS)
        return true;
    Disconnect();
    return OpenSocket(host, port) && StartSession(host, port);
}

bool CHTTPClient::AdoptConnection(ZorPlatform::SOCKET socket, const wxString& host, int port, bool tls)
{
    Disconnect();
    m_UseTLS = tls;
    // AdoptConnection closes the handed-in socket itself when it cannot be attached.
    if (!AttachSocket(socket)) {
        ZorPlatform::CloseSocket(socket);
        return false;
    }
    return StartSession(host, port);
}

bool CHTTPClient::StartSession(const wxString& host, int port)
{
    // The preamble goes out before any TLS layer exists, so the peer receives it unencrypted.
    if (m_CleartextPreamble && !SendPreamble()) {
        Disconnect();
        return false;
    }
    // StartTLS has already disconnected when it fails.
    if (m_UseTLS && !StartTLS(host, port))
        return false;
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!buffer) {
        LogError(L"CHTTPClient::Connect() - BIO_new(BIO_f_buffer()) failed, OpenSSL %.128s", OpenSSLError());
        Disconnect();
        return false;
    }
    // The chain is now buffer, then SSL when encrypted, then socket; the handshake runs through
    // the buffer.
    m_Bio = BIO_push(buffer, m_Bio);
    if (m_UseTLS && !CheckPeer(host, port)) {
        FreeBIO();
        return false;
    }
    m_ConnectedHost = host;
    m_ConnectedPort = port;
    m_ConnectedTLS = m_UseTLS;
    return true;
}

bool CHTTPClient::OpenSocket(const wxString& host, int port)
{
    using namespace ZorPlatform;
    SOCKET socket = CreateTcpSocket();
    if (socket == INVALID_SOCKET) {
        int error = SocketLastError();
        ERR_raise(ERR_LIB_SYS, error);
        LogSysErrorCode(error, L"Error on socket creation: ");
        return false;
    }
    // The host is converted to ASCII for the resolver.
    std::string hostText(host.ToAscii());
    CIPv4Endpoint endpoint;
    if (int error = ResolveIPv4(hostText, std::to_string(port), endpoint)) {
        std::string message = ResolveErrorText(error);
        RecordConnectError(error, message, hostText, port);
        LogError(L"getaddrinfo(%.128s) failed: %.128hs", host, message);
        CloseSocket(socket);
        return false;
    }
    if (m_Trace)
        LogTrace(s_Trace, L"Connect() - attempting to connect to %s:%d", host, port);
    if (!ConnectSocket(socket, endpoint)) {
        int error = SocketLastError();
        RecordConnectError(error, std::string(ErrnoToString(error).utf8_str()), hostText, port);
        LogSysErrorCode(error, L"Error on socket connect: ");
        CloseSocket(socket);
        return false;
    }
    if (!AttachSocket(socket)) {
        CloseSocket(socket);
        return false;
    }
    return true;
}

bool CHTTPClient::AttachSocket(ZorPlatform::SOCKET socket)
{
    using namespace ZorPlatform;
    SetSocketNoDelay(socket);
    BIO* bio = SetSocketNonBlocking(socket) ? NewSocketBIO(socket, true) : nullptr;
    if (!bio) {
        LogError(L"CHTTPClient::Connect() - BIO_new_socket() failed, OpenSSL %.128s", OpenSSLError());
        return false;
    }
    // Timeouts are in milliseconds: the default of 120 seconds becomes 120000. Zero leaves the
    // socket's own timeouts unchanged.
    if (m_SocketTimeout != 0) {
        SetSocketSendTimeout(socket, m_SocketTimeout * 1000L);
        SetSocketReceiveTimeout(socket, m_SocketTimeout * 1000L);
    }
    m_Bio = bio;
    return true;
}

bool CHTTPClient::SendPreamble()
{
    // Reset clears the stream's error state and SeekI rewinds it, so the same preamble is sent
    // again on every new connection.
    m_CleartextPreamble->Reset();
    m_CleartextPreamble->SeekI(0);
    if (m_Trace)
        LogTrace(s_Trace, L"Connect() - sending cleartext preamble data to peer.");
    CBioOutputStream out(m_Bio, m_SocketTimeout);
    // The stream's own state is checked too, so a write error it recorded also fails the send.
    return DoWrite(*m_CleartextPreamble, out, true) && out.IsOk();
}

bool CHTTPClient::StartTLS(const wxString& host, int port)
{
    if (!m_Context) {
        LogError(L"CHTTPClient::Connect() - no SSL context for the https connection to %s:%d", host, port);
        Disconnect();
        return false;
    }
    BIO* sslBio = BIO_new(BIO_f_ssl());
    if (!sslBio) {
        LogError(L"CHTTPClient::Connect() - BIO_new(BIO_f_ssl()) failed, OpenSSL %.128s", OpenSSLError());
        Disconnect();
        return false;
    }
    SSL* ssl = SSL_new(m_Context->Get());
    if (!ssl) {
        LogError(L"CHTTPClient::Connect() - SSL_new() failed, OpenSSL %.128s", OpenSSLError());
        BIO_free(sslBio);
        Disconnect();
        return false;
    }
    // A peer that closes without close_notify is a closed connection; bodies are
    // framed by Content-Length, so a cut-off answer is still noticed.
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_connect_state(ssl);
    // With BIO_CLOSE the SSL object is freed together with its BIO.
    BIO_set_ssl(sslBio, ssl, BIO_CLOSE);
    m_Bio = BIO_push(sslBio, m_Bio);
    return true;
}

// The handshake runs before the request, so that a server whose certificate is
// refused never receives a byte of it.
bool CHTTPClient::CheckPeer(const wxString& host, int port)
{
    wxString where = Format(L"CHTTPClient::Connect(%s:%d)", host, port);
    switch (Handshake(where, m_SocketTimeout)) {
    case HandshakeResult::Done:
        break;
    case HandshakeResult::TimedOut:
        LogError(L"%s - timed out during the TLS handshake.", where);
        return false;
    default:
        return false;  // logged by the handshake
    }
    // Without a peer check, any certificate that the context's own verification passes is
    // accepted.
    if (!m_PeerCheck)
        return true;
    CSSLCert* peer = GetPeerCertificate();
    bool accepted = m_PeerCheck(peer);
    if (!accepted) {
        LogError(L"%s - the server's certificate was refused: subject '%.256s', fingerprint %s", where,
                 peer ? peer->GetSubjectName() : wxString(wxS("(none)")), peer ? peer->GetFingerprint() : wxString());
    }
    // The certificate is released on both paths, since GetPeerCertificate returns a new reference.
    CSSLCert::Delete(peer);
    return accepted;
}

bool CHTTPClient::ReadStatus()
{
    m_ReceivedStatus = 0;
    m_ReceivedStatusString.clear();
    wxString line;
    if (!ReadOneLine(line))
        return false;
    // An empty line here means the peer closed before answering.
    if (line.empty()) {
        LogError(L"CHTTPClient::ReadStatus() - connection closed before status line was received.");
        return false;
    }
    // The second space is required, so a status line with no reason phrase is refused. For
    // "HTTP/1.1 404 Not Found", first is 8 and second is 12, giving status 404 and text "Not
    // Found".
    size_t first = line.find(wxS(' '));
    size_t second = first == wxString::npos ? wxString::npos : line.find(wxS(' '), first + 1);
    // The version prefix is compared case-insensitively, and any minor version is accepted.
    if (!line.Left(7).IsSameAs(wxS("HTTP/1."), false) || second == wxString::npos) {
        LogError(L"CHTTPClient::ReadStatus() - unexpected HTTP status reply received: %.128s", line);
        return false;
    }
    m_ReceivedStatus = LeadingNumber(line.substr(first + 1));
    m_ReceivedStatusString = line.substr(second + 1).Trim(true);
    return true;
}

} // namespace ZorRpc
