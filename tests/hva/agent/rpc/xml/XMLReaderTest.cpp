// Reading objects from XML, copying, and the lists.
#include <expat.h>
#include <wx/mstream.h>

#include <gtest/gtest.h>

#include "SampleObjects.h"
#include "support/FixtureText.h"
#include "support/LogCapture.h"

using namespace HvaTest;

namespace {

wxString ReadFixture(const std::string& name) { return ReadFixtureText("xml", name); }

// Goes through the stream overload, so the raw-byte reads and their boundaries are exercised,
// unlike the wxString overload.
int ParseBytes(XMLObject& object, const std::string& bytes)
{
    wxMemoryInputStream in(bytes.data(), bytes.size());
    return object.FromXML(in);
}

} // namespace

TEST(XMLReader, FixtureRoundTripsByteForByte)
{
    wxString fixture = ReadFixture("holder.xml");
    CHolder holder;
    // The fixture has two wrapped items and three loose ones; writing it back must reproduce the
    // file exactly, so the fixture has to be in the writer's own layout and escaping.
    ASSERT_EQ(holder.FromXML(fixture), 0);
    EXPECT_EQ(holder.GetLabel(), wxString(L"caf\u00e9 & <bar>"));
    EXPECT_EQ(holder.m_Items.GetCount(), 2u);
    EXPECT_EQ(holder.m_Loose.GetCount(), 3u);
    EXPECT_EQ(holder.toString(), fixture);

    CSample sample;
    wxString sampleText = ReadFixture("sample.xml");
    ASSERT_EQ(sample.FromXML(sampleText), 0);
    EXPECT_TRUE(sample.HasSecret());
    EXPECT_EQ(sample.GetTotal(), -9000000000LL);
    EXPECT_EQ(sample.toString(), sampleText);
}

TEST(XMLReader, EmptyDocumentsAndForeignRoots)
{
    HvaTest::CLogCapture log;
    CSample sample;
    sample.SetCount(3);
    // An empty document succeeds, resets count from 3 to its default 0, and leaves the object
    // unparsed.
    EXPECT_EQ(sample.FromXML(wxString()), 0);
    EXPECT_FALSE(sample.ElementWasParsed());
    EXPECT_EQ(sample.GetCount(), 0);

    // A root with another name is ignored along with everything inside it, the nested Sample
    // included.
    EXPECT_EQ(sample.FromXML(wxString("<Other count=\"4\"><Sample count=\"5\"/></Other>")), 0);
    EXPECT_FALSE(sample.ElementWasParsed());
    EXPECT_EQ(sample.GetCount(), 0);
    EXPECT_TRUE(log.Records().empty());
}

TEST(XMLReader, StrictAndLenientAttributeNames)
{
    HvaTest::CLogCapture log;
    CItem strict;
    // A strict object rejects an attribute name that starts upper-case, with two log lines and
    // XML_ERROR_ABORTED.
    EXPECT_EQ(strict.FromXML(wxString("<Item Id=\"4\" />")), XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("Attribute 'Id' of element 'Item' does not begin with a lowercase letter."));
    EXPECT_TRUE(log.Contains("Aborting parsing of element <Item> due to attribute errors at XML source line 1, column "));

    CLenient lenient;
    // A lenient object accepts upper-case element and attribute names and marks what it read.
    EXPECT_EQ(lenient.FromXML(wxString("<LENIENT ID=\"4\" Name=\"n\" />")), 0);
    EXPECT_TRUE(lenient.ElementWasParsed());
    EXPECT_EQ(lenient.GetID(), 4);
    EXPECT_TRUE(lenient.HasID());
    EXPECT_EQ(lenient.GetName(), "n");
}

TEST(XMLReader, UnknownAttributesAndSubtreesAreSkipped)
{
    CSample sample;
    // The unknown attribute is ignored and the unknown Deep subtree is skipped whole, so the sizes
    // 9 and 8 inside it never reach m_Part; only the direct child's 3 does.
    ASSERT_EQ(sample.FromXML(wxString("<Sample count=\"2\" unknown=\"x\"><Deep><Part size=\"9\"><Part size=\"8\"/></Part>"
                                      "</Deep><Part size=\"3\"/></Sample>")),
              0);
    EXPECT_EQ(sample.GetCount(), 2);
    EXPECT_EQ(sample.m_Part.GetSize(), 3);
    EXPECT_TRUE(sample.m_Part.ElementWasParsed());
}

TEST(XMLReader, ConversionErrorsAbortAndKeepWhatWasRead)
{
    HvaTest::CLogCapture log;
    CSample sample;
    // Parsing stops at Part's bad size; the name read before it stays, and the size is neither set
    // nor marked.
    EXPECT_EQ(sample.FromXML(wxString("<Sample name=\"kept\"><Part size=\"12a\"/></Sample>")), XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("Parse() - Bad integer value: 12a"));
    EXPECT_TRUE(log.Contains("Aborting parsing of element <Part> due to attribute errors"));
    EXPECT_EQ(sample.GetName(), "kept");
    EXPECT_FALSE(sample.m_Part.HasSize());
    EXPECT_EQ(sample.m_Part.GetSize(), 0);
}

TEST(XMLReader, CharacterDataIncludesTheTextBetweenChildren)
{
    CTextHolder holder;
    // Character data keeps every text node of the element, before and after the child: "\n\t" and
    // then "\n\tafter\n".
    ASSERT_EQ(holder.FromXML(wxString("<Text>\n\t<Part/>\n\tafter\n</Text>")), 0);
    EXPECT_EQ(holder.GetCharacterData(), "\n\t\n\tafter\n");
    CSample dropped;
    // A class that keeps no character data drops it.
    ASSERT_EQ(dropped.FromXML(wxString("<Sample>text</Sample>")), 0);
    EXPECT_TRUE(dropped.GetCharacterData().empty());
}

TEST(XMLReader, ElementsSplitAcrossReadsAndDocumentsThatBreakOff)
{
    // The element straddles the 2048-byte boundary of the reads.
    std::string padding(2040 - 9, ' ');
    // "<Sample>" is 8 bytes and the padding is 2031, so the 17-byte Part tag starts at offset 2039
    // and runs past 2048.
    std::string split = "<Sample>" + padding + "<Part size=\"77\"/></Sample>";
    CSample sample;
    ASSERT_EQ(ParseBytes(sample, split), 0);
    EXPECT_EQ(sample.m_Part.GetSize(), 77);

    // Exactly one full read: the end is still noticed.
    std::string exact = "<Sample count=\"5\">" + std::string(2048 - 27, ' ') + "</Sample>";
    ASSERT_EQ(exact.size(), 2048u);
    ASSERT_EQ(ParseBytes(sample, exact), 0);
    EXPECT_EQ(sample.GetCount(), 5);

    // A document that breaks off is an error, whatever the read sizes.
    HvaTest::CLogCapture log;
    // The three cuts are a document missing its closing tags, the exact document short of its last
    // 4 bytes, and an open tag padded to 4096 bytes, two full reads with no end.
    for (const std::string& cut : {std::string("<Sample count=\"5\"><Part/>"), exact.substr(0, 2048 - 4),
                                   std::string("<Sample count=\"5\">") + std::string(4096 - 18, ' ')}) {
        EXPECT_NE(ParseBytes(sample, cut), 0) << cut.size();
    }
}

TEST(XMLReader, ParseErrorsAreReportedWithoutTheDocument)
{
    HvaTest::CLogCapture log;
    CSample sample;
    EXPECT_NE(sample.FromXML(wxString("<Sample secret=\"hunter2\">\n<Part></Sample>")), 0);
    // Exactly one record names the error code and the position but never the document, so the
    // secret value stays out of the log.
    ASSERT_EQ(log.Records().size(), 1u);
    wxString report = log.Texts()[0];
    EXPECT_TRUE(report.StartsWith("XML_ParseBuffer() failed.  Error code is ")) << report;
    EXPECT_TRUE(report.Contains("line 2, column ")) << report;
    EXPECT_FALSE(report.Contains("hunter2"));
}

TEST(XMLReader, EndElementCanRejectAnElement)
{
    class CPicky : public CIdObject {
    public:
        const wchar_t* GetElementName() const override { return L"Picky"; }

    protected:
        // Returning false from EndElement aborts the whole parse.
        bool EndElement() override { return GetID() != 13; }
    };
    HvaTest::CLogCapture log;
    CPicky picky;
    // id 13 is rejected with XML_ERROR_ABORTED, and the same object then parses id 12.
    EXPECT_EQ(picky.FromXML(wxString("<Picky id=\"13\" />")), XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("Aborting parsing at XML source line 1, column "));
    EXPECT_EQ(picky.FromXML(wxString("<Picky id=\"12\" />")), 0);
}

TEST(XMLCopy, CopyFromCarriesWhatTheWriterWrites)
{
    CSample source;
    source.SetName("n");
    source.SetCount(4);
    source.SetSecret("c2VjcmV0");
    source.m_Part.SetSize(8);
    // Copying goes through what the writer writes, so the copy's text matches and written
    // attributes such as count are marked read, although the source only set them.
    CSample copy(source);
    EXPECT_EQ(copy.toString(), source.toString());
    EXPECT_TRUE(copy.HasCount());
    EXPECT_FALSE(copy.HasEnabled());  // equal to its default: not written, not parsed

    CItems empty;
    CItems target;
    ASSERT_EQ(target.FromXML(wxString("<Items><Item id=\"1\"/></Items>")), 0);
    // Copying an empty list clears the target's items and its parsed mark.
    target.CopyFrom(empty);
    EXPECT_EQ(target.GetCount(), 0u);
    EXPECT_FALSE(target.ElementWasParsed());
}

TEST(XMLLists, MaximumItemCount)
{
    wxString text = "<Items>";
    // Eleven items against a maximum of ten: the eleventh is dropped, id 10 stays last, and the
    // overflow is logged once.
    for (int i = 1; i <= 11; ++i)
        text << wxString::Format("<Item id=\"%d\"/>", i);
    text << "</Items>";
    HvaTest::CLogCapture log;
    CItems items;
    ASSERT_EQ(items.FromXML(text), 0);
    EXPECT_EQ(items.GetCount(), 10u);
    EXPECT_EQ(items.GetLast()->GetID(), 10);
    EXPECT_EQ(log.Count("XMLObjectList::ElementNameMatches() - Too many child elements encountered."), 1u);
}

TEST(XMLLists, UnwrappedItemsStandDirectlyUnderTheParent)
{
    CHolder holder;
    // The unwrapped list takes the Items standing directly under Holder, the one inside Bogus is
    // skipped, and the wrapped list gets none.
    ASSERT_EQ(holder.FromXML(wxString("<Holder><Item id=\"1\"/><Item id=\"2\"/><Item id=\"3\"/><Bogus><Item id=\"4\"/></Bogus></Holder>")), 0);
    EXPECT_EQ(holder.m_Loose.GetCount(), 3u);
    EXPECT_EQ(holder.m_Items.GetCount(), 0u);
    EXPECT_EQ(holder.toString(), "<Holder>\r\n\t<Item id=\"1\" />\r\n\t<Item id=\"2\" />\r\n\t<Item id=\"3\" />\r\n</Holder>\r\n");

    // A wrapped list reads items only inside its element.
    ASSERT_EQ(holder.FromXML(wxString("<Holder><Items><Item id=\"5\"/></Items></Holder>")), 0);
    // Parsing again empties the earlier loose items, and the wrapped list takes only the item
    // inside Items.
    EXPECT_EQ(holder.m_Items.GetCount(), 1u);
    EXPECT_EQ(holder.m_Loose.GetCount(), 0u);
}

TEST(XMLLists, EmptyListsWriteNothingAndResetEmptiesThem)
{
    CItems items;
    // An empty list writes nothing at all, and reading that empty text leaves a list unparsed.
    EXPECT_EQ(items.toString(), "");
    CItems back;
    ASSERT_EQ(back.FromXML(items.toString()), 0);
    EXPECT_FALSE(back.ElementWasParsed());

    ASSERT_EQ(items.FromXML(wxString("<Items><Item id=\"1\"/><Item id=\"2\"/></Items>")), 0);
    EXPECT_EQ(items.GetCount(), 2u);
    // SetToDefaults removes the items.
    items.SetToDefaults();
    EXPECT_EQ(items.GetCount(), 0u);
}

TEST(XMLLists, CopiesOwnTheirItems)
{
    CItems source;
    ASSERT_EQ(source.FromXML(wxString("<Items><Item id=\"1\" value=\"a\"/><Item id=\"2\"/></Items>")), 0);
    {
        // The copy holds its own item objects, not the source's pointers.
        CItems copy(source);
        ASSERT_EQ(copy.GetCount(), 2u);
        EXPECT_NE(copy.GetFirst(), source.GetFirst());
        EXPECT_EQ(copy.GetFirst()->GetValue(), "a");
        CItems assigned;
        ASSERT_EQ(assigned.FromXML(wxString("<Items><Item id=\"9\"/></Items>")), 0);
        // Assignment discards the item with id 9 and takes copies of both source items.
        assigned = source;
        EXPECT_EQ(assigned.GetCount(), 2u);
        EXPECT_EQ(assigned.Get(1)->GetID(), 2);
    }
    // Once the copies are destroyed, the source's items are still intact.
    EXPECT_EQ(source.Get(1)->GetID(), 2);
    int sum = 0;
    // Iterating the const list visits each item: ids 1 + 2 = 3.
    for (const CItem* item : static_cast<const CItems&>(source))
        sum += item->GetID();
    EXPECT_EQ(sum, 3);
}

TEST(XMLLists, CopiesOfUnwrappedListsKeepEveryItem)
{
    HvaTest::CLogCapture log;
    CHolder holder;
    ASSERT_EQ(holder.FromXML(wxString("<Holder><Item id=\"1\"/><Item id=\"2\"/><Item id=\"3\"/></Holder>")), 0);
    CLooseItems copy;
    // Copying a loose list into another loose list keeps all three items and logs no overflow or
    // error.
    copy.CopyFrom(holder.m_Loose);
    ASSERT_EQ(copy.GetCount(), 3u);
    EXPECT_EQ(copy.Get(2)->GetID(), 3);
    EXPECT_EQ(copy.toString(), holder.m_Loose.toString());
    EXPECT_TRUE(log.Records().empty());
}

TEST(XMLLists, NamedListsCopyTheirItemsAndTheirKind)
{
    CNamedItems items;
    // Element names are matched regardless of case here, and on writing the canonical names
    // NamedItems and Item are used.
    ASSERT_EQ(items.FromXML(wxString("<namedItems><item id=\"1\"/><ITEM id=\"2\"/></namedItems>")), 0);
    ASSERT_EQ(items.GetCount(), 2u);
    EXPECT_EQ(items.toString(), "<NamedItems>\r\n\t<Item id=\"1\" />\r\n\t<Item id=\"2\" />\r\n</NamedItems>\r\n");

    // A copy keeps the list's kind: lenient, with a maximum of three.
    CNamedItems copy(items);
    EXPECT_FALSE(copy.IsStrict());
    EXPECT_EQ(copy.GetMaximum(), 3u);
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_NE(copy.GetFirst(), items.GetFirst());

    CNamedItems assigned;
    ASSERT_EQ(assigned.FromXML(wxString("<NamedItems><Item id=\"9\"/></NamedItems>")), 0);
    assigned = items;
    ASSERT_EQ(assigned.GetCount(), 2u);
    EXPECT_EQ(assigned.Get(1)->GetID(), 2);
}
