// RSA private keys of SSL credentials: the key with which the agent decrypts
// the pre-master secrets of protected SSL servers. A credential carries the key
// as PEM or PKCS#12 (content or file), or names a certificate in a platform
// certificate store.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include <wx/string.h>

namespace ZorRpc {
class CSSLCredential;
}

namespace ZorAgent {

enum ERSAKeyError {
    RSAKEY_OK = 0,
    RSAKEY_BAD_IDENTIFIER_FORMAT = 580,
    RSAKEY_IDENTIFIER_NOT_FOUND = 581,
    RSAKEY_IMPROPER_KEY_USAGE = 582,
    RSAKEY_INCORRECT_PASSPHRASE = 583,
    RSAKEY_KEY_NOT_FOUND = 584,
    RSAKEY_UNABLE_TO_LOAD_CREDENTIALS = 585,
    RSAKEY_UNABLE_TO_OPEN_CONTAINER = 586,
    RSAKEY_UNABLE_TO_OPEN_FILE = 587,
    RSAKEY_UNSUPPORTED_CREDENTIAL_TYPE = 588,
};

class CRSAKey {
public:
    virtual ~CRSAKey() = default;

    // A new key for the credential, or null with error set (and the reason logged).
    static CRSAKey* Create(const ZorRpc::CSSLCredential& credential, int& error);
    // The name of an error code, "Unknown" for any other value.
    static wxString GetErrorName(int error);

    // RSA private-key decryption, PKCS#1 v1.5 padding. The output must hold at
    // least inputLength bytes.
    virtual bool Decrypt(size_t inputLength, const unsigned char* input, unsigned char* output,
                         size_t outputCapacity, size_t& outputLength) = 0;
};

// The owner of the OpenSSL key object that both kinds of key decrypt with.
class CRSAEvpKey : public CRSAKey {
public:
    explicit CRSAEvpKey(EVP_PKEY* key) : m_key(key) {}
    ~CRSAEvpKey() override;
    CRSAEvpKey(const CRSAEvpKey&) = delete;
    CRSAEvpKey& operator=(const CRSAEvpKey&) = delete;

protected:
    EVP_PKEY* m_key;
};

// A key held by OpenSSL (PEM and PKCS#12 credentials).
class CRSAOpenSSLKey : public CRSAEvpKey {
public:
    // pkcs12: the data is PKCS#12, else PEM. content: Base64 (no line breaks)
    // of the data; when empty the data is read from path.
    static CRSAOpenSSLKey* Create(bool pkcs12, const wxString& path, const wxString& content,
                                  const wxString& passphrase, int& error);
    using CRSAEvpKey::CRSAEvpKey;

    bool Decrypt(size_t inputLength, const unsigned char* input, unsigned char* output, size_t outputCapacity,
                 size_t& outputLength) override;
};

// A key of a certificate in a platform certificate store; the identifier is
// "{store};{SHA-1 thumbprint in hex}".
class CRSACryptoAPIKey : public CRSAEvpKey {
public:
    static CRSACryptoAPIKey* Create(const wxString& identifier, int& error);
    using CRSAEvpKey::CRSAEvpKey;

    bool Decrypt(size_t inputLength, const unsigned char* input, unsigned char* output, size_t outputCapacity,
                 size_t& outputLength) override;
};

} // namespace ZorAgent
