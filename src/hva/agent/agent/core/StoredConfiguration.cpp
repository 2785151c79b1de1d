/*
 * Provides a zlib filter BIO that compresses on write and inflates on read, and puts it above a
 * cipher BIO whose key comes from the machine fingerprint to form the rule-file chain. It also
 * opens the manager's PKCS#7 configuration. The base64 text is decoded to a message. An enveloped
 * message is decrypted with the agent's key and inflated into the inner signed message. The signed
 * content is then verified against the manager (or read as is), parsed as XML, and returned with
 * the signer's messageDigest. CFileConfigurationTrust rereads its files in each getter, and
 * buffers that held plaintext or key bytes are cleansed before release.
 */
#include "core/StoredConfiguration.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <zlib.h>

#include <wx/file.h>
#include <wx/filename.h>

#include "rpc/keys/Fingerprint.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLCert.h"

namespace ZorAgent {

using ZorRpc::LogError;

// ---- zlib filter --------------------------------------------------------------

namespace {

// Size of the staging buffer: deflate output collects here before it goes to the next BIO, and
// inflate input is read into it from the next BIO.
constexpr size_t ZLIB_CHUNK = 16384;

// One direction per BIO: the first write or read decides which.
struct CZlibState {
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocators.
    z_stream stream{};
    // None until the first write or read picks a direction; ZlibDestroy uses it to call the
    // matching End function.
    enum class Mode { None, Deflate, Inflate } mode = Mode::None;
    // Deflating: set once the flush has written the end of the stream, after which writes fail.
    // Inflating: set at Z_STREAM_END, after which reads return 0.
    bool finished = false;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(ZLIB_CHUNK);
};

CZlibState* StateOf(BIO* bio) { return static_cast<CZlibState*>(BIO_get_data(bio)); }

int ZlibCreate(BIO* bio)
{
    // The state is owned by the BIO until ZlibDestroy; init is set at once because no control call
    // is needed before the first read or write.
    BIO_set_data(bio, new CZlibState);
    BIO_set_init(bio, 1);
    return 1;
}

int ZlibDestroy(BIO* bio)
{
    CZlibState* state = StateOf(bio);
    if (!state)
        return 0;
    // Only an initialised stream is ended; a BIO freed before any read or write is still in
    // Mode::None.
    if (state->mode == CZlibState::Mode::Deflate)
        deflateEnd(&state->stream);
    else if (state->mode == CZlibState::Mode::Inflate)
        inflateEnd(&state->stream);
    // The buffer held compressed or plain bytes of configuration or rule data.
    OPENSSL_cleanse(state->buffer.data(), state->buffer.size());
    delete state;
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

bool WriteAll(BIO* next, const unsigned char* data, size_t length)
{
    // BIO_write may take fewer bytes than offered, so the loop resumes after each partial write; a
    // zero or negative result fails at once with no retry.
    while (length > 0) {
        int written = BIO_write(next, data, static_cast<int>(length));
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Runs deflate over the pending input and passes every produced byte on.
bool DeflateInto(CZlibState& state, BIO* next, int flush)
{
    // Each pass gives deflate the whole empty buffer and hands on whatever it produced.
    for (;;) {
        state.stream.next_out = state.buffer.data();
        state.stream.avail_out = static_cast<uInt>(state.buffer.size());
        int result = deflate(&state.stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        size_t produced = state.buffer.size() - state.stream.avail_out;
        if (!WriteAll(next, state.buffer.data(), produced))
            return false;
        // With Z_FINISH the loop runs until deflate reports the stream end. Otherwise it stops
        // when output space was left unused, because then all pending input was consumed. A pass
        // that fills all 16384 bytes repeats, since more output may be waiting.
        if (flush == Z_FINISH ? result == Z_STREAM_END : state.stream.avail_out != 0)
            return true;
    }
}

int ZlibWrite(BIO* bio, const char* data, int length)
{
    CZlibState* state = StateOf(bio);
    BIO* next = BIO_next(bio);
    // A BIO that has started inflating, or whose deflate stream was finished by a flush, takes no
    // more writes.
    if (!state || !next || length < 0 || state->mode == CZlibState::Mode::Inflate || state->finished)
        return -1;
    // The first write fixes the direction and initialises deflate at the default level.
    if (state->mode == CZlibState::Mode::None) {
        if (deflateInit(&state->stream, Z_DEFAULT_COMPRESSION) != Z_OK)
            return -1;
        state->mode = CZlibState::Mode::Deflate;
    }
    state->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    state->stream.avail_in = static_cast<uInt>(length);
    if (!DeflateInto(*state, next, Z_NO_FLUSH))
        return -1;
    // DeflateInto has consumed every input byte, so the full length is reported even though some
    // compressed output may stay inside zlib until the BIO is flushed.
    return length;
}

int ZlibRead(BIO* bio, char* out, int capacity)
{
    CZlibState* state = StateOf(bio);
    BIO* next = BIO_next(bio);
    if (!state || !next || capacity <= 0 || state->mode == CZlibState::Mode::Deflate)
        return -1;
    // The first read fixes the direction; inflateInit expects a zlib header (RFC 1950), not raw
    // deflate or gzip.
    if (state->mode == CZlibState::Mode::None) {
        if (inflateInit(&state->stream) != Z_OK)
            return -1;
        state->mode = CZlibState::Mode::Inflate;
    }
    state->stream.next_out = reinterpret_cast<Bytef*>(out);
    state->stream.avail_out = static_cast<uInt>(capacity);
    // Loops until at least one byte has been produced or the stream ended. Input is refilled from
    // the next BIO in chunks of up to 16384 bytes, and unconsumed input stays in the buffer for
    // the next call.
    while (!state->finished && state->stream.avail_out == static_cast<uInt>(capacity)) {
        if (state->stream.avail_in == 0) {
            int got = BIO_read(next, state->buffer.data(), static_cast<int>(state->buffer.size()));
            if (got <= 0)
                return -1;  // the stream ended before its end mark
            state->stream.next_in = state->buffer.data();
            state->stream.avail_in = static_cast<uInt>(got);
        }
        // Z_BUF_ERROR only means no progress was possible, so the loop refills input and tries
        // again.
        int result = inflate(&state->stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            state->finished = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            return -1;
    }
    // The count of bytes produced; 0 once the stream has ended.
    return capacity - static_cast<int>(state->stream.avail_out);
}

long ZlibCtrl(BIO* bio, int command, long number, void* pointer)
{
    CZlibState* state = StateOf(bio);
    BIO* next = BIO_next(bio);
    if (!next)
        return 0;
    // A flush while deflating finishes the stream. Deflate runs with Z_FINISH and no new input,
    // writing the remaining output and the trailer. The flag makes a later flush only pass on.
    // Every command, including this flush, is then forwarded to the next BIO.
    if (command == BIO_CTRL_FLUSH && state && state->mode == CZlibState::Mode::Deflate && !state->finished) {
        state->stream.next_in = nullptr;
        state->stream.avail_in = 0;
        if (!DeflateInto(*state, next, Z_FINISH))
            return 0;
        state->finished = true;
    }
    return BIO_ctrl(next, command, number, pointer);
}

BIO_METHOD* MakeZlibMethod()
{
    // A filter type with a fresh index, so it never collides with the built-in BIO types.
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "zlib filter");
    BIO_meth_set_create(method, ZlibCreate);
    BIO_meth_set_destroy(method, ZlibDestroy);
    BIO_meth_set_write(method, ZlibWrite);
    BIO_meth_set_read(method, ZlibRead);
    BIO_meth_set_ctrl(method, ZlibCtrl);
    return method;
}

} // namespace

const BIO_METHOD* ZlibFilterMethod()
{
    // Built once on first use; a function-local static initialises thread-safely and is never
    // freed.
    static BIO_METHOD* method = MakeZlibMethod();
    return method;
}

// ---- rule-file cipher ---------------------------------------------------------

namespace {

// Shared with the payload compiler, which derives the same key.
constexpr int RULE_FILE_KEY_ITERATIONS = 2048;

const EVP_CIPHER* RuleFileCipher()
{
    // The first cipher that this OpenSSL build knows, in order of preference; null when none is
    // available.
    for (const char* name : {"aes-256-cbc", "aes-128-cbc", "des-ede3-cbc"}) {
        if (const EVP_CIPHER* cipher = EVP_get_cipherbyname(name))
            return cipher;
    }
    return nullptr;
}

const EVP_MD* RuleFileDigest()
{
    const EVP_MD* digest = EVP_get_digestbyname("sha256");
    return digest ? digest : EVP_get_digestbyname("sha1");
}

bool PushCipher(BIO*& chain, bool encrypt)
{
    // The fingerprint is folded into these 16 bytes, which become the pass phrase for
    // EVP_BytesToKey.
    unsigned char passPhrase[16] = {};
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};
    bool ok = false;
    {
        ZorRpc::CFingerprintContext fingerprint;
        if (ZorRpc::FingerprintHashSlots(ZorRpc::FINGERPRINT_MACHINE_SELECTION, fingerprint) == ZorRpc::FINGERPRINT_OK) {
            // Byte i lands at position i modulo 16, so later bytes overwrite earlier ones: with a
            // 20-byte digest, bytes 16 to 19 replace positions 0 to 3.
            for (size_t i = 0; i < ZorRpc::FINGERPRINT_DIGEST_SIZE; ++i)
                passPhrase[i % sizeof passPhrase] = fingerprint.fold[i];
            const EVP_CIPHER* cipher = RuleFileCipher();
            const EVP_MD* digest = RuleFileDigest();
            BIO* cipherBio = nullptr;
            // No salt, a fixed iteration count and the machine fingerprint make key and IV
            // reproducible on the same machine, which lets the reading side derive the same pair.
            if (cipher && digest &&
                EVP_BytesToKey(cipher, digest, nullptr, passPhrase, sizeof passPhrase, RULE_FILE_KEY_ITERATIONS, key,
                               iv) > 0 &&
                (cipherBio = BIO_new(BIO_f_cipher())) != nullptr) {
                ok = BIO_set_cipher(cipherBio, cipher, key, iv, encrypt ? 1 : 0) == 1;
                chain = BIO_push(cipherBio, chain);
            }
        }
    }
    // Cleansed after the fingerprint context has left its scope, on success and on failure alike.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(passPhrase, sizeof passPhrase);
    // The compression filter goes above the cipher: written data is compressed and then encrypted,
    // and read data is decrypted and then inflated.
    if (BIO* zlib = BIO_new(ZlibFilterMethod()))
        chain = BIO_push(zlib, chain);
    else
        ok = false;
    if (!ok)
        LogError(L"!3008!3008|");
    return ok;
}

} // namespace

bool PushRuleFileCipher(BIO*& chain) { return PushCipher(chain, true); }

bool PushRuleFileDecipher(BIO*& chain) { return PushCipher(chain, false); }

// ---- trust from the agent's files -----------------------------------------------

namespace {

// Returns an empty string when the file is missing, cannot be opened, is empty, or reads short.
std::string ReadWholeFile(const wxString& path)
{
    std::string bytes;
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path))
        return bytes;
    wxFileOffset length = file.Length();
    if (length <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(length));
    if (file.Read(&bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size()))
        bytes.clear();
    return bytes;
}

class CFileConfigurationTrust : public CConfigurationTrust {
public:
    CFileConfigurationTrust(const wxString& credentials, const wxString& manager)
        : m_credentials(credentials), m_manager(manager)
    {
    }
    std::recursive_mutex& Lock() override { return m_lock; }
    EVP_PKEY* GetAgentPrivateKey() override
    {
        // Key and certificate share the credentials file, and each getter reads it afresh. The PEM
        // text is scrubbed once the key is parsed.
        std::string pem = ReadWholeFile(m_credentials);
        EVP_PKEY* key = pem.empty() ? nullptr : ZorRpc::GetPrivateKey(pem, nullptr, nullptr);
        ZorRpc::Scrub(pem);
        return key;
    }
    X509* GetAgentCertificate() override { return ZorRpc::CSSLCert::ReadPem(ReadWholeFile(m_credentials)); }
    X509* GetManagerCertificate() override { return ZorRpc::CSSLCert::ReadPem(ReadWholeFile(m_manager)); }
    // The store trusts only the manager certificate. X509_STORE_add_cert takes its own reference,
    // so the local one is freed.
    X509_STORE* GetTrustedStore() override
    {
        X509_STORE* store = X509_STORE_new();
        if (X509* manager = GetManagerCertificate()) {
            X509_STORE_add_cert(store, manager);
            X509_free(manager);
        }
        return store;
    }

private:
    // VerifySignedConfiguration holds this lock while it uses the key and certificates.
    std::recursive_mutex m_lock;
    wxString m_credentials;
    wxString m_manager;
};

} // namespace

std::shared_ptr<CConfigurationTrust> NewFileConfigurationTrust(const wxString& credentialsFile,
                                                               const wxString& managerCertificateFile)
{
    return std::make_shared<CFileConfigurationTrust>(credentialsFile, managerCertificateFile);
}

// ---- verification -----------------------------------------------------------------

namespace {

struct CBioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using CBioPtr = std::unique_ptr<BIO, CBioFree>;
struct CPkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using CPkcs7Ptr = std::unique_ptr<PKCS7, CPkcs7Free>;

// Thrown inside the verification for an error of the TLS library.
struct COpenSSLFailure {};

PKCS7* ReadBase64Message(const std::string& base64)
{
    BIO* memory = BIO_new_mem_buf(base64.data(), static_cast<int>(base64.size()));
    BIO* decoder = BIO_new(BIO_f_base64());
    if (!memory || !decoder) {
        BIO_free(memory);
        BIO_free(decoder);
        return nullptr;
    }
    // Once pushed, the chain owns both BIOs and BIO_free_all releases them together; the caller
    // owns the returned message.
    CBioPtr chain(BIO_push(decoder, memory));
    return d2i_PKCS7_bio(chain.get(), nullptr);
}

// The enveloped content, through the compression filter, as the inner message.
PKCS7* OpenEnvelope(PKCS7* envelope, EVP_PKEY* key, X509* certificate)
{
    // PKCS7_decrypt writes the decrypted, still compressed bytes into this memory BIO.
    CBioPtr plain(BIO_new(BIO_s_mem()));
    if (!plain || PKCS7_decrypt(envelope, key, certificate, plain.get(), 0) != 1)
        return nullptr;
    BIO* zlib = BIO_new(ZlibFilterMethod());
    if (!zlib)
        return nullptr;
    // The chain takes over the memory BIO. The raw pointer is kept so that its bytes can be
    // cleansed before the chain frees it at return.
    BIO* memory = plain.release();
    CBioPtr chain(BIO_push(zlib, memory));
    PKCS7* inner = d2i_PKCS7_bio(chain.get(), nullptr);
    char* bytes = nullptr;
    // Whatever decrypted bytes the memory BIO still holds are wiped before it is freed.
    long length = BIO_get_mem_data(memory, &bytes);
    if (bytes && length > 0)
        OPENSSL_cleanse(bytes, static_cast<size_t>(length));
    return inner;
}

std::string TakeMemory(BIO* memory)
{
    char* bytes = nullptr;
    // Copies the BIO's bytes out and wipes them in place, so only the returned string keeps the
    // content.
    long length = BIO_get_mem_data(memory, &bytes);
    std::string content;
    if (bytes && length > 0) {
        content.assign(bytes, static_cast<size_t>(length));
        OPENSSL_cleanse(bytes, static_cast<size_t>(length));
    }
    return content;
}

// The signed content: verified against the manager, or (profile tool) taken as is.
bool ReadSignedContent(PKCS7* message, CConfigurationTrust* trust, bool verify, std::string& content)
{
    CBioPtr out(BIO_new(BIO_s_mem()));
    if (!out)
        return false;
    // Verifying passes the manager certificate as an extra signer certificate and checks against
    // the trusted store. Without a trust object the store is empty.
    if (verify) {
        X509* manager = trust ? trust->GetManagerCertificate() : nullptr;
        X509_STORE* store = trust ? trust->GetTrustedStore() : X509_STORE_new();
        STACK_OF(X509)* extra = sk_X509_new_null();
        if (manager)
            sk_X509_push(extra, manager);
        int verified = store && extra ? PKCS7_verify(message, extra, store, nullptr, out.get(), 0) : 0;
        // Frees the manager certificate reference along with the stack.
        sk_X509_pop_free(extra, X509_free);
        X509_STORE_free(store);
        if (verified != 1)
            return false;
    } else {
        // Unverified path: the content is read through PKCS7_dataInit in 4096-byte pieces.
        BIO* data = PKCS7_dataInit(message, nullptr);
        if (!data)
            return false;
        char buffer[4096];
        int got;
        while ((got = BIO_read(data, buffer, sizeof buffer)) > 0)
            BIO_write(out.get(), buffer, got);
        OPENSSL_cleanse(buffer, sizeof buffer);
        BIO_free_all(data);
    }
    content = TakeMemory(out.get());
    return true;
}

bool FindMessageDigest(PKCS7* message, wxString& digest, wxString& reason)
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message);
    // Exactly one signer is accepted; the digest then comes from its signed attributes and is
    // returned as hex.
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        reason = wxS("PKCS7 data is not signed or has multiple signers");
        return false;
    }
    ASN1_TYPE* attribute = PKCS7_get_signed_attribute(sk_PKCS7_SIGNER_INFO_value(signers, 0), NID_pkcs9_messageDigest);
    if (!attribute || attribute->type != V_ASN1_OCTET_STRING) {
        reason = wxS("PKCS7 messageDigest missing or wrong data type");
        return false;
    }
    const ASN1_OCTET_STRING* octets = attribute->value.octet_string;
    digest = ZorRpc::toHexString(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                                             static_cast<size_t>(ASN1_STRING_length(octets))));
    return true;
}

// Wraps the base64 in the element's tags: element "X" and base64 "AB" give "<X>\nAB\n</X>\n".
wxString StoredForm(const ZorRpc::CSignedSecurityConfiguration& signedConfiguration, const wxString& base64)
{
    wxString element = signedConfiguration.GetElementName();
    return wxS("<") + element + wxS(">\n") + base64 + wxS("\n</") + element + wxS(">\n");
}

// Steps after the message is open; false with the reason set.
bool UnpackSigned(PKCS7* message, const ZorRpc::CSignedSecurityConfiguration& signedConfiguration,
                  const wxString& trimmed, ZorRpc::CSecurityConfiguration*& configuration, wxString& signedText,
                  wxString& digest, wxString& reason, CConfigurationTrust* trust, bool verify)
{
    // An enveloped message has already been unwrapped by the caller, so anything not signed here
    // is rejected.
    if (!PKCS7_type_is_signed(message)) {
        reason = wxS("PKCS7 data is neither signed nor enveloped");
        return false;
    }
    std::string content;
    // A failed verification or read is thrown rather than given a reason, so the caller reports
    // the OpenSSL error queue.
    if (!ReadSignedContent(message, trust, verify, content))
        throw COpenSSLFailure();
    if (content.empty()) {
        reason = wxS("Error getting data from signed SecurityConfiguration");
        return false;
    }
    // Any previous object is deleted before parsing; on a parse failure the caller still holds the
    // new, partly filled object.
    delete configuration;
    configuration = new ZorRpc::CSecurityConfiguration();
    wxString document = wxString::FromUTF8(content.data(), content.size());
    ZorRpc::Scrub(content);
    int parsed = configuration->FromXML(document);
    ZorRpc::Scrub(document);
    if (parsed != 0 || !configuration->ElementWasParsed()) {
        reason = wxS("Error decoding signed SecurityConfiguration XML");
        return false;
    }
    // The old stored text is scrubbed before it is replaced.
    ZorRpc::Scrub(signedText);
    signedText = StoredForm(signedConfiguration, trimmed);
    // The digest is looked up last; if that fails, configuration and signedText are already set,
    // but the result is false.
    return FindMessageDigest(message, digest, reason);
}

} // namespace

bool VerifySignedConfiguration(const ZorRpc::CSignedSecurityConfiguration& signedConfiguration,
                               ZorRpc::CSecurityConfiguration*& configuration, wxString& signedText,
                               wxString& digest, wxString& errorText, CConfigurationTrust* trust,
                               EVP_PKEY* privateKey, X509* certificate)
{
    errorText.clear();
    wxString trimmed = signedConfiguration.GetCharacterData();
    trimmed.Trim(true).Trim(false);
    const wxScopedCharBuffer utf8 = trimmed.utf8_str();
    // The signature is checked only when neither a key nor a certificate was passed in.
    const bool verify = !privateKey && !certificate;
    wxString reason;
    bool ok = false;
    // Clears the error queue so that OpenSSLError reports only errors raised by this call.
    ERR_clear_error();
    try {
        CPkcs7Ptr message(ReadBase64Message(std::string(utf8.data(), utf8.length())));
        if (!message)
            throw COpenSSLFailure();
        if (PKCS7_type_is_enveloped(message.get())) {
            // Locked only when there is a trust object; held until the enveloped branch ends.
            std::unique_lock<std::recursive_mutex> lock;
            if (trust)
                lock = std::unique_lock<std::recursive_mutex>(trust->Lock());
            EVP_PKEY* key = privateKey ? privateKey : (trust ? trust->GetAgentPrivateKey() : nullptr);
            X509* agentCertificate = certificate ? certificate : (trust ? trust->GetAgentCertificate() : nullptr);
            // The missing-key message is logged only when the key was to come from trust.
            if (!key && !privateKey)
                ZorRpc::LogPrivateKeyUnavailable();
            PKCS7* inner = key ? OpenEnvelope(message.get(), key, agentCertificate) : nullptr;
            // Only objects obtained from trust are freed; the passed-in key and certificate stay
            // with the caller.
            if (key != privateKey)
                EVP_PKEY_free(key);
            if (agentCertificate != certificate)
                X509_free(agentCertificate);
            // A missing key returns its own message instead of the PKCS7 error text.
            if (!key) {
                errorText = wxS("Unable to access the private key. The agent will have to be deactivated and then "
                                "re-activated.");
                return false;
            }
            if (!inner)
                throw COpenSSLFailure();
            // The inner signed message replaces the envelope, which the reset frees.
            message.reset(inner);
        }
        ok = UnpackSigned(message.get(), signedConfiguration, trimmed, configuration, signedText, digest, reason,
                          trust, verify);
    } catch (const COpenSSLFailure&) {
        // The OpenSSL error text is cut to 128 characters and the log line to 256.
        errorText = ZorRpc::Format(L"Error processing PKCS7 data: %.128s", ZorRpc::OpenSSLError());
        LogError(L"%.256s", errorText);
        return false;
    }
    // Failures that carry a reason are logged and returned as errorText.
    if (!ok) {
        errorText = reason;
        LogError(L"%.128s", reason);
    }
    return ok;
}

} // namespace ZorAgent
