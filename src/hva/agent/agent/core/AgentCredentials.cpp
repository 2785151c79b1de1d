// CAgentApp's TLS side: the server context, the manager certificate that
// activates the agent and the agent's own credentials, whose private key is
// kept encrypted under a pass phrase wrapped with the machine fingerprint.
#include <cstring>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <wx/filename.h>

#include "core/AgentApp.h"
#include "core/MappedFile.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/keys/Fingerprint.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/OpenSSLSupport.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"

namespace ZorAgent {

namespace {

// The server's own order decides among these, because InitOpenSSL also sets
// SSL_OP_CIPHER_SERVER_PREFERENCE.
constexpr const char* SERVER_CIPHER_LIST = "AES256-SHA:DES-CBC3-SHA:AES128-SHA";
// This caps the RAND_poll calls in InitOpenSSL, so a generator that never reports itself seeded
// cannot hold up startup.
constexpr int SEED_POLLS = 100;
// The private key is encrypted under this many random bytes, and the same 128 bytes are then
// wrapped with the machine fingerprint.
constexpr size_t PASS_PHRASE_LENGTH = 128;
// EncryptAgentCredentials uses the first name the library knows: without aes-256-cbc it takes
// aes-128-cbc, and so on down the list.
constexpr const char* CREDENTIAL_CIPHERS[] = {"aes-256-cbc", "aes-128-cbc", "des-ede3-cbc", "des-cbc"};

wxString VerifyErrorText(int code)
{
    return wxString::FromUTF8(X509_verify_cert_error_string(code));
}

// The event 2001 and the library's reasons for a key that cannot be read.
void LogPrivateKeyFailure()
{
    ZorRpc::LogPrivateKeyUnavailable();
    ZorRpc::LogQueuedOpenSSLErrors(L"GetSslOurCertificatePrivateKey() - OpenSSL %.128s");
}

// Why the private key of a credentials text could not be read; asked tells
// that the reader met an encrypted key.
const wchar_t* KeyProblem(const std::string& text, bool asked)
{
    // A key that still failed although it was encrypted points at the pass phrase. Otherwise the
    // PEM marker tells a missing key from an unreadable one.
    if (asked)
        return L"holds a private key encrypted under a pass phrase that this machine cannot open";
    if (text.find("PRIVATE KEY-----") == std::string::npos)
        return L"holds no private key";
    return L"holds a private key that cannot be read";
}

// Why a certificate and key cannot serve as the agent's credentials; null
// when they can.
const wchar_t* PairProblem(X509* certificate, EVP_PKEY* key)
{
    if (certificate == nullptr)
        return L"holds no certificate";
    if (key == nullptr || X509_check_private_key(certificate, key) != 1)
        return L"holds a private key that does not belong to its certificate";
    return nullptr;
}

// The cause in plain words, before the event that tells what to do about it.
void LogCredentialsProblem(const wxString& path, const wchar_t* problem)
{
    ZorRpc::LogError(L"CAgentApp::UseNewCertificateAndKey() - '%s' %s.", path, problem);
}

} // namespace

// The steps run in order: library strings and thread support, seeding, a fresh server context
// under the certificate lock, and only then the files checked against that context.
bool CAgentApp::InitOpenSSL()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ZorRpc::OpenSSLThreadSetup();
    for (int poll = 0; poll < SEED_POLLS && RAND_status() != 1; ++poll)
        RAND_poll();
    {
        std::lock_guard<std::mutex> lock(m_certificateLock);
        ZorRpc::CSSLContext::Delete(m_sslContext);
        m_sslContext = ZorRpc::CSSLContext::New(TLS_server_method());
        if (m_sslContext == nullptr)
            return false;
        SSL_CTX_set_cipher_list(m_sslContext->Get(), SERVER_CIPHER_LIST);
        SSL_CTX_set_options(m_sslContext->Get(), SSL_OP_NO_SSLv2 | SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    return LoadCertificates();
}

void CAgentApp::SetPeerVerification(bool requireCertificate)
{
    // With true, a peer that shows no certificate fails the handshake. With false, a certificate
    // is requested but not required. Callers hold m_certificateLock.
    const int mode = SSL_VERIFY_PEER | (requireCertificate ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0);
    m_sslContext->SetVerify(mode, ZorRpc::CSSLContext::SSLVerifyCallback);
}

// Activation follows the manager certificate file. When the file is present and valid, it becomes
// the trust anchor and peers must show certificates. When it is absent, the agent is not
// activated.
bool CAgentApp::LoadCertificates()
{
    const wxString managerFile = m_paths.managerCertificate;
    if (wxFileName::FileExists(managerFile)) {
        ZorRpc::SecureFileOrDirectory(managerFile);
        // IsValid gives -1 for a library failure, 0 for a certificate that verifies, and otherwise
        // an X509 verify code, which is logged as text.
        const int valid = ZorRpc::CSSLCert::IsValid(managerFile, m_sslContext);
        if (valid == -1) {
            ZorRpc::LogError(L"!2001!Bad manager certificate - OpenSSL %.128s", ZorRpc::OpenSSLError());
            return false;
        }
        if (valid != 0) {
            ZorRpc::LogError(L"!2001!Bad manager certificate - %.128s", VerifyErrorText(valid));
            return false;
        }
        std::lock_guard<std::mutex> lock(m_certificateLock);
        if (m_sslContext->LoadVerifyLocations(managerFile) != 1) {
            ZorRpc::LogError(L"!2001!LoadVerifyLocations(%.128s) OpenSSL %.128s", managerFile, ZorRpc::OpenSSLError());
            return false;
        }
        ZorRpc::CSSLCert::Delete(m_managerCertificate);
        m_managerCertificate = ZorRpc::CSSLCert::Decode(managerFile);
        m_managerFingerprint = m_managerCertificate ? m_managerCertificate->GetFingerprint() : wxString();
        SetPeerVerification(true);
        m_activated = true;
    } else {
        std::lock_guard<std::mutex> lock(m_certificateLock);
        SetPeerVerification(false);
        m_activated = false;
    }
    // A missing credentials file is rewritten from defaults. That also deletes the manager
    // certificate just loaded and clears activation again.
    if (!wxFileName::FileExists(m_paths.agentCredentials) && !RevertToDefaultCredentials())
        return false;
    return UseNewCertificateAndKey(m_paths.agentCredentials);
}

void CAgentApp::ForgetManagerCertificate()
{
    ZorRpc::CSSLCert::Delete(m_managerCertificate);
    m_managerCertificate = nullptr;
    m_managerFingerprint.clear();
}

bool CAgentApp::RevertToDefaultCredentials()
{
    // The defaults are written first, so if that fails nothing else changes.
    if (!ZorRpc::WriteDefaultCredentials(m_paths.agentCredentials))
        return false;
    // The manager certificate goes with the old credentials: its file, the context's trust and the
    // peer requirement are all reset.
    if (wxFileName::FileExists(m_paths.managerCertificate))
        wxRemoveFile(m_paths.managerCertificate);
    std::lock_guard<std::mutex> lock(m_certificateLock);
    ForgetManagerCertificate();
    m_sslContext->ResetVerifyLocations();
    SetPeerVerification(false);
    m_activated = false;
    return true;
}

bool CAgentApp::ReadCredentialsText(const wxString& path, std::string& text)
{
    std::unique_ptr<CMappedFile> file(CMappedFile::Create());
    size_t size = 0;
    const void* view = file->Map(path, size);
    // A file that cannot be mapped, or that is empty, counts as unreadable.
    if (view == nullptr || size == 0)
        return false;
    text.assign(static_cast<const char*>(view), size);
    file->Unmap();
    return true;
}

// This checks the credentials file, reads its certificate and key, checks that they pair, and
// installs them under the lock. The raw text is kept for later key reads. Each failure logs its
// cause and returns false.
bool CAgentApp::UseNewCertificateAndKey(const wxString& path)
{
    ZorRpc::SecureFileOrDirectory(path);
    const int valid = ZorRpc::CSSLCert::IsValid(path, m_sslContext);
    // Only a verify code is fatal here. A -1 skips the read, which leaves certificate and key
    // null, so PairProblem reports "holds no certificate".
    if (valid != 0 && valid != -1) {
        ZorRpc::LogError(L"!2001!The agent certificate is not valid. The agent will have to be removed and "
                         L"re-installed. OpenSSL %.256s",
                         VerifyErrorText(valid));
        return false;
    }
    std::string text;
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    // GetPrivateKey sets both flags, and together they decide at the end whether the file is
    // rewritten encrypted.
    bool asked = false;
    bool rewrap = false;
    if (valid == 0) {
        if (!ReadCredentialsText(path, text))
            return false;
        certificate = ZorRpc::CSSLCert::ReadPem(text);
        key = ZorRpc::GetPrivateKey(text, &asked, &rewrap);
        if (key == nullptr) {
            LogCredentialsProblem(path, KeyProblem(text, asked));
            LogPrivateKeyFailure();
            X509_free(certificate);
            ZorRpc::Scrub(text);
            return false;
        }
    }
    // A key that does not belong to the certificate is a failure too: the
    // handshake could not use the pair.
    if (const wchar_t* problem = PairProblem(certificate, key)) {
        LogCredentialsProblem(path, problem);
        ZorRpc::LogError(L"!2001!The agent credentials could not be loaded. The agent will have to be removed and "
                         L"re-installed. OpenSSL %.256s",
                         ZorRpc::OpenSSLError());
        X509_free(certificate);
        EVP_PKEY_free(key);
        ZorRpc::Scrub(text);
        return false;
    }
    {
        // Certificate, fingerprint, kept text and verify locations all change under one lock, so
        // GetAgentCredentialsText never sees a mix of old and new.
        std::lock_guard<std::mutex> lock(m_certificateLock);
        ZorRpc::CSSLCert::Delete(m_agentCertificate);
        m_agentCertificate = ZorRpc::CSSLCert::New(certificate);
        m_agentFingerprint = m_agentCertificate->GetFingerprint();
        ZorRpc::Scrub(m_credentialsText);
        m_credentialsText = text;
        m_sslContext->LoadVerifyLocations(path);
    }
    ZorRpc::Scrub(text);
    // The file is re-encrypted when the key was read unencrypted (asked false) or rewrap was set.
    // The rewrite's result does not undo the load.
    if (!asked || rewrap)
        EncryptAgentCredentials(path, key, certificate);
    EVP_PKEY_free(key);
    return true;
}

// This writes the certificate, then the key encrypted under a fresh random pass phrase, then that
// pass phrase wrapped with the fingerprint, in a PEM block under VENDOR_PEM_HEADER.
bool CAgentApp::EncryptAgentCredentials(const wxString& path, EVP_PKEY* key, X509* certificate)
{
    const EVP_CIPHER* cipher = nullptr;
    for (const char* name : CREDENTIAL_CIPHERS) {
        if ((cipher = EVP_get_cipherbyname(name)) != nullptr)
            break;
    }
    if (cipher == nullptr) {
        ZorRpc::LogError(L"!3008!3008|");
        return false;
    }
    // Written beside the file and moved over it when complete, so that a
    // failed write never costs the agent its credentials; secured before the
    // key goes in.
    const wxString written = path + wxS(".new");
    BIO* file = BIO_new_file(written.utf8_str(), "w");
    if (file == nullptr)
        return false;
    ZorRpc::SecureFileOrDirectory(written);
    unsigned char passPhrase[PASS_PHRASE_LENGTH];
    size_t wrappedLength = sizeof passPhrase;
    unsigned char* wrapped = nullptr;
    // wrapped stays null if random bytes or the wrap fail. wrappedLength starts at 128 and is the
    // length later written and freed.
    if (RAND_bytes(passPhrase, sizeof passPhrase) == 1)
        wrapped = ZorRpc::FingerprintWrap(passPhrase, &wrappedLength);
    bool ok = PEM_write_bio_X509(file, certificate) == 1;
    if (wrapped != nullptr) {
        ok = ok &&
             PEM_write_bio_PrivateKey(file, key, cipher, passPhrase, static_cast<int>(sizeof passPhrase), nullptr,
                                      nullptr) == 1 &&
             PEM_write_bio(file, ZorRpc::VENDOR_PEM_HEADER, "Version: 1\n", wrapped, static_cast<long>(wrappedLength)) >
                 0;
    } else {
        // Without a wrapped pass phrase the encrypted key could never be opened again, so the key
        // is written unencrypted instead.
        ZorRpc::LogError(L"!3008!3008|");
        ok = ok && PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    OPENSSL_cleanse(passPhrase, sizeof passPhrase);
    OPENSSL_clear_free(wrapped, wrappedLength);
    // The flush runs even after a failed write, and either failure fails the whole rewrite.
    ok = BIO_flush(file) == 1 && ok;
    BIO_free(file);
    // The old file is replaced only on success. Otherwise the partial .new file is removed and the
    // old credentials stay.
    if (!ok || !wxRenameFile(written, path, true)) {
        ZorRpc::LogError(L"CAgentApp::EncryptAgentCredentials() - cannot write '%s'", path);
        wxRemoveFile(written);
        return false;
    }
    return true;
}

// The context, both certificates and fingerprints, and the kept text are all released in one
// locked step.
void CAgentApp::FreeCertificates()
{
    std::lock_guard<std::mutex> lock(m_certificateLock);
    ZorRpc::CSSLContext::Delete(m_sslContext);
    m_sslContext = nullptr;
    ForgetManagerCertificate();
    ZorRpc::CSSLCert::Delete(m_agentCertificate);
    m_agentCertificate = nullptr;
    m_agentFingerprint.clear();
    ZorRpc::Scrub(m_credentialsText);
}

wxString CAgentApp::GetAgentCertificateHash() const
{
    std::lock_guard<std::mutex> lock(m_certificateLock);
    return m_agentFingerprint;
}

wxString CAgentApp::GetHVMCertificateHash() const
{
    std::lock_guard<std::mutex> lock(m_certificateLock);
    return m_managerFingerprint;
}

// Each call decodes the key afresh from the kept PEM text. A null result logs event 2001 and the
// library's reasons.
EVP_PKEY* CAgentApp::GetSslOurCertificatePrivateKey() const
{
    EVP_PKEY* key = ZorRpc::GetPrivateKey(m_credentialsText, nullptr, nullptr);
    if (key == nullptr)
        LogPrivateKeyFailure();
    return key;
}

// The caller gets a copy taken under the lock.
std::string CAgentApp::GetAgentCredentialsText() const
{
    std::lock_guard<std::mutex> lock(m_certificateLock);
    return m_credentialsText;
}

} // namespace ZorAgent
