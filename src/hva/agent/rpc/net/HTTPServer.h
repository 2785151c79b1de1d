// The server side of one accepted connection: the TLS handshake, then requests
// read and answered one after another until the peer closes or asks to close.
#pragma once

#include "platform/Sockets.h"
#include "rpc/net/HTTP.h"

namespace ZorRpc {

class ZORRPC_API CHTTPServer : public CHTTP {
public:
    explicit CHTTPServer(CSSLContext* context);
    ~CHTTPServer() override;

    // Takes an accepted socket (closed with the connection).
    bool Accept(ZorPlatform::SOCKET socket);
    // The handshake; certificate and key replace the context's when both are
    // given, the client CA's subject is announced in the certificate request.
    // peerGone is set when the peer closed or stopped answering.
    bool AcceptSSL(CSSLCert* certificate, EVP_PKEY* key, CSSLCert* clientCA, bool* peerGone);

    // Reads "METHOD URL HTTP/1.1". False, without an error, when the peer closed.
    // From the request's first byte its line, headers and a body read with
    // ReadContent must arrive within the socket time-out (until Respond).
    bool ReadCommand();
    const wxString& GetReceivedCommand() const { return m_ReceivedCommand; }
    const wxString& GetReceivedCommandURL() const { return m_ReceivedCommandURL; }
    // The request said "Connection: close", or its body could not be consumed.
    bool ShouldCloseConnection() const;

    // Writes the status line, the headers and the body stream's remaining bytes.
    // A coding attached with AttachResponseContentFilters applies to this
    // answer only.
    bool Respond(int code, const wxString& text, wxInputStream& body);
    bool Respond(int code, const wxString& text);
    bool Respond(int code, const wxString& text, wxInputStream* body);

protected:
    wxString m_ReceivedCommand;
    wxString m_ReceivedCommandURL;

private:
    // The dump's trace BIO (owned by the chain), or null when the mask is off.
    BIO* AttachDump(BIO* bio, const wxString& mask);
    bool SetSocketTimeouts(ZorPlatform::SOCKET socket);
    bool InsertSSL(const wxString& peer, CSSLCert* certificate, EVP_PKEY* key, CSSLCert* clientCA);
};

} // namespace ZorRpc
