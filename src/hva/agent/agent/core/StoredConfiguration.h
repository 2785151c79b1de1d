// The signed security configuration: checking and unpacking the manager's
// PKCS#7 message (signed, usually enveloped to the agent first), and the
// cipher chain of the temporary rule file that the payload compiler reads.
#pragma once

#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wx/string.h>

#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

// The key and certificates a signed configuration is opened and checked with.
// Every getter returns a new reference (or null) that the caller frees.
class CConfigurationTrust {
public:
    virtual ~CConfigurationTrust() = default;
    // Taken around the use of the key and certificates (the SSL lock).
    virtual std::recursive_mutex& Lock() = 0;
    virtual EVP_PKEY* GetAgentPrivateKey() = 0;
    virtual X509* GetAgentCertificate() = 0;
    virtual X509* GetManagerCertificate() = 0;
    // The trusted certificates of the agent's SSL context.
    virtual X509_STORE* GetTrustedStore() = 0;
};

// The running agent's files: the credentials file ({name}.crt) and the
// manager certificate ({name}_hvm.crt), which is also the trusted store.
std::shared_ptr<CConfigurationTrust> NewFileConfigurationTrust(const wxString& credentialsFile,
                                                               const wxString& managerCertificateFile);

// Opens a signed configuration. configuration receives a new object (any
// object it held is deleted), signedText the three-line stored form, digest the
// signer's messageDigest in hex; errorText the reason of a failure. With a
// private key or certificate passed in, the message is opened with them and
// its signature is not checked (the profile tool); otherwise trust supplies both.
bool VerifySignedConfiguration(const ZorRpc::CSignedSecurityConfiguration& signedConfiguration,
                               ZorRpc::CSecurityConfiguration*& configuration, wxString& signedText,
                               wxString& digest, wxString& errorText, CConfigurationTrust* trust,
                               EVP_PKEY* privateKey = nullptr, X509* certificate = nullptr);

// Puts the rule-file cipher (and the compression filter above it) on top of a
// chain that ends in the rule file; chain becomes the new top.
bool PushRuleFileCipher(BIO*& chain);
// The reading side for the payload compiler: the same key, decrypting.
bool PushRuleFileDecipher(BIO*& chain);

// The compression filter between the envelope and the inner message and above
// the rule-file cipher: zlib streams (RFC 1950). Writing compresses, reading
// inflates.
const BIO_METHOD* ZlibFilterMethod();

} // namespace ZorAgent
