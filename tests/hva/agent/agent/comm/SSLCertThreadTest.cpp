// The SSL certificate thread on the simulated driver's SSL channel: a real
// TLS 1.2 key exchange made by openssl's client and server, the offsets of
// the protocol versions, the length limits, the queue limit, the pool's
// growth and the key cache.
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include "AgentProcessSupport.h"
#include "AgentTestSupport.h"
#include "comm/SSLCertThread.h"
#include "core/ConfigUpdateThread.h"
#include "platform/FilterDriver.h"
#include "rpc/base/Helpers.h"
#include "support/LogCapture.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::Word;
using HvaTest::WordAt;

constexpr int HOST_CONFIGURATION_ID = 7;

// Each byte becomes two lowercase hex digits, high nibble first. For example, 0xA5 is 165: 165 >>
// 4 = 10 gives 'a' and 165 & 15 = 5 gives '5', so the result is "a5". The test compares this text
// with the hex in openssl's key log.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The credential's certificate and key, made once.
class CServerCredential {
public:
    // The function-local static runs the openssl key generation once per test process, on the
    // first call. Every test then shares the same certificate and key files.
    static const CServerCredential& Get()
    {
        static CServerCredential credential;
        return credential;
    }
    std::string CertificateFile() const { return m_dir.File("server.crt"); }
    std::string KeyFile() const { return m_dir.File("server.key"); }
    // The PEM bytes of the private key file. Configure base64-encodes them into the credential the
    // thread decodes.
    std::string Key() const { return HvaTest::ReadFileBytes(KeyFile()); }

    // The secret encrypted with the certificate's public key (PKCS#1 v1.5).
    std::string Encrypt(const std::string& secret) const
    {
        FILE* file = fopen(CertificateFile().c_str(), "r");
        X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        fclose(file);
        EVP_PKEY* key = X509_get_pubkey(certificate);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        size_t length = 0;
        std::string out;
        // The first EVP_PKEY_encrypt has a null output and only reports the needed size, 256 for
        // this 2048-bit key. The second call fills a buffer of that size, and the resize trims it
        // to the length actually written. If any step fails, out stays empty, and the tests'
        // 256-byte checks catch that.
        if (EVP_PKEY_encrypt_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(context, nullptr, &length, reinterpret_cast<const unsigned char*>(secret.data()),
                             secret.size()) == 1) {
            out.resize(length);
            EVP_PKEY_encrypt(context, reinterpret_cast<unsigned char*>(&out[0]), &length,
                             reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
            out.resize(length);
        }
        EVP_PKEY_CTX_free(context);
        EVP_PKEY_free(key);
        X509_free(certificate);
        return out;
    }

private:
    // Reached only through Get. It makes a self-signed RSA 2048 certificate with an unencrypted
    // key (-nodes) in m_dir. A failure is reported through EXPECT_EQ with the tool's output
    // instead of being thrown.
    CServerCredential()
    {
        std::string output;
        EXPECT_EQ(0, HvaTest::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                                          "-days", "2", "-subj", "/CN=ssl host", "-keyout", KeyFile(), "-out",
                                          CertificateFile()},
                                         output))
            << output;
    }
    // Holds server.crt and server.key for as long as the static credential lives.
    HvaTest::CTempDir m_dir;
};

// A driver request: header (with the connection id given) and the data.
std::string Request(const std::string& connection, int major, int minor, const std::string& data,
                    std::uint32_t method = 1, std::uint32_t encryptedLength = UINT32_MAX)
{
    // The connection id field is fixed at 16 bytes, so shorter ids are padded with NULs. For
    // example, "k" becomes 'k' followed by 15 NULs, and Answers strips the padding again.
    std::string connectionId = connection;
    connectionId.resize(16, '\0');
    // UINT32_MAX means the length word is data.size(). Any other value declares a length different
    // from the bytes actually sent.
    const std::uint32_t length = encryptedLength == UINT32_MAX ? static_cast<std::uint32_t>(data.size())
                                                               : encryptedLength;
    // The header is a length word, the host configuration id, the 16-byte connection id, the
    // method word, the major and minor version bytes and six zero bytes, 36 bytes in all. The data
    // follows it.
    return Word(length) + Word(HOST_CONFIGURATION_ID) + connectionId + Word(method) +
           std::string{static_cast<char>(major), static_cast<char>(minor)} + std::string(6, '\0') + data;
}

// The answers the driver received, by connection id: the secret ("" when empty).
std::map<std::string, std::string> Answers(CSimulatedDriver& driver)
{
    // Each response is laid out as a length word, the 16-byte connection id, that many secret
    // bytes, then four zero bytes. The EXPECTs check that layout, so a response is always 24 +
    // length bytes.
    std::map<std::string, std::string> answers;
    for (const CSimulatedDriver::CRequest& request : driver.Requests(IOCTL_SSL_RESPONSE)) {
        const std::uint32_t length = WordAt(request.input, 0);
        std::string connection = request.input.substr(4, 16);
        // For an all-NUL id, find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // id is erased and the key is "".
        connection.erase(connection.find_last_not_of('\0') + 1);
        // A later response for the same connection overwrites an earlier one, so each entry holds
        // the latest answer for that id. The cache test relies on this for its repeated "k"
        // requests.
        answers[connection] = request.input.substr(20, length);
        EXPECT_EQ(24u + length, request.input.size());
        EXPECT_EQ(std::string(4, '\0'), request.input.substr(20 + length));
    }
    return answers;
}

class SSLCertThread : public HvaTest::CAgentAppFixture {
protected:
    // The config thread must be running and ready before Configure can store the security
    // configuration. Configure runs last, so every test starts with host 7 configured.
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        ASSERT_TRUE(m_driver.Ready());
        ASSERT_TRUE(App().StartConfigThread());
        m_store = App().GetConfigUpdateThread();
        ASSERT_TRUE(HvaTest::WaitUntil([this] { return m_store->IsReady(); }));
        Configure();
    }
    void TearDown() override
    {
        // The cert thread is shut down before the store it was started against is stopped and
        // deleted.
        if (m_thread) {
            ZorAgent::CAgentApp::ShutdownThread(m_thread.get());
            m_thread.reset();
        }
        if (m_store) {
            m_store->Stop();
            delete m_store;
        }
        // Set returns the settings a test installed with Settings, if any, and they are deleted.
        // The next test then starts with no settings.
        delete wxConfigBase::Set(nullptr);
        HvaTest::CAgentAppFixture::TearDown();
    }

    // The configuration: SSL host 7 with the credential's key.
    void Configure()
    {
        // Host configuration 7 names credential 5, which carries the generated key in base64. That
        // ties HOST_CONFIGURATION_ID in every Request to this key.
        const std::string xml =
            "<SecurityConfiguration><SSLCredentials><SSLCredential id=\"5\" name=\"web key\" credentialType=\"PEM\" "
            "credential=\"" +
            std::string(ZorRpc::toBase64String(CServerCredential::Get().Key()).utf8_str()) +
            "\"/></SSLCredentials><SSLHostConfigurations><SSLHostConfiguration id=\"7\" name=\"web\" "
            "sslCredentialId=\"5\"/></SSLHostConfigurations></SecurityConfiguration>";
        auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
        ASSERT_EQ(0, configuration->FromXML(wxString::FromUTF8(xml.c_str())));
        wxString error;
        // release hands the configuration to the store, so the fixture never deletes it itself.
        ASSERT_TRUE(m_store->Update(configuration.release(), wxString(), wxString(), &error)) << error;
    }

    void Settings(const std::string& text)
    {
        wxStringInputStream input(wxString::FromUTF8(text.c_str()));
        // Set returns the previous global configuration, which is deleted. Tests call this before
        // building the thread whose limits they check.
        delete wxConfigBase::Set(new wxFileConfig(input));
    }

    void StartThread()
    {
        m_thread = std::make_unique<ZorAgent::CSSLCertThread>();
        ASSERT_TRUE(m_thread->start(80));
    }

    // Counts every response the driver received, empty ones included. Tests wait for this count to
    // rise by one for each request they inject.
    size_t AnswerCount() { return m_driver.Requests(IOCTL_SSL_RESPONSE).size(); }

    CSimulatedDriver m_driver;
    HvaTest::CTraceMasks m_traces{"Cert"};
    HvaTest::CLogCapture m_log;
    ZorAgent::CConfigUpdateThread* m_store = nullptr;
    std::unique_ptr<ZorAgent::CSSLCertThread> m_thread;
};

// Lines of an openssl -msg dump: each message line, then its bytes in hex.
std::map<std::string, std::string> HandshakeMessages(const std::string& dump)
{
    // Only lines with "Handshake" in them set current, to the text after their last ", " (such as
    // "ClientHello"). Other ">>> " or "<<< " lines reset it, so their bytes are ignored. Hex lines
    // are appended to the current name, so two messages with the same name would be joined.
    std::map<std::string, std::string> messages;
    std::istringstream lines(dump);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, ">>> ") == 0 || line.compare(0, 4, "<<< ") == 0) {
            const size_t comma = line.rfind(", ");
            current = line.find("Handshake") != std::string::npos && comma != std::string::npos
                          ? line.substr(comma + 2)
                          : std::string();
            continue;
        }
        std::istringstream bytes(line);
        std::string byte;
        std::string decoded;
        // Reading stops at the first token that is not exactly two hex digits. Such a token leaves
        // the stream short of eof, and the check below then ends the message.
        while (bytes >> byte && byte.size() == 2 && std::isxdigit(byte[0]) && std::isxdigit(byte[1]))
            decoded += static_cast<char>(std::stoi(byte, nullptr, 16));
        // The dump ends at the first line that is not bytes.
        if (decoded.empty() || !bytes.eof())
            current.clear();
        else if (!current.empty())
            messages[current] += decoded;
    }
    return messages;
}

// The TLS 1.2 master secret of a pre-master secret and the hello randoms.
std::string MasterSecret(const std::string& preMaster, const std::string& clientRandom,
                         const std::string& serverRandom)
{
    // Computes the TLS 1.2 PRF with SHA-256 over the pre-master secret, using "master secret" plus
    // the client random plus the server random as the seed, and takes 48 bytes. A failure returns
    // "" so that the comparison fails instead of matching a zero buffer.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    std::string seed = std::string("master secret") + clientRandom + serverRandom;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string("secret", const_cast<char*>(preMaster.data()), preMaster.size()),
        OSSL_PARAM_construct_octet_string("seed", &seed[0], seed.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string master(48, '\0');
    const bool derived =
        EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(&master[0]), master.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return derived ? master : std::string();
}

TEST_F(SSLCertThread, ARealClientKeyExchangeGivesTheMasterSecretOfTheKeyLog)
{
    const CServerCredential& credential = CServerCredential::Get();
    HvaTest::CTempDir tools;
    // The client derives its master secret from the hello randoms alone,
    // as the driver does: no extended master secret.
    HvaTest::WriteFileBytes(tools.File("client.cnf"),
                            "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                            "system_default = system_default_sect\n[system_default_sect]\n"
                            "Options = -ExtendedMasterSecret\n");
    const std::string port = std::to_string(HvaTest::FreePort());
    // With -naccept 1 the server takes one connection and then exits.
    HvaTest::CChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert",
                                   credential.CertificateFile(), "-key", credential.KeyFile(), "-naccept", "1"});
    std::string line;
    // The loop reads lines until the server prints ACCEPT, which it does once it is listening. The
    // ASSERT catches a timeout or early end.
    while (server.ReadLine(line, 30000) && line != "ACCEPT") {
    }
    ASSERT_EQ("ACCEPT", line);
    std::string dump;
    // AES256-SHA with -tls1_2 uses an RSA key exchange, so the ClientKeyExchange carries the
    // pre-master secret encrypted under the certificate. -msg dumps the messages and -keylogfile
    // records the master secret. The "Q" on stdin ends the session.
    HvaTest::RunProgram({"env", "OPENSSL_CONF=" + tools.File("client.cnf"), "openssl", "s_client", "-connect",
                         "127.0.0.1:" + port, "-tls1_2", "-cipher", "AES256-SHA", "-msg", "-keylogfile",
                         tools.File("keys.log")},
                        dump, "Q\n");
    const std::map<std::string, std::string> messages = HandshakeMessages(dump);
    ASSERT_EQ(1u, messages.count("ClientHello")) << dump;
    ASSERT_EQ(1u, messages.count("ServerHello")) << dump;
    ASSERT_EQ(1u, messages.count("ClientKeyExchange")) << dump;
    // In both hellos the random follows the 4-byte handshake header and the 2-byte version, so it
    // sits at offset 6 and is 32 bytes long.
    const std::string clientRandom = messages.at("ClientHello").substr(6, 32);
    const std::string serverRandom = messages.at("ServerHello").substr(6, 32);
    // After the handshake header: the two-byte length and the encrypted block.
    const std::string keyExchange = messages.at("ClientKeyExchange").substr(4);
    // 258 is 2 length bytes plus the 256-byte block of a 2048-bit key.
    ASSERT_EQ(258u, keyExchange.size());

    StartThread();
    // Version 3.3 is TLS 1.2, so the data goes in exactly as it was sent on the wire, length
    // prefix included.
    m_driver.Inject(1, Request("tls12", 3, 3, keyExchange));
    ASSERT_TRUE(HvaTest::WaitUntil([this] { return AnswerCount() == 1; }));
    const std::string secret = Answers(m_driver)["tls12"];
    ASSERT_EQ(48u, secret.size());

    std::string expected;
    std::istringstream keyLog(HvaTest::ReadFileBytes(tools.File("keys.log")));
    while (std::getline(keyLog, line)) {
        // A key log line is "CLIENT_RANDOM " (14 characters), 64 hex digits of the client random,
        // a space, then 96 hex digits of the master secret. 14 + 64 + 1 = 79 is where the secret
        // starts.
        if (line.compare(0, 14, "CLIENT_RANDOM ") == 0 && line.substr(14, 64) == Hex(clientRandom))
            expected = line.substr(79);
    }
    ASSERT_EQ(96u, expected.size()) << HvaTest::ReadFileBytes(tools.File("keys.log"));
    // The thread answers with the 48-byte pre-master secret. Deriving the master secret from it
    // has to reproduce what openssl logged.
    EXPECT_EQ(expected, Hex(MasterSecret(secret, clientRandom, serverRandom)));
}

TEST_F(SSLCertThread, VersionsLengthsAndMethodsAreAnsweredAsTheyAllow)
{
    std::string secret(48, '\0');
    // A random secret means a wrong decryption cannot match the expected answer by chance.
    RAND_bytes(reinterpret_cast<unsigned char*>(&secret[0]), 48);
    const std::string block = CServerCredential::Get().Encrypt(secret);
    ASSERT_EQ(256u, block.size());
    struct CCase {
        const char* connection;
        std::string request;
        const char* answer;   // "secret" or "" (empty answer)
        const wchar_t* error;  // logged, or null
    };
    const CCase cases[] = {
        // SSL 3.0 carries the block alone; later versions put its length first.
        {"ssl30", Request("ssl30", 3, 0, block), "secret", nullptr},
        {"tls10", Request("tls10", 3, 1, std::string("\x01\x00", 2) + block), "secret", nullptr},
        {"dh", Request("dh", 3, 1, std::string("\x01\x00", 2) + block, 2), "",
         L"CSSLCertThreadWorker0::ProcessSSLCertRequest() - Unsupported key exchange method = 2"},
        {"ssl20", Request("ssl20", 2, 0, block), "",
         L"CSSLCertThreadWorker0::ProcessSSLCertRequest() - Unsupported Protocol version"},
        // 1024 bytes are tried (and fail to decrypt with this key); 1025 are refused.
        {"max", Request("max", 3, 3, std::string(1026, 'x')), "", nullptr},
        {"over", Request("over", 3, 3, std::string(1027, 'x')), "",
         L"CSSLCertThreadWorker0::ProcessSSLCertRequest() - premaster key too large"},
    };
    StartThread();
    size_t answered = 0;
    // Every case is answered, refused ones with an empty secret. So each case waits for exactly
    // one more response before checking it.
    for (const CCase& test : cases) {
        m_log.Clear();
        m_driver.Inject(1, test.request);
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return AnswerCount() == answered + 1; })) << test.connection;
        ++answered;
        EXPECT_EQ(std::string(test.answer) == "secret" ? secret : std::string(), Answers(m_driver)[test.connection])
            << test.connection;
        if (test.error) {
            EXPECT_TRUE(m_log.Contains(test.error)) << test.connection;
        }
        // No case without a listed error may log "too large". This pins the 1024-byte boundary
        // from the side that is accepted.
        EXPECT_FALSE(m_log.Contains(L"premaster key too large") && !test.error) << test.connection;
    }

    // A request longer than the channel's block is cut at its end: warned
    // about and never answered; the rest of it is dropped as it comes.
    m_driver.Inject(1, Request("long", 3, 3, std::string(65536, 'x')) + Request("after", 3, 0, block));
    // Only one more response arrives: "after" is answered and "long" never is.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return AnswerCount() == answered + 1; }));
    EXPECT_EQ(secret, Answers(m_driver)["after"]);
    EXPECT_EQ(0u, Answers(m_driver).count("long"));
    // The 36 header bytes plus the logged 65500 data bytes make 65536, the size the long request
    // announced.
    EXPECT_TRUE(m_log.Contains(L"SSL decryption request contained bad data: preMasterLen=65536, dataLen=65500"));
}

TEST_F(SSLCertThread, TheKeyIsDecodedOnceUntilTheConfigurationChanges)
{
    std::string secret(48, 's');
    const std::string request = Request("k", 3, 0, CServerCredential::Get().Encrypt(secret));
    StartThread();
    // Each request waits for its answer before the next is sent, so the three key lookups happen
    // one after another.
    for (size_t i = 1; i <= 3; ++i) {
        m_driver.Inject(1, request);
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return AnswerCount() == i; }));
    }
    // The first request decodes and caches the key, and the next two find it in the cache.
    EXPECT_EQ(1u, m_log.Count(L"adding key for SSL configuration 7 to my private key cache"));
    EXPECT_EQ(2u, m_log.Count(L"found existing key for SSL configuration 7 in my private key cache"));

    // After the change notification the fourth request decodes the key again, which brings the
    // "adding" count to 2.
    m_thread->OnSecurityConfigurationChanged();
    m_driver.Inject(1, request);
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return AnswerCount() == 4; }));
    EXPECT_EQ(2u, m_log.Count(L"adding key for SSL configuration 7 to my private key cache"));
    EXPECT_EQ(secret, Answers(m_driver)["k"]);
}

TEST_F(SSLCertThread, OneWorkerServesEightQueuedRequestsAndAFullQueueIsAnsweredAtOnce)
{
    Settings("[SSL]\nQueueSizeMax=9\n");
    const std::string block = CServerCredential::Get().Encrypt(std::string(48, 'q'));
    StartThread();
    EXPECT_EQ(9u, m_thread->GetQueueLimit());
    // The first worker is held in its first answer; while it waits, nine
    // more requests queue up and a second worker starts for the ninth.
    m_driver.Hold(IOCTL_SSL_RESPONSE, true);
    m_driver.Inject(1, Request("first", 3, 0, block));
    ASSERT_TRUE(HvaTest::WaitUntil([this] { return m_driver.State().heldRequests == 1; }));
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += Request("q" + std::to_string(i), 3, 0, block);
    m_driver.Inject(1, nine);
    // A second held response means a second worker has taken one of the nine queued requests.
    ASSERT_TRUE(HvaTest::WaitUntil([this] { return m_driver.State().heldRequests == 2; }));
    // The queue holds eight: one more fits, the next is answered empty at once.
    m_driver.Inject(1, Request("fits", 3, 0, block) + Request("full", 3, 0, block));
    // The third held response is the empty answer for "full", given without queueing.
    ASSERT_TRUE(HvaTest::WaitUntil([this] { return m_driver.State().heldRequests == 3; }));
    m_driver.Hold(IOCTL_SSL_RESPONSE, false);
    // 12 is "first", the nine q requests, "fits" and "full".
    ASSERT_TRUE(HvaTest::WaitUntil([this] { return AnswerCount() == 12; }));
    EXPECT_TRUE(m_log.Contains(L"CSSLCertThread::ProcessDriverData() - SSL decryption queue size exceeded."));

    const std::map<std::string, std::string> answers = Answers(m_driver);
    EXPECT_EQ("", answers.at("full"));
    EXPECT_EQ(std::string(48, 'q'), answers.at("fits"));
    EXPECT_EQ(std::string(48, 'q'), answers.at("q8"));
    // Exactly two workers ran. Draining the queue did not start a third.
    EXPECT_EQ(1u, m_log.Count(L"CSSLCertThreadWorker0::OnRun()"));
    EXPECT_EQ(1u, m_log.Count(L"CSSLCertThreadWorker1::OnRun()"));
    EXPECT_EQ(0u, m_log.Count(L"CSSLCertThreadWorker2::OnRun()"));
}

TEST_F(SSLCertThread, ThePoolFollowsTheProcessorsAndTheSettings)
{
    struct CCase {
        const char* settings;
        size_t workers;
        size_t queue;
    };
    // Each row is checked with the argument 4 and some settings. No settings give 8 workers and a
    // queue of 1024. ThreadsPerCpu=1 gives 4 workers and ThreadsPerCpu=0 gives 1 worker with a
    // queue of 128. A negative ThreadsPerCpu with QueueSizeMax=0 falls back to the no-settings
    // values.
    const CCase cases[] = {
        {"", 8, 1024},
        {"[SSL]\nThreadsPerCpu=0\n", 1, 128},
        {"[SSL]\nThreadsPerCpu=-3\nQueueSizeMax=0\n", 8, 1024},
        {"[SSL]\nThreadsPerCpu=1\nQueueSizeMax=5\n", 4, 5},
    };
    for (const CCase& test : cases) {
        Settings(test.settings);
        // The thread is built but never started. Only the limits it reads from the settings are
        // checked.
        ZorAgent::CSSLCertThread thread(4);
        EXPECT_EQ(test.workers, thread.GetWorkerLimit()) << test.settings;
        EXPECT_EQ(test.queue, thread.GetQueueLimit()) << test.settings;
    }
}

} // namespace
