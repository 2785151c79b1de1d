/*
 * Makes, stores and hands out the installation's self-signed certificate and RSA key.
 * ReadDefaultCredentials reads the store under the platform root. When the store does not exist,
 * CreateStore generates a pair, writes it to an owner-only temporary file and publishes it with
 * link(), so a concurrent creator's store wins and both processes read the same text.
 * WriteDefaultCredentials copies that text, with CR LF line ends, into the caller's file through a
 * temporary file and rename(). GetDefaultCredentialsFingerprint digests the stored certificate.
 */
#include "rpc/keys/DefaultCredentials.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/Environment.h"
#include "platform/TextFiles.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"

namespace ZorRpc {

namespace {

constexpr char STORE_FILE[] = "credentials/default.pem";
constexpr int RSA_BITS = 2048;
// 20 × 365 + 5 = 7305 days from the moment the certificate is made.
constexpr long VALIDITY_DAYS = 20 * 365 + 5;
// BN_rand with 63 bits and BN_RAND_TOP_ANY gives a serial below 2^63, so it is never negative and
// fits a signed 64-bit value.
constexpr int SERIAL_BITS = 63;

// Serialises the making of the pair within the process; between processes the
// store is published with link(), which only one of them wins.
std::mutex s_storeLock;

// Adapts an OpenSSL free function into a unique_ptr deleter, so each object is freed on every
// return path.
template <typename T, void (*Free)(T*)>
struct CFreer {
    void operator()(T* object) const { Free(object); }
};
using CKey = std::unique_ptr<EVP_PKEY, CFreer<EVP_PKEY, EVP_PKEY_free>>;
using CCertificate = std::unique_ptr<X509, CFreer<X509, X509_free>>;
using CBio = std::unique_ptr<BIO, CFreer<BIO, BIO_free_all>>;

void LogFailure(const std::string& path, const wxString& reason)
{
    LogError(L"InstallDefaultCredentials(): %.128s: %.128s", wxString::FromUTF8(path), reason);
}

void LogSystemFailure(const std::string& path, int error)
{
    LogFailure(path, ErrnoToString(error));
}

bool AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is its own issuer and subject. The "hash" subject key identifier is derived
    // from its public key, so this must run after X509_set_pubkey, which is the order
    // MakeCertificate uses.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    bool ok = extension && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

bool SetRandomSerial(X509* certificate)
{
    BIGNUM* serial = BN_new();
    bool ok = serial && BN_rand(serial, SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(serial);
    return ok;
}

bool SetSubject(X509* certificate)
{
    // Adds a fixed organisation and common name to the subject and copies that name as the issuer,
    // which makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(certificate);
    const auto* organisation = reinterpret_cast<const unsigned char*>("Quellmark");
    const auto* common = reinterpret_cast<const unsigned char*>("Halvane Agent");
    return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, organisation, -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common, -1, -1, 0) == 1 &&
           X509_set_issuer_name(certificate, name) == 1;
}

CCertificate MakeCertificate(EVP_PKEY* key)
{
    CCertificate certificate(X509_new());
    X509* c = certificate.get();
    // Version value 2 means X.509 v3. Validity runs from now to VALIDITY_DAYS later, and the
    // certificate is signed with SHA-256 by its own key. Any failing step yields an empty pointer.
    bool ok = c && X509_set_version(c, 2) == 1 && SetRandomSerial(c) && SetSubject(c) &&
              X509_gmtime_adj(X509_getm_notBefore(c), 0) && X509_time_adj_ex(X509_getm_notAfter(c), VALIDITY_DAYS, 0, nullptr) &&
              X509_set_pubkey(c, key) == 1 && AddExtension(c, NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(c, NID_subject_key_identifier, "hash") && X509_sign(c, key, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : CCertificate();
}

// The certificate, then the key in PKCS#8 form, with line-feed line ends.
bool MakeCredentialsText(std::string& text)
{
    CKey key(EVP_RSA_gen(RSA_BITS));
    CCertificate certificate = key ? MakeCertificate(key.get()) : CCertificate();
    CBio bio(BIO_new(BIO_s_mem()));
    if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    text.assign(data, static_cast<size_t>(length));
    // The memory BIO wipes nothing by itself.
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    return true;
}

bool WriteAll(int descriptor, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t written = write(descriptor, content.data() + done, content.size() - done);
        // An interrupted write is retried. A short write continues from where it stopped, and a
        // zero or failed write ends the loop with false.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Writes a temporary file beside the target, owner-only before the first byte,
// and flushes it to disk. Its path, or empty with errno set.
std::string WriteTemporary(const std::string& target, const std::string& content)
{
    std::string path = target + ".XXXXXX";
    // mkstemp replaces the six X with a unique suffix and creates the file for its owner only.
    int descriptor = mkstemp(path.data());
    if (descriptor < 0)
        return std::string();
    SecureFileOrDirectory(wxString::FromUTF8(path));
    bool ok = WriteAll(descriptor, content) && fsync(descriptor) == 0;
    // errno is saved before close(), so the caller sees the write or fsync error; EIO is used when
    // errno holds no code.
    int error = errno;
    ok = close(descriptor) == 0 && ok;
    if (!ok) {
        unlink(path.c_str());
        errno = error ? error : EIO;
        return std::string();
    }
    return path;
}

// Creates the missing directories of the path, owner-only.
bool MakeParentDirectories(const std::string& path)
{
    // The search starts after index 0, so a leading slash yields no empty directory name. Each
    // prefix that ends at a slash is made, but the last component is not: "/a/b/c.pem" makes "/a"
    // and "/a/b". Directories that already exist are accepted.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Makes a pair and publishes it as the store, unless another process was first.
bool CreateStore(const std::string& store)
{
    std::string text;
    if (!MakeParentDirectories(store)) {
        LogSystemFailure(store, errno);
        return false;
    }
    if (!MakeCredentialsText(text)) {
        LogFailure(store, OpenSSLError());
        return false;
    }
    std::string temporary = WriteTemporary(store, text);
    Scrub(text);
    if (temporary.empty()) {
        LogSystemFailure(store, errno);
        return false;
    }
    // link() never replaces an existing store. EEXIST means another process published first; that
    // counts as success, and its pair is the one read back. The temporary name is removed either
    // way, because the store keeps its own link.
    bool published = link(temporary.c_str(), store.c_str()) == 0 || errno == EEXIST;
    int error = errno;
    unlink(temporary.c_str());
    if (!published)
        LogSystemFailure(store, error);
    return published;
}

// The text of this installation's pair, made on first need.
bool ReadDefaultCredentials(std::string& text)
{
    // The lock is held across the read, the creation and the re-read, so two threads of this
    // process never both make a pair.
    std::lock_guard<std::mutex> lock(s_storeLock);
    std::string store = ZorPlatform::PlatformPath(STORE_FILE);
    int error = ZorPlatform::ReadTextFile(store, text);
    if (error == ENOENT) {
        if (!CreateStore(store))
            return false;
        // Read again, whether this process or another one published the store.
        error = ZorPlatform::ReadTextFile(store, text);
    }
    if (error != 0) {
        LogSystemFailure(store, error);
        return false;
    }
    return true;
}

} // namespace

bool WriteDefaultCredentials(const wxString& path)
{
    std::string target(path.utf8_str());
    std::string text;
    if (!ReadDefaultCredentials(text))
        return false;
    // The text is converted only for this copy; the store keeps line feeds.
    std::string content = ZorPlatform::WithCrLf(text);
    Scrub(text);
    std::string temporary = WriteTemporary(target, content);
    Scrub(content);
    // rename() replaces the target in one step, so the caller's file holds either its old content
    // or the whole new pair.
    if (temporary.empty() || rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        if (!temporary.empty())
            unlink(temporary.c_str());
        LogSystemFailure(target, error);
        return false;
    }
    return true;
}

wxString GetDefaultCredentialsFingerprint()
{
    std::string text;
    if (!ReadDefaultCredentials(text))
        return wxString();
    CCertificate certificate(CSSLCert::ReadPem(text));
    Scrub(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha1(), digest, &length) != 1)
        return wxString();
    return toHexString(std::string(reinterpret_cast<char*>(digest), length));
}

} // namespace ZorRpc
