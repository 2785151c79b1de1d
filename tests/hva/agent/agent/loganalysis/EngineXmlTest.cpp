// The engine's XML reader: nodes, errors with their lines, bounds, the element
// query and variables.
#include <string>
#include <vector>

#include "loganalysis/engine/EngineXml.h"
#include "support/TempDir.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// Every test parses into the one m_document. TearDown frees it and then checks that nothing
// tracked is left, so any array the document or its queries allocated and the test did not free
// shows up as a failure.
class EngineXmlTest : public HvaTest::CEngineTest {
protected:
    void TearDown() override
    {
        // The document must be freed before the check, because its nodes are tracked allocations.
        FreeXmlDocument(&m_document);
        EXPECT_EQ(TrackedCount(), 0) << "the document and its queries own everything they allocate";
        CEngineTest::TearDown();
    }

    int Parse(const std::string& text)
    {
        // Freeing first lets a test call Parse once per case in a loop without leaking the
        // previous parse.
        FreeXmlDocument(&m_document);
        // It returns 0 on success and -1 on a parse error, with the text in m_document.error and
        // the line in errorLine.
        return ParseXmlText(text.data(), text.size(), &m_document);
    }

    // One line a node: kind, depth, name=content, line (and "open" while not closed).
    std::vector<std::string> Dump() const
    {
        std::vector<std::string> nodes;
        for (uint32_t i = 0; i < m_document.count; ++i) {
            // A node without text has null content, which Dump prints as "(null)".
            const char* content = m_document.contents[i];
            // The kind byte is 'e' for an element, 'f' for an attribute and '$' for a variable, as
            // the cases show. An attribute carries its element's depth and follows it. For
            // example, <a x="1">t</a> dumps as "e0 a=t @1" then "f0 x=1 @1".
            nodes.push_back(std::string(1, m_document.kinds[i]) + std::to_string(m_document.depths[i]) + " " +
                            m_document.names[i] + "=" + (content ? content : "(null)") + " @" +
                            std::to_string(m_document.lines[i]) + (m_document.closed[i] ? "" : " open"));
        }
        return nodes;
    }

    std::string Error() const { return m_document.error; }

    // Value-initialised, so the first FreeXmlDocument in Parse meets an empty document.
    EngineXmlDocument m_document{};
};

using NodeList = std::vector<std::string>;

} // namespace

TEST_F(EngineXmlTest, ParsesElementsAttributesAndTextByteForByte)
{
    const struct {
        std::string xml;
        NodeList nodes;
    } cases[] = {
        {"<a>text</a>", {"e0 a=text @1"}},
        {"<a x=\"1\" y='2'>t</a>", {"e0 a=t @1", "f0 x=1 @1", "f0 y=2 @1"}},
        {"<a x = \"1\">t</a>", {"e0 a=t @1", "f0 x=1 @1"}},
        {"<a\tx=\"1\"\n  y=\"2\">t</a>", {"e0 a=t @1", "f0 x=1 @1", "f0 y=2 @2"}},
        {"<a><b>in</b></a>", {"e0 a= @1", "e1 b=in @1"}},
        {"<a>\n<b>1</b>\n<c z='q'>2</c>\n</a>", {"e0 a=\n\n\n @1", "e1 b=1 @2", "e1 c=2 @3", "f1 z=q @3"}},
        // Text after a child element is kept after the text before it.
        {"<a>before<b>x</b>after</a>", {"e0 a=beforeafter @1", "e1 b=x @1"}},
        // Comments are skipped wherever they stand, also inside text.
        {"<!-- head --><a>one<!-- note -->two</a>", {"e0 a=onetwo @1"}},
        {"<a>x<! old style !>y</a>", {"e0 a=xy @1"}},
        {"<a>x<!-- a - b --->y</a>", {"e0 a=xy @1"}},
        {"<a><!-- <b>hidden</b> --></a>", {"e0 a= @1"}},
        // Empty elements.
        {"<a/>", {"e0 a= @1"}},
        {"<a x=\"1\" />", {"e0 a= @1", "f0 x=1 @1"}},
        {"<a></a>", {"e0 a= @1"}},
        // Variables, text outside elements, references not decoded.
        {"<VaR name=\"x\">v</VaR>", {"$0 VaR=v @1", "f0 name=x @1"}},
        {"junk <a>x</a> more", {"e0 a=x @1"}},
        {"<a>&lt;b&gt; &amp;</a>", {"e0 a=&lt;b&gt; &amp; @1"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // On failure the parser's own message is printed next to the input.
        EXPECT_EQ(Parse(c.xml), 0) << c.xml << ": " << Error();
        EXPECT_EQ(Dump(), c.nodes) << c.xml;
    }
}

TEST_F(EngineXmlTest, ReportsEachErrorWithItsLine)
{
    const struct {
        std::string xml;
        std::string error;
        int line;
    } cases[] = {
        {"</a>", "XML ERR: Bad formed XML. Element not opened", 1},
        {"<a>\n\n</b>", "XML ERR: Element not closed: a", 3},
        {"<a>\n<b>x</b>\n", "XML ERR: End of file and some elements were not closed", 3},
        {"<a", "XML ERR: End of file and some elements were not closed", 1},
        {"<a>x<!-- y", "XML ERR: Comment not closed. Bad XML.", 1},
        {"<a x=\"1\"/>", "XMLERR: Bad attribute closing for 'x'='1'.", 1},
        {"<a x=1>", "XMLERR: Attribute 'x' not followed by a \" or '.", 1},
        {"<a x=\"1>\">", "XMLERR: Attribute 'x' not closed.", 1},
        {"<a x=\"c:/dir\">", "XMLERR: Attribute 'x' not closed.", 1},
        {"<a x>", "XMLERR: Attribute 'x' not closed.", 1},
        {"<a x / >", "XMLERR: Attribute 'x' not closed.", 1},
        {"<a / b>", "XMLERR: Attribute '/' not closed.", 1},
        {"<a\nx=\"1\"", "XMLERR: End of file while reading an attribute.", 2},
        {"<a x=", "XMLERR: End of file while reading an attribute.", 1},
    };
    for (const auto& c : cases) {
        // Every case must fail with -1, whatever the error.
        EXPECT_EQ(Parse(c.xml), -1) << c.xml;
        EXPECT_EQ(Error(), c.error) << c.xml;
        EXPECT_EQ(m_document.errorLine, c.line) << c.xml;
    }
}

TEST_F(EngineXmlTest, BoundsHoldAtAndOnePastEachLimit)
{
    // Names, text and attribute values of exactly XML_STRING_MAX bytes parse, and one byte more
    // fails. The cases below check each kind at both lengths.
    const std::string limit(XML_STRING_MAX, 'n');
    const std::string past(XML_STRING_MAX + 1, 'n');
    const std::string overflow = "XML ERR: String overflow. Exiting.";
    const std::string attributeOverflow = "XMLERR: Overflow attempt at attribute 'x'.";
    const struct {
        std::string xml;
        std::string error;    // empty: parses
    } cases[] = {
        {"<" + limit + ">x</" + limit + ">", ""},
        {"<" + past + ">x</" + past + ">", overflow},
        {"<a>" + limit + "</a>", ""},
        {"<a>" + past + "</a>", overflow},
        // The text around a child counts as one.
        {"<a>" + limit.substr(0, 2000) + "<b/>" + limit.substr(2000) + "</a>", ""},
        {"<a>" + limit.substr(0, 2000) + "<b/>" + past.substr(2000) + "</a>", overflow},
        {"<a>x</" + past + ">", overflow},
        {"<a x=\"" + limit + "\">y</a>", ""},
        {"<a x=\"" + past + "\">y</a>", attributeOverflow},
        {"<a " + limit + "=\"1\">y</a>", ""},
    };
    for (const auto& c : cases) {
        // An empty expected error means the case must parse.
        EXPECT_EQ(Parse(c.xml), c.error.empty() ? 0 : -1) << c.xml.size() << ": " << Error();
        EXPECT_EQ(Error(), c.error) << c.xml.size();
    }

    // An error naming a long text is cut to the 128-byte error buffer.
    EXPECT_EQ(Parse("<a " + past + "=\"1\">y</a>"), -1);
    // The error holds the first XML_ERROR_SIZE - 1 bytes of the message, leaving room for the
    // terminator.
    EXPECT_EQ(Error(), ("XMLERR: Overflow attempt at attribute '" + past).substr(0, XML_ERROR_SIZE - 1));
    EXPECT_EQ(Parse("<" + limit + ">x</b>"), -1);
    EXPECT_EQ(Error(), ("XML ERR: Element not closed: " + limit).substr(0, XML_ERROR_SIZE - 1));
}

TEST_F(EngineXmlTest, DeepNestingNeedsNoStack)
{
    std::string xml;
    // A parser that recursed once per level would likely exhaust its stack at 200,000 levels. This
    // one must finish, keeping one node for each open tag.
    for (int i = 0; i < 200000; ++i)
        xml += "<a>";
    EXPECT_EQ(Parse(xml), -1);
    EXPECT_EQ(Error(), "XML ERR: End of file and some elements were not closed");
    EXPECT_EQ(m_document.count, 200000u);
}

TEST_F(EngineXmlTest, ReadsFilesAndReportsAMissingOne)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("x.xml"), "<group name=\"g\">\n<rule id=\"1\" />\n</group>");
    // ReadXmlFile parses a whole file. The file table is empty afterwards, so the stream is closed
    // once reading ends.
    EXPECT_EQ(ReadXmlFile(dir.File("x.xml").c_str(), &m_document), 0);
    EXPECT_EQ(Dump(), (NodeList{"e0 group=\n\n @1", "f0 name=g @1", "e1 rule= @2", "f1 id=1 @2"}));
    EXPECT_EQ(g_EngineFileTable.count, 0);
    FreeXmlDocument(&m_document);

    // A missing file returns -2, which sets it apart from a parse error's -1, and names the file
    // in the error.
    EXPECT_EQ(ReadXmlFile(dir.File("none.xml").c_str(), &m_document), -2);
    EXPECT_EQ(Error(), "XMLERR: File '" + dir.File("none.xml") + "' not found.");
}

TEST_F(EngineXmlTest, ElementQueryReturnsTopLevelElementsAndChildren)
{
    ASSERT_EQ(Parse("<var name=\"v\">1</var><root><a x=\"1\" y=\"2\">t</a><b/><c><d>deep</d></c></root>"
                    "<other k=\"v\" />"),
              0);
    // Passing null asks for the top-level elements as a null-terminated array. The variable is
    // left out, so only root and other come back.
    EngineXmlElement** top = GetXmlElements(&m_document, nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top[0], nullptr);
    ASSERT_NE(top[1], nullptr);
    EXPECT_EQ(top[2], nullptr);
    EXPECT_STREQ(top[0]->name, "root");
    EXPECT_STREQ(top[1]->name, "other");
    EXPECT_STREQ(top[1]->attributeNames[0], "k");
    EXPECT_STREQ(top[1]->attributeValues[0], "v");

    // Only direct children are listed, so d, inside c, is not.
    EngineXmlElement** children = GetXmlElements(&m_document, top[0]);
    ASSERT_NE(children, nullptr);
    std::vector<std::string> names;
    for (EngineXmlElement** child = children; *child; ++child)
        names.emplace_back((*child)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(children[0]->content, "t");
    EXPECT_STREQ(children[0]->attributeNames[1], "y");
    EXPECT_STREQ(children[0]->attributeValues[1], "2");
    // attributeNames and attributeValues are parallel null-terminated arrays.
    EXPECT_EQ(children[0]->attributeNames[2], nullptr);
    EXPECT_EQ(children[1]->content, nullptr) << "an empty element has no text";
    EXPECT_EQ(children[1]->attributeNames[0], nullptr);

    EngineXmlElement** deep = GetXmlElements(&m_document, children[2]);
    ASSERT_NE(deep, nullptr);
    EXPECT_STREQ(deep[0]->content, "deep");
    EXPECT_EQ(deep[1], nullptr);
    // An element with no child elements gives null, not an empty array.
    EXPECT_EQ(GetXmlElements(&m_document, children[0]), nullptr);
    EXPECT_EQ(GetXmlElements(&m_document, top[1]), nullptr);

    // Each returned array is a separate allocation that must be freed, or the TearDown count
    // fails.
    FreeXmlElements(deep);
    FreeXmlElements(children);
    FreeXmlElements(top);
}

TEST_F(EngineXmlTest, VariablesAreReplacedWithoutRegardToCase)
{
    const struct {
        std::string xml;
        NodeList nodes;
    } cases[] = {
        {"<var name=\"HOSTS\">web|db</var><rule><match>$hosts</match><regex>x$HOSTS,y</regex></rule>",
         {"$0 var=web|db @1", "f0 name=HOSTS @1", "e0 rule= @1", "e1 match=web|db @1", "e1 regex=xweb|db,y @1"}},
        // A "$" before a blank or another separator stays.
        {"<var name=\"a\">1</var><t>cost $ 5, $.x $|y $</t>", {"$0 var=1 @1", "f0 name=a @1", "e0 t=cost $ 5, $.x $|y $ @1"}},
        {"<var name=\"a\">1</var><t>$$a</t>", {"$0 var=1 @1", "f0 name=a @1", "e0 t=$1 @1"}},
        // Attribute values too; values are not expanded again.
        {"<var name=\"L\">7</var><rule level=\"$l\" />", {"$0 var=7 @1", "f0 name=L @1", "e0 rule= @1", "f0 level=7 @1"}},
        {"<var name=\"A\">$B</var><var name=\"B\">b</var><x>$A</x>",
         {"$0 var=$B @1", "f0 name=A @1", "$0 var=b @1", "f0 name=B @1", "e0 x=$B @1"}},
        // Without variables nothing is replaced.
        {"<x>$nothing</x>", {"e0 x=$nothing @1"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.xml), 0) << c.xml;
        // ApplyXmlVariables runs after parsing and rewrites contents and attribute values in
        // place.
        EXPECT_EQ(ApplyXmlVariables(&m_document), 0) << c.xml << ": " << Error();
        EXPECT_EQ(Dump(), c.nodes) << c.xml;
    }
}

TEST_F(EngineXmlTest, VariableErrors)
{
    // A reference of exactly XML_VARIABLE_NAME_MAX bytes resolves, and one byte more fails as an
    // invalid size.
    const std::string limit(XML_VARIABLE_NAME_MAX, 'v');
    const std::string past(XML_VARIABLE_NAME_MAX + 1, 'v');
    const struct {
        std::string xml;
        std::string error;    // empty: applies
    } cases[] = {
        {"<var>1</var>", "XML_ERR: Bad formed variable. No value set"},
        {"<var id=\"x\">1</var>", "XML_ERR: Only \"name\" is allowed as an attribute for a variable"},
        {"<var name=\"x\"></var>", "XML_ERR: Bad formed variable. No value set"},
        {"<var name=\"\">1</var>", "XML_ERR: Bad formed variable. No value set"},
        {"<var name=\"x\">1</var><a>$y</a>", "XML_ERR: Unknown variable: y"},
        {"<var name=\"" + limit + "\">1</var><a>$" + limit + "</a>", ""},
        {"<var name=\"x\">1</var><a>$" + past + "</a>", "XML_ERR: Invalid variable size."},
    };
    for (const auto& c : cases) {
        // Every case parses; the error comes only from applying the variables.
        ASSERT_EQ(Parse(c.xml), 0) << c.xml;
        EXPECT_EQ(ApplyXmlVariables(&m_document), c.error.empty() ? 0 : -1) << c.xml.substr(0, 40);
        EXPECT_EQ(Error(), c.error) << c.xml.substr(0, 40);
    }
}
