/*
 * Loads an RSA private key from a credential and decrypts PKCS#1 v1.5 blocks with it.
 * CRSAKey::Create picks the loader by credential type. PEM and P12 data come from a file or from
 * base64 text and are read with OpenSSL. CAPI identifiers name a system certificate store and a
 * certificate thumbprint. Each loader checks that the certificate allows key exchange and that the
 * key is RSA. It reports a failure in error as an RSAKEY_ code and logs why. Both key classes
 * decrypt through the same EVP helper.
 */
#include "core/RSAKey.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "platform/CertificateStores.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/SSLConfiguration.h"

namespace ZorAgent {

using ZorRpc::LogError;

namespace {

// Frees whatever a load left behind on every return path; the key survives only when TakeKey moves
// it out.
struct CCleanup {
    BIO* bio = nullptr;
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    PKCS12* pkcs12 = nullptr;
    // Hands the key to its new owner.
    EVP_PKEY* TakeKey()
    {
        EVP_PKEY* taken = key;
        key = nullptr;
        return taken;
    }
    ~CCleanup()
    {
        BIO_free_all(bio);
        X509_free(certificate);
        EVP_PKEY_free(key);
        PKCS12_free(pkcs12);
    }
};

bool IsPassphraseError(bool pkcs12, unsigned long error)
{
    const int library = ERR_GET_LIB(error);
    const int reason = ERR_GET_REASON(error);
    // This library version reports both MAC verification errors as one reason.
    if (pkcs12)
        return library == ERR_LIB_PKCS12 && reason == PKCS12_R_MAC_VERIFY_FAILURE;
    // For a PEM source, a bad-decrypt reason from the PEM reader, EVP or a provider counts, as
    // does a failed pass-phrase read.
    return (library == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
           ((library == ERR_LIB_EVP || library == ERR_LIB_PROV) && reason == EVP_R_BAD_DECRYPT);
}

// Logs every queued error; 583 when one says that the pass phrase was wrong or
// missing, else 585.
int LoadFailure(bool pkcs12, const wchar_t* format)
{
    int result = RSAKEY_UNABLE_TO_LOAD_CREDENTIALS;
    const char* data = nullptr;
    int flags = 0;
    unsigned long error;
    // Drains the queue oldest first. A pass-phrase error anywhere in it decides the result.
    // ERR_TXT_STRING marks data as text, so only then is data added to the logged message.
    while ((error = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        if (IsPassphraseError(pkcs12, error))
            result = RSAKEY_INCORRECT_PASSPHRASE;
        LogError(format, ZorRpc::OpenSSLError(error, (flags & ERR_TXT_STRING) ? data : nullptr));
    }
    return result;
}

// Supplies no pass phrase, so that OpenSSL never prompts.
int NoPassphrase(char*, int, int, void*) { return 0; }

struct CPassphraseRequest {
    const std::string& passphrase;
    // The source held an encrypted key.
    bool asked = false;
};

// Supplies the given pass phrase (none when it is empty, so that OpenSSL
// never prompts) and notes that one was asked for.
int GivePassphrase(char* buffer, int size, int, void* request)
{
    auto& given = *static_cast<CPassphraseRequest*>(request);
    given.asked = true;
    // A negative size copies nothing, and a pass phrase longer than the buffer is cut to fit it.
    // An empty pass phrase copies nothing and returns 0.
    const size_t length = std::min(given.passphrase.size(), static_cast<size_t>(std::max(size, 0)));
    std::copy_n(given.passphrase.data(), length, buffer);
    return static_cast<int>(length);
}

BIO* OpenSource(const wxString& path, const wxString& content, bool pkcs12, int& error)
{
    // Empty content means path names the credential file. Otherwise content is the credential
    // itself, as base64 without newlines.
    if (content.empty()) {
        BIO* file = BIO_new_file(path.utf8_str(), "rb");
        if (!file) {
            error = RSAKEY_UNABLE_TO_OPEN_FILE;
            ZorRpc::LogQueuedOpenSSLErrors(L"CRSAOpenSSLKey::Create() - BIO_new_file: %.128s");
        }
        return file;
    }
    const wxScopedCharBuffer text = content.utf8_str();
    BIO* memory = BIO_new(BIO_s_mem());
    // The memory BIO keeps its own copy of the bytes, so text may go out of scope after return.
    BIO_write(memory, text.data(), static_cast<int>(text.length()));
    BIO* base64 = BIO_new(BIO_f_base64());
    BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    // Reads from chain give the base64-decoded bytes of the memory BIO.
    BIO* chain = BIO_push(base64, memory);
    // A PEM source gets a buffering BIO on top; a PKCS#12 source is returned as the bare decoding
    // chain.
    return pkcs12 ? chain : BIO_push(BIO_new(BIO_f_buffer()), chain);
}

// The whole source, so that it can be read twice (certificate, then key).
std::string ReadAll(BIO* source)
{
    // Example: a 10000-byte source is read as 4096, 4096 and 1808 bytes; a read of 0 or less ends
    // the loop.
    std::string bytes;
    char buffer[4096];
    int got;
    while ((got = BIO_read(source, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(got));
    // The stack buffer held credential bytes, so it is wiped.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return bytes;
}

BIO* MemoryOf(const std::string& bytes) { return BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())); }

bool ReadPem(const std::string& bytes, const std::string& passphrase, CCleanup& held, int& error)
{
    BIO* certificateSource = MemoryOf(bytes);
    ERR_clear_error();
    // NoPassphrase keeps the certificate read from prompting.
    held.certificate = PEM_read_bio_X509(certificateSource, nullptr, NoPassphrase, nullptr);
    BIO_free(certificateSource);
    if (!held.certificate) {
        unsigned long last = ERR_peek_last_error();
        // Only the no-start-line reason means the source holds no certificate. That is allowed,
        // since the key may still be there; any other failure ends the load.
        if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
            ERR_clear_error();
        } else {
            error = LoadFailure(false, L"CRSAOpenSSLKey::Create() - PEM_read_bio_X509: %.128s");
            return false;
        }
    }
    BIO* keySource = MemoryOf(bytes);
    CPassphraseRequest request{passphrase};
    // A fresh memory BIO over the same bytes, so the key is found whatever its place relative to
    // the certificate.
    held.key = PEM_read_bio_PrivateKey(keySource, nullptr, GivePassphrase, &request);
    BIO_free(keySource);
    if (!held.key) {
        error = LoadFailure(false, L"CRSAOpenSSLKey::Create() - PEM_read_bio_PrivateKey: %.128s");
        // A wrong pass phrase decrypts to valid padding about once in 256
        // tries, and the decoders then find no key in what came out; the
        // source did hold one, encrypted.
        if (request.asked)
            error = RSAKEY_INCORRECT_PASSPHRASE;
        return false;
    }
    return true;
}

bool ReadPkcs12(const std::string& bytes, const std::string& passphrase, CCleanup& held, int& error)
{
    BIO* source = MemoryOf(bytes);
    ERR_clear_error();
    // A PKCS#12 source is read whole as DER before any pass phrase is used.
    held.pkcs12 = d2i_PKCS12_bio(source, nullptr);
    BIO_free(source);
    if (!held.pkcs12) {
        error = LoadFailure(true, L"CRSAOpenSSLKey::Create() - d2i_PKCS12_bio: %.128s");
        return false;
    }
    // PKCS12_parse uses the pass phrase and stores the key and certificate in held. held frees
    // them on every path unless the key is taken.
    if (PKCS12_parse(held.pkcs12, passphrase.c_str(), &held.key, &held.certificate, nullptr) != 1) {
        error = LoadFailure(true, L"CRSAOpenSSLKey::Create() - PKCS12_parse: %.128s");
        return false;
    }
    return true;
}

// Null counts as not RSA.
bool IsRsaKey(EVP_PKEY* key) { return key && EVP_PKEY_base_id(key) == EVP_PKEY_RSA; }

// RSA private-key decryption with PKCS#1 v1.5 padding; false with the
// library's errors queued.
bool DecryptPkcs1(EVP_PKEY* key, size_t inputLength, const unsigned char* input, unsigned char* output,
                  size_t outputCapacity, size_t& outputLength)
{
    // EVP_PKEY_decrypt takes length as the output capacity and sets it to the number of bytes
    // written.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = outputCapacity;
    bool ok = context && EVP_PKEY_decrypt_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(context, output, &length, input, inputLength) == 1;
    EVP_PKEY_CTX_free(context);
    // outputLength is touched only on success.
    if (ok)
        outputLength = length;
    return ok;
}

} // namespace

// ---- CRSAKey ---------------------------------------------------------------------------

CRSAKey* CRSAKey::Create(const ZorRpc::CSSLCredential& credential, int& error)
{
    error = RSAKEY_OK;
    // Types compare without regard to case, so "pem" and "P12" are accepted as well. For PEM and
    // P12, a non-empty credential text is used instead of the file named by the identifier.
    const wxString type = credential.GetCredentialType();
    if (type.IsSameAs(wxS("PEM"), false) || type.IsSameAs(wxS("P12"), false))
        return CRSAOpenSSLKey::Create(type.IsSameAs(wxS("P12"), false), credential.GetIdentifier(),
                                      credential.GetCredential(), credential.GetPassphrase(), error);
    if (type.IsSameAs(wxS("CAPI"), false))
        return CRSACryptoAPIKey::Create(credential.GetIdentifier(), error);
    // Any other type, an empty one included, is refused and logged.
    LogError(L"CRSAKey::Create() - unsupported credential type '%.128s'", type);
    error = RSAKEY_UNSUPPORTED_CREDENTIAL_TYPE;
    return nullptr;
}

wxString CRSAKey::GetErrorName(int error)
{
    // Names for logs. Any code not listed, RSAKEY_OK among them, gives "Unknown".
    switch (error) {
    case RSAKEY_BAD_IDENTIFIER_FORMAT: return wxS("BadIdentifierFormat");
    case RSAKEY_IDENTIFIER_NOT_FOUND: return wxS("IdentifierNotFound");
    case RSAKEY_IMPROPER_KEY_USAGE: return wxS("ImproperKeyUsage");
    case RSAKEY_INCORRECT_PASSPHRASE: return wxS("IncorrectPassphrase");
    case RSAKEY_KEY_NOT_FOUND: return wxS("KeyNotFound");
    case RSAKEY_UNABLE_TO_LOAD_CREDENTIALS: return wxS("UnableToLoadCredentials");
    case RSAKEY_UNABLE_TO_OPEN_CONTAINER: return wxS("UnableToOpenContainer");
    case RSAKEY_UNABLE_TO_OPEN_FILE: return wxS("UnableToOpenFile");
    case RSAKEY_UNSUPPORTED_CREDENTIAL_TYPE: return wxS("UnsupportedCredentialType");
    default: return wxS("Unknown");
    }
}

// Each Create hands m_key a key taken from its loader, and only this destructor frees it.
CRSAEvpKey::~CRSAEvpKey() { EVP_PKEY_free(m_key); }

// ---- CRSAOpenSSLKey -----------------------------------------------------------------------

CRSAOpenSSLKey* CRSAOpenSSLKey::Create(bool pkcs12, const wxString& path, const wxString& content,
                                       const wxString& passphrase, int& error)
{
    error = RSAKEY_OK;
    CCleanup held;
    // OpenSource sets error only when the file cannot be opened.
    held.bio = OpenSource(path, content, pkcs12, error);
    if (!held.bio)
        return nullptr;
    std::string bytes = ReadAll(held.bio);
    std::string secret(passphrase.utf8_str());
    bool loaded = pkcs12 ? ReadPkcs12(bytes, secret, held, error) : ReadPem(bytes, secret, held, error);
    // The source bytes and the pass phrase are wiped whether or not the load worked.
    ZorRpc::Scrub(bytes);
    ZorRpc::Scrub(secret);
    if (!loaded)
        return nullptr;
    // A certificate, when present, must pass OpenSSL's SSL-server purpose check; a PEM source
    // holding only a key skips this check.
    if (held.certificate && X509_check_purpose(held.certificate, X509_PURPOSE_SSL_SERVER, 0) != 1) {
        LogError(L"CRSAOpenSSLKey::Create() - certificate purpose is not valid for an SSL server or does not allow "
                 L"key exchange");
        error = RSAKEY_IMPROPER_KEY_USAGE;
        return nullptr;
    }
    // A missing key and a non-RSA key both give RSAKEY_KEY_NOT_FOUND; only the second is logged
    // here.
    if (!IsRsaKey(held.key)) {
        if (held.key)
            LogError(L"CRSAOpenSSLKey::Create() - EVP_PKEY_get1_RSA: %.128s", wxS("not an RSA key"));
        error = RSAKEY_KEY_NOT_FOUND;
        return nullptr;
    }
    // TakeKey moves the key out so that held does not free it.
    return new CRSAOpenSSLKey(held.TakeKey());
}

bool CRSAOpenSSLKey::Decrypt(size_t inputLength, const unsigned char* input, unsigned char* output,
                             size_t outputCapacity, size_t& outputLength)
{
    outputLength = 0;
    if (!m_key)
        return false;
    // Cleared so that the errors logged on failure are this decryption's own.
    ERR_clear_error();
    if (DecryptPkcs1(m_key, inputLength, input, output, outputCapacity, outputLength))
        return true;
    ZorRpc::LogQueuedOpenSSLErrors(L"CRSAOpenSSLKey::Decrypt() RSA_private_decrypt: %.128s");
    return false;
}

// ---- CRSACryptoAPIKey ---------------------------------------------------------------------

namespace {

bool HasThumbprint(const ZorPlatform::CCertificateContext& context, const std::string& thumbprint)
{
    std::vector<ZorPlatform::BYTE> hash;
    return context.GetProperty(ZorPlatform::CERT_HASH_PROP_ID, hash) == ZorPlatform::ERROR_SUCCESS &&
           thumbprint == std::string(hash.begin(), hash.end());
}

} // namespace

CRSACryptoAPIKey* CRSACryptoAPIKey::Create(const wxString& identifier, int& error)
{
    error = RSAKEY_OK;
    // The identifier is the store name, a semicolon, then the thumbprint in hex. A missing
    // semicolon (Find gives -1) or an empty store name (0) is refused.
    const int semicolon = identifier.Find(wxS(';'));
    if (semicolon <= 0) {
        LogError(L"CRSACryptoAPIKey::Create() - bad identifier format '%.128s'", identifier);
        error = RSAKEY_BAD_IDENTIFIER_FORMAT;
        return nullptr;
    }
    const wxString storeName = identifier.Left(static_cast<size_t>(semicolon));
    const std::string thumbprint = ZorRpc::fromHexString(identifier.Mid(static_cast<size_t>(semicolon) + 1));
    std::vector<std::string> files;
    unsigned storeError = 0;
    if (!ZorPlatform::OpenSystemStoreReadOnly(std::string(storeName.utf8_str()), files, storeError)) {
        ZorRpc::LogSysErrorCode(static_cast<long>(storeError), L"CRSACryptoAPIKey::Create() - CertOpenStore('%.128s') failed",
                                storeName);
        error = RSAKEY_UNABLE_TO_OPEN_CONTAINER;
        return nullptr;
    }
    ZorPlatform::CCertificateContext held;
    bool found = false;
    // Stops at the first certificate whose hash property equals the thumbprint; files that fail to
    // load are skipped.
    for (const std::string& file : files) {
        if (held.Load(file) && HasThumbprint(held, thumbprint)) {
            found = true;
            break;
        }
    }
    if (!found) {
        LogError(L"CRSACryptoAPIKey::Create() - CertFindCertificateInStore('%.128s') failed", identifier);
        error = RSAKEY_IDENTIFIER_NOT_FOUND;
        return nullptr;
    }
    ZorPlatform::BYTE usage[2] = {};
    // A certificate without intended key usage passes. One that has it must set the
    // key-encipherment bit in its first byte; the log shows both bytes.
    if (held.GetIntendedKeyUsage(usage) && (usage[0] & ZorPlatform::CERT_KEY_ENCIPHERMENT_KEY_USAGE) == 0) {
        LogError(L"CRSACryptoAPIKey::Create() - cert has key usage bits that do not allow key exchange (%02X:%02X)",
                 usage[0], usage[1]);
        error = RSAKEY_IMPROPER_KEY_USAGE;
        return nullptr;
    }
    // The private key must exist and match the certificate. The queued errors of the check are
    // dropped, since the log line names the failure.
    if (!held.PrivateKey() || X509_check_private_key(held.Certificate(), held.PrivateKey()) != 1) {
        ERR_clear_error();
        LogError(L"CRSACryptoAPIKey::Create() - CryptAcquireCertificatePrivateKey('%.128s') failed", identifier);
        error = RSAKEY_KEY_NOT_FOUND;
        return nullptr;
    }
    if (!IsRsaKey(held.PrivateKey())) {
        LogError(L"CRSACryptoAPIKey::Create() - CryptGetUserKey('%.128s') failed", identifier);
        error = RSAKEY_KEY_NOT_FOUND;
        return nullptr;
    }
    return new CRSACryptoAPIKey(held.TakePrivateKey());
}

bool CRSACryptoAPIKey::Decrypt(size_t inputLength, const unsigned char* input, unsigned char* output,
                               size_t outputCapacity, size_t& outputLength)
{
    outputLength = 0;
    // Example: a 256-byte input needs an output of at least 256 bytes, even though the decrypted
    // block is shorter.
    if (outputCapacity < inputLength) {
        ZorRpc::LogSysErrorCode(EINVAL,
                                L"CRSACryptoAPIKey::Decrypt() - output buffer needs to be at least as big as input "
                                L"buffer");
        return false;
    }
    ERR_clear_error();
    if (DecryptPkcs1(m_key, inputLength, input, output, outputCapacity, outputLength))
        return true;
    // The OpenSSL errors are dropped, and a fixed system error code is logged in their place.
    ERR_clear_error();
    ZorRpc::LogSysErrorCode(EBADMSG, L"CRSACryptoAPIKey::Decrypt() - CryptDecrypt() failed");
    return false;
}

} // namespace ZorAgent
