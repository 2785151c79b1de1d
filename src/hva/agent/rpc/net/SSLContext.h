// A class face for OpenSSL's SSL context: a CSSLContext* is the SSL_CTX itself.
// Contexts come only from New and go with Delete; the programs choose the method,
// the cipher list, the verify mode and the trusted certificates.
#pragma once

#include <openssl/ssl.h>
#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

class CSSLCert;

class ZORRPC_API CSSLContext {
public:
    // Creates the context with the diagnostic callbacks that the trace masks
    // "SSL" and "SSLMsg" ask for (sampled now) and the verify mode none.
    static CSSLContext* New(const SSL_METHOD* method);
    // Frees the context (null is ignored); its message-trace BIO goes with it.
    static void Delete(CSSLContext* context);

    SSL_CTX* Get() { return reinterpret_cast<SSL_CTX*>(this); }
    const SSL_CTX* Get() const { return reinterpret_cast<const SSL_CTX*>(this); }

    // OpenSSL's results: 1 for success.
    int UseCertificate(CSSLCert* certificate);
    int UseCertificate(int length, const unsigned char* der);
    // A PEM file of the certificate followed by its chain.
    int UseCertificateChainFile(const wxString& path);
    int UsePrivateKey(EVP_PKEY* key);
    int CheckPrivateKey() const;
    // Adds the CA certificates of one PEM file to the trusted store.
    int LoadVerifyLocations(const wxString& path);

    X509_STORE* GetCertStore();
    const X509_STORE* GetCertStore() const;
    // The context takes the store over and frees the one it had.
    void SetCertStore(X509_STORE* store);
    // Replaces the trusted store by an empty one.
    void ResetVerifyLocations();

    void SetVerify(int mode, SSL_verify_cb callback);
    void SetVerifyDepth(int depth);

    // Traces each certificate checked and logs verification errors; never
    // overrides OpenSSL's decision.
    static int SSLVerifyCallback(int preverified, X509_STORE_CTX* store);

protected:
    CSSLContext() = default;
    ~CSSLContext() = default;

    static void SSLContextInfoCallback(const SSL* ssl, int where, int value);
    static void SSLContextMessageCallback(int written, int version, int contentType, const void* buffer, size_t length,
                                          SSL* ssl, void* traceBio);
};

} // namespace ZorRpc
