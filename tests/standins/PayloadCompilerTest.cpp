// hvc, the payload compiler's stand-in: its reading of rule documents (the
// writers' fixture documents, and faults reported by place, never by content),
// and the program itself on rule files written through the agent's rule-file
// cipher: the compiled file it writes, and the rule files it refuses.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/CompiledConfiguration.h"
#include "standins/PayloadCompiler.h"
#include "standins/RuleDocument.h"
#include "support/ChildProcess.h"
#include "support/RuleFileCipher.h"
#include "support/TempDir.h"

namespace {

using ZorPlatform::CCompiledConfiguration;
using ZorPlatform::CCompiledSetting;
using ZorPlatform::CheckRuleDocument;

// Reads a fixture from the rules folder as raw bytes. Later tests compare deciphered rules with
// these bytes exactly.
std::string Fixture(const std::string& name)
{
    return HvaTest::ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/rules/" + name);
}

// Prepends the compiler's path and returns its exit code, collecting what it printed in output.
// Tests compare that code with COMPILED, NOT_COMPILED or USAGE.
int RunCompiler(const std::vector<std::string>& arguments, std::string& output)
{
    std::vector<std::string> command{HVA_PAYLOAD_COMPILER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return HvaTest::RunProgram(command, output);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RuleDocument, TheWritersDocumentsCheckAndGiveTheirSettings)
{
    std::vector<CCompiledSetting> settings;
    std::string report;
    // The payload fixture gives six settings. Index 2 is timeoutFragment with 60000.
    ASSERT_TRUE(CheckRuleDocument(Fixture("payload-rules.fset"), settings, report)) << report;
    ASSERT_EQ(6u, settings.size());
    EXPECT_EQ("vulnerabilityShieldPassiveMode", settings[0].name);
    EXPECT_EQ("true", settings[0].value);
    EXPECT_EQ("timeoutFragment", settings[2].name);
    EXPECT_EQ("60000", settings[2].value);
    // The same vector is passed again. Expecting agentPort at index 0 means the check must replace
    // the six earlier settings, not add to them.
    ASSERT_TRUE(CheckRuleDocument(Fixture("packet-rules.fset"), settings, report)) << report;
    EXPECT_EQ("agentPort", settings.at(0).name);
    EXPECT_EQ("4119,4120", settings.at(1).value);
}

// Each faulty document puts the marker SECRET where a careless report would quote it. The report
// names only line, column and element.
TEST(RuleDocument, FaultsAreReportedByPlaceNeverByContent)
{
    struct Case {
        const char* document;
        const char* report;  // empty: the document checks
    };
    const Case cases[] = {
        {"", "line 1, column 1, element \"document\": no element found"},
        {"<SECRET/>", "line 1, column 1, element \"document\": the root element is not \"fset\""},
        {"<fset>\r\n <SystemSetting name=\"SECRET\" />\r\n</fset>\r\n",
         "line 2, column 2, element \"SystemSetting\": the attribute \"value\" is missing"},
        {"<fset>\r\n <PacketEngine>\r\n  <SECRET/>\r\n", "line 3, column 3, element \"PacketEngine\": an element "
                                                        "that does not belong here"},
        {"<fset>\r\n <PacketEngine>\r\n  <PacketFilter>\r\n", "line 4, column 1, element \"PacketFilter\": no "
                                                             "element found"},
        {"<fset>\r\n SECRET\r\n</fset>", "line 2, column 1, element \"fset\": text outside rule code"},
        {"<fset>\r\n <PayloadFilter ctype=\"1\" id=\"2\" name=\"x\">\r\n  <SECRET a=1/>\r\n </PayloadFilter>\r\n",
         "line 3, column 13, element \"PayloadFilter\": not well-formed (invalid token)"},
        {"<!DOCTYPE fset [<!ENTITY e \"SECRET\">]><fset/>",
         "line 1, column 16, element \"document\": a document type declaration"},
        {"<fset>\r\n <sslConfig id=\"1\" name=\"SECRET\" port=\"443\" more = \"1\" />\r\n</fset>\r\n", ""},
        // Rule code is the payload engine's own: any well-formed content.
        {"<fset>\r\n <context  name=\"c\" id=\"1\" on_locked=\"0\" x=\"SECRET\"><a><b c=\"SECRET\"/>text</a>"
         "</context>\r\n <conType name=\"t\" ctype=\"1\" hvm_id=\"2\" inbound=\"0\" icmp_type=\"8\">\r\n  SECRET\r\n"
         " </conType>\r\n</fset>\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<CCompiledSetting> settings;
        std::string report;
        // An empty expected report means the check must succeed. Either way the report must match
        // exactly, so success leaves it empty.
        EXPECT_EQ(*c.report == '\0', CheckRuleDocument(c.document, settings, report));
        EXPECT_EQ(c.report, report);
        EXPECT_FALSE(Has(report, "SECRET"));
    }
}

// Each test gets its own temporary folder, holding the rule file config.zorc and the output
// config.bin.
class PayloadCompiler : public testing::Test {
protected:
    std::string RuleFile() const { return m_dir.File("config.zorc"); }
    std::string Output() const { return m_dir.File("config.bin"); }
    void WriteRuleFile(const std::string& bytes) { HvaTest::WriteFileBytes(RuleFile(), bytes); }

    HvaTest::CTempDir m_dir;
};

TEST_F(PayloadCompiler, CompilesARuleFileIntoAnOwnerOnlyConfiguration)
{
    WriteRuleFile(HvaTest::EncipherRuleText(Fixture("payload-rules.fset")));
    // An older output with mode 0644 already exists. The later checks show the compiler replaces
    // it and sets mode 0600.
    HvaTest::WriteFileBytes(Output(), "an older configuration");
    chmod(Output().c_str(), 0644);
    std::string output;
    ASSERT_EQ(ZorPlatform::COMPILED, RunCompiler({"-c", RuleFile(), "-o", Output()}, output)) << output;
    // A successful compile prints nothing.
    EXPECT_EQ("", output);

    struct stat status {};
    ASSERT_EQ(0, stat(Output().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    const std::string compiled = HvaTest::ReadFileBytes(Output());
    CCompiledConfiguration configuration;
    ASSERT_TRUE(configuration.Parse(reinterpret_cast<const unsigned char*>(compiled.data()), compiled.size()));
    // Only the settings that name driver variables are in the clear.
    ASSERT_EQ(4u, configuration.settings.size());
    EXPECT_EQ("timeoutFragment", configuration.settings[0].name);
    EXPECT_EQ("60000", configuration.settings[0].value);
    EXPECT_EQ("maxIPFrag", configuration.settings[1].name);
    EXPECT_EQ("ipFragSendTimeExceeded", configuration.settings[2].name);
    EXPECT_EQ("standbyAdapter", configuration.settings[3].name);
    // The rules section deciphers back to the fixture's exact bytes.
    EXPECT_EQ(Fixture("payload-rules.fset"), HvaTest::DecipherRuleText(configuration.rules));
    // None of these texts from the rule document may appear in the compiled bytes, since the rules
    // are stored only enciphered.
    for (const char* secret : {"select * from users", "watch()", "<http engine", "match var", "vulnerabilityShield"})
        EXPECT_FALSE(Has(compiled, secret)) << secret;

    // The packet engine's standby secret is no driver variable: it stays enciphered.
    WriteRuleFile(HvaTest::EncipherRuleText(Fixture("packet-rules.fset")));
    // The options are given in the other order, so their order on the command line does not
    // matter.
    ASSERT_EQ(ZorPlatform::COMPILED, RunCompiler({"-o", Output(), "-c", RuleFile()}, output)) << output;
    const std::string packet = HvaTest::ReadFileBytes(Output());
    ASSERT_TRUE(configuration.Parse(reinterpret_cast<const unsigned char*>(packet.data()), packet.size()));
    EXPECT_EQ("standbyDestIp", configuration.settings.at(0).name);
    EXPECT_EQ("16777343", configuration.settings.at(0).value);
    // timeoutEstab is stored in the clear, but the standby secret's name and its digits are not.
    EXPECT_TRUE(Has(packet, "timeoutEstab"));
    EXPECT_FALSE(Has(packet, "standbySecret1"));
    EXPECT_FALSE(Has(packet, "123456789012"));
}

TEST_F(PayloadCompiler, ARuleFileThatIsCutChangedOrIllFormedIsNotCompiled)
{
    const std::string document = Fixture("payload-rules.fset");
    const std::string enciphered = HvaTest::EncipherRuleText(document);
    // Returns a copy of the enciphered file with the lowest bit of one byte inverted.
    auto flipped = [&](size_t at) {
        std::string bytes = enciphered;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    // Every damaged case expects this same report, whether the file was cut, changed, extended or
    // never enciphered.
    const std::string damaged = "cannot be deciphered: it is truncated or was changed";
    struct Case {
        const char* what;
        std::string ruleFile;
        std::string report;
    };
    const Case cases[] = {
        {"empty", "", damaged},
        {"cut at a block", enciphered.substr(0, enciphered.size() - 16), damaged},
        {"cut in a block", enciphered.substr(0, enciphered.size() / 2 + 3), damaged},
        {"changed at the start", flipped(0), damaged},
        {"changed in the middle", flipped(enciphered.size() / 2), damaged},
        {"changed at the end", flipped(enciphered.size() - 1), damaged},
        {"with a block appended", enciphered + enciphered.substr(0, 16), damaged},
        {"not enciphered", document, damaged},
        {"ill-formed", HvaTest::EncipherRuleText("<fset>\r\n <PacketEngine>\r\n  <PayloadFilter ctype=\"1\" id=\"2\" "
                                                 "name=\"n\">select * from users</PayloadFilter>\r\n"),
         "config.zorc: line 3, column 3, element \"PacketEngine\": an element that does not belong here"},
    };
    // The output is written beforehand in each case. A refused rule file must leave it unchanged
    // and leave no .tmp file beside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRuleFile(c.ruleFile);
        HvaTest::WriteFileBytes(Output(), "the configuration before");
        std::string output;
        EXPECT_EQ(ZorPlatform::NOT_COMPILED, RunCompiler({"-c", RuleFile(), "-o", Output()}, output));
        EXPECT_TRUE(Has(output, "hvc: ")) << output;
        EXPECT_TRUE(Has(output, c.report)) << output;
        // "select" appears in the ill-formed document's rule code, so the report must not quote
        // the content.
        EXPECT_FALSE(Has(output, "select")) << output;
        EXPECT_EQ("the configuration before", HvaTest::ReadFileBytes(Output()));
        EXPECT_FALSE(std::filesystem::exists(Output() + ".tmp"));
    }
    std::string output;
    // For a file that cannot be opened, the message gives the path and the system's reason.
    EXPECT_EQ(ZorPlatform::NOT_COMPILED, RunCompiler({"-c", m_dir.File("missing"), "-o", Output()}, output));
    EXPECT_TRUE(Has(output, "hvc: cannot open the rule file '" + m_dir.File("missing") + "': No such file")) << output;
}

TEST_F(PayloadCompiler, AWrongCommandLineIsUsage)
{
    // Cases: no arguments, no -o, -c given twice, an unknown option, and an extra operand. Each
    // must give USAGE and print a usage line.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-c", RuleFile()},
        {"-c", RuleFile(), "-c", Output()},
        {"-c", RuleFile(), "-x", Output()},
        {"-c", RuleFile(), "-o", Output(), "extra"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string output;
        EXPECT_EQ(ZorPlatform::USAGE, RunCompiler(arguments, output));
        EXPECT_TRUE(Has(output, "usage: ")) << output;
    }
}

} // namespace
