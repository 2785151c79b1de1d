// RSA keys of SSL credentials from PEM and PKCS#12 data made by the openssl
// tool, and from the platform certificate store; mapped files.
#include <filesystem>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "ConfigTestSupport.h"
#include "core/MappedFile.h"
#include "core/RSAKey.h"
#include "platform/Environment.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SSLConfiguration.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

namespace {

using HvaTest::ReadFileBytes;
using HvaTest::WriteFileBytes;
using ZorAgent::CRSAKey;

// Credentials made once: a certificate and key, the key alone, the key
// encrypted, a PKCS#12 file, and certificates with and without key usage.
class CCredentialFiles {
public:
    // Returns one instance that is built on the first call and shared by every test in the
    // program. The function-local static means the openssl runs happen once, and the temporary
    // directory lives until the program exits.
    static const CCredentialFiles& Get()
    {
        static CCredentialFiles files;
        return files;
    }
    // Maps a bare file name to its path inside the temporary directory this object owns, so
    // "plain.key" names plain.key in that directory.
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Returns the whole file as a string. Tests concatenate these, for example a certificate
    // followed by its key, to form a combined PEM credential.
    std::string Text(const std::string& name) const { return ReadFileBytes(File(name)); }

private:
    // Order matters because the pkcs8 and pkcs12 steps read files that MakeCertificate writes
    // first. enc.key is plain.key rewrapped as encrypted PKCS#8 under "right". plain.p12 bundles
    // the plain pair under "right". exchange.p12 bundles the exchange pair under an empty pass
    // phrase.
    CCredentialFiles()
    {
        MakeCertificate("plain", "");
        MakeCertificate("signonly", "keyUsage=digitalSignature");
        MakeCertificate("exchange", "keyUsage=keyEncipherment");
        Run({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", File("plain.key"), "-out", File("enc.key"),
             "-passout", "pass:right"});
        Run({"openssl", "pkcs12", "-export", "-in", File("plain.crt"), "-inkey", File("plain.key"), "-out",
             File("plain.p12"), "-passout", "pass:right"});
        Run({"openssl", "pkcs12", "-export", "-in", File("exchange.crt"), "-inkey", File("exchange.key"), "-out",
             File("exchange.p12"), "-passout", "pass:"});
    }
    // Makes a self-signed 2048-bit RSA certificate and an unencrypted key (-nodes), both named
    // after the subject. For example, "signonly" gives signonly.key and signonly.crt with
    // CN=signonly. A non-empty extension is passed through -addext, so "plain" gets no key usage
    // extension at all.
    void MakeCertificate(const std::string& name, const std::string& extension)
    {
        std::vector<std::string> arguments = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                                              "-days", "2", "-subj", "/CN=" + name, "-keyout", File(name + ".key"),
                                              "-out", File(name + ".crt")};
        if (!extension.empty()) {
            arguments.push_back("-addext");
            arguments.push_back(extension);
        }
        Run(arguments);
    }
    // Fails the test with the program's captured output whenever its exit status is not zero.
    void Run(const std::vector<std::string>& arguments)
    {
        std::string output;
        ASSERT_EQ(0, HvaTest::RunProgram(arguments, output)) << output;
    }
    HvaTest::CTempDir m_dir;
};

// Builds a credential of the given type from text or from a name. Non-empty content is stored
// Base64-encoded. Empty content leaves the credential field empty, so a test can point at a file
// or store through the identifier alone. The pass phrase defaults to empty.
ZorRpc::CSSLCredential Credential(const char* type, const std::string& identifier, const std::string& content,
                                  const char* passphrase = "")
{
    ZorRpc::CSSLCredential credential;
    credential.SetCredentialType(wxString::FromUTF8(type));
    credential.SetIdentifier(wxString::FromUTF8(identifier.c_str()));
    credential.SetCredential(content.empty() ? wxString() : ZorRpc::toBase64String(content));
    credential.SetPassphrase(wxString::FromUTF8(passphrase));
    return credential;
}

// Encrypts with the public key of a certificate file and decrypts with the key.
void ExpectDecrypts(CRSAKey& key, const std::string& certificateFile)
{
    // Reads the first PEM certificate in the file, whose public key encrypts the test secret.
    BIO* bio = BIO_new_file(certificateFile.c_str(), "rb");
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, certificate);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
    // The secret is exactly 48 characters long.
    const std::string secret = "pre-master secret 48 bytes long, more or less...";
    // 512 bytes is enough for the 256-byte ciphertext that a 2048-bit key produces.
    unsigned char encrypted[512];
    size_t encryptedLength = sizeof encrypted;
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(context));
    // PKCS#1 v1.5 padding is set explicitly, so Decrypt must remove that padding to give back the
    // exact 48 characters.
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING));
    ASSERT_EQ(1, EVP_PKEY_encrypt(context, encrypted, &encryptedLength,
                                  reinterpret_cast<const unsigned char*>(secret.data()), secret.size()));
    EVP_PKEY_CTX_free(context);
    X509_free(certificate);
    unsigned char plain[512];
    size_t plainLength = 0;
    // The output capacity is 512 and plainLength receives the decrypted byte count, 48 here.
    ASSERT_TRUE(key.Decrypt(encryptedLength, encrypted, plain, sizeof plain, plainLength));
    EXPECT_EQ(secret, std::string(reinterpret_cast<char*>(plain), plainLength));
    // The output must hold at least the input.
    EXPECT_FALSE(key.Decrypt(encryptedLength, encrypted, plain, 10, plainLength));
    // plainLength held 48 from the call above, so this checks that a refused call resets it to
    // zero.
    EXPECT_EQ(0u, plainLength);
}

// One table row: the label shown by SCOPED_TRACE, the credential to load, and the code Create must
// report, where 0 means success.
struct CredentialCase {
    const char* name;
    ZorRpc::CSSLCredential credential;
    int error;
};

// Codes follow ErrorNames below: 583 IncorrectPassphrase, 585 UnableToLoadCredentials, 587
// UnableToOpenFile, 588 UnsupportedCredentialType. Type names are matched in either case, as the
// "pem" and "p12" rows show. Every row that loads yields plain.key, so each loaded key is checked
// against plain.crt.
TEST(RSAKey, CredentialsLoadOrFailWithTheirCodes)
{
    const CCredentialFiles& files = CCredentialFiles::Get();
    const std::string pair = files.Text("plain.crt") + files.Text("plain.key");
    // An empty result fails the test here, before the table that uses this pass phrase is built.
    const std::string paddingPassphrase = HvaTest::PassphraseDecryptingToValidPadding(files.Text("enc.key"));
    ASSERT_FALSE(paddingPassphrase.empty());
    const CredentialCase cases[] = {
        {"PEM certificate and key", Credential("PEM", "", pair), 0},
        {"PEM key only", Credential("pem", "", files.Text("plain.key")), 0},
        {"PEM from file", Credential("PEM", files.File("plain.key"), ""), 0},
        {"PEM encrypted, right pass phrase", Credential("PEM", "", files.Text("enc.key"), "right"), 0},
        {"PEM encrypted, wrong pass phrase", Credential("PEM", "", files.Text("enc.key"), "wrong"), 583},
        // About one wrong pass phrase in 256 decrypts the key to valid
        // padding: OpenSSL then finds no key, but the pass phrase was wrong.
        {"PEM encrypted, wrong pass phrase that passes the padding",
         Credential("PEM", "", files.Text("enc.key"), paddingPassphrase.c_str()), 583},
        {"PEM encrypted, no pass phrase", Credential("PEM", "", files.Text("enc.key")), 583},
        {"PEM certificate only", Credential("PEM", "", files.Text("plain.crt")), 585},
        {"PEM garbage", Credential("PEM", "", "not a credential"), 585},
        {"missing file", Credential("PEM", files.File("missing.pem"), ""), 587},
        {"P12, right pass phrase", Credential("P12", "", files.Text("plain.p12"), "right"), 0},
        {"P12 from file", Credential("p12", files.File("plain.p12"), "", "right"), 0},
        {"P12, wrong pass phrase", Credential("P12", "", files.Text("plain.p12"), "wrong"), 583},
        {"P12 garbage", Credential("P12", "", "not a credential"), 585},
        {"unsupported type", Credential("JKS", "", pair), 588},
    };
    for (const CredentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        HvaTest::CLogCapture log;
        // error starts at -1, so a Create that never writes it fails every row, including those
        // expecting 0.
        int error = -1;
        std::unique_ptr<CRSAKey> key(CRSAKey::Create(c.credential, error));
        EXPECT_EQ(c.error, error);
        // A key must come back exactly when the reported code is 0.
        EXPECT_EQ(c.error == 0, key != nullptr);
        // Decrypting proves the loaded key is the private half of plain.crt, whatever source it
        // came from.
        if (key)
            ExpectDecrypts(*key, files.File("plain.crt"));
    }
}

// Builds three store directories under the platform path. TestStore holds one PEM file,
// certificate then key, for each of plain, signonly and exchange. TestStore-nokey holds only the
// exchange certificate. TestStore-p12 holds exchange.p12 saved with a .pfx name.
class RSAKeyStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_store);
        const CCredentialFiles& files = CCredentialFiles::Get();
        for (const char* name : {"plain", "signonly", "exchange"})
            WriteFileBytes(m_store + "/" + name + ".pem", files.Text(std::string(name) + ".crt") +
                                                              files.Text(std::string(name) + ".key"));
        // A certificate whose key is not in the store.
        std::filesystem::create_directories(m_store + "-nokey");
        WriteFileBytes(m_store + "-nokey/exchange.pem", files.Text("exchange.crt"));
        std::filesystem::create_directories(m_store + "-p12");
        WriteFileBytes(m_store + "-p12/exchange.pfx", files.Text("exchange.p12"));
    }
    // Removes all three directories so the next test starts from exactly what SetUp writes.
    void TearDown() override
    {
        std::filesystem::remove_all(m_store);
        std::filesystem::remove_all(m_store + "-nokey");
        std::filesystem::remove_all(m_store + "-p12");
    }
    // Returns the SHA-1 digest of the certificate as hex text. SHA-1 gives 20 bytes, or 40 hex
    // characters, the same length as the forty zeros in the unknown-thumbprint row.
    static std::string Thumbprint(const std::string& certificateFile)
    {
        BIO* bio = BIO_new_file(certificateFile.c_str(), "rb");
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(certificate, EVP_sha1(), digest, &length);
        X509_free(certificate);
        return std::string(ZorRpc::toHexString(std::string(reinterpret_cast<char*>(digest), length), true).utf8_str());
    }

    const std::string m_store = ZorPlatform::PlatformPath("certstores/TestStore");
};

// Identifiers take the form "store;thumbprint". The expected codes are: 580 BadIdentifierFormat
// for an empty store name or a missing semicolon; 586 UnableToOpenContainer for a missing store or
// one named with "../"; 581 IdentifierNotFound; 582 ImproperKeyUsage for a signature-only
// certificate; and 584 KeyNotFound. A certificate with no key usage extension loads, and so does
// one with key encipherment.
TEST_F(RSAKeyStoreTest, StoreCertificatesLoadOrFailWithTheirCodes)
{
    const CCredentialFiles& files = CCredentialFiles::Get();
    const std::string plain = Thumbprint(files.File("plain.crt"));
    const std::string exchange = Thumbprint(files.File("exchange.crt"));
    const struct {
        const char* name;
        std::string identifier;
        int error;
    } cases[] = {
        {"no key usage extension", "TestStore;" + plain, 0},
        {"key encipherment", "TestStore;" + exchange, 0},
        {"signature only", "TestStore;" + Thumbprint(files.File("signonly.crt")), 582},
        {"semicolon first", ";" + plain, 580},
        {"no semicolon", "TestStore", 580},
        {"missing store", "NoSuchStore;" + plain, 586},
        {"store name with a path", "../TestStore;" + plain, 586},
        {"unknown thumbprint", "TestStore;" + std::string(40, '0'), 581},
        {"key not in the store", "TestStore-nokey;" + exchange, 584},
        {"PKCS#12 file in the store", "TestStore-p12;" + exchange, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HvaTest::CLogCapture log;
        int error = -1;
        std::unique_ptr<CRSAKey> key(CRSAKey::Create(Credential("CAPI", c.identifier, ""), error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.error == 0, key != nullptr);
    }
    // Outside the table, the store key is used for a real decrypt. The lowercase "capi" type
    // checks that store credentials are also matched in either case.
    int error = -1;
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(Credential("capi", "TestStore;" + exchange, ""), error));
    ASSERT_NE(nullptr, key);
    ExpectDecrypts(*key, files.File("exchange.crt"));
}

// 579 and 589 lie just outside 580..588, and both must map to "Unknown".
TEST(RSAKey, ErrorNames)
{
    const struct {
        int code;
        const wchar_t* name;
    } cases[] = {{579, L"Unknown"},
                 {580, L"BadIdentifierFormat"},
                 {581, L"IdentifierNotFound"},
                 {582, L"ImproperKeyUsage"},
                 {583, L"IncorrectPassphrase"},
                 {584, L"KeyNotFound"},
                 {585, L"UnableToLoadCredentials"},
                 {586, L"UnableToOpenContainer"},
                 {587, L"UnableToOpenFile"},
                 {588, L"UnsupportedCredentialType"},
                 {589, L"Unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(wxString(c.name), CRSAKey::GetErrorName(c.code)) << c.code;
}

TEST(MappedFile, MapsWholeFilesAndRefusesEmptyOrMissingOnes)
{
    HvaTest::CTempDir dir;
    WriteFileBytes(dir.File("data"), "mapped content");
    WriteFileBytes(dir.File("empty"), "");
    std::unique_ptr<ZorAgent::CMappedFile> mapped(ZorAgent::CMappedFile::Create());
    // size starts at 99 so the check after the empty file shows that Map writes zero when it
    // refuses.
    size_t size = 99;
    const void* view = mapped->Map(wxString::FromUTF8(dir.File("data").c_str()), size);
    ASSERT_NE(nullptr, view);
    // The view covers the whole file, and size is its byte count, 14 for "mapped content".
    EXPECT_EQ("mapped content", std::string(static_cast<const char*>(view), size));

    HvaTest::CLogCapture log;
    // The empty file is refused with a log line made of 3603 and its path. The missing file below
    // is logged with 3007, its path and a trailing separator.
    EXPECT_EQ(nullptr, mapped->Map(wxString::FromUTF8(dir.File("empty").c_str()), size));
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(log.Contains(wxS("3603|") + wxString::FromUTF8(dir.File("empty").c_str())));
    EXPECT_EQ(nullptr, mapped->Map(wxString::FromUTF8(dir.File("missing").c_str()), size));
    EXPECT_TRUE(log.Contains(wxS("3007|") + wxString::FromUTF8(dir.File("missing").c_str()) + wxS("|")));
    // Unmap still reports success after the two refused Map calls.
    EXPECT_TRUE(mapped->Unmap());
}

} // namespace
