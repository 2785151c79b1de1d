/*
 * Treats a CSSLCert* as the OpenSSL X509 itself: creation and freeing map straight onto X509_new
 * and X509_free, and the accessors read names and a SHA-1 fingerprint. Validation builds a
 * temporary X509_STORE_CTX over a store, usually the store of a CSSLContext, and returns OpenSSL's
 * verification code, with -1 when the check cannot run. IsValid ties these together: it decodes a
 * file, picks self-signed or chain validation by comparing names, and frees the certificate.
 */
#include "rpc/net/SSLCert.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLContext.h"

namespace ZorRpc {

namespace {

// Longer one-line names are cut to fit this buffer by X509_NAME_oneline.
constexpr int NAME_MAX_BYTES = 2048;

using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;

// 0 when the verification succeeded, the store context's code otherwise.
int RunVerification(X509_STORE_CTX* context)
{
    // When verification fails but the context still holds X509_V_OK, -1 is returned so that a
    // failure never reads as 0.
    if (X509_verify_cert(context) == 1)
        return 0;
    int error = X509_STORE_CTX_get_error(context);
    return error != X509_V_OK ? error : -1;
}

X509_STORE* StoreOf(CSSLContext* context)
{
    return context ? context->GetCertStore() : nullptr;
}

wxString FirstQueuedError()
{
    unsigned long code = ERR_peek_error();
    return OpenSSLError(code, nullptr);
}

} // namespace

// Null when X509_new fails.
CSSLCert* CSSLCert::New() { return reinterpret_cast<CSSLCert*>(X509_new()); }

CSSLCert* CSSLCert::New(X509* certificate) { return reinterpret_cast<CSSLCert*>(certificate); }

// Accepts null.
void CSSLCert::Delete(CSSLCert* certificate)
{
    if (certificate)
        X509_free(certificate->Get());
}

CSSLCert* CSSLCert::Decode(const wxString& path)
{
    BIO* file = BIO_new_file(path.fn_str(), "r");
    if (!file)
        return nullptr;
    X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    BIO_free(file);
    // A failed read gives null, because a null X509* cast stays null.
    return New(certificate);
}

X509* CSSLCert::ReadPem(const std::string& pem)
{
    if (pem.empty())
        return nullptr;
    // The memory BIO reads pem in place; it is freed before pem goes out of scope.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return certificate;
}

void CSSLCert::GetName(wxString& name, bool issuer) const
{
    const X509_NAME* x509Name = issuer ? X509_get_issuer_name(Get()) : X509_get_subject_name(Get());
    char buffer[NAME_MAX_BYTES];
    // name is left untouched when the name is missing or cannot be written.
    if (x509Name && X509_NAME_oneline(x509Name, buffer, sizeof buffer))
        name = wxString::FromUTF8(buffer);
}

wxString CSSLCert::GetSubjectName() const
{
    wxString name;
    GetName(name, false);
    return name;
}

wxString CSSLCert::GetIssuerName() const
{
    wxString name;
    GetName(name, true);
    return name;
}

void CSSLCert::GetFingerprint(wxString& fingerprint) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, which toHexString writes as 40 hex digits and 19 colons, 59 characters
    // in all.
    if (X509_digest(Get(), EVP_sha1(), digest, &length) == 1)
        fingerprint = toHexString(std::string(reinterpret_cast<const char*>(digest), length));
}

wxString CSSLCert::GetFingerprint() const
{
    wxString fingerprint;
    GetFingerprint(fingerprint);
    return fingerprint;
}

bool CSSLCert::IsSelfSigned(CSSLContext*) const
{
    // Only the names are compared, so an equal-named certificate counts even when its signature
    // does not match.
    return X509_NAME_cmp(X509_get_subject_name(Get()), X509_get_issuer_name(Get())) == 0;
}

bool CSSLCert::IsSelfSigned(X509_STORE_CTX* store)
{
    // The store's own issuer check is preferred, since it returns 1 on a match; without one,
    // X509_check_issued returns X509_V_OK on a match.
    X509_STORE_CTX_check_issued_fn checkIssued = store ? X509_STORE_CTX_get_check_issued(store) : nullptr;
    if (!checkIssued)
        return X509_check_issued(Get(), Get()) == X509_V_OK;
    return checkIssued(store, Get(), Get()) == 1;
}

int CSSLCert::CheckIfIssuedBy(CSSLCert* issuer)
{
    // issuer must not be null; the result is 0 (X509_V_OK) on a match.
    return X509_check_issued(issuer->Get(), Get());
}

int CSSLCert::Validate(X509_STORE* store)
{
    // The unique_ptr frees the context on every return path.
    StoreContextPtr context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!context || !X509_STORE_CTX_init(context.get(), store, Get(), nullptr))
        return -1;
    // The callback logs each depth and returns OpenSSL's result unchanged.
    X509_STORE_CTX_set_verify_cb(context.get(), CSSLContext::SSLVerifyCallback);
    return RunVerification(context.get());
}

int CSSLCert::Validate(CSSLContext* context)
{
    X509_STORE* store = StoreOf(context);
    if (!store) {
        LogError(L"CSSLCert::Validate(): error getting cert store from context: %.128s", FirstQueuedError());
        return -1;
    }
    return Validate(store);
}

int CSSLCert::ValidateSelfSigned(X509_STORE* store)
{
    // sk_X509_free frees only the stack, so the certificate stays with its owner.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> trusted(sk_X509_new_null(),
                                                                       [](STACK_OF(X509)* s) { sk_X509_free(s); });
    if (!trusted) {
        LogError(L"CSSLCert::ValidateSelfSigned(): error on sk_X509_new_null(): %.128s", FirstQueuedError());
        return -1;
    }
    sk_X509_push(trusted.get(), Get());
    StoreContextPtr context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!context || !X509_STORE_CTX_init(context.get(), store, Get(), nullptr))
        return -1;
    // Declared after trusted, context is destroyed first, before the stack it points at goes away.
    X509_STORE_CTX_set0_trusted_stack(context.get(), trusted.get());
    // A trust anchor's own signature is not checked by default; a self-signed
    // certificate is only valid when its key really signed it.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
    return RunVerification(context.get());
}

int CSSLCert::ValidateSelfSigned(CSSLContext* context)
{
    X509_STORE* store = StoreOf(context);
    if (!store) {
        LogError(L"CSSLCert::ValidateSelfSigned(): error getting cert store from context: %.128s", FirstQueuedError());
        return -1;
    }
    return ValidateSelfSigned(store);
}

int CSSLCert::IsValid(const wxString& path, CSSLContext* context)
{
    CSSLCert* certificate = Decode(path);
    if (!certificate)
        return -1;
    // For example, a certificate whose subject equals its issuer is checked only against itself;
    // any other is checked against the context's store.
    int result = certificate->IsSelfSigned(context) ? certificate->ValidateSelfSigned(context)
                                                    : certificate->Validate(context);
    Delete(certificate);
    return result;
}

} // namespace ZorRpc
