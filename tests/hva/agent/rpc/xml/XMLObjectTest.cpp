// The attribute registry, the accessors, the text forms of values and the writer.
#include <wx/mstream.h>
#include <wx/sstream.h>

#include <gtest/gtest.h>

#include "SampleObjects.h"
#include "support/LogCapture.h"

using namespace HvaTest;

namespace {

// Writes at indent level 0 into memory and returns the raw bytes, so expectations see the exact
// UTF-8 and the \r\n line ends the writer emits.
std::string Bytes(const XMLObject& object)
{
    wxMemoryOutputStream out;
    object.ToXML(out, 0);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// An object with attributes "attr0" ... registered in that order, values 1, 2, ...
class CNumbered : public XMLObject {
public:
    // m_values is sized before any pointer into it is taken, so its elements never move.
    explicit CNumbered(int count) : m_values(static_cast<size_t>(count))
    {
        for (int i = 0; i < count; ++i) {
            m_names.push_back(wxString::Format("attr%d", i));
            m_values[static_cast<size_t>(i)] = i + 1;
        }
        // Registration waits until every name is pushed, because a later push_back could
        // reallocate m_names and leave earlier wc_str() pointers dangling.
        for (int i = 0; i < count; ++i)
            AddAttribute(m_names[static_cast<size_t>(i)].wc_str(), &m_values[static_cast<size_t>(i)]);
    }
    const wchar_t* GetElementName() const override { return L"N"; }

private:
    std::vector<wxString> m_names;
    std::vector<int> m_values;
};

// Collects names in the order EnumAttributes visits them; the callback gets the vector through the
// user pointer and returns true to keep going.
std::vector<wxString> AttributeOrder(const XMLObject& object)
{
    std::vector<wxString> names;
    object.EnumAttributes(
        [](const XMLObject*, const wchar_t* name, ZorRpc::_PrimitiveType, const void*, void* user) {
            static_cast<std::vector<wxString>*>(user)->push_back(name);
            return true;
        },
        &names);
    return names;
}

} // namespace

// A fresh object has not been parsed, holds its initial values (enabled true, count 0) and reports
// no attribute as read, while the Attr accessors already give the registered names.
TEST(XMLObject, FreshObjectHoldsItsInitialValuesAndEveryAttributeIsNull)
{
    CSample sample;
    EXPECT_FALSE(sample.ElementWasParsed());
    EXPECT_TRUE(sample.GetEnabled());
    EXPECT_EQ(sample.GetCount(), 0);
    for (bool has : {sample.HasID(), sample.HasName(), sample.HasEnabled(), sample.HasCount(), sample.HasTotal(),
                     sample.HasNote(), sample.HasSecret(), sample.HasBlob()})
        EXPECT_FALSE(has);
    EXPECT_EQ(sample.AttrName(), "name");
    EXPECT_EQ(sample.AttrEnabled(), "enabled");
}

// Setters change a value but never mark it as read; marking it null restores the default, and
// clearing the null mark keeps the current value.
TEST(XMLObject, SettersAndNullMarks)
{
    CSample sample;
    sample.SetCount(7);
    EXPECT_EQ(sample.GetCount(), 7);
    EXPECT_FALSE(sample.HasCount());  // set, not parsed

    sample.SetEnabled(false);
    sample.SetEnabledNull(true);  // back to its default, null and unparsed
    EXPECT_TRUE(sample.GetEnabled());

    // Narrow strings are taken as UTF-8, so "\xc3\xa9" reads back as é.
    sample.SetName("utf8 \xc3\xa9");
    EXPECT_EQ(sample.GetName(), wxString(L"utf8 \u00e9"));
    sample.SetName(L"wide");
    EXPECT_EQ(sample.GetName(), "wide");
    sample.SetNameNull(false);
    EXPECT_EQ(sample.GetName(), "wide");

    sample.SetSecret("s3cret");
    EXPECT_EQ(sample.GetSecret().Len(), 6u);
    sample.SetSecretNull(true);
    // Marking the secret null leaves it empty.
    EXPECT_TRUE(sample.GetSecret().IsEmpty());
}

// Of two registrations under one name only the first is kept, so the second member has no name,
// and parsing writes 9 into the first while the second keeps 2.
TEST(XMLObject, RegistrationKeepsTheFirstEntryOfAName)
{
    class CTwice : public XMLObject {
    public:
        CTwice()
        {
            AddAttribute(L"value", &m_First, 1, false);
            AddAttribute(L"value", &m_Second, 2, false);
        }
        const wchar_t* GetElementName() const override { return L"Twice"; }
        int m_First = 1;
        int m_Second = 2;
        wxString FirstName() const { return GetAttributeName(&m_First); }
        wxString SecondName() const { return GetAttributeName(&m_Second); }
    };
    CTwice twice;
    EXPECT_EQ(twice.FirstName(), "value");
    EXPECT_EQ(twice.SecondName(), "");
    ASSERT_EQ(twice.FromXML("<Twice value=\"9\" />"), 0);
    EXPECT_EQ(twice.m_First, 9);
    EXPECT_EQ(twice.m_Second, 2);
}

TEST(XMLObject, AttributeOrderIsTheOldHashTableOrder)
{
    CIdNameDescObject base;
    // The order is neither registration order nor alphabetical; these lists pin it down, so any
    // change to how the registry hashes or grows shows up here and in the writer's output.
    EXPECT_EQ(AttributeOrder(base), (std::vector<wxString>{"description", "name", "id"}));

    CSample sample;
    EXPECT_EQ(AttributeOrder(sample), (std::vector<wxString>{"name", "enabled", "count", "blob", "total", "id", "secret",
                                                             "description", "note"}));
    // Five registrations fit the first table; the sixth, twelfth and
    // twenty-fifth rebuild it.
    EXPECT_EQ(Bytes(CNumbered(5)), "<N attr1=\"2\" attr4=\"5\" attr3=\"4\" attr2=\"3\" attr0=\"1\" />\r\n");
    // Six entries already reorder everything, with attr0 first.
    EXPECT_EQ(AttributeOrder(CNumbered(6)), (std::vector<wxString>{"attr0", "attr4", "attr5", "attr3", "attr2", "attr1"}));
    EXPECT_EQ(AttributeOrder(CNumbered(12)), (std::vector<wxString>{"attr0", "attr1", "attr5", "attr6", "attr9", "attr3",
                                                                    "attr4", "attr2", "attr8", "attr11", "attr10", "attr7"}));
    EXPECT_EQ(AttributeOrder(CNumbered(25)),
              (std::vector<wxString>{"attr0", "attr19", "attr20", "attr22", "attr2", "attr24", "attr1", "attr11", "attr4",
                                     "attr10", "attr21", "attr7", "attr12", "attr6", "attr13", "attr16", "attr23", "attr5",
                                     "attr8", "attr3", "attr14", "attr18", "attr9", "attr17", "attr15"}));
}

TEST(XMLObject, ValueTextsAreParsedByTheirRules)
{
    struct BoolCase {
        const char* text;
        bool ok;
        bool value;
    };
    // Boolean text is case-insensitive and any number counts (2 gives true, 0 false), while "yes"
    // and the empty string fail; starting from the opposite value proves that a success really
    // writes.
    for (const BoolCase& c : {BoolCase{"TRUE", true, true}, BoolCase{"False", true, false}, BoolCase{"2", true, true},
                              BoolCase{"0", true, false}, BoolCase{"yes", false, false}, BoolCase{"", false, false}}) {
        bool value = !c.value;
        EXPECT_EQ(XMLObject::Parse(wxString(c.text), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    struct IntCase {
        const char* text;
        bool ok;
        int value;
        bool message;
    };
    // An int must be an optional minus and digits that fit: 2147483647 passes and 2147483648
    // fails. On failure the target keeps 99, and only " 1" and "12a" log the bad-value message,
    // while "1-", "-", "" and overflow fail silently.
    for (const IntCase& c : {IntCase{"-0", true, 0, false}, IntCase{"-17", true, -17, false}, IntCase{"1-", false, 0, false},
                             IntCase{" 1", false, 0, true}, IntCase{"12a", false, 0, true}, IntCase{"-", false, 0, false},
                             IntCase{"", false, 0, false}, IntCase{"2147483647", true, 2147483647, false},
                             IntCase{"2147483648", false, 0, false}}) {
        HvaTest::CLogCapture log;
        int value = 99;
        EXPECT_EQ(XMLObject::Parse(wxString(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
        EXPECT_EQ(log.Contains(wxString("Parse() - Bad integer value: ") + c.text), c.message) << c.text;
    }

    struct Int64Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // The int64 parse is lenient: empty text and a lone minus give 0, "12-3" stops at 12, and
    // out-of-range values clamp to INT64_MAX or INT64_MIN; only "1x" fails, and it logs its
    // message.
    for (const Int64Case& c : {Int64Case{"", true, 0}, Int64Case{"-", true, 0}, Int64Case{"12-3", true, 12},
                               Int64Case{"-9223372036854775808", true, INT64_MIN},
                               Int64Case{"99999999999999999999", true, INT64_MAX},
                               Int64Case{"-99999999999999999999", true, INT64_MIN}, Int64Case{"1x", false, 0}}) {
        HvaTest::CLogCapture log;
        std::int64_t value = 99;
        EXPECT_EQ(XMLObject::Parse(wxString(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
        EXPECT_EQ(log.Contains("Parse() - Bad int64 value: 1x"), !c.ok) << c.text;
    }

    wxMemoryBuffer buffer;
    buffer.AppendData("old", 3);
    // The base64 text replaces the buffer's old bytes rather than adding to them.
    EXPECT_TRUE(XMLObject::Parse(wxString("YWJj"), buffer));
    EXPECT_EQ(std::string(static_cast<char*>(buffer.GetData()), buffer.GetDataLen()), "abc");
}

TEST(XMLObject, EnumerationsAndLookups)
{
    CSample sample;
    int visited = 0;
    // Returning false stops the walk after the first attribute and makes EnumAttributes return
    // false.
    EXPECT_FALSE(sample.EnumAttributes(
        [](const XMLObject*, const wchar_t*, ZorRpc::_PrimitiveType, const void*, void* user) {
            ++*static_cast<int*>(user);
            return false;
        },
        &visited));
    EXPECT_EQ(visited, 1);

    int children = 0;
    // Counts the children named Part, of which CSample has one.
    EXPECT_TRUE(sample.EnumChildObjects(
        [](const XMLObject*, const XMLObject* child, void* user) {
            *static_cast<int*>(user) += child->GetElementName() == wxString("Part");
            return true;
        },
        &children));
    EXPECT_EQ(children, 1);
    EXPECT_TRUE(sample.HasChildElements());
    EXPECT_FALSE(sample.IsCollection());
}

TEST(XMLObject, ReplaceAttributeRenamesAnInheritedKey)
{
    class CRenamed : public CIdNameObject {
    public:
        // ReplaceAttribute renames the inherited "id" key for the same member, so the accessor
        // name, the written attribute and the generated SQL all use ruleId.
        CRenamed() { ReplaceAttribute(L"id", L"ruleId", &m_ID, 0, true); }
        const wchar_t* GetElementName() const override { return L"Renamed"; }
    };
    CRenamed renamed;
    EXPECT_EQ(renamed.AttrID(), "ruleId");
    renamed.SetID(4);
    EXPECT_TRUE(renamed.toString().Contains("ruleId=\"4\""));
    // The table name is the element name with an s appended, in brackets.
    EXPECT_EQ(renamed.GetSQLLoadStatement(), "SELECT * FROM [Renameds] WHERE ruleId=?;");
}

TEST(XMLWriter, AttributeSelection)
{
    CSample sample;
    // count and note have no default: written even when 0 or empty.
    EXPECT_EQ(Bytes(sample), "<Sample count=\"0\" note=\"\">\r\n\t<Part />\r\n</Sample>\r\n");

    // After the setters the attributes appear in the registry's order from the order test, not in
    // the order they were set; the blob bytes "abc" are written as base64 YWJj, and the secret as
    // the text given.
    sample.SetID(5);
    sample.SetName("x");
    sample.SetEnabled(false);
    sample.SetTotal(-1234567890123LL);
    sample.SetNote("n");
    sample.SetSecret("YWJj");
    wxMemoryBuffer blob;
    blob.AppendData("abc", 3);
    sample.SetBlob(blob);
    sample.m_Part.SetSize(3);
    EXPECT_EQ(Bytes(sample), "<Sample name=\"x\" enabled=\"false\" count=\"0\" blob=\"YWJj\" total=\"-1234567890123\" id=\"5\" "
                             "secret=\"YWJj\" note=\"n\">\r\n\t<Part size=\"3\" />\r\n</Sample>\r\n");

    CIdNameDescObject nothing;
    // With no attribute set and no children, only an empty element under the name the object
    // reports is written.
    EXPECT_EQ(Bytes(nothing), "<-BaseXmlObject- />\r\n");
}

TEST(XMLWriter, EscapingOfAttributesAndCharacterData)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* attribute;
        const wchar_t* characterData;
    };
    // Attributes escape tab, LF, CR and both quote kinds; character data keeps whitespace and
    // quotes and escapes only <, & and >. Control characters 0x07 and 0x7F become U+FFFD in both,
    // and characters outside the BMP pass through unchanged.
    const Case cases[] = {
        {L"", L"", L""},
        {L"plain", L"plain", L"plain"},
        {L"a\tb\nc\rd", L"a&#x9;b&#xA;c&#xD;d", L"a\tb\nc\rd"},
        {L"\"q\" 'a'", L"&quot;q&quot; &apos;a&apos;", L"\"q\" 'a'"},
        {L"<&>", L"&lt;&amp;&gt;", L"&lt;&amp;&gt;"},
        {L"bell\x07" L"del\x7f", L"bell\ufffddel\ufffd", L"bell\ufffddel\ufffd"},
        {L"\u00e9\U0001F600", L"\u00e9\U0001F600", L"\u00e9\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XMLObject::QuoteAttribute(c.text), wxString(c.attribute));
        EXPECT_EQ(XMLObject::QuoteCharData(c.text), wxString(c.characterData));
    }

    CSample sample;
    sample.SetNote(L"<\"tab\t\">");
    sample.SetSecret("a\"b");  // escaped like any value
    CSample back;
    // The escaped note and secret read back unchanged.
    ASSERT_EQ(back.FromXML(sample.toString()), 0);
    EXPECT_EQ(back.GetNote(), wxString(L"<\"tab\t\">"));
    char* secret = nullptr;
    std::uint64_t length = 0;
    // getContentsUtf8 hands back a buffer that the caller releases with free, which the test does
    // after comparing.
    back.GetSecret().getContentsUtf8(&secret, &length);
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(std::string(secret, length), "a\"b");
    free(secret);
}

TEST(XMLWriter, LayoutLineEndsAndCharacterData)
{
    CTextHolder holder;
    ASSERT_EQ(holder.FromXML(wxString("<Text>line1\nline2<Part size=\"1\"/></Text>")), 0);
    // Character data follows the children on a line of its own, without indentation.
    EXPECT_EQ(Bytes(holder), "<Text>\r\n\t<Part size=\"1\" />\r\nline1\r\nline2\r\n</Text>\r\n");
    // toString returns the same text as the byte writer, \r\n included.
    EXPECT_EQ(holder.toString(), wxString(Bytes(holder)));

    // A caller's own text stream keeps its own line ends.
    wxString text;
    wxStringOutputStream out(&text);
    // With the caller's wxEOL_UNIX stream, lines end in \n; indent level 1 adds one tab to element
    // lines but none to character-data lines.
    wxTextOutputStream unix(out, wxEOL_UNIX);
    holder.ToXML(unix, 1);
    unix.Flush();
    EXPECT_EQ(text, "\t<Text>\n\t\t<Part size=\"1\" />\nline1\nline2\n\t</Text>\n");
}

TEST(XMLWriter, UnicodeIsWrittenAsUtf8)
{
    CSample sample;
    sample.SetNote(L"\u00e9\x07");
    // é becomes the bytes c3 a9, and the bell becomes ef bf bd, the UTF-8 form of U+FFFD.
    EXPECT_NE(Bytes(sample).find("note=\"\xc3\xa9\xef\xbf\xbd\""), std::string::npos);
}
