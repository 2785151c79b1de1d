// The signature of installer packages: CMS signed data checked against the
// installer's trust store before any of the content is used.
#include "platform/InstallerDatabase.h"

#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/CertificateStores.h"
#include "platform/Installer.h"

namespace ZorPlatform {

namespace {

struct CFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
    void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
template <typename T>
using COwned = std::unique_ptr<T, CFree>;

bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The certificates of one store file: every PEM certificate in it, or the
// certificate and chain of a PKCS#12 file without a pass phrase.
void ReadStoreFile(const std::string& path, STACK_OF(X509) * certificates)
{
    COwned<BIO> file(BIO_new_file(path.c_str(), "rb"));
    if (!file)
        return;
    if (EndsWith(path, ".p12") || EndsWith(path, ".pfx")) {
        COwned<PKCS12> p12(d2i_PKCS12_bio(file.get(), nullptr));
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (p12 && PKCS12_parse(p12.get(), "", &key, &certificate, &chain) == 1) {
            if (certificate)
                sk_X509_push(certificates, certificate);
            while (chain && sk_X509_num(chain) > 0)
                sk_X509_push(certificates, sk_X509_shift(chain));
        }
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
        return;
    }
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr))
        sk_X509_push(certificates, certificate);
}

// The trusted publishers: their certificates, and a store that ends a chain
// at any of them (a publisher's own certificate need not be a root).
struct CTrustStore {
    COwned<STACK_OF(X509)> certificates{sk_X509_new_null()};
    COwned<X509_STORE> store{X509_STORE_new()};

    bool Load()
    {
        if (!certificates || !store)
            return false;
        std::vector<std::string> files;
        unsigned error = 0;
        if (OpenSystemStoreReadOnly(INSTALLER_TRUST_STORE, files, error)) {
            for (const std::string& file : files)
                ReadStoreFile(file, certificates.get());
        }
        for (int i = 0; i < sk_X509_num(certificates.get()); ++i)
            X509_STORE_add_cert(store.get(), sk_X509_value(certificates.get(), i));
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
        return true;
    }
};

HRESULT ChainError(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_E_EXPIRED;
    default:
        return CERT_E_UNTRUSTEDROOT;
    }
}

// Each signer's certificate, found among the package's certificates and the
// trusted ones, must chain to a trusted publisher.
HRESULT VerifySigners(CMS_ContentInfo* cms, CTrustStore& trust)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        return TRUST_E_NOSIGNATURE;
    CMS_set1_signers_certs(cms, trust.certificates.get(), 0);
    COwned<STACK_OF(X509)> carried(CMS_get1_certs(cms));
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, &signer, nullptr, nullptr);
        if (!signer)
            return CERT_E_UNTRUSTEDROOT;
        COwned<X509_STORE_CTX> context(X509_STORE_CTX_new());
        if (!context || X509_STORE_CTX_init(context.get(), trust.store.get(), signer, carried.get()) != 1)
            return CERT_E_UNTRUSTEDROOT;
        if (X509_verify_cert(context.get()) != 1)
            return ChainError(X509_STORE_CTX_get_error(context.get()));
    }
    return S_OK;
}

// The package from in, its content to out (which the caller drops unless
// this succeeds).
HRESULT VerifySignedContent(BIO* in, BIO* out)
{
    COwned<CMS_ContentInfo> cms(d2i_CMS_bio(in, nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return TRUST_E_NOSIGNATURE;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content)
        return TRUST_E_NOSIGNATURE;
    CTrustStore trust;
    if (!trust.Load())
        return CERT_E_UNTRUSTEDROOT;
    if (HRESULT result = VerifySigners(cms.get(), trust); result != S_OK)
        return result;
    // The chains are checked: what remains are the signatures over the content.
    if (CMS_verify(cms.get(), trust.certificates.get(), nullptr, nullptr, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) !=
        1)
        return TRUST_E_BAD_DIGEST;
    return S_OK;
}

DWORD VerifyAndClearErrors(BIO* in, BIO* out)
{
    const DWORD result = static_cast<DWORD>(VerifySignedContent(in, out));
    // The reasons are in the result; none stays queued for the next caller.
    ERR_clear_error();
    return result;
}

} // namespace

DWORD VerifyInstallerPackageBytes(const std::string& package, std::string& content)
{
    content.clear();
    if (package.size() > INT32_MAX)
        return static_cast<DWORD>(TRUST_E_NOSIGNATURE);
    COwned<BIO> in(BIO_new_mem_buf(package.data(), static_cast<int>(package.size())));
    COwned<BIO> out(BIO_new(BIO_s_mem()));
    if (!in || !out)
        return static_cast<DWORD>(TRUST_E_NOSIGNATURE);
    const DWORD result = VerifyAndClearErrors(in.get(), out.get());
    if (result == ERROR_SUCCESS) {
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(out.get(), &bytes);
        content.assign(bytes, static_cast<size_t>(size));
    }
    return result;
}

DWORD VerifyInstallerPackage(const std::string& packagePath, const std::string& contentPath)
{
    COwned<BIO> in(BIO_new_file(packagePath.c_str(), "rb"));
    if (!in) {
        ERR_clear_error();
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    COwned<BIO> out(BIO_new_file(contentPath.c_str(), "wb"));
    if (!out) {
        ERR_clear_error();
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    DWORD result = VerifyAndClearErrors(in.get(), out.get());
    if (result == ERROR_SUCCESS && BIO_flush(out.get()) != 1)
        result = ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    out.reset();
    if (result != ERROR_SUCCESS)
        std::remove(contentPath.c_str());
    return result;
}

} // namespace ZorPlatform
