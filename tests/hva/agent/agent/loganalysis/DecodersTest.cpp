// Decoders: reading decoder texts, their lists and ids, and decoding events.
#include <cstring>
#include <string>
#include <vector>

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineText.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;

namespace {

// Fixture built on CAnalysisTest, so decoding runs with the test's clock and the inherited Decode
// helper.
class DecodersTest : public HvaTest::CAnalysisTest {
protected:
    // Reads the text and gives the decoders their ids: the reader's result.
    int Load(const std::string& text)
    {
        // The name "decoders.xml" is the one that appears in the 1226 and 1227 messages. A result
        // of 1 means the read succeeded. Only then is DecoderNamesInit called, and it must return
        // 1.
        const int result = ReadDecoderText("decoders.xml", text.data(), text.size());
        if (result == 1) {
            EXPECT_EQ(DecoderNamesInit(), 1);
        }
        return result;
    }

    // Maps a null field to "(none)", so a missing field compares as a string and prints readably
    // when a check fails.
    static std::string Field(const char* text) { return text ? text : "(none)"; }
};

} // namespace

TEST_F(DecodersTest, SameNamedChildrenRunOneAfterTheOther)
{
    ASSERT_EQ(Load(R"(
<decoder name="app"><program_name>app</program_name></decoder>
<decoder name="app-login">
  <parent>app</parent>
  <prematch>^login </prematch>
  <regex offset="after_prematch">^user=(\S+)</regex>
  <order>user</order>
</decoder>
<decoder name="app-login">
  <parent>app</parent>
  <regex offset="after_regex">^from=(\S+) port=(\d+)</regex>
  <order>srcip, srcport</order>
</decoder>)"),
              1);
    // Of the two same-named children, the first has getNext set to 1 and the second has it at 0.
    EngineDecoder* first = g_ProgramDecoders->children->decoder;
    EXPECT_EQ(first->getNext, 1);
    EXPECT_EQ(g_ProgramDecoders->children->next->decoder->getNext, 0);

    // Trace of this line: program name app selects the parent, the "login " prematch matches, and
    // the first regex takes user=ann. The second regex, with offset after_regex, then continues
    // after "user=ann" and takes the address and the port.
    EngineEvent* event = Decode("Dec 29 10:00:01 h1 app: login user=ann from=192.0.2.5 port=22");
    EXPECT_EQ(event->decoder, first);
    EXPECT_STREQ(event->decoder->name, "app") << "children take their parent's name";
    EXPECT_EQ(event->decoder->id, g_ProgramDecoders->decoder->id);
    EXPECT_EQ(Field(event->dstUser), "ann");
    EXPECT_EQ(Field(event->srcIp), "192.0.2.5");
    EXPECT_EQ(Field(event->srcPort), "22");

    // The second regular expression alone, after the prematch, when the first
    // does not match; a failed prematch skips both.
    event = Decode("Dec 29 10:00:01 h1 app: login from=192.0.2.6 port=23");
    EXPECT_EQ(Field(event->dstUser), "(none)");
    EXPECT_EQ(Field(event->srcIp), "192.0.2.6");
    // The "login " prematch fails on "logout", so neither child applies and the event keeps the
    // parent decoder.
    event = Decode("Dec 29 10:00:01 h1 app: logout user=ann");
    EXPECT_EQ(event->decoder, g_ProgramDecoders->decoder);
    EXPECT_EQ(Field(event->dstUser), "(none)");
}

TEST_F(DecodersTest, AnEventWithAProgramNameTriesOnlyDecodersWithOne)
{
    ASSERT_EQ(Load(R"(
<decoder name="with-program"><program_name>^app$</program_name><prematch>^start</prematch></decoder>
<decoder name="without-program"><prematch>^start</prematch></decoder>)"),
              1);
    // "other" is parsed as a program name, so the decoder without a program name is never tried
    // for it. A line without a header, or one without a program name before its colon, goes to the
    // decoder without program_name. Every case left unmatched gets the default decoder: id 0,
    // syslog type.
    const struct {
        const char* line;
        const char* decoder;
    } cases[] = {
        {"Dec 29 10:00:01 h1 app: start", "with-program"},
        {"Dec 29 10:00:01 h1 other: start", nullptr},
        {"Dec 29 10:00:01 h1 app: stop", nullptr},
        {"start without a header", "without-program"},
        {"Dec 29 10:00:01 h1 start now", "without-program"},
    };
    for (const auto& c : cases) {
        EngineEvent* event = Decode(c.line);
        if (c.decoder) {
            EXPECT_STREQ(event->decoder->name, c.decoder) << c.line;
        } else {
            EXPECT_EQ(event->decoder, DefaultDecoder()) << c.line;
            EXPECT_EQ(event->decoder->id, 0);
            EXPECT_EQ(event->decoder->type, DECODER_SYSLOG);
        }
    }
}

TEST_F(DecodersTest, AChildWithoutPrematchKeepsTheParentAsTheEventsDecoder)
{
    ASSERT_EQ(Load(R"(
<decoder name="parent"><prematch>^fw: </prematch><type>firewall</type></decoder>
<decoder name="child">
  <parent>parent</parent>
  <regex offset="after_parent">^(\w+) (\S+)</regex>
  <order>action, srcip</order>
</decoder>
<decoder name="own"><prematch>^own</prematch></decoder>
<decoder name="own-child">
  <parent>own</parent>
  <use_own_name>true</use_own_name>
  <prematch offset="after_parent">^ x</prematch>
</decoder>)"),
              1);
    // The child has no prematch, so the event's decoder stays the parent. The child's after_parent
    // regex still fills action and srcip from the text after "fw: ".
    EngineEvent* event = Decode("fw: DROP 192.0.2.1");
    EXPECT_EQ(event->decoder, g_OtherDecoders->decoder);
    EXPECT_EQ(event->decoder->type, DECODER_FIREWALL);
    EXPECT_EQ(Field(event->action), "DROP");
    EXPECT_EQ(Field(event->srcIp), "192.0.2.1");

    // use_own_name gives the child its own name and an id separate from its parent's.
    event = Decode("own x");
    EXPECT_STREQ(event->decoder->name, "own-child");
    EXPECT_EQ(event->decoder->id, DecoderId("own-child"));
    EXPECT_NE(DecoderId("own-child"), DecoderId("own"));
    // Built-in decoder names have positive ids even though the text never declares them.
    for (const char* builtin : {"hostcheck", "filecheck_deleted", "hostinfo_new", "hostinfo_modified"})
        EXPECT_GT(DecoderId(builtin), 0) << builtin;
    EXPECT_GT(DecoderId("child"), 0) << "a child's own name stays listed";
}

TEST_F(DecodersTest, OrderNamesSelectFieldsByTheWordsTheyContain)
{
    ASSERT_EQ(Load(R"(
<decoder name="nine">
  <prematch>^n </prematch>
  <regex>^n (\w+) (\w+) (\w+) (\w+) (\w+) (\w+) (\w+) (\w+) (\w+)</regex>
  <order>a_srcip,b_dstip,c_srcport,d_dstport,e_protocol,f_action,pid,h_url,i_status</order>
</decoder>
<decoder name="users">
  <prematch>^u </prematch>
  <regex>^u (\w+) (\w+) (\w+) (\w+) (\w+) (\w+)</regex>
  <order>dstuser, srcuser, xuser, extra_data, system_name, status</order>
</decoder>)"),
              1);
    // Order names are matched by the words they contain, so a_srcip fills srcIp and "pid" fills
    // id. i_status fills nothing, and status stays null.
    EngineEvent* event = Decode("n 1 2 3 4 5 6 7 8 9");
    const std::vector<std::pair<char* EngineEvent::*, const char*>> nine = {
        {&EngineEvent::srcIp, "1"},    {&EngineEvent::dstIp, "2"},  {&EngineEvent::srcPort, "3"},
        {&EngineEvent::dstPort, "4"},  {&EngineEvent::protocol, "5"}, {&EngineEvent::action, "6"},
        {&EngineEvent::id, "7"},       {&EngineEvent::url, "8"},    {&EngineEvent::status, nullptr},
    };
    for (const auto& [field, expected] : nine)
        EXPECT_EQ(Field(event->*field), Field(expected));

    // dstuser and xuser both fill dstUser, so the third value c overwrites b's neighbor a.
    event = Decode("u a b c d e f");
    EXPECT_EQ(Field(event->srcUser), "b");
    EXPECT_EQ(Field(event->dstUser), "c") << "the later user name replaces the first";
    EXPECT_EQ(Field(event->extraData), "d");
    EXPECT_EQ(Field(event->systemName), "e");
    EXPECT_EQ(Field(event->status), "f");
}

TEST_F(DecodersTest, FtsNamesSelectTheirFields)
{
    const struct {
        const char* fts;
        uint32_t fields;
    } cases[] = {
        {"srcuser", FIELD_SRC_USER},
        {"user", FIELD_DST_USER},
        {"dstuser", FIELD_DST_USER},
        {"name, location", FIELD_NAME | FIELD_LOCATION},
        {"srcip,dstip,id", FIELD_SRC_IP | FIELD_DST_IP | FIELD_ID},
        {"extra_data,system_name", FIELD_EXTRA_DATA | FIELD_SYSTEM_NAME},
    };
    // Each case starts from a reset engine with tracking reinitialised, so
    // g_OtherDecoders->decoder is this case's single decoder. Both "user" and "dstuser" select
    // FIELD_DST_USER.
    for (const auto& c : cases) {
        ResetEngine();
        zor_InitTracking();
        ASSERT_EQ(Load(std::string("<decoder name=\"d\"><prematch>^x</prematch><regex>^x (\\S+)</regex>"
                                   "<order>id</order><fts>") +
                       c.fts + "</fts></decoder>"),
                  1)
            << c.fts;
        EXPECT_EQ(g_OtherDecoders->decoder->ftsFields, c.fields) << c.fts;
    }
}

TEST_F(DecodersTest, ReadErrorsAreReported)
{
    // A prematch of exactly DECODER_TEXT_MAX characters is accepted on its own (checked at the
    // end). A second prematch appended to it is reported with 1104.
    const std::string longText(DECODER_TEXT_MAX, 'a');
    const struct {
        std::string text;
        std::vector<std::string> messages;
    } cases[] = {
        {"<decoders/>", {"HVA(1230): Invalid element in the configuration: 'decoders'."}},
        {"<decoder name=\"a\" x=\"1\"><prematch>a</prematch></decoder>",
         {"HVA(1230): Invalid element in the configuration: 'decoder'."}},
        {"<decoder name=\"a\" status=\"on\" x=\"1\"><prematch>a</prematch></decoder>",
         {"HVA(1230): Invalid element in the configuration: 'decoder'."}},
        {"<decoder name=\"a\"><prematch></prematch></decoder>", {"HVA(1234): Invalid NULL content for element: prematch."}},
        {"<decoder name=\"a\"><type>x</type></decoder>", {"HVA: Invalid decoder type 'x'."}},
        {"<decoder name=\"a\"><colour>x</colour></decoder>", {"HVA: Invalid element 'colour' for decoder 'a'"}},
        {"<decoder name=\"a\"><plugin_decoder>X</plugin_decoder></decoder>",
         {"HVA(2110): Invalid decoder argument for plugin_decoder: 'X'."}},
        {"<decoder name=\"a\"><type>ids</type></decoder>",
         {"HVA(2108): No 'prematch' found in decoder: 'a'.", "HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch>a</prematch><regex>(a)</regex></decoder>",
         {"HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch>a</prematch><fts>id</fts></decoder>",
         {"HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch>a</prematch><regex offset=\"after_parent\">(a)</regex><order>id</order></decoder>",
         {"HVA(2120): Invalid offset value: 'after_parent'", "HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch>a</prematch><regex offset=\"after_regex\">(a)</regex><order>id</order></decoder>",
         {"HVA(2120): Invalid offset value: 'after_regex'", "HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch offset=\"after_parent\">a</prematch></decoder>",
         {"HVA(2120): Invalid offset value: 'after_parent'", "HVA(2107): Decoder configuration error: 'a'."}},
        {"<decoder name=\"a\"><prematch offset=\"after_parent\">a</prematch><prematch offset=\"after_parent\">b</prematch>"
         "</decoder>",
         {"HVA(2109): Duplicated offsets for same regex: 'a'."}},
        {"<decoder name=\"a\"><prematch>a</prematch><regex>a</regex><order>id</order></decoder>",
         {"HVA(1451): Missing sub_strings on regex: 'a'."}},
        {"<decoder name=\"a\"><prematch>\\q</prematch></decoder>", {"HVA(1450): Syntax error on regex: '\\q': 6."}},
        {"<decoder name=\"a\"><prematch>a</prematch><plugin_decoder>PF_Decoder</plugin_decoder><regex>(a)</regex>"
         "<order>id</order></decoder>",
         {"HVA(2111): Additional data to plugin decoder: 'a'."}},
        {"<decoder name=\"a\"><parent>nobody</parent></decoder>",
         {"HVA(2101): Parent decoder name invalid: 'nobody'.", "HVA(2106): Error adding decoder plugin."}},
        {"<decoder name=\"p\"><prematch>p</prematch></decoder>"
         "<decoder name=\"c\"><parent>p</parent><prematch>a</prematch></decoder>"
         "<decoder name=\"c\"><parent>p</parent><prematch>b</prematch></decoder>",
         {"HVA(2102): Duplicated decoder with prematch: 'c'.", "HVA(2105): Error loading decoder options.",
          "HVA(2106): Error adding decoder plugin."}},
        {"<decoder name=\"p\"><prematch>p</prematch></decoder>"
         "<decoder name=\"c\"><parent>p</parent><prematch>a</prematch></decoder>"
         "<decoder name=\"c\"><parent>p</parent><regex>(b)</regex><order>id</order></decoder>",
         {"HVA(2104): Invalid duplicated decoder: 'c'.", "HVA(2105): Error loading decoder options.",
          "HVA(2106): Error adding decoder plugin."}},
        {"<decoder name=\"p\"><prematch>p</prematch></decoder>"
         "<decoder name=\"c\"><parent>p</parent><regex offset=\"after_regex\">(b)</regex><order>id</order></decoder>",
         {"HVA(2120): Invalid offset value: 'after_regex'", "HVA(2105): Error loading decoder options.",
          "HVA(2106): Error adding decoder plugin."}},
        {"<decoder name=\"a\"><prematch>" + longText + "</prematch><prematch>b</prematch></decoder>",
         {"HVA(1104): Maximum string size reached for: prematch."}},
        {"<var name=\"x\">1</var><decoder name=\"a\"><prematch>$undefined</prematch></decoder>",
         {"HVA(1227): Error applying XML variables 'decoders.xml': XML_ERR: Unknown variable: undefined."}},
        {"<decoder name=\"a\">", {"HVA(1226): Error reading XML file 'decoders.xml': XML ERR: End of file and some "
                                  "elements were not closed (line 1)."}},
    };
    // Each case loads into a freshly reset engine, must return 0, and must produce exactly the
    // listed messages in order. For parent and child errors this includes the 2105 and 2106
    // follow-up messages.
    for (const auto& c : cases) {
        ResetEngine();
        zor_InitTracking();
        m_warnings.clear();
        EXPECT_EQ(Load(c.text), 0) << c.text;
        EXPECT_EQ(m_warnings, c.messages) << c.text;
    }
    // A text of the largest size is read.
    ResetEngine();
    zor_InitTracking();
    m_warnings.clear();
    EXPECT_EQ(Load("<decoder name=\"long\"><prematch>" + longText + "</prematch></decoder>"), 1);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(DecodersTest, WrongFieldsAndAttributesAreFatal)
{
    const struct {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"<decoder name=\"a\"><prematch>a</prematch><regex>(a)</regex><order>colour</order></decoder>",
         "decode-xml: Wrong field 'colour' in the order of decoder 'a'"},
        {"<decoder name=\"a\"><prematch>a</prematch><regex>(a)</regex><order>id</order><fts>colour</fts></decoder>",
         "decode-xml: Wrong field 'colour' in the fts decoder 'a'"},
        {"<decoder name=\"a\"><prematch at=\"x\">a</prematch></decoder>", "HVA(2107): Decoder configuration error: 'a'."},
        {"<decoder name=\"a\"><regex offset=\"later\">(a)</regex></decoder>", "HVA(2107): Decoder configuration error: 'a'."},
    };
    // FatalOf runs the load and returns the fatal message it raises. A wrong order or fts field,
    // or an unknown attribute value, aborts instead of returning 0.
    for (const auto& c : cases) {
        zor_InitTracking();
        EXPECT_EQ(FatalOf([&] { Load(c.text); }), c.fatal) << c.text;
    }
}

TEST_F(DecodersTest, AnEmptyFileIsValidAndAnEmptyPathNamesNoFile)
{
    // An empty text and a text holding only a comment both read as valid, with no decoders.
    EXPECT_EQ(Load(""), 1);
    EXPECT_EQ(Load("<!-- nothing -->"), 1);
    // An empty path returns -2 and reports nothing. A missing file returns 0 and reports exactly
    // one 1226 warning naming it.
    EXPECT_EQ(ReadDecoderFile(""), -2);
    EXPECT_EQ(ReadDecoderFile(m_dir.File("missing.xml").c_str()), 0);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0], "HVA(1226): Error reading XML file '" + m_dir.File("missing.xml") + "': XMLERR: File '" +
                                 m_dir.File("missing.xml") + "' not found. (line 0).");
}
