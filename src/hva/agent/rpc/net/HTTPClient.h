// HTTP/1.1 requests over plain TCP or TLS. One object keeps at most one
// connection and re-uses it for the next request to the same scheme, host and
// port.
#pragma once

#include <functional>

#include "platform/Sockets.h"
#include "rpc/net/HTTP.h"

namespace ZorRpc {

class ZORRPC_API CHTTPClient : public CHTTP {
public:
    // Decides after the TLS handshake, before any byte of a request is sent,
    // whether the server may have it. The certificate is null when the server
    // sent none; it belongs to the caller of the check.
    using CPeerCheck = std::function<bool(CSSLCert* peer)>;

    explicit CHTTPClient(CSSLContext* context);
    ~CHTTPClient() override;

    // A POST of the body's remaining bytes, or a GET without a body. The answer
    // body goes to out. True when the answer was read whole, whatever its status
    // code (see GetReceivedStatus). Any failure closes the connection.
    bool Request(const wxString& url, wxInputStream* body, wxOutputStream& out, bool disconnect);
    bool Post(const wxString& url, wxInputStream& body, wxOutputStream& out, bool disconnect)
    {
        return Request(url, &body, out, disconnect);
    }
    bool Get(const wxString& url, wxOutputStream& out, bool disconnect) { return Request(url, nullptr, out, disconnect); }

    int GetReceivedStatus() const { return m_ReceivedStatus; }
    const wxString& GetReceivedStatusString() const { return m_ReceivedStatusString; }

    // Takes over a connection that the server opened to this side (a manager
    // answering an agent's own contact): requests to the scheme, host and port
    // given go over it, with TLS started here as the client when tls is set.
    bool AdoptConnection(ZorPlatform::SOCKET socket, const wxString& host, int port, bool tls);

    // Bytes sent in clear text on every new connection before TLS; the client
    // takes the stream over (null removes it).
    void SetCleartextPreamble(wxInputStream* preamble);

    // The check for the servers of new TLS connections; an empty one accepts
    // every server that the context's verify mode accepts.
    void SetPeerCheck(CPeerCheck check) { m_PeerCheck = std::move(check); }
    // A check that accepts only the given certificate (compared as DER).
    static CPeerCheck ExpectCertificate(const CSSLCert* expected);

protected:
    bool Connect(const wxString& host, int port);
    bool ReadStatus();

    bool m_UseTLS = false;
    wxString m_ConnectedHost;
    int m_ConnectedPort = 0;
    wxInputStream* m_CleartextPreamble = nullptr;
    int m_ReceivedStatus = 0;
    wxString m_ReceivedStatusString;

private:
    bool Exchange(const wxString& host, int port, const wxString& path, wxInputStream* body, wxOutputStream& out);
    bool OpenSocket(const wxString& host, int port);
    bool AttachSocket(ZorPlatform::SOCKET socket);
    // TLS and buffering over the attached socket.
    bool StartSession(const wxString& host, int port);
    bool SendPreamble();
    bool StartTLS(const wxString& host, int port);
    bool CheckPeer(const wxString& host, int port);

    bool m_ConnectedTLS = false;
    CPeerCheck m_PeerCheck;
};

} // namespace ZorRpc
