// The log inspection engine's configuration files, byte for byte, from the
// rules and decoders of a configuration; the engine rule ids they map; and the
// delete-on-destroy streams the agent writes them through.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "LogAnalysisTestSupport.h"
#include "comm/DeleteOnDestroyFileOutputStream.h"
#include "rpc/config/LogInspRules.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using HvaTest::Base64;
using HvaTest::Localfile;
using ZorAgent::CLogInspectionThread;
using ZorAgent::EngineRuleMap;

namespace {

// Every expected configuration file is this head, then the localfile elements that survive, then
// TAIL; the head includes the rule file by its bare name, which the engine resolves beside the
// configuration file.
const std::string HEAD = "<vordak_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n";
const std::string TAIL = "</vordak_config>";
// Appended after all rule texts, so an empty configuration still yields a rule file holding just
// this marker, while the decoder file stays empty.
const std::string EOF_MARK = "\n<!-- EOF -->";

// Files and rules are plain text here; Build encodes them with Base64 before setting them, which
// is the form the rule carries them in, while ruleIds is passed unchanged.
struct RuleSpec {
    int id;
    const char* ruleIds;
    std::string files;
    std::string rules;
    bool confidential = false;
};

struct DecoderSpec {
    std::string decoders;
    bool confidential = false;
    bool encoded = true;  // false: the attribute as written
};

// The three outputs, in the order BuildXMLConfigFiles takes its streams.
struct EngineFiles {
    std::string configuration;
    std::string decoders;
    std::string rules;
};

// Copies exactly GetSize() bytes from the start of the memory stream's buffer, so the result holds
// only what was written and not the buffer's spare capacity.
std::string Bytes(const wxMemoryOutputStream& stream)
{
    const wxStreamBuffer* buffer = stream.GetOutputStreamBuffer();
    return std::string(static_cast<const char*>(buffer->GetBufferStart()), stream.GetSize());
}

// Builds rule and decoder collections from the specs, runs BuildXMLConfigFiles into three memory
// streams and returns their bytes. A nonzero result fails the current test but the bytes are still
// returned. A null ruleMap is passed straight through, which is how the diagnostic package calls
// it.
EngineFiles Build(const std::vector<RuleSpec>& ruleSpecs, const std::vector<DecoderSpec>& decoderSpecs,
                  EngineRuleMap* ruleMap)
{
    ZorRpc::CLogInspectionRules rules;
    for (const RuleSpec& spec : ruleSpecs) {
        auto* rule = new ZorRpc::CLogInspectionRule();
        rule->SetID(spec.id);
        rule->SetRuleIds(spec.ruleIds);
        rule->SetFiles(Base64(spec.files).c_str());
        rule->SetRules(Base64(spec.rules).c_str());
        rule->SetConfidential(spec.confidential);
        rules.Append(rule);
    }
    ZorRpc::CLogInspectionDecoders decoders;
    for (const DecoderSpec& spec : decoderSpecs) {
        auto* decoder = new ZorRpc::CLogInspectionDecoder();
        // With encoded false the text goes in unencoded, so a case can hand over a string that is
        // not valid Base64.
        decoder->SetDecoders((spec.encoded ? Base64(spec.decoders) : spec.decoders).c_str());
        decoder->SetConfidential(spec.confidential);
        decoders.Append(decoder);
    }
    wxMemoryOutputStream configuration, decoderFile, ruleFile;
    EXPECT_EQ(CLogInspectionThread::BuildXMLConfigFiles(rules, decoders, configuration, decoderFile, ruleFile, ruleMap),
              0);
    return {Bytes(configuration), Bytes(decoderFile), Bytes(ruleFile)};
}

const std::string DECODER = "<decoder name=\"sshd\">\n  <program_name>^sshd</program_name>\n</decoder>";

TEST(EngineConfigFiles, ByteForByteFromTheConfiguration)
{
    // The cases pin the merging rules. File texts "A\ntrailing" and "\nB" give "A\nB": text before
    // a localfile is kept and text after the last one is dropped. A location seen again after
    // trimming is dropped even with another format, but the match is case-sensitive, so Auth.log
    // stays. A decoder text repeated in a later spec is written once.
    const struct {
        const char* name;
        std::vector<RuleSpec> rules;
        std::vector<DecoderSpec> decoders;
        EngineFiles expected;
    } cases[] = {
        {"an empty configuration", {}, {}, {HEAD + TAIL, "", EOF_MARK}},
        {"rule texts one after the other, text after the last localfile dropped",
         {{1, "", Localfile("/var/log/a.log") + "\ntrailing", "<group>a</group>"},
          {2, "", "\n" + Localfile("/var/log/b.log"), "<group>b</group>\n"}},
         {},
         {HEAD + Localfile("/var/log/a.log") + "\n" + Localfile("/var/log/b.log") + TAIL, "",
          "<group>a</group><group>b</group>\n" + EOF_MARK}},
        {"a location named again, trimmed, keeps the first rule's element",
         {{1, "", Localfile("/var/log/auth.log"), ""},
          {2, "", Localfile("  /var/log/auth.log\t", "snort-full") + Localfile("/var/log/other.log"), ""},
          {3, "", Localfile("/var/log/Auth.log"), ""}},
         {},
         {HEAD + Localfile("/var/log/auth.log") + Localfile("/var/log/other.log") + Localfile("/var/log/Auth.log") +
              TAIL,
          "", EOF_MARK}},
        {"a localfile without its location tags is dropped",
         {{1, "", "<localfile><log_format>syslog</log_format></localfile>" + Localfile("/x"), ""}},
         {},
         {HEAD + Localfile("/x") + TAIL, "", EOF_MARK}},
        {"a decoder with and without a leading line feed, and a repeat of each",
         {},
         {{DECODER + "\n" + DECODER}, {DECODER + "\n" + DECODER}},
         {HEAD + TAIL, DECODER + "\n" + DECODER, EOF_MARK}},
        {"a decoder text beginning with its closing tag gives nothing",
         {},
         {{"</decoder>" + DECODER}, {"text without a closing tag"}},
         {HEAD + TAIL, "", EOF_MARK}},
        {"Base64 that does not decode gives what decoded before it",
         {{1, "", "", "<rule/>"}},
         {{"!!not Base64", false, false}},
         {HEAD + TAIL, "", "<rule/>" + EOF_MARK}},
    };
    // Each case gets a fresh map, and SCOPED_TRACE puts the case name into any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRuleMap map;
        const EngineFiles files = Build(c.rules, c.decoders, &map);
        EXPECT_EQ(files.configuration, c.expected.configuration);
        EXPECT_EQ(files.decoders, c.expected.decoders);
        EXPECT_EQ(files.rules, c.expected.rules);
    }
}

TEST(EngineConfigFiles, EngineRuleIdsMapToTheFirstRuleThatNamesThem)
{
    // Collects the agent's log reports so the rejected tokens can be counted.
    HvaTest::CLogCapture log;
    EngineRuleMap map;
    // Rule ids 5716 and 5720 are each named by two rules, and the map keeps the first rule: 7 and
    // 8. Spaces around a token are accepted. 4294967295 ends up as -1 in the map, and the empty
    // token between two commas is skipped without a report.
    Build({{7, "5700,5710, 5716", "", ""}, {8, "5716,5720,x1,,12.5,-3", "", ""}, {9, "5720 , 4294967295", "", ""}},
          {}, &map);
    EXPECT_EQ(map, (EngineRuleMap{{5700, 7}, {5710, 7}, {5716, 7}, {5720, 8}, {-1, 9}}));
    // A token that is no engine rule id is reported, not mapped (to 0).
    EXPECT_EQ(map.count(0), 0u);
    const std::vector<wxString> texts = log.Texts();
    // Exactly three reports, one each for x1, 12.5 and -3; the empty token adds none.
    ASSERT_EQ(texts.size(), 3u);
    for (const char* token : {"'x1'", "'12.5'", "'-3'"}) {
        EXPECT_EQ(log.Count(wxString("CLogInspectionThread::BuildXMLConfigFiles() - log inspection rule 8 names an "
                                     "engine rule id that is not a number: ") +
                            token),
                  1u)
            << token;
    }
}

// Rule 1 and the first decoder are marked confidential. Without a rule map they vanish from all
// three files; with one, everything is written in order.
TEST(EngineConfigFiles, TheDiagnosticPackageLeavesOutWhatIsConfidential)
{
    const std::vector<RuleSpec> rules = {{1, "1", Localfile("/secret.log"), "<secret/>", true},
                                         {2, "2", Localfile("/open.log"), "<open/>"}};
    const std::vector<DecoderSpec> decoders = {{"<decoder name=\"s\"></decoder>", true}, {DECODER}};
    // Without a rule map, as the diagnostic package asks.
    const EngineFiles package = Build(rules, decoders, nullptr);
    EXPECT_EQ(package.configuration, HEAD + Localfile("/open.log") + TAIL);
    EXPECT_EQ(package.decoders, DECODER);
    EXPECT_EQ(package.rules, "<open/>" + EOF_MARK);
    // The engine itself gets all of it.
    EngineRuleMap map;
    const EngineFiles engine = Build(rules, decoders, &map);
    EXPECT_EQ(engine.configuration, HEAD + Localfile("/secret.log") + Localfile("/open.log") + TAIL);
    EXPECT_EQ(engine.decoders, "<decoder name=\"s\"></decoder>" + DECODER);
    EXPECT_EQ(engine.rules, "<secret/><open/>" + EOF_MARK);
}

// Permission and special bits of the path itself: lstat does not follow a link. Returns 0 when the
// path does not exist.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(DeleteOnDestroyFileOutputStream, WritesOwnerOnlyAndRemovesItsOwnFileOnly)
{
    HvaTest::CTempDir dir;
    {
        ZorAgent::CDeleteOnDestroyFileOutputStream stream(wxString::FromUTF8(dir.File("LAconf.xml")));
        ASSERT_TRUE(stream.IsOpened());
        stream.Write("text", 4);
        EXPECT_TRUE(stream.Close());
        EXPECT_EQ(HvaTest::ReadFileBytes(dir.File("LAconf.xml")), "text");
        // 0600: owner read and write only, checked while the stream still exists.
        EXPECT_EQ(ModeOf(dir.File("LAconf.xml")), 0600u);
    }
    // After destruction the file is gone, so access fails with -1.
    EXPECT_EQ(access(dir.File("LAconf.xml").c_str(), F_OK), -1);

    // A link planted under the name is neither written through nor removed.
    HvaTest::WriteFileBytes(dir.File("target"), "kept");
    // A symbolic link now sits under the name the stream will open.
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("LArules.xml").c_str()), 0);
    {
        ZorAgent::CDeleteOnDestroyFileOutputStream stream(wxString::FromUTF8(dir.File("LArules.xml")));
        // The stream refuses to open through the link.
        EXPECT_FALSE(stream.IsOpened());
    }
    EXPECT_EQ(HvaTest::ReadFileBytes(dir.File("LArules.xml")), "kept");
    // lstat reports the link's own 0777 bits, which shows the link is still there and was not
    // replaced or removed.
    EXPECT_EQ(ModeOf(dir.File("LArules.xml")) & 0777, 0777u);
}

} // namespace
