#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/Environment.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/base/Helpers.h"
#include "support/LogCapture.h"
#include "support/PlatformRoot.h"
#include "support/TempDir.h"

using namespace ZorRpc;

namespace {

mode_t Mode(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

bool Write(const std::string& path)
{
    return WriteDefaultCredentials(wxString::FromUTF8(path));
}

std::string Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(X509_digest(certificate, EVP_sha1(), digest, &length), 1);
    return std::string(toHexString(std::string(reinterpret_cast<char*>(digest), length)).utf8_str());
}

// The certificate verifies with itself as the only trusted certificate.
int VerifySelfSigned(X509* certificate)
{
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, certificate);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, certificate, nullptr);
    int result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return result;
}

} // namespace

TEST(DefaultCredentials, EveryCallWritesTheSamePairOwnerOnly)
{
    HvaTest::CTempDir directory;
    const std::string first = directory.File("agent.crt");
    const std::string second = directory.File("other.crt");
    ASSERT_TRUE(Write(first));
    ASSERT_TRUE(Write(second));
    const std::string text = HvaTest::ReadFileBytes(first);
    EXPECT_EQ(HvaTest::ReadFileBytes(second), text);
    EXPECT_EQ(Mode(first), 0600);
    EXPECT_EQ(Mode(second), 0600);

    // Written again over a longer file, the file holds one copy of the text.
    HvaTest::WriteFileBytes(first, text + text);
    ASSERT_TRUE(Write(first));
    EXPECT_EQ(HvaTest::ReadFileBytes(first), text);
    // No temporary file stays behind.
    EXPECT_EQ(Names(directory.Path()).size(), 2u);

    // CR LF line ends; the certificate, then the key in PKCS#8 form.
    EXPECT_EQ(text.find("-----BEGIN CERTIFICATE-----\r\n"), 0u);
    EXPECT_NE(text.find("-----END CERTIFICATE-----\r\n-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
    EXPECT_EQ(text.rfind("-----END PRIVATE KEY-----\r\n"), text.size() - 27);
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r');
}

TEST(DefaultCredentials, TheFileLoadsAsCertificateAndKey)
{
    HvaTest::CTempDir directory;
    const std::string path = directory.File("agent.crt");
    ASSERT_TRUE(Write(path));

    BIO* bio = BIO_new_file(path.c_str(), "r");
    ASSERT_NE(bio, nullptr);
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    ASSERT_NE(key, nullptr);

    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)), 0);
    EXPECT_EQ(VerifySelfSigned(certificate), X509_V_OK);

    // The fingerprint by which the agent knows its default credentials.
    const wxString fingerprint = GetDefaultCredentialsFingerprint();
    EXPECT_EQ(fingerprint.length(), 59u);
    EXPECT_EQ(std::string(fingerprint.utf8_str()), Fingerprint(certificate));
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TEST(DefaultCredentials, ThePairIsKeptOwnerOnlyUnderThePlatformRoot)
{
    HvaTest::CTempDir directory;
    ASSERT_TRUE(Write(directory.File("agent.crt")));
    const std::string store = ZorPlatform::PlatformPath("credentials/default.pem");
    EXPECT_EQ(Mode(store), 0600);
    EXPECT_EQ(Mode(ZorPlatform::PlatformPath("credentials")), 0700);
    // The installation's pair, with line-feed line ends.
    std::string text = HvaTest::ReadFileBytes(store);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::string written = HvaTest::ReadFileBytes(directory.File("agent.crt"));
    EXPECT_EQ(written.size(), text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));

    // Another installation makes its own pair.
    const wxString ours = GetDefaultCredentialsFingerprint();
    HvaTest::CTempDir otherRoot;
    HvaTest::CPlatformRoot root(otherRoot.File("platform"));
    ASSERT_TRUE(Write(directory.File("elsewhere.crt")));
    EXPECT_NE(HvaTest::ReadFileBytes(directory.File("elsewhere.crt")), written);
    EXPECT_NE(GetDefaultCredentialsFingerprint(), ours);
}

TEST(DefaultCredentials, FailuresAreLoggedAndLeaveNothingBehind)
{
    HvaTest::CTempDir directory;
    std::filesystem::create_directory(directory.File("occupied"));
    struct CCase {
        std::string path;
        const char* reason;
    };
    const CCase cases[] = {
        {directory.File("missing/agent.crt"), "No such file or directory"},
        {directory.File("occupied"), "Is a directory"},
    };
    for (const CCase& c : cases) {
        HvaTest::CLogCapture capture;
        EXPECT_FALSE(Write(c.path)) << c.path;
        EXPECT_TRUE(capture.Contains(wxString::Format(wxS("InstallDefaultCredentials(): %s: %s"),
                                                      wxString::FromUTF8(c.path), c.reason)))
            << c.path;
    }
    EXPECT_EQ(Names(directory.Path()), std::vector<std::string>{"occupied"});
    EXPECT_TRUE(std::filesystem::is_empty(directory.File("occupied")));
}
