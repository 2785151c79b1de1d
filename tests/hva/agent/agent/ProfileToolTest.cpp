// The profile tool in process, its dialogs answered from a script: every box
// it can show with its text, caption and style, the pass phrase asked again
// on a retry, the rule document it writes, and what it makes of OpenSSL's
// error queue when a private key does not load.
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>
#include <wx/defs.h>

#include "AgentTestSupport.h"
#include "ConfigTestSupport.h"
#include "core/ProfileTool.h"
#include "rpc/base/Helpers.h"
#include "support/ChildProcess.h"
#include "support/SmallVolume.h"

namespace HvaTest {
namespace {

using ZorAgent::CProfileTool;

const std::string PASSPHRASE = "correct horse";
const std::string FILTER_CODE = "<drop when=\"profile tool\"/>";

// A configuration whose payload filter holds the code; with a stateful filter
// assigned that it does not define, one whose rules cannot be written.
std::string Document(bool unwritable = false, const std::string& code = FILTER_CODE)
{
    const std::string stateful = unwritable ? "<StatefulFilterAssignments><StatefulFilterAssignment "
                                              "statefulFilterId=\"99\" all=\"true\"/></StatefulFilterAssignments>"
                                            : "";
    return "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\"/>"
           "<ConnectionTypes><ConnectionType id=\"40\" name=\"web\" protocol=\"6\"><AddressInfo ports=\"80\" "
           "portType=\"1\"/></ConnectionType></ConnectionTypes>"
           "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"guard\" connectionTypeId=\"40\" rules=\"" +
           std::string(ZorRpc::toBase64StringASCII(code, false)) +
           "\"/></PayloadFilter2s><HostFilters>" + stateful +
           "<PayloadFilter2Assignments><PayloadFilter2Assignment payloadFilter2Id=\"1\" all=\"true\"/>"
           "</PayloadFilter2Assignments></HostFilters></SecurityConfiguration>";
}

// The box of a document that could not be written whole.
std::string WriteFailureText(const std::string& path)
{
    return "Error writing the driver XML to file:\n\n" + path +
           "\n\nThis could be due to adapters or IP assignments that cannot be resolved on this machine.";
}

// Answers the tool's dialogs in order and records what they were asked.
class CScriptedDialogs : public CProfileTool::CDialogs {
public:
    struct CBox {
        std::string text;
        std::string caption;
        long style;
    };

    std::deque<std::optional<std::string>> files;        // nullopt: cancel
    std::deque<std::optional<std::string>> passphrases;  // nullopt: cancel
    std::deque<int> answers;                             // message boxes; wxOK when none is left
    std::vector<std::string> fileDialogs;
    int passphrasePrompts = 0;
    std::vector<CBox> boxes;

    bool ChooseFile(const wxString& message, const wxString& folder, const wxString& name, const wxString& filter,
                    wxString& path) override
    {
        fileDialogs.push_back(std::string((message + wxS("|") + folder + wxS("|") + name + wxS("|") + filter).utf8_str()));
        if (files.empty() || !files.front()) {
            files.clear();
            return false;
        }
        path = wxString::FromUTF8(*files.front());
        files.pop_front();
        return true;
    }
    bool AskPassphrase(const wxString& message, wxString& passphrase) override
    {
        EXPECT_EQ(message, wxS("Enter the passphrase for the selected credentials"));
        ++passphrasePrompts;
        if (passphrases.empty() || !passphrases.front()) {
            if (!passphrases.empty())
                passphrases.pop_front();
            return false;
        }
        passphrase = wxString::FromUTF8(*passphrases.front());
        passphrases.pop_front();
        return true;
    }
    int ShowMessage(const wxString& text, const wxString& caption, long style) override
    {
        boxes.push_back({std::string(text.utf8_str()), std::string(caption.utf8_str()), style});
        if (answers.empty())
            return wxOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class ProfileToolTest : public CAgentAppFixture {
protected:
    void SetUp() override
    {
        CAgentAppFixture::SetUp();
        m_store = std::make_unique<CTestConfigThread>();
        const CConfigSigner& signer = Signer();
        const std::string certificate = ReadFileBytes(signer.AgentCertificateFile());
        WriteFileBytes(m_files.File("plain.pem"), certificate + ReadFileBytes(signer.AgentKeyFile()));
        WriteFileBytes(m_files.File("certificate.pem"), certificate);
        std::string output;
        ASSERT_EQ(0, RunProgram({"openssl", "pkey", "-in", signer.AgentKeyFile(), "-aes256", "-passout",
                                 "pass:" + PASSPHRASE, "-out", m_files.File("encrypted.key")},
                                output))
            << output;
        WriteFileBytes(m_files.File("encrypted.pem"), certificate + ReadFileBytes(m_files.File("encrypted.key")));
        WriteConfiguration(File("a.config"), Document());
    }

    static const CConfigSigner& Signer()
    {
        static CConfigSigner signer;
        return signer;
    }
    void WriteConfiguration(const std::string& path, const std::string& document)
    {
        const CConfigSigner& signer = Signer();
        WriteFileBytes(path, CConfigSigner::SignedElement(signer.EnvelopeDer(signer.SignDer(document))));
    }
    std::string File(const std::string& name) const { return m_files.File(name); }
    // Reads the key of the file as OpenSSL alone does; false when none came
    // out, with the tool's reading of the errors OpenSSL queued.
    bool ReadKey(const std::string& name, const std::string& passphrase, std::string& errors) const
    {
        BIO* bio = BIO_new_file(File(name).c_str(), "r");
        EXPECT_NE(bio, nullptr) << name;
        ERR_clear_error();
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passphrase.c_str()))
                            : nullptr;
        errors = std::string(CProfileTool::CollectKeyErrors().utf8_str());
        EVP_PKEY_free(key);
        BIO_free(bio);
        return key != nullptr;
    }
    void RunTool(CScriptedDialogs& dialogs)
    {
        CProfileTool(*m_store, wxString::FromUTF8(m_files.Path()), dialogs).Run();
    }
    // Runs the tool on the configuration and credentials files.
    void Run(CScriptedDialogs& dialogs, const std::string& configuration, const std::string& credentials)
    {
        dialogs.files = {File(configuration), File(credentials)};
        RunTool(dialogs);
    }

    CTempDir m_files;
    std::unique_ptr<CTestConfigThread> m_store;
};

TEST_F(ProfileToolTest, ItAsksForTheConfigurationAndThenTheCredentialsInTheWorkFolder)
{
    CScriptedDialogs dialogs;
    Run(dialogs, "a.config", "plain.pem");
    const std::string folder = m_files.Path();
    EXPECT_EQ(dialogs.fileDialogs,
              (std::vector<std::string>{
                  "Select a HVA configuration file|" + folder +
                      "|hv_agent.config|HVA configuration files (*.config)|*.config|All files (*.*)|*.*",
                  "Select a credential file|" + folder +
                      "||PEM-encoded cert+key credentials (*.pem)|*.pem|All files (*.*)|*.*"}));
    EXPECT_EQ(dialogs.passphrasePrompts, 0);
}

TEST_F(ProfileToolTest, ASignedConfigurationBecomesItsRuleDocumentBesideItForTheOwnerAlone)
{
    // A document from before is replaced, and its access narrowed.
    WriteFileBytes(File("a.xml"), "stale");
    chmod(File("a.xml").c_str(), 0644);
    std::map<std::string, std::string> contents = FilesIn(m_files.Path());
    CScriptedDialogs dialogs;
    dialogs.passphrases = {PASSPHRASE};
    Run(dialogs, "a.config", "encrypted.pem");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Profile successfully decrypted and processed to create driver XML file:\n\n" + File("a.xml"));
    EXPECT_EQ(dialogs.boxes[0].caption, "Success!");
    EXPECT_EQ(dialogs.boxes[0].style, wxOK);
    EXPECT_EQ(dialogs.passphrasePrompts, 1);

    const std::string document = ReadFileBytes(File("a.xml"));
    EXPECT_EQ(document.find("<fset>\r\n"), 0u) << document;
    EXPECT_NE(document.find(" <PayloadFilter ctype=\"1\" id=\"1\" name=\"guard\">\r\n  " + FILTER_CODE), std::string::npos)
        << document;
    EXPECT_EQ(document.substr(document.size() - 9), "</fset>\r\n");
    // Nothing else is left beside it.
    contents["a.xml"] = document;
    EXPECT_EQ(FilesIn(m_files.Path()), contents);
    struct stat status {};
    ASSERT_EQ(0, stat(File("a.xml").c_str(), &status));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Each way the tool ends early: the box it shows last, and not a file more or
// changed.
TEST_F(ProfileToolTest, EveryFailureShowsItsBoxAndWritesNothing)
{
    WriteFileBytes(File("garbage.config"), "this is no configuration");
    WriteConfiguration(File("unwritable.config"), Document(true));
    {
        // Enveloped to another certificate: the key does not open it.
        CConfigSigner stranger;
        const std::string signedDer = Signer().SignDer(Document());
        std::string output;
        WriteFileBytes(File("signed.der"), signedDer);
        ASSERT_EQ(0, RunProgram({"openssl", "smime", "-encrypt", "-binary", "-aes256", "-in", File("signed.der"),
                                 "-outform", "DER", "-out", File("stranger.der"), stranger.AgentCertificateFile()},
                                output))
            << output;
        WriteFileBytes(File("stranger.config"), CConfigSigner::SignedElement(ReadFileBytes(File("stranger.der"))));
    }
    std::filesystem::create_directory(File("blocked.xml"));
    std::filesystem::copy_file(File("a.config"), File("blocked.config"));

    const long error = wxOK | wxICON_ERROR;
    const long question = wxYES_NO | wxICON_QUESTION;
    const std::string retry = "Incorrect passphrase entered\n\nRetry?";
    struct Case {
        const char* name;
        const char* configuration;
        const char* credentials;
        std::deque<std::optional<std::string>> passphrases;
        std::deque<int> answers;
        int prompts;
        std::vector<CScriptedDialogs::CBox> boxes;  // a text that ends in "*": the start of the text
    };
    const Case cases[] = {
        {"no credentials file", "a.config", "missing.pem", {}, {}, 0, {{"error:*", "Unable to read credentials", error}}},
        {"a certificate alone", "a.config", "certificate.pem", {}, {}, 0,
         {{"The selected credential file did not contain a private key.", "Unable to read private key", error}}},
        {"a wrong pass phrase, not retried", "a.config", "encrypted.pem", {"wrong"}, {wxNO}, 1,
         {{retry, "Unable to read private key", question}}},
        {"a cancelled pass phrase", "a.config", "encrypted.pem", {std::nullopt}, {wxNO}, 1,
         {{retry, "Unable to read private key", question}}},
        {"retried twice, then given up", "a.config", "encrypted.pem", {"wrong", "", "still wrong"},
         {wxYES, wxYES, wxCANCEL}, 3,
         {{retry, "Unable to read private key", question},
          {retry, "Unable to read private key", question},
          {retry, "Unable to read private key", question}}},
        {"no configuration file", "missing.config", "plain.pem", {}, {}, 0,
         {{"Unable to open the selected configuration file", "Error", error}}},
        {"no configuration in the file", "garbage.config", "plain.pem", {}, {}, 0,
         {{"Unable to parse the selected configuration file", "Error", error}}},
        {"enveloped to another certificate", "stranger.config", "plain.pem", {}, {}, 0,
         {{"Error processing PKCS7 data: *", "Error decrypting signed configuration", error}}},
        {"an output that cannot be created", "blocked.config", "plain.pem", {}, {}, 0,
         {{File("blocked.xml"), "Error creating output file", error}}},
        {"rules that cannot be written", "unwritable.config", "plain.pem", {}, {}, 0,
         {{WriteFailureText(File("unwritable.xml")), "Error", error}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> contents = FilesIn(m_files.Path());
        CScriptedDialogs dialogs;
        dialogs.passphrases = c.passphrases;
        dialogs.answers = c.answers;
        Run(dialogs, c.configuration, c.credentials);
        EXPECT_EQ(dialogs.passphrasePrompts, c.prompts);
        ASSERT_EQ(dialogs.boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const std::string& expected = c.boxes[i].text;
            const std::string& shown = dialogs.boxes[i].text;
            if (!expected.empty() && expected.back() == '*')
                EXPECT_EQ(shown.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << shown;
            else
                EXPECT_EQ(shown, expected);
            EXPECT_EQ(dialogs.boxes[i].caption, c.boxes[i].caption);
            EXPECT_EQ(dialogs.boxes[i].style, c.boxes[i].style);
        }
        EXPECT_EQ(ERR_peek_error(), 0u);
        EXPECT_EQ(FilesIn(m_files.Path()), contents);
    }
}

// The volume fills while the document is written: the tool says so, and
// leaves neither a part of the document nor a document of before changed.
TEST_F(ProfileToolTest, AWriteThatRunsOutOfRoomLeavesTheFolderAsItWas)
{
    CSmallVolume volume(256 * 1024);
    if (!volume.Mounted())
        GTEST_SKIP() << "a full volume needs a tmpfs of the test's own";
    // The document is larger than the page that stays free.
    const std::string configuration = volume.File("full.config");
    WriteConfiguration(configuration, Document(false, std::string(16 * 1024, 'x')));
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a document of before" : "no document");
        if (earlier)
            WriteFileBytes(volume.File("full.xml"), "earlier");
        volume.RemoveFiller();
        volume.FillUntilFree(2 * 4096);
        const std::map<std::string, std::string> contents = FilesIn(volume.Path());
        CScriptedDialogs dialogs;
        dialogs.files = {configuration, File("plain.pem")};
        RunTool(dialogs);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, WriteFailureText(volume.File("full.xml")));
        EXPECT_EQ(FilesIn(volume.Path()), contents);
    }
}

// About one wrong pass phrase in 256 decrypts the key to valid padding, and
// OpenSSL then finds no key in the bytes instead of a bad decrypt: the tool
// still says the pass phrase was wrong.
TEST_F(ProfileToolTest, AWrongPassphraseThatDecryptsToValidPaddingIsStillWrong)
{
    const std::string passphrase = PassphraseDecryptingToValidPadding(ReadFileBytes(File("encrypted.pem")));
    ASSERT_FALSE(passphrase.empty()) << "no wrong pass phrase passed the padding";
    CScriptedDialogs dialogs;
    dialogs.passphrases = {passphrase};
    dialogs.answers = {wxNO};
    Run(dialogs, "a.config", "encrypted.pem");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Incorrect passphrase entered\n\nRetry?");
    EXPECT_FALSE(std::filesystem::exists(File("a.xml")));
}

TEST_F(ProfileToolTest, ARetryAsksForThePassphraseAgainAndThenSucceeds)
{
    CScriptedDialogs dialogs;
    dialogs.passphrases = {"wrong", PASSPHRASE};
    dialogs.answers = {wxYES};
    Run(dialogs, "a.config", "encrypted.pem");
    EXPECT_EQ(dialogs.passphrasePrompts, 2);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, "Incorrect passphrase entered\n\nRetry?");
    EXPECT_EQ(dialogs.boxes[1].caption, "Success!");
    EXPECT_TRUE(std::filesystem::exists(File("a.xml")));
}

TEST_F(ProfileToolTest, CancellingAFileDialogEndsTheToolSilently)
{
    for (size_t answered = 0; answered < 2; ++answered) {
        CScriptedDialogs dialogs;
        dialogs.files = {File("a.config")};
        dialogs.files.resize(answered);
        dialogs.files.push_back(std::nullopt);
        RunTool(dialogs);
        EXPECT_EQ(dialogs.fileDialogs.size(), answered + 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(File("a.xml")));
}

// The queue as OpenSSL leaves it after a key failed to load, and the text
// that the tool makes of it.
TEST(ProfileToolErrors, TheQueuedErrorsSayWhetherThePassphraseWasWrongOrTheFileHeldNoKey)
{
    struct CError {
        int library;
        int reason;
    };
    // The library loads its error texts with the first error it queues; the
    // expected texts are made before that.
    ASSERT_EQ(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr), 1);
    const auto text = [](CError error) {
        char buffer[256];
        ERR_error_string_n(ERR_PACK(error.library, 0, error.reason), buffer, sizeof buffer);
        return std::string(buffer) + "\n";
    };
    const CError asn1{ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG};
    const CError x509{ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE};
    const CError noStartLine{ERR_LIB_PEM, PEM_R_NO_START_LINE};
    const CError unsupported{ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED};
    const CError providerDecrypt{ERR_LIB_PROV, PROV_R_BAD_DECRYPT};
    const std::string wrong = "Incorrect passphrase entered\n";
    struct Case {
        std::vector<CError> queued;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{providerDecrypt}, wrong},
        {{{ERR_LIB_EVP, EVP_R_BAD_DECRYPT}}, wrong},
        {{{ERR_LIB_PEM, PEM_R_BAD_DECRYPT}}, wrong},
        {{{ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ}}, wrong},
        {{noStartLine}, ""},
        {{unsupported}, ""},
        // Errors before one that decides are kept, or replaced by the pass
        // phrase's text; those after it are dropped.
        {{asn1, x509}, text(asn1) + text(x509)},
        {{asn1, noStartLine, providerDecrypt}, text(asn1)},
        {{asn1, unsupported, x509}, text(asn1)},
        {{asn1, providerDecrypt, x509}, wrong},
    };
    for (const Case& c : cases) {
        ERR_clear_error();
        for (const CError& error : c.queued)
            ERR_raise(error.library, error.reason);
        EXPECT_EQ(std::string(CProfileTool::CollectKeyErrors().utf8_str()), c.expected)
            << testing::PrintToString(c.queued.size());
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

// What OpenSSL itself queues for the files the tool meets. A wrong pass
// phrase fails on the padding 255 times in 256 (the rest queue nothing, the
// case above), so of four at least one does.
TEST_F(ProfileToolTest, RealKeyFailuresAreRecognised)
{
    int toldWrong = 0;
    for (const char* passphrase : {"wrong 1", "wrong 2", "wrong 3", "wrong 4"}) {
        std::string errors;
        EXPECT_FALSE(ReadKey("encrypted.pem", passphrase, errors));
        EXPECT_THAT(errors, testing::AnyOf("", "Incorrect passphrase entered\n"));
        toldWrong += errors.empty() ? 0 : 1;
    }
    EXPECT_GE(toldWrong, 1);
    std::string errors;
    EXPECT_FALSE(ReadKey("certificate.pem", "", errors));
    EXPECT_EQ(errors, "");
}

} // namespace
} // namespace HvaTest
