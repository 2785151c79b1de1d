/*
 * Provides helpers for configuration tests. CConfigSigner uses the openssl command line in its
 * temporary directory to create self-signed manager and agent certificates. It signs a document
 * with the manager key, zlib-compresses the result and encrypts it for the agent certificate, and
 * wraps DER in a base64 SignedSecurityConfiguration element. CRecordingWriter adds each writer
 * call to a journal shared under a mutex, and can block Update between Hold and Release so a test
 * can watch an update in progress. CRunningConfigThread starts a config update thread that counts
 * terminations and change broadcasts, and stops it on destruction.
 */
#include "ConfigTestSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/txtstrm.h>

#include "core/ProfileTool.h"
#include "rpc/base/Helpers.h"
#include "support/ChildProcess.h"

namespace HvaTest {

// ---- signer ----------------------------------------------------------------------

std::string CConfigSigner::Run(const std::vector<std::string>& arguments, const std::string& input) const
{
    // Runs the program with input on stdin and returns its output even on failure. A non-zero
    // status adds a non-fatal failure naming arguments[0] and arguments[1], so every call must
    // pass at least two arguments.
    std::string output;
    int status = RunProgram(arguments, output, input);
    if (status != 0)
        ADD_FAILURE() << arguments[0] << " " << arguments[1] << " failed: " << output;
    return output;
}

CConfigSigner::CConfigSigner()
{
    // Each pass writes an unencrypted RSA key and a certificate valid for two days, named after
    // who, such as hvm.key and hvm.crt.
    for (const char* who : {"hvm", "agent"}) {
        Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2", "-subj",
             std::string("/CN=") + who, "-keyout", m_dir.File(std::string(who) + ".key"), "-out",
             m_dir.File(std::string(who) + ".crt")});
    }
}

void CConfigSigner::InstallAgentFiles(const std::string& credentialsFile,
                                      const std::string& managerCertificateFile) const
{
    // The credentials file is the agent certificate followed by its key, in one file.
    WriteFileBytes(credentialsFile, ReadFileBytes(m_dir.File("agent.crt")) + ReadFileBytes(m_dir.File("agent.key")));
    WriteFileBytes(managerCertificateFile, ReadFileBytes(ManagerCertificateFile()));
}

std::string CConfigSigner::SignDer(const std::string& document) const
{
    WriteFileBytes(m_dir.File("document.xml"), document);
    // -nodetach embeds the document in the signature and -binary keeps its bytes untranslated.
    // document.xml and signed.der are fixed names, so successive calls overwrite each other's
    // files.
    Run({"openssl", "smime", "-sign", "-binary", "-nodetach", "-in", m_dir.File("document.xml"), "-signer",
         ManagerCertificateFile(), "-inkey", ManagerKeyFile(), "-outform", "DER", "-out", m_dir.File("signed.der")});
    return ReadFileBytes(m_dir.File("signed.der"));
}

std::string CConfigSigner::EnvelopeDer(const std::string& signedDer) const
{
    WriteFileBytes(m_dir.File("signed.der"), signedDer);
    // The zlib.compress output is what gets encrypted, so the envelope holds compressed signed
    // data that only agent.crt's key opens.
    Run({"python3", "-c",
         "import sys, zlib\n"
         "data = open(sys.argv[1], 'rb').read()\n"
         "open(sys.argv[2], 'wb').write(zlib.compress(data))\n",
         m_dir.File("signed.der"), m_dir.File("signed.z")});
    Run({"openssl", "smime", "-encrypt", "-binary", "-aes256", "-in", m_dir.File("signed.z"), "-outform", "DER",
         "-out", m_dir.File("enveloped.der"), m_dir.File("agent.crt")});
    return ReadFileBytes(m_dir.File("enveloped.der"));
}

std::string CConfigSigner::SignedElement(const std::string& der)
{
    return "<SignedSecurityConfiguration>\n" + ZorRpc::toBase64StringASCII(der, true) +
           "\n</SignedSecurityConfiguration>";
}

std::string CConfigSigner::DigestText(const std::string& document)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hex text of the SHA-256 of the document's bytes.
    EVP_Digest(document.data(), document.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(ZorRpc::toHexString(std::string(reinterpret_cast<char*>(digest), length)).utf8_str());
}

// ---- recording writer -------------------------------------------------------------

void CRecordingWriter::Record(const char* step)
{
    // Writer calls can come from the config thread while the test reads the journal, hence the
    // shared lock; entries read like name.Update.
    std::lock_guard<std::mutex> guard(m_journal->lock);
    m_journal->calls.push_back(std::string(m_name.utf8_str()) + "." + step);
}

bool CRecordingWriter::PreUpdate(const ZorRpc::CSecurityConfiguration&, wxSecureTextOutputStream&)
{
    Record("PreUpdate");
    return true;
}

bool CRecordingWriter::Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                              wxSecureTextOutputStream& stream)
{
    Record("Update");
    m_lastHeartbeat = configuration.m_AgentConfiguration.GetHeartbeatSeconds();
    stream << wxS("<") << m_name << wxS(" heartbeat=\"") << m_lastHeartbeat << wxS("\"/>") << endl;
    std::unique_lock<std::mutex> lock(m_holdLock);
    m_lastInterfaces.clear();
    for (const ZorRpc::CInterface* item : interfaces)
        m_lastInterfaces.emplace_back(item->GetID(), item->GetTypeID());
    // m_waiting copies m_hold, so IsHeld reports true only while this call is actually blocked
    // below; the notify wakes anyone waiting on that change.
    m_waiting = m_hold;
    m_holdChanged.notify_all();
    m_holdChanged.wait(lock, [this] { return !m_hold; });
    m_waiting = false;
    // Fails if the result flag is off or the heartbeat equals the failing one: with
    // m_failingHeartbeat 600, a configuration carrying heartbeat 600 makes Update return false.
    return m_updateResult && m_lastHeartbeat != m_failingHeartbeat;
}

std::vector<std::pair<int, int>> CRecordingWriter::LastInterfaces()
{
    std::lock_guard<std::mutex> lock(m_holdLock);
    return m_lastInterfaces;
}

bool CRecordingWriter::PostUpdateCleanup()
{
    Record("PostUpdateCleanup");
    return true;
}

void CRecordingWriter::Hold()
{
    std::lock_guard<std::mutex> lock(m_holdLock);
    m_hold = true;
}

void CRecordingWriter::Release()
{
    std::lock_guard<std::mutex> lock(m_holdLock);
    m_hold = false;
    m_holdChanged.notify_all();
}

bool CRecordingWriter::IsHeld()
{
    std::lock_guard<std::mutex> lock(m_holdLock);
    return m_waiting;
}

// ---- running thread ------------------------------------------------------------------

CRunningConfigThread::CRunningConfigThread(std::function<void(ZorAgent::CConfigUpdateThread&)> wire)
{
    // The handlers and wire are set before start, so the thread never runs without them; spacing 0
    // lets updates follow one another without delay.
    thread = new ZorAgent::CConfigUpdateThread(true);
    thread->SetTerminateHandler([this](bool) { ++terminations; });
    thread->SetChangedBroadcast([this] { ++broadcasts; });
    thread->SetUpdateSpacingMs(0);
    if (wire)
        wire(*thread);
    EXPECT_TRUE(thread->start());
    // Waits for readiness or for the thread to stop, so the wait also ends when the thread exits
    // at once.
    EXPECT_TRUE(WaitUntil([this] { return thread->IsReady() || !thread->isRunning(); }));
}

CRunningConfigThread::~CRunningConfigThread() { Stop(); }

void CRunningConfigThread::Stop()
{
    // Stop can be called again: after the first call thread is null, so later calls, including the
    // destructor's, do nothing.
    if (!thread)
        return;
    thread->requestExit();
    thread->join();
    delete thread;
    thread = nullptr;
}

std::string PassphraseDecryptingToValidPadding(const std::string& encryptedPem)
{
    // Tries passphrases wrong 0 to wrong 19999 and returns the first one where reading gives no
    // key yet leaves nothing for CollectKeyErrors; returns empty if none does.
    for (int i = 0; i < 20000; ++i) {
        const std::string candidate = "wrong " + std::to_string(i);
        BIO* source = BIO_new_mem_buf(encryptedPem.data(), static_cast<int>(encryptedPem.size()));
        // Clearing the OpenSSL error queue first ensures any queued error comes from this read.
        ERR_clear_error();
        EVP_PKEY* key = PEM_read_bio_PrivateKey(source, nullptr, nullptr, const_cast<char*>(candidate.c_str()));
        const bool queuedNothing = ZorAgent::CProfileTool::CollectKeyErrors().empty();
        EVP_PKEY_free(key);
        BIO_free(source);
        if (!key && queuedNothing)
            return candidate;
    }
    return {};
}

} // namespace HvaTest
