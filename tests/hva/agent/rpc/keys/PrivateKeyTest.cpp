#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "MachineStandIn.h"
#include "rpc/keys/Fingerprint.h"
#include "rpc/keys/PrivateKey.h"
#include "support/TempDir.h"

using namespace ZorRpc;
using HvaTest::CMachineStandIn;
using HvaTest::SampleMachine;

namespace {

// Takes the memory BIO's contents as a string and frees the BIO, so the caller must not use the
// BIO afterwards.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

// The key in PEM form, encrypted under the pass phrase unless it is empty.
std::string KeyPem(EVP_PKEY* key, const std::string& passPhrase)
{
    BIO* bio = BIO_new(BIO_s_mem());
    auto* phrase = reinterpret_cast<const unsigned char*>(passPhrase.data());
    // A null cipher makes OpenSSL write the key unencrypted.
    const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : EVP_aes_256_cbc();
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, cipher, phrase, static_cast<int>(passPhrase.size()), nullptr, nullptr), 1);
    return BioText(bio);
}

std::string PemBlock(const char* label, const std::string& header, const std::string& data)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // PEM_write_bio returns the number of bytes written, so success is any positive count.
    EXPECT_GT(PEM_write_bio(bio, label, header.c_str(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<long>(data.size())),
              0);
    return BioText(bio);
}

std::string ParametersPem(const std::string& header, const std::string& wrapped)
{
    // The vendor block uses VENDOR_PEM_HEADER as its label, the given header lines, and the
    // wrapped pass phrase as its body.
    return PemBlock(VENDOR_PEM_HEADER, header, wrapped);
}

std::string Wrapped(const std::string& passPhrase)
{
    size_t length = passPhrase.size();
    // length goes in as the phrase size and comes back as the blob size.
    unsigned char* blob = FingerprintWrap(reinterpret_cast<const unsigned char*>(passPhrase.data()), &length);
    EXPECT_NE(blob, nullptr);
    std::string copy(reinterpret_cast<char*>(blob), length);
    OPENSSL_free(blob);
    return copy;
}

// Puts a character that is not Base64 into the body of the block with the label.
std::string BreakBase64(const std::string& text, const std::string& label)
{
    std::string broken = text;
    // The search includes the label, so the intended block is hit when several blocks are present.
    broken[text.find("-----END " + label) - 10] = '*';
    return broken;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // A CR goes before each LF, so every line end becomes CR LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

class PrivateKeyTest : public ::testing::Test {
protected:
    // One 2048-bit RSA key serves every test in the suite.
    static void SetUpTestSuite() { s_key = EVP_RSA_gen(2048); }
    static void TearDownTestSuite() { EVP_PKEY_free(s_key); }

    // 128 random bytes, as the agent makes its pass phrases.
    static std::string NewPassPhrase()
    {
        // The phrase may hold zero bytes; the string keeps all 128 of them through its explicit
        // size.
        std::string phrase(128, '\0');
        EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(&phrase[0]), 128), 1);
        return phrase;
    }

    static EVP_PKEY* s_key;
    CMachineStandIn m_machine{SampleMachine()};
};

EVP_PKEY* PrivateKeyTest::s_key = nullptr;

struct CReadResult {
    bool key = false;
    bool asked = false;
    bool rewrap = false;
};

CReadResult Read(const std::string& text, EVP_PKEY* expected)
{
    CReadResult result;
    result.asked = result.rewrap = true;  // must be cleared by the call
    EVP_PKEY* key = GetPrivateKey(text, &result.asked, &result.rewrap);
    result.key = key != nullptr;
    if (key) {
        // A returned key must equal the expected one. It is freed either way, since EVP_PKEY_free
        // ignores null.
        EXPECT_EQ(EVP_PKEY_eq(key, expected), 1);
    }
    EVP_PKEY_free(key);
    return result;
}

} // namespace

TEST_F(PrivateKeyTest, CredentialsTexts)
{
    const std::string passPhrase = NewPassPhrase();
    const std::string protectedKey = KeyPem(s_key, passPhrase);
    const std::string plainKey = KeyPem(s_key, std::string());
    const std::string wrapped = Wrapped(passPhrase);
    const std::string block = ParametersPem("Version: 1\n", wrapped);

    struct CCase {
        const char* name;
        std::string text;
        bool key;
        bool asked;
    };
    // Version 1 or no version is accepted in any block order, with CR LF line ends, and after
    // unrelated blocks. Any other version string fails without asking. A missing, foreign or
    // unwrapped block asks and fails. Broken Base64 in the key itself neither asks nor yields a
    // key. A plain key opens without asking, but not beside a version 2 block.
    const CCase cases[] = {
        {"protected key, version 1", block + protectedKey, true, true},
        {"protected key, no version", ParametersPem("", wrapped) + protectedKey, true, true},
        {"protected key, block after the key", protectedKey + block, true, true},
        {"protected key, CR LF line ends", WithCrLf(block + protectedKey), true, true},
        {"protected key, other blocks before", PemBlock("CERTIFICATE", "", "not parsed") + block + protectedKey, true, true},
        {"protected key, version 2", ParametersPem("Version: 2\n", wrapped) + protectedKey, false, false},
        {"protected key, version 12", ParametersPem("Version: 12\n", wrapped) + protectedKey, false, false},
        {"protected key, version 1.0", ParametersPem("Version: 1.0\n", wrapped) + protectedKey, false, false},
        {"protected key, no block", protectedKey, false, true},
        {"protected key, block of another pass phrase", ParametersPem("Version: 1\n", Wrapped(NewPassPhrase())) + protectedKey, false, true},
        {"protected key, block not wrapped", ParametersPem("Version: 1\n", passPhrase) + protectedKey, false, true},
        {"protected key, broken Base64 in the block", BreakBase64(block, VENDOR_PEM_HEADER) + protectedKey, false, true},
        {"protected key, broken Base64 in the key", block + BreakBase64(protectedKey, "ENCRYPTED"), false, false},
        {"plain key", plainKey, true, false},
        {"plain key, broken Base64", BreakBase64(plainKey, "PRIVATE"), false, false},
        {"plain key, version 2 block", ParametersPem("Version: 2\n", wrapped) + plainKey, false, false},
        {"no key", block, false, false},
        {"empty text", std::string(), false, false},
    };
    for (const CCase& c : cases) {
        CReadResult result = Read(c.text, s_key);
        EXPECT_EQ(result.key, c.key) << c.name;
        EXPECT_EQ(result.asked, c.asked) << c.name;
        // With the machine unchanged, no case may ask for a rewrap.
        EXPECT_FALSE(result.rewrap) << c.name;
    }
}

TEST_F(PrivateKeyTest, AChangedMachineStillOpensTheKeyAndAsksForARewrap)
{
    const std::string passPhrase = NewPassPhrase();
    const std::string text = ParametersPem("Version: 1\n", Wrapped(passPhrase)) + KeyPem(s_key, passPhrase);
    // Memory is one property, so a slot still opens the phrase and the rewrap flag is set.
    m_machine.Properties().totalPhysicalMemory += 1 << 30;
    CReadResult result = Read(text, s_key);
    EXPECT_TRUE(result.key);
    EXPECT_TRUE(result.asked);
    EXPECT_TRUE(result.rewrap);
    // On another machine the pass phrase no longer opens.
    m_machine.Properties().adapters.clear();
    m_machine.Properties().systemInfo.numberOfProcessors = 2;
    result = Read(text, s_key);
    EXPECT_FALSE(result.key);
    EXPECT_TRUE(result.asked);
}

TEST_F(PrivateKeyTest, ReadsFromAFileAndAcceptsNullFlags)
{
    const std::string passPhrase = NewPassPhrase();
    HvaTest::CTempDir directory;
    const std::string path = directory.File("agent.crt");
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs((ParametersPem("Version: 1\n", Wrapped(passPhrase)) + KeyPem(s_key, passPhrase)).c_str(), file);
    fclose(file);

    BIO* bio = BIO_new_file(path.c_str(), "r");
    ASSERT_NE(bio, nullptr);
    bool asked = false;
    // The rewrap pointer is null here, which the call must accept.
    EVP_PKEY* key = GetPrivateKey(bio, &asked, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(asked);
    EXPECT_EQ(EVP_PKEY_eq(key, s_key), 1);
    EVP_PKEY_free(key);
    // A null BIO returns null, with both flag pointers null as well.
    EXPECT_EQ(GetPrivateKey(static_cast<BIO*>(nullptr), nullptr, nullptr), nullptr);
}
