// A class face for OpenSSL's X.509 certificate: a CSSLCert* is the X509 itself.
// Certificates come from New or Decode and go with Delete.
#pragma once

#include <string>

#include <openssl/x509.h>
#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

class CSSLContext;

class ZORRPC_API CSSLCert {
public:
    static CSSLCert* New();
    // The same certificate seen as a CSSLCert (no new reference).
    static CSSLCert* New(X509* certificate);
    static void Delete(CSSLCert* certificate);
    // The first PEM certificate of a file; null when there is none.
    static CSSLCert* Decode(const wxString& path);
    // The first PEM certificate of a text, for the caller to free with X509_free;
    // null when there is none.
    static X509* ReadPem(const std::string& pem);

    X509* Get() { return reinterpret_cast<X509*>(this); }
    const X509* Get() const { return reinterpret_cast<const X509*>(this); }

    // OpenSSL's one-line form ("/CN=..."); left as it was when it cannot be written.
    void GetName(wxString& name, bool issuer) const;
    void GetSubjectName(wxString& name) const { GetName(name, false); }
    void GetIssuerName(wxString& name) const { GetName(name, true); }
    wxString GetSubjectName() const;
    wxString GetIssuerName() const;

    // SHA-1 of the DER encoding as "AB:CD:..." (59 characters); left as it was
    // (empty by value) when the digest fails.
    void GetFingerprint(wxString& fingerprint) const;
    wxString GetFingerprint() const;

    // Subject and issuer names are equal.
    bool IsSelfSigned(CSSLContext* context) const;
    // The store context's issuer check accepts the certificate as its own issuer.
    bool IsSelfSigned(X509_STORE_CTX* store);
    // 0 when the issuer issued this certificate, otherwise the verification code.
    int CheckIfIssuedBy(CSSLCert* issuer);

    // 0 when valid, OpenSSL's verification code when not, -1 when the check
    // could not run.
    int Validate(X509_STORE* store);
    int Validate(CSSLContext* context);
    // Checked against itself as the only trusted certificate, signature included.
    int ValidateSelfSigned(X509_STORE* store);
    int ValidateSelfSigned(CSSLContext* context);
    // Decodes the file and validates it, as self-signed when its names say so.
    static int IsValid(const wxString& path, CSSLContext* context);

protected:
    CSSLCert() = default;
    ~CSSLCert() = default;
};

} // namespace ZorRpc
