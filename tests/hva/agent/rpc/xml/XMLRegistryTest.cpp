// The attribute registry that the objects of a class share: each object keeps
// its own marks, and registrations that differ from object to object (names
// built at run time, members outside the object, conditional registrations,
// more than 64 attributes) still give each object its own attributes.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SampleObjects.h"
#include "support/LogCapture.h"

using namespace HvaTest;

namespace {

// Attributes named at run time, "<prefix>0", "<prefix>1", ..., whose values
// live outside the object; the names live in the object and die with it.
class CRunTimeNames : public XMLObject {
public:
    CRunTimeNames(const wxString& prefix, int count) : m_values(std::make_unique<int[]>(static_cast<size_t>(count)))
    {
        for (int i = 0; i < count; ++i)
            m_names.push_back(wxString::Format("%s%d", prefix, i));
        for (int i = 0; i < count; ++i) {
            m_values[static_cast<size_t>(i)] = i + 1;
            AddAttribute(m_names[static_cast<size_t>(i)].wc_str(), &m_values[static_cast<size_t>(i)]);
        }
    }
    const wchar_t* GetElementName() const override { return L"R"; }
    int Value(int i) const { return m_values[static_cast<size_t>(i)]; }
    bool Has(int i) const { return AttributeWasParsed(&m_values[static_cast<size_t>(i)]); }

private:
    std::vector<wxString> m_names;
    std::unique_ptr<int[]> m_values;
};

// Two attributes whose values lie outside the object, where the caller says.
class CPooled : public XMLObject {
public:
    explicit CPooled(int* values) : m_values(values)
    {
        AddAttribute(L"first", &values[0]);
        AddAttribute(L"second", &values[1]);
    }
    const wchar_t* GetElementName() const override { return L"P"; }
    bool HasSecond() const { return AttributeWasParsed(&m_values[1]); }

private:
    int* m_values;
};

// Registers its second attribute only when asked to.
class CConditional : public CIdObject {
public:
    explicit CConditional(bool withExtra)
    {
        AddAttribute(L"base", &m_Base, 1, false);
        if (withExtra)
            AddAttribute(L"extra", &m_Extra, 2, false);
        AddAttribute(L"last", &m_Last, L"end");
    }
    const wchar_t* GetElementName() const override { return L"C"; }
    ZOR_XML_INT(Base, m_Base)
    ZOR_XML_INT(Extra, m_Extra)
    ZOR_XML_STRING(Last, m_Last)

private:
    int m_Base = 1;
    int m_Extra = 2;
    wxString m_Last = L"end";
};

// 70 int attributes "a0" ... "a69" in the object: more than the 64 marks kept
// without allocation.
class CWide : public XMLObject {
public:
    static constexpr int COUNT = 70;
    CWide()
    {
        for (int i = 0; i < COUNT; ++i)
            AddAttribute(Names()[static_cast<size_t>(i)].wc_str(), &m_values[i], 0, false);
    }
    const wchar_t* GetElementName() const override { return L"W"; }
    bool Has(int i) const { return AttributeWasParsed(&m_values[i]); }
    int Value(int i) const { return m_values[i]; }
    void SetNull(int i, bool isNull) { SetAttributeNull(&m_values[i], isNull); }

    // Names that outlive every object, as a class's names do.
    static const std::vector<wxString>& Names()
    {
        static const std::vector<wxString> names = [] {
            std::vector<wxString> all;
            for (int i = 0; i < COUNT; ++i)
                all.push_back(wxString::Format("a%d", i));
            return all;
        }();
        return names;
    }

private:
    int m_values[COUNT] = {};
};

} // namespace

TEST(XMLRegistry, ObjectsOfOneClassKeepTheirOwnMarks)
{
    CSample first;
    CSample second;
    ASSERT_EQ(first.FromXML(wxString("<Sample count=\"3\" name=\"one\" />")), 0);
    EXPECT_TRUE(first.HasCount());
    EXPECT_TRUE(first.HasName());
    EXPECT_FALSE(second.HasCount());
    EXPECT_FALSE(second.HasName());

    ASSERT_EQ(second.FromXML(wxString("<Sample total=\"7\" />")), 0);
    EXPECT_TRUE(second.HasTotal());
    EXPECT_FALSE(second.HasCount());
    EXPECT_TRUE(first.HasCount());
    EXPECT_FALSE(first.HasTotal());
    EXPECT_EQ(first.GetCount(), 3);
    EXPECT_EQ(second.GetCount(), 0);
}

TEST(XMLRegistry, NamesBuiltAtRunTimeAreTakenByTheirText)
{
    // Each object's names die with it, and the next object's may take their
    // storage: every object still writes and reads its own names.
    const wxString prefixes[] = {"x", "y", "x", "longer", "y"};
    for (const wxString& prefix : prefixes) {
        CRunTimeNames object(prefix, 3);
        wxString text = object.toString();
        EXPECT_EQ(text.Freq('='), 3u) << text;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(text.Contains(wxString::Format(" %s%d=\"%d\"", prefix, i, i + 1))) << text;
        ASSERT_EQ(object.FromXML(wxString::Format("<R %s2=\"9\" />", prefix)), 0);
        EXPECT_EQ(object.Value(2), 9);
        EXPECT_TRUE(object.Has(2));
        EXPECT_FALSE(object.Has(0));
    }
}

TEST(XMLRegistry, ConditionalRegistrationsGiveEachObjectItsOwnAttributes)
{
    CConditional with(true);
    CConditional without(false);
    with.SetExtra(5);
    without.SetExtra(5);
    with.SetID(1);
    without.SetID(1);
    EXPECT_EQ(with.toString(), "<C extra=\"5\" id=\"1\" />\r\n");
    EXPECT_EQ(without.toString(), "<C id=\"1\" />\r\n");
    EXPECT_EQ(with.AttrExtra(), "extra");
    EXPECT_EQ(without.AttrExtra(), "");
    EXPECT_EQ(without.AttrLast(), "last");
}

TEST(XMLRegistry, MoreThanSixtyFourAttributesKeepTheirMarks)
{
    CWide wide;
    ASSERT_EQ(wide.FromXML(wxString("<W a1=\"1\" a63=\"63\" a64=\"64\" a69=\"69\" />")), 0);
    for (int i = 0; i < CWide::COUNT; ++i) {
        bool read = i == 1 || i == 63 || i == 64 || i == 69;
        EXPECT_EQ(wide.Has(i), read) << i;
        EXPECT_EQ(wide.Value(i), read ? i : 0) << i;
    }
    wide.SetNull(64, true);
    EXPECT_FALSE(wide.Has(64));
    EXPECT_EQ(wide.Value(64), 0);
    EXPECT_TRUE(wide.Has(69));

    CWide fresh;
    EXPECT_FALSE(fresh.Has(69));
}

TEST(XMLRegistry, RegistrationsThatNeverRepeatStillWork)
{
    // Each object's values lie at another distance from it, so no two objects
    // take the same registrations: more of them than the shared registries
    // may number, after which objects keep registries of their own.
    constexpr int OBJECTS = 6000;
    std::vector<int> pool(2 * OBJECTS);
    std::vector<std::unique_ptr<CPooled>> objects;
    for (int i = 0; i < OBJECTS; ++i) {
        pool[2 * i] = i;
        pool[2 * i + 1] = -i;
        objects.push_back(std::make_unique<CPooled>(&pool[2 * i]));
    }
    for (int i = 0; i < OBJECTS; ++i) {
        wxString text = objects[i]->toString();
        ASSERT_TRUE(text.Contains(wxString::Format(" first=\"%d\"", i)) && text.Contains(wxString::Format(" second=\"%d\"", -i)))
            << i << ": " << text;
    }
    ASSERT_EQ(objects.back()->FromXML(wxString("<P second=\"5\" />")), 0);
    EXPECT_EQ(pool.back(), 5);
    EXPECT_TRUE(objects.back()->HasSecond());
    EXPECT_FALSE(objects.front()->HasSecond());
}

TEST(XMLRegistry, TextReachesTheObjectThatKeepsItAroundChildrenAndSkippedElements)
{
    CTextHolder holder;
    ASSERT_EQ(holder.FromXML(wxString("<Text>a<Part size=\"2\">inside</Part>b<Unknown>skipped<Deeper>too</Deeper></Unknown>c</Text>")), 0);
    EXPECT_EQ(holder.GetCharacterData(), "abc");
    EXPECT_EQ(holder.m_Part.GetSize(), 2);

    CSample plain;
    EXPECT_EQ(plain.GetCharacterData(), "");
    ASSERT_EQ(plain.FromXML(wxString("<Sample>text</Sample>")), 0);
    EXPECT_EQ(plain.GetCharacterData(), "");
}

TEST(XMLRegistry, ValuesAreReadStraightFromUtf8)
{
    HvaTest::CLogCapture log;
    CSample sample;
    ASSERT_EQ(sample.FromXML(wxString(L"<Sample note=\"caf\u00e9 \U0001F600\" count=\"-12\" total=\"99999999999999999999\" "
                                      L"enabled=\"FALSE\" secret=\"s\u00e9cret\" blob=\"YWJj\" />")),
              0);
    EXPECT_EQ(sample.GetNote(), wxString(L"caf\u00e9 \U0001F600"));
    EXPECT_EQ(sample.GetCount(), -12);
    EXPECT_EQ(sample.GetTotal(), INT64_MAX);
    EXPECT_FALSE(sample.GetEnabled());
    EXPECT_EQ(sample.GetSecret().Len(), 7u);  // UTF-8 bytes
    EXPECT_EQ(sample.GetBlob().GetDataLen(), 3u);

    EXPECT_NE(sample.FromXML(wxString(L"<Sample count=\"1\u00e9\" />")), 0);
    EXPECT_TRUE(log.Contains(wxString(L"Parse() - Bad integer value: 1\u00e9")));
    EXPECT_FALSE(sample.HasCount());
}

TEST(XMLRegistry, LenientNamesIgnoreCase)
{
    CLenient lenient;
    ASSERT_EQ(lenient.FromXML(wxString("<LENIENT ID=\"4\" nAmE=\"n\" />")), 0);
    EXPECT_EQ(lenient.GetID(), 4);
    EXPECT_EQ(lenient.GetName(), "n");
    ASSERT_EQ(lenient.FromXML(wxString(L"<Lenient n\u00c4me=\"x\" />")), 0);
    EXPECT_FALSE(lenient.HasName());
}
