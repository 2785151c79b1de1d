// Sorting the names that the rule language knows but this library does not
// handle from those it does not know at all.
#include <gtest/gtest.h>

#include "rpc/integrity/RuleVocabulary.h"

using namespace ZorRpc;

namespace {

// A vocabulary is one lowercase string with a tab before and after every name, so n names hold n+1
// tabs. For example, "\ta\tb\t" has 3 tabs, giving 2 names.
size_t NameCount(const wchar_t* vocabulary)
{
    wxString text(vocabulary);
    EXPECT_TRUE(text.StartsWith("\t") && text.EndsWith("\t"));
    EXPECT_EQ(text, text.Lower());
    return text.Freq('\t') - 1;
}

struct VocabularyCase {
    const char* name;
    const wchar_t* vocabulary;
    bool unsupported;
};

} // namespace

TEST(RuleVocabulary, VocabulariesHoldTheLanguagesNames)
{
    EXPECT_EQ(NameCount(KnownEntitySetElementNames), 13u);
    EXPECT_EQ(NameCount(KnownFeatureNames), 9u);
    EXPECT_EQ(NameCount(KnownAttributeNames), 56u);
}

TEST(RuleVocabulary, TheWholeNameIsLookedUpWithoutRegardToCase)
{
    // The lookup is whole-name and ignores case. "roup" and "grou" are substrings of a known name
    // yet are not found. The empty string and a name holding a tab are not found either, so a
    // delimiter inside the name cannot match across entries.
    const VocabularyCase cases[] = {
        {"SharedDirectorySet", KnownEntitySetElementNames, true},
        {"SYSTEMINFORMATIONSET", KnownEntitySetElementNames, true},
        {"wqlset", KnownEntitySetElementNames, true},
        {"FooSet", KnownEntitySetElementNames, false},
        {"Set", KnownEntitySetElementNames, false},
        {"", KnownEntitySetElementNames, false},
        {"", KnownFeatureNames, false},
        {"", KnownAttributeNames, false},
        {"group", KnownAttributeNames, true},
        {"Groups", KnownAttributeNames, true},
        {"roup", KnownAttributeNames, false},
        {"grou", KnownAttributeNames, false},
        {"inodeNumber", KnownAttributeNames, true},
        {"logonShell", KnownAttributeNames, true},
        {"colour", KnownAttributeNames, false},
        {"group\tgroups", KnownAttributeNames, false},
        {"WhereBaseInOtherSet", KnownFeatureNames, true},
        {"executable", KnownFeatureNames, true},
        {"colour", KnownFeatureNames, false},
        {"fileset", KnownFeatureNames, false},
    };
    for (const VocabularyCase& c : cases)
        EXPECT_EQ(IsUnsupportedName(wxString(c.name), c.vocabulary), c.unsupported) << c.name;
}
