// The signed configuration from the openssl tool through UpdateSigned, the
// stored file, the reload at the next start, and the protection of the files.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "AgentTestSupport.h"
#include "ConfigTestSupport.h"
#include "core/StoredConfiguration.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

namespace {

using HvaTest::CConfigSigner;
using HvaTest::CRunningConfigThread;
using HvaTest::ReadFileBytes;
using HvaTest::WriteFileBytes;

// The tests read back the heartbeat, hostname and host ID as 321, "alpha" and 77. The word "alpha"
// is also what WithOneByteChanged looks for inside the DER.
const std::string kDocument =
    "<SecurityConfiguration><AgentConfiguration heartbeat=\"321\" hostname=\"alpha\" hostID=\"77\"/>"
    "</SecurityConfiguration>";

// Every test runs on the app fixture with the shared signer's certificate files installed at the
// paths the app reports. Configurations that signer signs therefore verify, unless a test installs
// other files.
class StoredConfigurationTest : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        Signer().InstallAgentFiles(std::string(App().GetAgentCertificateFilename().utf8_str()),
                                   std::string(App().GetHVMCertificateFilename().utf8_str()));
    }
    // One signer serves the whole program, so the files SetUp installs match every message it
    // signs in any test.
    static const CConfigSigner& Signer()
    {
        static CConfigSigner signer;
        return signer;
    }
    // A non-zero FromXML result fails the test, but the object is returned anyway, so the caller
    // continues.
    static ZorRpc::CSignedSecurityConfiguration Parse(const std::string& element)
    {
        ZorRpc::CSignedSecurityConfiguration signedConfiguration;
        EXPECT_EQ(0, signedConfiguration.FromXML(wxString::FromUTF8(element.c_str())));
        return signedConfiguration;
    }
    std::string StoredPath() { return std::string(App().Paths().storedConfiguration.utf8_str()); }
};

TEST_F(StoredConfigurationTest, EnvelopedConfigurationFromOpenSSLIsAppliedStoredAndReloaded)
{
    // The document is signed and then enveloped before it reaches UpdateSigned. The expected
    // digest is computed from the plain document text.
    const std::string der = Signer().EnvelopeDer(Signer().SignDer(kDocument));
    const std::string expectedDigest = CConfigSigner::DigestText(kDocument);
    {
        // The inner block destroys the first thread before the file checks, so the restarted
        // thread can learn the configuration only from the stored file.
        CRunningConfigThread running;
        ASSERT_TRUE(running.thread->IsReady());
        wxString error;
        ASSERT_TRUE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(der)), &error)) << error;
        EXPECT_EQ(expectedDigest, std::string(running.thread->GetConfigDigest().utf8_str()));
        EXPECT_EQ(321, running.thread->GetHeartbeatSeconds());
        // One successful update must produce exactly one broadcast.
        EXPECT_EQ(1, running.broadcasts.load());
    }
    // Three lines with CR LF, the Base64 text as received (inner breaks kept).
    const std::string stored = ReadFileBytes(StoredPath());
    EXPECT_EQ(0u, stored.rfind("<SignedSecurityConfiguration>\r\n", 0));
    EXPECT_NE(std::string::npos, stored.find("\r\n</SignedSecurityConfiguration>\r\n"));
    // The first 20 characters of the document must not appear in clear text in the file.
    EXPECT_EQ(std::string::npos, stored.find(kDocument.substr(0, 20))) << "the document is stored enveloped";
    EXPECT_FALSE(wxFileExists(App().Paths().storedConfiguration + wxS(".tmp")));

    CRunningConfigThread restarted;
    ASSERT_TRUE(restarted.thread->IsReady());
    // A valid stored file must not cause any termination when the thread starts.
    EXPECT_EQ(0, restarted.terminations.load());
    EXPECT_EQ(expectedDigest, std::string(restarted.thread->GetConfigDigest().utf8_str()));
    EXPECT_EQ(321, restarted.thread->GetHeartbeatSeconds());
    wxString hostname;
    int hostId = 0;
    restarted.thread->GetHostId(hostname, hostId);
    EXPECT_EQ(wxS("alpha"), hostname);
    EXPECT_EQ(77, hostId);
}

// Flips one byte of the signed document inside the DER message.
std::string WithOneByteChanged(std::string der)
{
    // Expects a plain "alpha" in signed-only DER. Replacing one letter keeps the length, so the
    // DER framing is unchanged and only the signed content differs.
    size_t at = der.find("alpha");
    EXPECT_NE(std::string::npos, at);
    der[at] = 'A';
    return der;
}

TEST_F(StoredConfigurationTest, OneByteChangeIsRefusedWithTheVerificationMessage)
{
    // Tampering happens before enveloping, so the enveloped pass shows the inner signature is
    // still checked once the envelope is opened.
    const std::string tampered = WithOneByteChanged(Signer().SignDer(kDocument));
    for (bool enveloped : {false, true}) {
        SCOPED_TRACE(enveloped ? "enveloped" : "signed only");
        const std::string der = enveloped ? Signer().EnvelopeDer(tampered) : tampered;
        CRunningConfigThread running;
        HvaTest::CLogCapture log;
        wxString error;
        EXPECT_FALSE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(der)), &error));
        EXPECT_TRUE(error.StartsWith(wxS("Error processing PKCS7 data: "))) << error;
        // A refused update leaves no digest, sends no broadcast and writes no stored file.
        EXPECT_TRUE(running.thread->GetConfigDigest().empty());
        EXPECT_EQ(0, running.broadcasts.load());
        EXPECT_FALSE(wxFileExists(App().Paths().storedConfiguration));
    }
}

// Each case writes a bad stored file before a thread starts. The thread must never become ready
// and must report exactly one termination. The cases cover a failed signature, a different root
// element, and an unclosed element that is not valid XML.
TEST_F(StoredConfigurationTest, TamperedStoredFileStopsTheAgentAtStart)
{
    const std::string der = Signer().SignDer(kDocument);
    const std::string tampered = WithOneByteChanged(der);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"one byte changed", CConfigSigner::SignedElement(tampered)},
        {"not the element", "<Other>text</Other>"},
        {"not XML", "<SignedSecurityConfiguration>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(StoredPath(), c.content);
        CRunningConfigThread running;
        EXPECT_FALSE(running.thread->IsReady());
        EXPECT_EQ(1, running.terminations.load());
    }
}

TEST_F(StoredConfigurationTest, SignatureOfAnotherManagerIsRefused)
{
    const std::string der = Signer().SignDer(kDocument);
    // Installing over the shared files replaces the certificates SetUp put there. The shared
    // signer's message then fails verification, and the next test's SetUp restores them.
    CConfigSigner other;  // its own manager certificate
    other.InstallAgentFiles(std::string(App().GetAgentCertificateFilename().utf8_str()),
                            std::string(App().GetHVMCertificateFilename().utf8_str()));
    CRunningConfigThread running;
    wxString error;
    EXPECT_FALSE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(der)), &error));
    EXPECT_TRUE(error.StartsWith(wxS("Error processing PKCS7 data: "))) << error;
}

TEST_F(StoredConfigurationTest, BlanksAroundTheBase64TextAreDroppedAndSavingTwiceIsStable)
{
    const std::string der = Signer().SignDer(kDocument);
    std::string element = CConfigSigner::SignedElement(der);
    // Blanks go right after the opening tag's '>' and right before the closing tag's '<'. The
    // stored file must contain none of them.
    element.insert(element.find('>') + 1, "  \t ");
    element.insert(element.rfind('<'), "   ");
    std::string first;
    {
        CRunningConfigThread running;
        wxString error;
        ASSERT_TRUE(running.thread->UpdateSigned(Parse(element), &error)) << error;
        first = ReadFileBytes(StoredPath());
        ASSERT_TRUE(running.thread->SaveCurrentConfig());
    }
    // A second save of the same configuration must reproduce the stored bytes exactly.
    EXPECT_EQ(first, ReadFileBytes(StoredPath()));
    EXPECT_EQ(std::string::npos, first.find(" \r\n"));
    EXPECT_EQ(std::string::npos, first.find(">  "));
    EXPECT_FALSE(wxFileExists(App().Paths().storedConfiguration + wxS(".tmp")));
}

TEST_F(StoredConfigurationTest, ClearConfigurationDeletesStoredAndCompiledFiles)
{
    CRunningConfigThread running;
    wxString error;
    ASSERT_TRUE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(Signer().SignDer(kDocument))), &error))
        << error;
    ASSERT_TRUE(wxFileExists(App().Paths().storedConfiguration));
    const wxString compiled = App().GetWorkDirectory() + wxS("/config.bin");
    WriteFileBytes(std::string(compiled.utf8_str()), "compiled");
    EXPECT_TRUE(running.thread->ClearConfiguration());
    EXPECT_FALSE(wxFileExists(App().Paths().storedConfiguration));
    EXPECT_FALSE(wxFileExists(compiled));
    EXPECT_TRUE(running.thread->GetConfigDigest().empty());
}

TEST_F(StoredConfigurationTest, UnwritableTemporaryFileKeepsTheStoredFile)
{
    CRunningConfigThread running;
    wxString error;
    ASSERT_TRUE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(Signer().SignDer(kDocument))), &error));
    // Contents before the failed save, compared afterwards to show the stored file was not
    // touched.
    const std::string before = ReadFileBytes(StoredPath());
    // A directory where the temporary file goes makes its creation fail.
    ASSERT_TRUE(wxMkdir(App().Paths().storedConfiguration + wxS(".tmp")));
    HvaTest::CLogCapture log;
    EXPECT_FALSE(running.thread->SaveCurrentConfig());
    // Flushes pending log messages so the capture holds them before the check.
    wxLog::FlushActive();
    // The log line carries 2003 and the temporary path followed by a separator.
    EXPECT_TRUE(log.Contains(wxS("2003|") + App().Paths().storedConfiguration + wxS(".tmp|")));
    EXPECT_EQ(before, ReadFileBytes(StoredPath()));
}

TEST_F(StoredConfigurationTest, FailedMoveLeavesNoTemporaryFile)
{
    CRunningConfigThread running;
    wxString error;
    ASSERT_TRUE(running.thread->UpdateSigned(Parse(CConfigSigner::SignedElement(Signer().SignDer(kDocument))), &error));
    // A directory that holds a file, where the stored file goes, makes the move fail.
    ASSERT_TRUE(wxRemoveFile(App().Paths().storedConfiguration));
    // A directory that is not empty now sits at the stored path. The save must fail, log 2003 with
    // that path, and remove the temporary file it wrote.
    ASSERT_TRUE(wxMkdir(App().Paths().storedConfiguration));
    WriteFileBytes(StoredPath() + "/occupied", "x");
    HvaTest::CLogCapture log;
    EXPECT_FALSE(running.thread->SaveCurrentConfig());
    wxLog::FlushActive();
    EXPECT_TRUE(log.Contains(wxS("2003|") + App().Paths().storedConfiguration + wxS("|")));
    EXPECT_FALSE(wxFileExists(App().Paths().storedConfiguration + wxS(".tmp")));
}

// ---- the compression filter and the rule-file cipher ---------------------------------

std::string ReadAll(BIO* bio)
{
    // Appends each chunk until BIO_read returns zero or less. Only the bytes read before that
    // point are returned.
    std::string out;
    char buffer[1000];
    int got;
    while ((got = BIO_read(bio, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    return out;
}

std::string SampleText()
{
    // Builds 5000 short, repetitive lines totalling 88,890 bytes: 14 fixed characters per line
    // plus 18,890 digits in all.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<rule id=\"" + std::to_string(i) + "\"/>\n";
    return text;
}

TEST(ZlibFilter, OutputInflatesWithPythonsZlibAndReadsBack)
{
    const std::string text = SampleText();
    BIO* memory = BIO_new(BIO_s_mem());
    // Writes pass through the filter into the memory BIO. The flush must emit the last compressed
    // bytes before the memory data is read.
    BIO* chain = BIO_push(BIO_new(ZorAgent::ZlibFilterMethod()), memory);
    ASSERT_EQ(static_cast<int>(text.size()), BIO_write(chain, text.data(), static_cast<int>(text.size())));
    ASSERT_EQ(1, BIO_flush(chain));
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    std::string compressed(data, static_cast<size_t>(length));
    // Freeing the chain frees the filter and the memory BIO. compressed already owns a copy of the
    // data.
    BIO_free_all(chain);
    EXPECT_LT(compressed.size(), text.size() / 4);

    HvaTest::CTempDir dir;
    WriteFileBytes(dir.File("in.z"), compressed);
    std::string output;
    // Decompressing with Python's zlib shows the output is a standard zlib stream, not just one
    // the filter itself can read.
    ASSERT_EQ(0, HvaTest::RunProgram({"python3", "-c",
                                      "import sys, zlib\n"
                                      "sys.stdout.write(zlib.decompress(open(sys.argv[1], 'rb').read()).decode())\n",
                                      dir.File("in.z")},
                                     output));
    EXPECT_EQ(text, output);

    BIO* source = BIO_new_mem_buf(compressed.data(), static_cast<int>(compressed.size()));
    BIO* reader = BIO_push(BIO_new(ZorAgent::ZlibFilterMethod()), source);
    EXPECT_EQ(text, ReadAll(reader));
    BIO_free_all(reader);
}

TEST(ZlibFilter, TruncatedStreamIsAnError)
{
    std::string compressed;
    {
        BIO* memory = BIO_new(BIO_s_mem());
        BIO* chain = BIO_push(BIO_new(ZorAgent::ZlibFilterMethod()), memory);
        const std::string text = SampleText();
        BIO_write(chain, text.data(), static_cast<int>(text.size()));
        BIO_flush(chain);
        char* data = nullptr;
        long length = BIO_get_mem_data(memory, &data);
        // Keeps only the first half of the compressed bytes, so the stream ends partway.
        compressed.assign(data, static_cast<size_t>(length / 2));
        BIO_free_all(chain);
    }
    BIO* reader = BIO_push(BIO_new(ZorAgent::ZlibFilterMethod()),
                           BIO_new_mem_buf(compressed.data(), static_cast<int>(compressed.size())));
    char buffer[100000];
    int got;
    // Reads until the filter stops. The final return must be negative, an error, rather than the
    // zero of a clean end.
    while ((got = BIO_read(reader, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_LT(got, 0);
    BIO_free_all(reader);
}

TEST(RuleFileCipher, FileIsEncryptedAndReadsBackOnThisMachine)
{
    HvaTest::CTempDir dir;
    const std::string path = dir.File("config.zorc");
    const std::string text = SampleText();
    BIO* chain = BIO_new_file(path.c_str(), "wb");
    // The cipher is pushed in front of the file BIO, so every later write is encrypted on its way
    // to disk.
    ASSERT_TRUE(ZorAgent::PushRuleFileCipher(chain));
    BIO_write(chain, text.data(), static_cast<int>(text.size()));
    // The flush writes the final block before the chain is freed. The file size must come out as a
    // multiple of 16.
    ASSERT_EQ(1, BIO_flush(chain));
    BIO_free_all(chain);

    const std::string onDisk = ReadFileBytes(path);
    EXPECT_EQ(std::string::npos, onDisk.find("<rule"));
    EXPECT_EQ(0u, onDisk.size() % 16) << "whole cipher blocks";

    BIO* reader = BIO_new_file(path.c_str(), "rb");
    // Reading back through the decipher must give the original text byte for byte.
    ASSERT_TRUE(ZorAgent::PushRuleFileDecipher(reader));
    EXPECT_EQ(text, ReadAll(reader));
    BIO_free_all(reader);
}

} // namespace
