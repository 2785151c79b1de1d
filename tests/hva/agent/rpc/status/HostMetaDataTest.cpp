// Host-metadata queries, answers and capabilities: sorted filling, lookups,
// documents, and the digest that the manager compares.
#include <gtest/gtest.h>

#include "StatusFixtures.h"
#include "rpc/status/HostMetaData.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

// Returns a new item with only its type and identifier set; the tests here hand it straight to a
// list and never delete it themselves.
CHostMetaData* NewItem(const char* type, const char* identifier)
{
    auto* item = new CHostMetaData();
    item->SetType(type);
    item->SetIdentifier(identifier);
    return item;
}

// Flattens the attributes into "name=value" strings in list order, so one comparison checks both
// the order and the values.
std::vector<wxString> Names(const CHostMetaDataAttributes& attributes)
{
    std::vector<wxString> names;
    for (const CHostMetaDataAttribute* attribute : attributes)
        names.push_back(attribute->GetName() + "=" + attribute->GetValue());
    return names;
}

} // namespace

TEST(HostMetaData, DigestsOfTheExamples)
{
    // A result with no items must still compute a digest successfully and name SHA1 as its
    // algorithm.
    CHostMetaDataQueryResult empty;
    EXPECT_TRUE(empty.ComputeHash());
    EXPECT_EQ(empty.GetHash(), "DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09");
    EXPECT_EQ(empty.GetHashAlg(), "SHA1");

    // Each string feeds only the first half of its UTF-16LE bytes: "file" is
    // 66 00 69 00, and "1234" and "1299" both feed 31 00 32 00.
    struct Case {
        const char* identifier;
        const char* size;
        const char* digest;
    };
    // The first two cases differ only in the last two characters of the size ("34" against "99"),
    // which the digest never sees, so their digests match. The third changes the second character
    // ("1234" to "1334", "12" to "13" in the half that is fed), so its digest differs.
    for (const Case& c : {Case{"C:\\a.txt", "1234", "D4:64:65:5E:42:B4:1E:2F:C8:F8:26:96:85:FA:15:E0:DB:49:9A:63"},
                          Case{"C:\\a.txt", "1299", "D4:64:65:5E:42:B4:1E:2F:C8:F8:26:96:85:FA:15:E0:DB:49:9A:63"},
                          Case{"C:\\a.txt", "1334", "76:9D:EE:8D:08:33:90:2C:51:67:DE:52:59:6D:A1:51:EF:CA:02:F2"}}) {
        CHostMetaDataQueryResult result;
        CHostMetaData* item = NewItem("file", c.identifier);
        item->AppendAttribute(L"size", wxString(c.size));
        result.m_HostMetaDatas.AddChild(item);
        EXPECT_TRUE(result.ComputeHash());
        EXPECT_EQ(result.GetHash(), c.digest) << c.size;
        // HasHash stays false although GetHash now returns the computed digest, so it does not
        // follow ComputeHash.
        EXPECT_FALSE(result.HasHash());
        // Written with the item: the digest travels with what it covers.
        EXPECT_TRUE(result.toString().Contains(wxString("hash=\"") + c.digest + "\" hashAlg=\"SHA1\""));
    }

    // Length in UTF-16 units: a character beyond the BMP counts twice.
    CHostMetaDataQueryResult wide;
    // The identifier is given as UTF-8 bytes; the expected digest pins how its UTF-16 length is
    // counted.
    CHostMetaData* item = NewItem("User", "caf\xC3\xA9\xF0\x9F\x98\x80");
    item->AppendAttribute(L"name", L"x");
    wide.m_HostMetaDatas.AddChild(item);
    // Only the digest is checked here, not the return value.
    wide.ComputeHash();
    EXPECT_EQ(wide.GetHash(), "46:F0:F1:23:CB:B1:2F:7F:3D:0A:01:41:A5:93:4C:54:CC:FB:A4:57");
}

TEST(HostMetaData, AttributesSortByNameThenValueWithCase)
{
    // The expected order puts "Name" before "name" and "10" before "2". Names and values compare
    // as case-sensitive text, not as numbers, and the duplicate "size=10" is kept twice.
    CHostMetaData item;
    item.AppendAttribute(L"size", L"2");
    item.AppendAttribute(L"size", wxString("10"));
    item.AppendAttribute(L"name", L"b");
    item.AppendAttribute(L"Name", L"a");
    item.AppendAttribute(L"size", L"10");
    EXPECT_EQ(Names(item.m_Attributes), (std::vector<wxString>{"Name=a", "name=b", "size=10", "size=10", "size=2"}));
    // With two values under "size", the lookup returns the one sorted first, "10".
    EXPECT_EQ(item.GetAttribute(L"size"), "10");
    wxString value = "stale";
    // The lookup is case-sensitive, so "SIZE" is not found. The out-value is cleared rather than
    // left as "stale".
    EXPECT_FALSE(item.GetAttribute(L"SIZE", value));
    EXPECT_TRUE(value.empty());
    // The single-argument form gives an empty string for a missing name.
    EXPECT_EQ(item.GetAttribute(L"absent"), "");
}

TEST(HostMetaData, ItemsSortByTypeThenIdentifierIgnoringCase)
{
    // Type ties are broken case-insensitively by identifier, so "Group/adm" precedes "group/wheel"
    // and "USER/Alice" precedes "User/root". Append sorts like AddChild: "Group/adm", added last,
    // ends up first.
    CHostMetaDatas items;
    items.AddChild(NewItem("User", "root"));
    items.AddChild(NewItem("group", "wheel"));
    items.AddChild(NewItem("USER", "Alice"));
    items.Append(NewItem("Group", "adm"));
    std::vector<wxString> order;
    for (const CHostMetaData* item : items)
        order.push_back(item->GetType() + "/" + item->GetIdentifier());
    EXPECT_EQ(order, (std::vector<wxString>{"Group/adm", "group/wheel", "USER/Alice", "User/root"}));
}

TEST(HostMetaData, ParsedListsKeepTheDocumentOrderAndLookupsFindEveryName)
{
    CHostMetaDataQueryResults results;
    // Parsed lists are not re-sorted as AddChild would sort them.
    ExpectFixtureRoundTrip(results, "host-metadata-results.xml");
    ASSERT_EQ(results.GetCount(), 2u);
    CHostMetaDataQueryResult* first = results.Get(0);
    EXPECT_EQ(first->GetID(), 11);
    EXPECT_EQ(first->GetCommandVersion(), 2);
    wxString received = first->GetHash();
    // Recomputing the digest over the parsed items reproduces the digest the document carried.
    first->ComputeHash();
    EXPECT_EQ(first->GetHash(), received);

    // "home" stands after "uid" in the document: the lookup still finds it.
    const CHostMetaData* user = results.Get(1)->m_HostMetaDatas.GetFirst();
    EXPECT_EQ(user->GetType(), "User");
    EXPECT_EQ(user->GetAttribute(L"home"), "/root");
    EXPECT_EQ(user->GetAttribute(L"uid"), "0");
    wxString shell = "x";
    // An attribute that is present but empty returns true and sets the value to empty, unlike an
    // absent one, which returns false.
    EXPECT_TRUE(user->GetAttribute(L"shell", shell));
    EXPECT_TRUE(shell.empty());
    // The last item keeps its document position even though "adm" would sort before the
    // identifiers ahead of it.
    EXPECT_EQ(results.Get(1)->m_HostMetaDatas.GetLast()->GetIdentifier(), "adm");

    // Copies keep the order too.
    CHostMetaDataQueryResults copy(results);
    // Equal text shows that the copy holds the same items in the same order.
    EXPECT_EQ(copy.toString(), results.toString());
}

TEST(HostMetaData, Capabilities)
{
    CHostMetaDataQueryCapabilitys capabilities;
    ExpectFixtureRoundTrip(capabilities, "host-metadata-capabilities.xml");
    EXPECT_TRUE(capabilities.GetFirst()->GetCanMonitor());
    EXPECT_FALSE(capabilities.GetLast()->HasVersion());

    // Built with command, version 3 and the monitor flag set; the two attributes have no value. It
    // must write exactly as the fixture's first capability does.
    CHostMetaDataQueryCapability built(L"GetUsers", 3, true);
    built.AppendAttribute(L"home", nullptr);
    built.AppendAttribute(L"fullName", nullptr);
    EXPECT_EQ(built.toString(), capabilities.GetFirst()->toString());

    // Version 0 and a false flag are left out of the output, so only the command is written.
    CHostMetaDataQueryCapability versionless(L"GetPorts", 0, false);
    // The empty member list writes nothing, but the element keeps its end tag.
    EXPECT_EQ(Utf8(versionless.toString()),
              "<HostMetaDataQueryCapability command=\"GetPorts\">\r\n</HostMetaDataQueryCapability>\r\n");
    // A default capability has an empty command and version 0.
    CHostMetaDataQueryCapability blank;
    EXPECT_EQ(blank.GetCommand(), "");
    EXPECT_EQ(blank.GetVersion(), 0);

    // The attribute with neither name nor value keeps both unset.
    blank.AppendAttribute(nullptr, nullptr);
    // The attribute is added even though both arguments are null.
    ASSERT_EQ(blank.m_Attributes.GetCount(), 1u);
    EXPECT_EQ(blank.m_Attributes.GetFirst()->toString(), "<Attribute />\r\n");
}

TEST(HostMetaData, QueriesAndTheirSixteenArguments)
{
    CHostMetaDataQuerys queries;
    ExpectFixtureRoundTrip(queries, "host-metadata-queries.xml");
    const CHostMetaDataQuery* query = queries.GetLast();
    EXPECT_EQ(query->GetQuery(), "GetRegistryValues");
    // m_Args is indexed from zero: arg1 is m_Args[0] and arg16 is m_Args[15].
    EXPECT_EQ(query->m_Args[0], "SOFTWARE\\Halvane");
    EXPECT_EQ(query->m_Args[2], "x & y");
    EXPECT_EQ(query->m_Args[11], "twelve");
    EXPECT_EQ(query->m_Args[15], "");

    CHostMetaDataQuery third;
    // The unknown arg17 is skipped without making the parse fail; arg3 lands in m_Args[2] and
    // arg16 in m_Args[15].
    ASSERT_EQ(third.FromXML(wxString("<HostMetaDataQuery arg3=\"c\" arg17=\"ignored\" arg16=\"p\" />")), 0);
    EXPECT_EQ(third.m_Args[0], "");
    EXPECT_EQ(third.m_Args[1], "");
    EXPECT_EQ(third.m_Args[2], "c");
    EXPECT_EQ(third.m_Args[15], "p");
    // Only the non-empty arguments are written, with arg16 ahead of arg3.
    EXPECT_EQ(third.toString(), "<HostMetaDataQuery arg16=\"p\" arg3=\"c\" />\r\n");
    // AttrQuery returns the XML attribute name, not the query's value.
    EXPECT_EQ(third.AttrQuery(), "query");
}

// Items the reader creates are appended in document order, whatever the list's
// AddChild does with the items it is given (their attributes are not read yet).
TEST(XMLLists, ReaderAppendsItemsInDocumentOrderWhateverAddChildDoes)
{
    class CFrontInserting : public XMLTypedList<CHostMetaDataAttribute> {
    public:
        const wchar_t* GetElementName() const override { return L"Attributes"; }
        const wchar_t* ChildElementName() const override { return L"Attribute"; }
        // Each child goes to the front, so had the reader gone through AddChild, "b" would come
        // first.
        void AddChild(XMLObject* child) override { m_children.Insert(0, child); }
    };
    CFrontInserting list;
    ASSERT_EQ(list.FromXML(wxString("<Attributes><Attribute name=\"a\" /><Attribute name=\"b\" /></Attributes>")), 0);
    ASSERT_EQ(list.GetCount(), 2u);
    // "a" first means the reader kept document order.
    EXPECT_EQ(list.GetFirst()->GetName(), "a");
}
