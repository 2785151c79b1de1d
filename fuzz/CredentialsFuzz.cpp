// A credentials text as the agent reads its credentials file or a manager's
// SetSSLCredential: the private key, wrapped or plain, and the certificate.
#include <openssl/err.h>

#include "FuzzSupport.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLCert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool askedForPassPhrase = false;
    bool rewrap = false;
    EVP_PKEY_free(ZorRpc::GetPrivateKey(text, &askedForPassPhrase, &rewrap));
    if (X509* certificate = ZorRpc::CSSLCert::ReadPem(text)) {
        const ZorRpc::CSSLCert* named = ZorRpc::CSSLCert::New(certificate);
        (void)named->GetSubjectName();
        (void)named->GetIssuerName();
        (void)named->GetFingerprint();
        X509_free(certificate);
    }
    ERR_clear_error();
    return 0;
}
