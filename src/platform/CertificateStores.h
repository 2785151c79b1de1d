// Local-machine system certificate stores: each store is a directory
// certstores/{name} under the platform root, holding one certificate per file,
// PEM (the certificate, optionally followed by its private key) or PKCS#12
// without a pass phrase (.p12, .pfx).
//
// A certificate context is one file's certificate with its properties:
//   CERT_KEY_PROV_INFO_PROP_ID  present when the file holds a private key: a
//                               CRYPT_KEY_PROV_INFO whose key is a key-exchange
//                               key (AT_KEYEXCHANGE) for RSA, signature-only
//                               (AT_SIGNATURE) for any other kind
//   CERT_HASH_PROP_ID           the SHA-1 of the certificate's DER encoding
//   CERT_FRIENDLY_NAME_PROP_ID  the PKCS#12 friendly name (UTF-8), when set
#pragma once

#include <string>
#include <vector>

#include <openssl/types.h>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_HASH_PROP_ID = 3;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;

// The first byte of the key usage bits that allows key exchange.
constexpr BYTE CERT_KEY_ENCIPHERMENT_KEY_USAGE = 0x20;

struct CRYPT_KEY_PROV_INFO {
    DWORD dwKeySpec;
};

// The names of the existing stores, sorted (CertEnumSystemStore); false
// (error receives errno values) when the stores' directory cannot be read. No
// stores at all is an empty list.
bool CertEnumSystemStore(std::vector<std::string>& names, unsigned& error);

// The files of an existing store, sorted; false when the store does not
// exist (error receives ENOENT) or cannot be read (errno values).
bool OpenSystemStoreReadOnly(const std::string& name, std::vector<std::string>& files, unsigned& error);

class CCertificateContext {
public:
    CCertificateContext() = default;
    ~CCertificateContext();
    CCertificateContext(const CCertificateContext&) = delete;
    CCertificateContext& operator=(const CCertificateContext&) = delete;

    // False when the file holds no certificate; its bytes are wiped after.
    bool Load(const std::string& file);

    X509* Certificate() const { return m_certificate; }
    // The private key, or null; Take hands it to the caller.
    EVP_PKEY* PrivateKey() const { return m_key; }
    EVP_PKEY* TakePrivateKey();

    std::string Encoded() const;
    // ERROR_SUCCESS with the property's bytes, CRYPT_E_NOT_FOUND when the
    // certificate has none.
    DWORD GetProperty(DWORD propertyId, std::vector<BYTE>& data) const;
    // The friendly name, else the subject's common name (as the friendly
    // display name of CertGetNameString); empty when neither is set.
    std::string GetFriendlyDisplayName() const;
    // The first two bytes of the key usage bits; false without the extension.
    bool GetIntendedKeyUsage(BYTE usage[2]) const;

private:
    void Reset();

    X509* m_certificate = nullptr;
    EVP_PKEY* m_key = nullptr;
};

} // namespace ZorPlatform
