/*
 * Finds certificate stores as directories under the platform path and loads single certificate
 * files into CCertificateContext objects. CertEnumSystemStore lists the store directories,
 * OpenSystemStoreReadOnly lists the file paths of one store, and Load turns one of those paths
 * into an OpenSSL certificate and, when the file has one, its private key. The context owns both
 * objects until Reset or destruction frees them, except that TakePrivateKey hands the key to the
 * caller. The property and name getters only read the loaded certificate, and before a successful
 * Load they report not found, empty or false.
 */
#include "platform/CertificateStores.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"

namespace ZorPlatform {

namespace {

const char STORES[] = "certstores";

// Supplies no pass phrase, so that OpenSSL never prompts.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Wraps the string's bytes in a read-only memory BIO without copying them, so the string must
// outlive the BIO; each caller frees it right after its one read.
BIO* MemoryOf(const std::string& bytes) { return BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())); }

// The names found under the directory, sorted; regular files or directories.
bool ListDirectory(const std::filesystem::path& directory, bool directories, std::vector<std::string>& names,
                   unsigned& error)
{
    names.clear();
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        // Directories yield bare names, which are store names for PlatformPath; regular files
        // yield full paths, which Load can open directly; other entry kinds are skipped.
        if (directories ? entry.is_directory(failure) : entry.is_regular_file(failure))
            names.push_back(directories ? entry.path().filename().string() : entry.path().string());
    }
    if (failure) {
        error = EACCES;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace

bool CertEnumSystemStore(std::vector<std::string>& names, unsigned& error)
{
    error = 0;
    names.clear();
    std::error_code failure;
    const std::filesystem::path directory = PlatformPath(STORES);
    // A missing certstores directory means there are no stores, so this succeeds with an empty
    // list; exists also answers false when it cannot check, and that case ends the same way.
    if (!std::filesystem::exists(directory, failure))
        return true;
    return ListDirectory(directory, true, names, error);
}

bool OpenSystemStoreReadOnly(const std::string& name, std::vector<std::string>& files, unsigned& error)
{
    files.clear();
    error = 0;
    // A store name is one path component.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = EINVAL;
        return false;
    }
    std::error_code failure;
    const std::filesystem::path directory = PlatformPath(std::string(STORES) + "/" + name);
    if (!std::filesystem::is_directory(directory, failure)) {
        error = ENOENT;
        return false;
    }
    return ListDirectory(directory, false, files, error);
}

CCertificateContext::~CCertificateContext() { Reset(); }

void CCertificateContext::Reset()
{
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
    m_certificate = nullptr;
    m_key = nullptr;
}

bool CCertificateContext::Load(const std::string& file)
{
    Reset();
    const int descriptor = OpenRegularFile(file);
    if (descriptor < 0)
        return false;
    std::string bytes;
    const bool read = ReadToEnd(descriptor, bytes);
    close(descriptor);
    if (read && bytes.find("-----BEGIN") != std::string::npos) {
        // The certificate and the key each get a fresh BIO over the same bytes, so each search
        // starts at the first byte and finds the key whether it comes before or after the
        // certificate; a file without a key leaves m_key null.
        BIO* certificateSource = MemoryOf(bytes);
        m_certificate = PEM_read_bio_X509(certificateSource, nullptr, NoPassphrase, nullptr);
        BIO_free(certificateSource);
        BIO* keySource = MemoryOf(bytes);
        m_key = PEM_read_bio_PrivateKey(keySource, nullptr, NoPassphrase, nullptr);
        BIO_free(keySource);
    } else if (read) {
        BIO* source = MemoryOf(bytes);
        PKCS12* pkcs12 = d2i_PKCS12_bio(source, nullptr);
        BIO_free(source);
        if (pkcs12)
            PKCS12_parse(pkcs12, "", &m_key, &m_certificate, nullptr);
        PKCS12_free(pkcs12);
    }
    // Overwrites the file's bytes, which may include an unencrypted private key, before the string
    // releases its memory.
    OPENSSL_cleanse(&bytes[0], bytes.size());
    // Failed parses leave entries on OpenSSL's per-thread error queue; clearing them keeps them
    // out of later, unrelated error checks.
    ERR_clear_error();
    return m_certificate != nullptr;
}

EVP_PKEY* CCertificateContext::TakePrivateKey()
{
    // After this the context no longer frees the key, so the caller must release it with
    // EVP_PKEY_free; PrivateKey and the key-info property then report no key.
    EVP_PKEY* key = m_key;
    m_key = nullptr;
    return key;
}

std::string CCertificateContext::Encoded() const
{
    unsigned char* der = nullptr;
    const int length = m_certificate ? i2d_X509(m_certificate, &der) : -1;
    if (length <= 0)
        return std::string();
    std::string encoded(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return encoded;
}

DWORD CCertificateContext::GetProperty(DWORD propertyId, std::vector<BYTE>& data) const
{
    data.clear();
    if (!m_certificate)
        return CRYPT_E_NOT_FOUND;
    switch (propertyId) {
    case CERT_KEY_PROV_INFO_PROP_ID: {
        if (!m_key)
            return CRYPT_E_NOT_FOUND;
        const CRYPT_KEY_PROV_INFO info{EVP_PKEY_base_id(m_key) == EVP_PKEY_RSA ? AT_KEYEXCHANGE : AT_SIGNATURE};
        data.resize(sizeof info);
        std::memcpy(data.data(), &info, sizeof info);
        return ERROR_SUCCESS;
    }
    case CERT_HASH_PROP_ID: {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(m_certificate, EVP_sha1(), digest, &length) != 1)
            return ERROR_GEN_FAILURE;
        data.assign(digest, digest + length);
        return ERROR_SUCCESS;
    }
    case CERT_FRIENDLY_NAME_PROP_ID: {
        int length = 0;
        const unsigned char* alias = X509_alias_get0(m_certificate, &length);
        if (!alias || length <= 0)
            return CRYPT_E_NOT_FOUND;
        data.assign(alias, alias + length);
        return ERROR_SUCCESS;
    }
    default:
        return CRYPT_E_NOT_FOUND;
    }
}

std::string CCertificateContext::GetFriendlyDisplayName() const
{
    std::vector<BYTE> friendly;
    if (GetProperty(CERT_FRIENDLY_NAME_PROP_ID, friendly) == ERROR_SUCCESS)
        return std::string(friendly.begin(), friendly.end());
    X509_NAME* subject = m_certificate ? X509_get_subject_name(m_certificate) : nullptr;
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0)
        return std::string();
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0)
        return std::string();
    std::string name(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    OPENSSL_free(text);
    return name;
}

bool CCertificateContext::GetIntendedKeyUsage(BYTE usage[2]) const
{
    const std::uint32_t bits = m_certificate ? X509_get_key_usage(m_certificate) : UINT32_MAX;
    if (bits == UINT32_MAX)
        return false;
    // The low byte holds the first eight usage bits and the next byte the ninth: digitalSignature
    // (0x80) with keyEncipherment (0x20) gives {0xA0, 0x00}, and decipherOnly (0x8000) sets
    // usage[1] to 0x80.
    usage[0] = static_cast<BYTE>(bits & 0xFF);
    usage[1] = static_cast<BYTE>((bits >> 8) & 0xFF);
    return true;
}

} // namespace ZorPlatform
