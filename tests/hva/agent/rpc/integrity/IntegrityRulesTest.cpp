// Integrity rules: every entity-set type read in its forms and written back,
// unsupported and unknown entity-set elements, copies, and assignments.
#include <gtest/gtest.h>

#include "IntegrityFixtures.h"
#include "rpc/integrity/IntegrityRules.h"

using namespace ZorRpc;
using HvaTest::ReadIntegrityFixture;
using HvaTest::Sorted;
using HvaTest::SortNameRuns;

namespace {

// Sorted so the expected names compare equal to Sorted() output whatever their literal order.
// Sorting is by code unit, so {"SharedDirectorySet", "SYSTEMINFORMATIONSET"} becomes
// SYSTEMINFORMATIONSET first, because 'Y' (0x59) is less than 'h' (0x68).
std::vector<wxString> Names(std::initializer_list<const char*> names)
{
    std::vector<wxString> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Gathers the names the set's attribute part reports as monitored into a set, then sorts them so
// they can be compared with Names().
std::vector<wxString> Monitored(const CEntitySet& set)
{
    WxStringSet names;
    set.m_Attributes.GetAttributesToMonitor(names);
    return Sorted(names);
}

// Sums the counts of every child list of the rule, giving the number of entity sets across all its
// set lists. The static_cast assumes each enumerated child is an XMLObjectList, and returning true
// keeps the enumeration going.
size_t SetCount(const CIntegrityRule& rule)
{
    size_t count = 0;
    auto add = [](const XMLObject*, const XMLObject* child, void* user) {
        *static_cast<size_t*>(user) += static_cast<const XMLObjectList*>(child)->GetCount();
        return true;
    };
    rule.EnumChildObjects(add, &count);
    return count;
}

} // namespace

// Compared exactly, without SortNameRuns: reading the fixture and writing it must give the written
// fixture character for character.
TEST(IntegrityRules, FixtureIsWrittenAsTheLanguageSays)
{
    CIntegrityRules rules;
    ASSERT_EQ(rules.FromXML(ReadIntegrityFixture("rules-read.xml")), 0);
    EXPECT_EQ(rules.toString(), ReadIntegrityFixture("rules-written.xml"));
}

// Name runs are sorted on both sides because a set's iteration order depends on insertion order,
// so the names read back may be written in another order. The copy constructor must write the same
// document.
TEST(IntegrityRules, WrittenFixtureReadsBackToTheSameRules)
{
    wxString written = ReadIntegrityFixture("rules-written.xml");
    CIntegrityRules rules;
    ASSERT_EQ(rules.FromXML(written), 0);
    EXPECT_EQ(SortNameRuns(rules.toString()), SortNameRuns(written));

    CIntegrityRules copy(rules);
    EXPECT_EQ(SortNameRuns(copy.toString()), SortNameRuns(written));
}

TEST(IntegrityRules, FixtureContents)
{
    CIntegrityRules rules;
    ASSERT_EQ(rules.FromXML(ReadIntegrityFixture("rules-read.xml")), 0);
    ASSERT_EQ(rules.GetCount(), 2u);
    const CIntegrityRule& system = *rules.GetFirst();
    EXPECT_EQ(system.GetID(), 101);
    EXPECT_EQ(system.GetName(), "System files & settings");
    EXPECT_TRUE(system.GetAllowOnChange());
    EXPECT_FALSE(system.GetConfidential());
    EXPECT_EQ(system.GetSeverity(), 2);
    EXPECT_EQ(system.GetType(), 1);
    EXPECT_EQ(system.GetHash(), "9f1c07");
    EXPECT_EQ(system.GetIdentifier(), "1000101-W");
    // Twelve sets in all across the rule's lists, of which the two file sets are counted
    // separately below.
    EXPECT_EQ(SetCount(system), 12u);
    EXPECT_EQ(system.m_FileSets.GetCount(), 2u);
    EXPECT_EQ(Sorted(system.GetUnsupportedChildElements()), Names({"SharedDirectorySet", "SYSTEMINFORMATIONSET"}));
    EXPECT_EQ(Sorted(system.GetUnknownChildElements()), Names({"FooSet"}));

    const CDirSet& dirs = *system.m_DirSets.GetFirst();
    EXPECT_EQ(dirs.GetBase(), "${env.windir}");
    EXPECT_FALSE(dirs.GetOnChange());
    // Names() sorts, so "flagsall" standing last in the literal does not affect the comparison.
    EXPECT_EQ(Monitored(dirs), Names({"created", "flags", "group", "lastmodified", "owner", "permissions",
                                      "symlinkpath", "flagsall"}));
    const CInclude& dirInclude = *dirs.m_Includes.GetFirst();
    EXPECT_EQ(dirInclude.GetCaseSensitive(), "false");
    EXPECT_EQ(dirInclude.GetFeatures().size(), 1u);
    EXPECT_EQ(Sorted(dirInclude.GetUnsupportedFeatures()), Names({"executable"}));
    EXPECT_EQ(Sorted(dirInclude.GetUnknownFeatures()), Names({"colour"}));

    const CFileSet& files = *system.m_FileSets.GetFirst();
    EXPECT_TRUE(files.GetIncludeRemovable());
    ASSERT_EQ(files.m_Includes.GetCount(), 2u);
    EXPECT_EQ(files.m_Includes.GetFirst()->m_Keys.GetCount(), 2u);
    EXPECT_EQ(Monitored(files).size(), 10u);
    // The second file set monitors 16 attributes against the first's 10, so the test checks it
    // through Get(1).
    EXPECT_EQ(Monitored(*system.m_FileSets.Get(1)).size(), 16u);
    EXPECT_TRUE(Monitored(*system.m_GroupSets.GetFirst()).empty());
    EXPECT_EQ(Monitored(*system.m_InstalledSoftwareSets.GetFirst()), Names({"installeddate", "name", "version"}));
    EXPECT_EQ(Monitored(*system.m_UserSets.GetFirst()).size(), 11u);
    EXPECT_EQ(Sorted(system.m_RegistryKeySets.GetFirst()->GetUnknownAttributes()), Names({"followLinks"}));
    const CWqlSet& wql = *system.m_WqlSets.GetFirst();
    EXPECT_EQ(wql.GetWql(), "select * from Win32_Share");
    EXPECT_TRUE(Monitored(wql).empty());
    EXPECT_EQ(Sorted(wql.m_Attributes.GetUnknownAttributes()), Names({"all", "standard"}));

    const CIntegrityRule& guest = *rules.GetLast();
    EXPECT_TRUE(guest.GetConfidential());
    EXPECT_EQ(guest.m_UserSets.GetCount(), 1u);
    EXPECT_TRUE(guest.GetUnsupportedChildElements().empty());
    EXPECT_EQ(Sorted(guest.GetUnknownChildElements()), Names({"FOOSET", "FooSet"}));
}

// Set element names match without regard to case, and a set may stand in its list element or
// directly in the rule. Both forms write the same canonical text: the set directly under the rule,
// tab-indented, with CRLF line ends.
TEST(IntegrityRules, SetsMayStandInTheirListOrDirectlyInAnyCase)
{
    CIntegrityRule rule;
    ASSERT_EQ(rule.FromXML(wxString("<integrityrule><directoryset base=\"C:\\\"/></integrityrule>")), 0);
    ASSERT_EQ(rule.m_DirSets.GetCount(), 1u);
    EXPECT_EQ(rule.m_DirSets.GetFirst()->GetBase(), "C:\\");
    wxString direct = rule.toString();

    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule><DirSets><DirectorySet base=\"C:\\\"/></DirSets></IntegrityRule>")), 0);
    ASSERT_EQ(rule.m_DirSets.GetCount(), 1u);
    EXPECT_EQ(rule.toString(), direct);
    EXPECT_EQ(direct, "<IntegrityRule>\r\n\t<DirectorySet base=\"C:\\\">\r\n\t</DirectorySet>\r\n</IntegrityRule>\r\n");

    // Three file sets: two direct (one of them lowercase) and one inside FileSets. WQLSet inside
    // WqlSets gives the one WQL set.
    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule><FileSet/><FileSets><FileSet/></FileSets><fileset/>"
                                    "<WqlSets><WQLSet/></WqlSets></IntegrityRule>")),
              0);
    EXPECT_EQ(rule.m_FileSets.GetCount(), 3u);
    EXPECT_EQ(rule.m_WqlSets.GetCount(), 1u);
}

TEST(IntegrityRules, UnhandledSetsAreWrittenFirstAsEmptyElements)
{
    CIntegrityRule rule;
    // SharedDirectorySet is known but unsupported, and FooSet is unknown. The expected output
    // shows both written as bare empty elements, without their attributes, children or text, ahead
    // of the handled FileSet.
    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule id=\"7\"><FileSet base=\"/etc\"/>"
                                    "<SharedDirectorySet base=\"x\"><Include key=\"*\"/></SharedDirectorySet>"
                                    "<FooSet a=\"b\">text<Bar/></FooSet></IntegrityRule>")),
              0);
    EXPECT_EQ(rule.m_FileSets.GetCount(), 1u);
    EXPECT_EQ(rule.toString(), "<IntegrityRule id=\"7\">\r\n\t<SharedDirectorySet/>\r\n\t<FooSet/>\r\n"
                               "\t<FileSet base=\"/etc\">\r\n\t</FileSet>\r\n</IntegrityRule>\r\n");

    // The sets describe the last document read.
    ASSERT_EQ(rule.FromXML(wxString("<IntegrityRule id=\"8\"/>")), 0);
    // Reading the second document emptied both name sets and the file sets, so nothing from the
    // first read survives.
    EXPECT_TRUE(rule.GetUnsupportedChildElements().empty());
    EXPECT_TRUE(rule.GetUnknownChildElements().empty());
    EXPECT_EQ(rule.m_FileSets.GetCount(), 0u);
}

TEST(IntegrityRules, AssignmentCopiesTheWholeRule)
{
    CIntegrityRules rules;
    ASSERT_EQ(rules.FromXML(ReadIntegrityFixture("rules-read.xml")), 0);
    const CIntegrityRule& source = *rules.GetFirst();
    CIntegrityRule copy;
    ASSERT_EQ(copy.FromXML(wxString("<IntegrityRule id=\"1\"><FOOSET/><UserSet/></IntegrityRule>")), 0);
    // Assignment replaces the earlier content. The FOOSET and UserSet read into copy are gone, its
    // unknown names become the source's {"FooSet"}, and the differing FileSet pointers show the
    // sets are separate objects.
    copy = source;
    EXPECT_EQ(SortNameRuns(copy.toString()), SortNameRuns(source.toString()));
    EXPECT_EQ(copy.GetID(), 101);
    EXPECT_EQ(SetCount(copy), SetCount(source));
    EXPECT_EQ(Sorted(copy.GetUnknownChildElements()), Names({"FooSet"}));
    EXPECT_EQ(Sorted(copy.GetUnsupportedChildElements()), Sorted(source.GetUnsupportedChildElements()));
    EXPECT_NE(copy.m_FileSets.GetFirst(), source.m_FileSets.GetFirst());

    // Values that XML cannot carry are copied as they are.
    CIntegrityRule odd;
    // A control character cannot appear in XML text, so this checks that assignment does not pass
    // values through their written form.
    odd.SetName(wxString("a\x01z"));
    copy = odd;
    EXPECT_EQ(copy.GetName(), wxString("a\x01z"));
}

TEST(IntegrityRules, TheRulesListNeedsItsElement)
{
    CIntegrityRules rules;
    // Without an IntegrityRules element nothing is read, yet FromXML still returns 0. The list
    // element and the rule are matched without regard to case, and the rules are written back with
    // canonical names.
    ASSERT_EQ(rules.FromXML(wxString("<IntegrityRule id=\"1\"/>")), 0);
    EXPECT_EQ(rules.GetCount(), 0u);
    ASSERT_EQ(rules.FromXML(wxString("<integrityRULES><INTEGRITYRULE ID=\"1\"/></integrityRULES>")), 0);
    ASSERT_EQ(rules.GetCount(), 1u);
    EXPECT_EQ(rules.toString(), "<IntegrityRules>\r\n\t<IntegrityRule id=\"1\">\r\n\t</IntegrityRule>\r\n"
                                "</IntegrityRules>\r\n");
}

TEST(IntegrityRuleAssignments, AreStrict)
{
    CIntegrityRuleAssignments assignments;
    // Here names are matched exactly. integrityRuleID is not read as the attribute, and the
    // lowercase integrityRuleAssignment element is dropped, which leaves 2 of the 3. 5000000000
    // exceeds 32 bits, so the id is held as 64-bit.
    ASSERT_EQ(assignments.FromXML(wxString("<IntegrityRuleAssignments>"
                                           "<IntegrityRuleAssignment integrityRuleId=\"5000000000\"/>"
                                           "<IntegrityRuleAssignment integrityRuleID=\"7\"/>"
                                           "<integrityRuleAssignment integrityRuleId=\"8\"/>"
                                           "</IntegrityRuleAssignments>")),
              0);
    ASSERT_EQ(assignments.GetCount(), 2u);
    EXPECT_EQ(assignments.GetFirst()->GetIntegrityRuleId(), 5000000000LL);
    EXPECT_FALSE(assignments.GetLast()->HasIntegrityRuleId());
    EXPECT_EQ(assignments.GetLast()->GetIntegrityRuleId(), 0);
    // An absent id is left out of the written element, which then reads "<IntegrityRuleAssignment
    // />". This class writes a space before "/>".
    EXPECT_EQ(assignments.toString(), "<IntegrityRuleAssignments>\r\n"
                                      "\t<IntegrityRuleAssignment integrityRuleId=\"5000000000\" />\r\n"
                                      "\t<IntegrityRuleAssignment />\r\n"
                                      "</IntegrityRuleAssignments>\r\n");
    CIntegrityRuleAssignment assignment;
    // Assignment carries the 64-bit id over unchanged.
    assignment = *assignments.GetFirst();
    EXPECT_EQ(assignment.GetIntegrityRuleId(), 5000000000LL);
}
