// One HTTP/1.1 connection as an OpenSSL BIO chain (buffer, SSL when encrypted,
// socket) and the reading and writing of its messages: lines, the header block,
// bodies framed by Content-Length, the codings gzip and deflate, and the orderly
// TLS shutdown. The base of CHTTPClient and CHTTPServer.
#pragma once

#include <cstdint>
#include <limits>

#include <openssl/ssl.h>
#include <wx/stream.h>
#include <wx/string.h>

#include "rpc/base/Export.h"
#include "rpc/net/BioStream.h"
#include "rpc/base/HashMap.h"

namespace ZorRpc {

class CBodyDump;
class CSSLCert;
class CSSLContext;

class ZORRPC_API CHTTP {
public:
    virtual ~CHTTP();
    // A copy would share the connection.
    CHTTP(const CHTTP&) = delete;
    CHTTP& operator=(const CHTTP&) = delete;

    static const wxString m_HeaderAcceptEncoding;
    static const wxString m_HeaderConnection;
    static const wxString m_HeaderContentEncoding;
    static const wxString m_HeaderContentLength;
    static const wxString m_HeaderContentType;
    static const wxString m_HeaderTransferEncoding;
    static const wxString m_HeaderUserAgent;
    static const wxString m_HeaderHvaUserdataPrefix;
    static const wxString m_EncodingGzip;
    static const wxString m_EncodingDeflate;
    static const wxString m_EncodingIdentity;
    static const wxString m_ConnectionClose;
    static const wxString s_Trace;

    // No content limit: bodies of any size are read.
    static constexpr std::uint64_t NO_CONTENT_LIMIT = std::numeric_limits<std::uint64_t>::max();

    // Seconds of every socket wait; at least 60.
    void SetSocketTimeout(int seconds);
    int GetSocketTimeout() const { return m_SocketTimeout; }
    void SetContext(CSSLContext* context) { m_Context = context; }
    CSSLContext* GetContext() const { return m_Context; }
    void SetUserAgent(const wxString& userAgent) { m_UserAgent = userAgent; }
    const wxString& GetUserAgent() const { return m_UserAgent; }
    // The most bytes a received body may have once decoded; a larger body fails
    // the read (and the connection must then be closed).
    void SetContentLimit(std::uint64_t bytes) { m_ContentLimit = bytes; }
    std::uint64_t GetContentLimit() const { return m_ContentLimit; }

    // Bounds the reads of the message being received as a whole (the
    // handshake, a request), on top of each wait's socket time-out.
    CDeadline& GetDeadline() { return m_Deadline; }

    // Whether the "HTTPData" dump shows received bodies (their secret values
    // masked) or only their length: shown once the peer has authenticated.
    void SetPeerBodiesShown(bool shown) { m_PeerBodiesShown = shown; }

    // A Content-Length value: decimal digits only (no sign, no blanks), small
    // enough for a stream offset.
    static bool ParseContentLength(const wxString& text, std::uint64_t& length);

    bool IsConnected() const;
    // A new reference the caller frees; null without TLS or a peer certificate.
    CSSLCert* GetPeerCertificate();
    const SSL_CIPHER* GetCipher() const;

    // Outgoing headers are written with every message until removed.
    void AddHTTPHeader(const wxString& name, const wxString& value);
    bool RemoveHTTPHeader(const wxString& name);
    bool GetOutgoingHeader(const wxString& name, wxString& value) const;
    // Received headers are stored under lower-case names.
    bool GetReceivedHeader(const wxString& name, wxString& value) const;
    bool GetReceivedHeader(size_t index, wxString& name, wxString& value) const;
    std::uint64_t GetReceivedContentLength() const { return m_ReceivedContentLength; }

    bool ReadHeaders();
    // Reads the body into out, decoding gzip and deflate. An unknown coding is
    // status 415 "Unsupported Media Type" with a true result; the body is then
    // skipped. False when the body could not be read whole.
    bool ReadContent(wxOutputStream& out, int& status, wxString& statusText);
    // For an answer body: a new compressing stream over out (the caller deletes
    // it before sending) when the request accepts gzip or deflate, else null.
    wxOutputStream* AttachResponseContentFilters(wxOutputStream& out);
    // TLS shutdown when encrypted, then the connection is closed.
    bool Disconnect();

protected:
    explicit CHTTP(CSSLContext* context);

    bool ReadOneLine(wxString& line);
    // A length of NO_CONTENT_LIMIT (all ones) writes no Content-Length.
    bool WriteHeaders(const wxString& host, std::uint64_t length, bool flush);
    bool Write(const wxString& text, bool flush);
    bool Write(wxInputStream& in, bool flush);
    bool WriteContent(wxInputStream& in);
    // Each copies a stream; a body dump (may be null) sees what passes.
    bool DoWrite(wxInputStream& in, CBioOutputStream& out, bool flush, CBodyDump* dump = nullptr);
    bool DoRead(wxInputStream& in, wxOutputStream& out, std::uint64_t limit = NO_CONTENT_LIMIT,
                CBodyDump* dump = nullptr);
    bool WaitWithTimeout(bool read, bool write);
    bool FreeBIO();
    void FreeReceivedHeaders();

    enum class HandshakeResult { Done, TimedOut, PeerClosed, Failed };
    // Runs the TLS handshake on the chain, each wait at most waitSeconds. Failed
    // has been logged with where as the message's beginning.
    HandshakeResult Handshake(const wxString& where, long waitSeconds);
    SSL* GetSSL() const;

    // The connection cannot carry another message: a body was left partly unread.
    bool IsMessageBoundaryLost() const { return m_MessageBoundaryLost; }

    BIO* m_Bio = nullptr;
    bool m_TraceCleartext;
    bool m_Trace;
    MapStringToString m_OutgoingHeaders;
    std::uint64_t m_HeaderLimit = 25;
    std::uint64_t m_ReceivedContentLength = 0;
    MapStringToString m_ReceivedHeaders;
    CSSLContext* m_Context;
    int m_SocketTimeout = 120;
    wxString m_UserAgent;
    std::uint64_t m_ContentLimit = NO_CONTENT_LIMIT;
    bool m_MessageBoundaryLost = false;
    CDeadline m_Deadline;
    // The trace BIO of the "HTTPData" dump on the head of the chain; null
    // without that dump. Freed with the chain.
    BIO* m_DataTrace = nullptr;
    bool m_PeerBodiesShown = false;

private:
    void LogDeadlinePassed() const;
    bool CopyContent(CBioInputStream& raw, wxInputStream* decoder, wxOutputStream& out, CBodyDump& dump);
    bool SkipContent(CBioInputStream& raw, CBodyDump& dump);
    bool FinishContent(CBioInputStream& raw);
    void ShutdownTLS(SSL* ssl);
};

} // namespace ZorRpc
