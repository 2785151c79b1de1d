// Include/exclude decisions and key order over rows stored from rules, the
// entity-type table and the set texts.
#include <climits>
#include <memory>

#include <gtest/gtest.h>

#include "IntegrityTestSupport.h"
#include "integrity/IncludeExcludeMatcher.h"
#include "integrity/IntegrityEntityTypes.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntitySets.h"

using namespace ZorAgent;

namespace {

// Bases lie in a set when they begin with its search base and a separator, as
// the directory scanners' path test will say.
class CPathHooks : public CIncludeExcludeHooks {
public:
    // A key lies in a set when it starts with the set's base plus "/". With base "/srv/www",
    // "/srv/www/index.html" is in the set, but "/srv/www" itself and "/srv/wwwx/a" are not.
    bool IsInEntitySet(const wxString& key, const ZorRpc::CSqlEntitySet& set) override
    {
        return key.StartsWith(set.GetSearchBase() + wxS("/"));
    }
};

class IncludeExcludeMatcherTest : public HvaTest::CIntegrityDatabaseFixture {
protected:
    // Stores the rule and loads the sets of the type, in id order.
    void StoreAndLoad(const char* entityType, const wxString& rule)
    {
        // Each call replaces m_type and m_sets, so earlier matchers must not be used afterwards.
        // An ASSERT here returns from this helper only, and the calling test carries on.
        EXPECT_TRUE(StoreRules(rule).empty());
        m_type = FindIntegrityEntityType(wxString(entityType));
        ASSERT_NE(m_type, nullptr);
        m_sets.reset(m_type->newEntitySets());
        wxSQLite3ResultSet rows =
            m_database.ExecuteQuery(wxS("SELECT * FROM [") + m_type->SetTableName() + wxS("] ORDER BY entitySetId;"));
        // Loading the rows in entitySetId order makes child index i the i-th set as it appears in
        // the stored rule.
        ASSERT_TRUE(m_sets->SQLLoad(rows));
    }
    const ZorRpc::CSqlEntitySet& Set(size_t index)
    {
        // The index must be below the number of loaded sets.
        return static_cast<const ZorRpc::CSqlEntitySet&>(*m_sets->Children().Item(index));
    }
    // A matcher loaded for the set at the index.
    std::unique_ptr<CIncludeExcludeMatcher> Matcher(size_t index)
    {
        // Each matcher shares m_hooks. The full list of loaded sets is passed with the chosen set,
        // which whereBaseInOtherSet needs to test the other sets.
        auto matcher = std::make_unique<CIncludeExcludeMatcher>(*m_type, m_hooks);
        matcher->Load(m_database, Set(index), m_sets.get());
        return matcher;
    }

    // One key with the answers expected from IsKeyIncluded and IsKeyExcluded. The two answers are
    // separate, so a key can be neither included nor excluded.
    struct Decision {
        const char* key;
        bool included;
        bool excluded;
    };
    void ExpectDecisions(CIncludeExcludeMatcher& matcher, const wxString& base, std::initializer_list<Decision> keys)
    {
        // Both questions are asked for every key, and a failure names the key.
        for (const Decision& d : keys) {
            EXPECT_EQ(matcher.IsKeyIncluded(base, wxString(d.key), nullptr), d.included) << d.key;
            EXPECT_EQ(matcher.IsKeyExcluded(base, wxString(d.key), nullptr), d.excluded) << d.key;
        }
    }

    // Points into the fixed entity-type table, so it is not owned.
    const CIntegrityEntityType* m_type = nullptr;
    std::unique_ptr<ZorRpc::XMLObjectList> m_sets;
    CPathHooks m_hooks;
};

} // namespace

TEST_F(IncludeExcludeMatcherTest, EntriesOfFileSetsMatchRelativePathsByTheirExpressions)
{
    StoreAndLoad("File",
                 wxS("<IntegrityRule id=\"1\"><FileSets>"
                     "<FileSet base=\"/var\"/>"
                     "<FileSet base=\"/var\"><Exclude key=\"**/*.tmp\"/></FileSet>"
                     "<FileSet base=\"/var\"><Include key=\"log/*.log\"/><Exclude key=\"**/secret*\"/></FileSet>"
                     "<FileSet base=\"/var\"><Include key=\"*.conf\"><Key pattern=\"app*\"/></Include></FileSet>"
                     "<FileSet base=\"/\"><Include key=\"etc/**\"/></FileSet>"
                     "</FileSets></IntegrityRule>"));
    // A set with no entries includes every key, even "/other" outside its base, and excludes none.
    auto everything = Matcher(0);
    ExpectDecisions(*everything, wxS("/var"), {{"/var/a", true, false}, {"/other", true, false}});
    // With no patterns there is no depth limit, so a directory at any depth may hold included
    // keys.
    EXPECT_TRUE(everything->MayContainIncludedKeys(wxS("/var"), wxS("/var/any/depth")));

    auto onlyExcludes = Matcher(1);
    ExpectDecisions(*onlyExcludes, wxS("/var"), {{"/var/a.log", false, false}, {"/var/x/b.tmp", false, true}});
    // A set with only exclude entries can contain no included key, so no directory needs to be
    // visited for it.
    EXPECT_FALSE(onlyExcludes->MayContainIncludedKeys(wxS("/var"), wxS("/var/x")));

    auto logs = Matcher(2);
    ExpectDecisions(*logs, wxS("/var"),
                    {{"/var/log/a.log", true, false},
                     {"/var/log/secret.log", false, true},
                     {"/var/log/sub/a.log", false, false},
                     {"/var/log/A.LOG", false, false},
                     // Begins with the base's letters but does not lie below it.
                     {"/varlog/a.log", false, false},
                     {"/var", false, false}});
    // "/var/log" is true because its entries have the pattern's two components. "/var" (one
    // component below the base) and "/var/log/sub" (three) are false, and so is "/var/tmp", whose
    // first component is not "log".
    EXPECT_TRUE(logs->MayContainIncludedKeys(wxS("/var"), wxS("/var/log")));
    EXPECT_FALSE(logs->MayContainIncludedKeys(wxS("/var"), wxS("/var/tmp")));
    EXPECT_FALSE(logs->MayContainIncludedKeys(wxS("/var"), wxS("/var/log/sub")));
    EXPECT_FALSE(logs->MayContainIncludedKeys(wxS("/var"), wxS("/var")));

    // Two patterns of one entry: a key must match both.
    auto both = Matcher(3);
    // "app.conf" passes both patterns. "db.conf" fails the Key pattern "app*", and "app.ini" fails
    // "*.conf".
    ExpectDecisions(*both, wxS("/var"),
                    {{"/var/app.conf", true, false}, {"/var/db.conf", false, false}, {"/var/app.ini", false, false}});

    auto root = Matcher(4);
    ExpectDecisions(*root, wxS("/"),
                    {{"/etc/passwd", true, false}, {"/etc", true, false}, {"/etcetera/x", false, false}});
    EXPECT_TRUE(root->MayContainIncludedKeys(wxS("/"), wxS("/etc/ssh/deep")));
    EXPECT_FALSE(root->MayContainIncludedKeys(wxS("/"), wxS("/usr")));
}

TEST_F(IncludeExcludeMatcherTest, TheCaseSettingOfAPatternOrElseTheTypeDecides)
{
    struct Case {
        const char* type;
        const char* set;
        const char* key;
        bool included;
    };
    const Case cases[] = {
        // Flat types match wildcard patterns over the whole key.
        {"Service", "<ServiceSet><Include key=\"net*\"/></ServiceSet>", "NetLogon", true},
        {"Port", "<PortSet><Include key=\"tcp-*\"/></PortSet>", "TCP-22", false},
        {"Port", "<PortSet><Include key=\"tcp-*\" caseSensitive=\"false\"/></PortSet>", "TCP-22", true},
        {"Process", "<ProcessSet><Include key=\"bash*\"/></ProcessSet>", "BASH/42", false},
        {"User", "<UserSet><Include key=\"r??t\"/></UserSet>", "root", true},
        {"User", "<UserSet><Include key=\"r?t\"/></UserSet>", "root", false},
        {"InstalledSoftware",
         "<InstalledSoftwareSet><Include key=\"Lib*SSL*\" caseSensitive=\"true\"/>"
         "</InstalledSoftwareSet>",
         "libssl3", false},
        // Registry paths compare without case unless the pattern says otherwise.
        {"RegistryKey", "<RegistryKeySet base=\"HKLM\\Software\"><Include key=\"micro*\"/></RegistryKeySet>",
         "hklm\\SOFTWARE\\Microsoft", true},
        {"RegistryKey",
         "<RegistryKeySet base=\"HKLM\\Software\"><Include key=\"micro*\" caseSensitive=\"true\"/>"
         "</RegistryKeySet>",
         "HKLM\\Software\\Microsoft", false},
        // File names compare with case here.
        {"File", "<FileSet base=\"/etc\"><Include key=\"*.CONF\"/></FileSet>", "/etc/a.conf", false},
        {"File", "<FileSet base=\"/etc\"><Include key=\"*.CONF\" caseSensitive=\"false\"/></FileSet>", "/etc/a.conf",
         true},
        {"File", "<FileSet base=\"/etc\"><Include key=\"*.conf\"/></FileSet>", "/ETC/a.conf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.key);
        // Clearing the rules leaves exactly one set, which is then at index 0.
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        StoreAndLoad(c.type, wxString::Format("<IntegrityRule id=\"1\">%s</IntegrityRule>", c.set));
        auto matcher = Matcher(0);
        // The set's own search base is passed. For flat types this is whatever the set holds, and
        // for registry and file sets the key must lie below it.
        EXPECT_EQ(matcher->IsKeyIncluded(Set(0).GetSearchBase(), wxString(c.key), nullptr), c.included);
    }
}

TEST_F(IncludeExcludeMatcherTest, FeaturesAreTheHooksDecision)
{
    // whereBaseInOtherSet="false" keeps keys outside every other set's base. "TRUE" in upper case
    // keeps only keys inside another set's base.
    StoreAndLoad("File", wxS("<IntegrityRule id=\"1\"><FileSets>"
                             "<FileSet base=\"/srv\"><Include whereBaseInOtherSet=\"false\"/></FileSet>"
                             "<FileSet base=\"/srv/www\"/>"
                             "<FileSet base=\"/opt\"><Include key=\"**\" whereBaseInOtherSet=\"TRUE\"/>"
                             "<Exclude executable=\"true\"/></FileSet>"
                             "<FileSet base=\"/opt/share\"/>"
                             "</FileSets></IntegrityRule>"));
    auto outside = Matcher(0);
    // "/srv/www/index.html" lies in set 1, whose base is "/srv/www", so set 0 does not include it.
    ExpectDecisions(*outside, wxS("/srv"), {{"/srv/data/x", true, false}, {"/srv/www/index.html", false, false}});
    // A feature counts as an include entry without patterns.
    EXPECT_TRUE(outside->MayContainIncludedKeys(wxS("/srv"), wxS("/srv/anything")));

    // Capture starts before Matcher(2) is built, so any message logged while loading is counted
    // too.
    HvaTest::CLogCapture log;
    auto inside = Matcher(2);
    // ExpectDecisions asks four questions. The exclude entry is tried once for "/opt/share/x" in
    // IsKeyIncluded, and once per key in IsKeyExcluded. It is not tried for "/opt/a" in
    // IsKeyIncluded, since no include matched. That gives 1 + 2 = 3.
    ExpectDecisions(*inside, wxS("/opt"), {{"/opt/share/x", true, false}, {"/opt/a", false, false}});
    // "executable" is the file scanner's: here it is not supported and does not
    // hold, each time the exclude entry is tried.
    EXPECT_EQ(log.Count(wxS("Integrity monitoring 'executable' feature not supported for entities of type File")), 3u);

    // The host-metadata scanners answer their features; here they do not hold.
    m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
    // The plain CIncludeExcludeHooks answer for the Port user feature logs that it is not
    // supported and makes the feature fail.
    StoreAndLoad("Port", wxS("<IntegrityRule id=\"1\"><PortSet><Include key=\"tcp*\" user=\"root\"/></PortSet>"
                             "</IntegrityRule>"));
    // Cleared so that only the single IsKeyIncluded call below is counted.
    log.Clear();
    // An empty base is passed for this flat type.
    EXPECT_FALSE(Matcher(0)->IsKeyIncluded(wxString(), wxS("tcp/22"), nullptr));
    EXPECT_EQ(log.Count(wxS("Integrity monitoring 'user' feature not supported for entities of type Port")), 1u);
}

TEST_F(IncludeExcludeMatcherTest, PatternDepthIdsAndTheRowsLoaded)
{
    StoreAndLoad("File", wxS("<IntegrityRule id=\"1\"><FileSets>"
                             "<FileSet base=\"/a\"><Include key=\"b/c\"/><Include key=\"b/c/d/e\"/>"
                             "<Exclude key=\"x\" executable=\"true\"/></FileSet>"
                             "<FileSet base=\"/a\"><Include key=\"b/**/c\"/></FileSet>"
                             "<FileSet base=\"/a\"/>"
                             "</FileSets></IntegrityRule>"));
    auto first = Matcher(0);
    // "b/c" has depth 2, "b/c/d/e" depth 4 and the exclude "x" depth 1, so the maximum is 4.
    EXPECT_EQ(CIncludeExcludeMatcher::GetMaxPatternDepth(first->Patterns()), 4);
    // The exclude pattern is counted with the two includes. The "executable" feature is kept apart
    // from the patterns.
    EXPECT_EQ(first->Patterns().GetCount(), 3u);
    EXPECT_EQ(first->Features().GetCount(), 1u);
    // One id for each Include or Exclude entry: two includes and one exclude.
    EXPECT_EQ(first->IncludeExcludeIds().size(), 3u);
    // Patterns in entry order, features by kind: includes first.
    EXPECT_EQ(first->Patterns().GetLast()->GetPattern(), "x");
    EXPECT_TRUE(first->Patterns().GetLast()->GetExclude());
    // The first pattern "b/c" is split into the components "b" and "c".
    EXPECT_EQ(first->Patterns().GetFirst()->m_PathComponents.size(), 2u);
    // "**" can span any number of components, so the depth is unbounded (INT_MAX).
    EXPECT_EQ(CIncludeExcludeMatcher::GetMaxPatternDepth(Matcher(1)->Patterns()), INT_MAX);
    // A set without patterns has depth 0.
    EXPECT_EQ(CIncludeExcludeMatcher::GetMaxPatternDepth(Matcher(2)->Patterns()), 0);

    ZorRpc::CSqlIntegrityRule rule;
    EXPECT_TRUE(LoadIntegrityRule(m_database, 1, rule));
    EXPECT_EQ(rule.GetIntegrityRuleId(), 1);
    // No rule with id 2 was stored, so loading it fails.
    EXPECT_FALSE(LoadIntegrityRule(m_database, 2, rule));
}

TEST(IncludeExcludeKeys, RelativeKeysComparisonsAndCheckpoints)
{
    // The base hooks are enough here, since none of these calls tests features.
    CIncludeExcludeHooks hooks;
    CIncludeExcludeMatcher files(*FindIntegrityEntityType(wxS("File")), hooks);
    CIncludeExcludeMatcher registry(*FindIntegrityEntityType(wxS("RegistryKey")), hooks);
    // The lowercase "service" still finds the type, because the lookup ignores case.
    CIncludeExcludeMatcher services(*FindIntegrityEntityType(wxS("service")), hooks);

    struct Relative {
        CIncludeExcludeMatcher& matcher;
        const char* base;
        const char* key;
        const char* relative;
    };
    // The base and one separator are stripped. A key equal to the base gives "". A key not below
    // the base, or differing in case for File, comes back unchanged, as does any key when the base
    // is empty. Registry bases compare without case, and a trailing separator on the base is
    // allowed.
    const Relative relatives[] = {
        {files, "/etc", "/etc/ssh/sshd_config", "ssh/sshd_config"},
        {files, "/etc", "/etc", ""},
        {files, "/etc", "/etcetera/x", "/etcetera/x"},
        {files, "/etc", "/ETC/x", "/ETC/x"},
        {files, "/", "/etc", "etc"},
        {files, "", "/etc", "/etc"},
        {registry, "HKLM\\Software", "hklm\\SOFTWARE\\Run", "Run"},
        {registry, "HKLM\\Software", "HKLM\\SoftwareX\\Run", "HKLM\\SoftwareX\\Run"},
        {registry, "HKLM\\Software\\", "HKLM\\Software\\Run", "Run"},
        {services, "", "NetLogon", "NetLogon"},
    };
    for (const Relative& r : relatives)
        EXPECT_EQ(r.matcher.GetRelativeKey(wxString(r.base), wxString(r.key)), r.relative) << r.key;

    // Files compare with case, so "B" (0x42) sorts before "a" (0x61). The registry ignores case,
    // so "B" follows "a", and "abc" equals "ABC".
    EXPECT_LT(files.CompareKeys(wxS("B"), wxS("a")), 0);
    EXPECT_GT(registry.CompareKeys(wxS("B"), wxS("a")), 0);
    EXPECT_EQ(registry.CompareKeys(wxS("abc"), wxS("ABC")), 0);
    // Component by component: "a-b" follows "a" although "-" sorts before "/".
    EXPECT_GT(files.CompareKeyPaths(wxS("/a-b"), wxS("/a/b")), 0);
    // A path sorts after each of its own prefixes.
    EXPECT_GT(files.CompareKeyPaths(wxS("/a/b"), wxS("/a")), 0);
    EXPECT_LT(files.CompareKeyPaths(wxS("/a"), wxS("/a/b")), 0);
    EXPECT_EQ(files.CompareKeyPaths(wxS("/a/b"), wxS("/a/b")), 0);
    EXPECT_NE(files.CompareKeyPaths(wxS("/a/B"), wxS("/a/b")), 0);
    EXPECT_EQ(registry.CompareKeyPaths(wxS("HKLM\\A"), wxS("hklm\\a")), 0);
    // Service compares without case, so "b" follows "A".
    EXPECT_GT(services.CompareKeyPaths(wxS("b"), wxS("A")), 0);

    struct Checkpoint {
        const char* checkpoint;
        std::int64_t set;
        const char* key;
        int sign;
    };
    // The checkpoint text is "<setId>:<key>". The sign is positive when the set and key lie before
    // the checkpoint, and negative when they lie after it. An empty key at the checkpoint's set
    // gives 0. An empty checkpoint puts everything after it. A missing colon, a zero id or a
    // non-numeric id gives 0 in these cases.
    const Checkpoint checkpoints[] = {
        {"12:", 1, "/x", 1},
        {"12:", 11, "/x", 1},
        {"12:", 13, "/x", -1},
        {"12:", 12, "", 0},
        {"12:", 12, "/x", -1},
        {"", 12, "/x", -1},
        {"12:/etc/b", 12, "/etc/a", 1},
        {"12:/etc/b", 12, "/etc/b", 0},
        {"12:/etc/b", 12, "/etc/c", -1},
        {"12:/etc/b", 12, "/etc/b/x", -1},
        {"12", 12, "/x", 0},
        {"0:/x", 12, "/y", 0},
        {"x:/a", 12, "/b", 0},
    };
    for (const Checkpoint& c : checkpoints) {
        const int result = files.CompareWithCheckpoint(wxString(c.checkpoint), c.set, wxString(c.key));
        // Only the sign is checked, so any magnitude is accepted.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.checkpoint << " " << c.set << " " << c.key;
    }

    wxArrayString keys;
    for (const char* key : {"b", "C", "a"})
        keys.Add(key);
    wxArrayString sorted = keys;
    // Files sort ordinally, so upper case comes first: "C,a,b".
    files.SortKeys(sorted);
    EXPECT_EQ(wxJoin(sorted, ','), "C,a,b");
    sorted = keys;
    // The registry sorts without case: "a,b,C".
    registry.SortKeys(sorted);
    EXPECT_EQ(wxJoin(sorted, ','), "a,b,C");
}

TEST(IntegrityWildcards, MatchWholeTexts)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        bool matches;
    };
    // A pattern must match the whole text: "*" matches the empty text, "?" needs exactly one
    // character, and "*.log" misses "x.log.gz". Brackets are literal, and "**" crosses '/'.
    const Case cases[] = {
        {"*", "", true, true},
        {"?", "", true, false},
        {"a*b*c", "axxbyyc", true, true},
        {"a*b*c", "axxbyy", true, false},
        {"*.log", "x.log.gz", true, false},
        {"*.LOG", "x.log", false, true},
        {"*.LOG", "x.log", true, false},
        {"[a]", "[a]", true, true},
        {"a?c", "abc", true, true},
        {"**", "a/b", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatches(wxString(c.pattern), wxString(c.text), c.caseSensitive), c.matches)
            << c.pattern << " " << c.text;
}

TEST(IntegrityEntityTypes, EachTypeAnswersItsFixedOperations)
{
    struct Row {
        const char* type;
        const char* scanner;
        const char* trace;
        bool caseSensitive;
        const char* separator;
        const char* child;
        const char* table;
        bool hierarchical;
    };
    const Row rows[] = {
        {"Directory", "CDirectoryIntegrityScanThread", "SysI-Dir", true, "/", "File", "DirectorySets", true},
        {"File", "CFileIntegrityScanThread", "SysI-File", true, "/", "File", "FileSets", true},
        {"RegistryKey", "CRegistryKeyIntegrityScanThread", "SysI-RegKey", false, "\\", "RegistryValue",
         "RegistryKeySets", true},
        {"RegistryValue", "CRegistryValueIntegrityScanThread", "SysI-RegValue", false, "\\", "RegistryValue",
         "RegistryValueSets", true},
        {"User", "CUserIntegrityScanThread", "SysI-User", true, "", nullptr, "UserSets", false},
        {"Group", "CGroupIntegrityScanThread", "SysI-Group", true, "", nullptr, "GroupSets", false},
        {"InstalledSoftware", "CInstalledSoftwareIntegrityScanThread", "SysI-InstSW", false, "", nullptr,
         "InstalledSoftwareSets", false},
        {"Port", "CPortIntegrityScanThread", "SysI-Port", true, "", nullptr, "PortSets", false},
        {"Process", "CProcessIntegrityScanThread", "SysI-Proc", true, "", nullptr, "ProcessSets", false},
        {"Service", "CServiceIntegrityScanThread", "SysI-Service", false, "", nullptr, "ServiceSets", false},
        {"Wql", "CWqlIntegrityScanThread", "SysI-WQL", false, "/", nullptr, "WqlSets", false},
    };
    // The table holds exactly 11 types, and the rows below must follow its order, because the
    // entry pointer advances with each row.
    ASSERT_EQ(IntegrityEntityTypesEnd() - IntegrityEntityTypesBegin(), 11);
    const CIntegrityEntityType* type = IntegrityEntityTypesBegin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // A name in upper case still finds the entry, so the lookup ignores case.
        EXPECT_EQ(FindIntegrityEntityType(wxString(row.type).Upper()), type);
        EXPECT_STREQ(type->entityType, wxString(row.type).wc_str());
        EXPECT_STREQ(type->scannerClass, row.scanner);
        EXPECT_EQ(wxString(type->traceCategory), row.trace);
        EXPECT_EQ(type->IsCaseSensitive(), row.caseSensitive);
        EXPECT_EQ(wxString(type->pathSeparator), row.separator);
        // A type without a child type is shown as "none", so a null pointer can be compared.
        EXPECT_EQ(type->childEntityType ? wxString(type->childEntityType) : wxString("none"),
                  row.child ? row.child : "none");
        EXPECT_EQ(type->SetTableName(), row.table);
        // The new set is owned by the unique_ptr.
        std::unique_ptr<ZorRpc::CSqlEntitySet> set(type->newEntitySet());
        EXPECT_EQ(wxString(set->EntityType()), row.type);
        EXPECT_EQ(set->HasHierarchicalNames(), row.hierarchical);
        ++type;
    }
    // An unknown name yields nullptr.
    EXPECT_EQ(FindIntegrityEntityType(wxS("SharedDirectory")), nullptr);
}

TEST(IntegritySetTexts, IdListsReadBackAndStringsMakeLines)
{
    ZorRpc::Int64Set ids;
    // An empty set is written as "()".
    EXPECT_EQ(Int64SetToSqlList(ids), "()");
    // The largest int64 value is included to check that it is read back whole.
    for (long long id : {5LL, -4LL, 9223372036854775807LL})
        ids.insert(id);
    const wxString list = Int64SetToSqlList(ids);
    ZorRpc::Int64Set read;
    ASSERT_TRUE(ParseInt64SetList(list, read));
    // Reading the list back and writing it again gives the same text.
    EXPECT_EQ(Int64SetToSqlList(read), list);
    EXPECT_EQ(read.size(), 3u);

    struct Case {
        const char* text;
        bool parses;
        const char* ids; // what the set holds afterwards
    };
    // Parsing clears the set first, then keeps the ids read before the first bad one: "(1,x,3)"
    // leaves {1}. Empty text parses as an empty set, while "()" is rejected. A value beyond int64,
    // hex, or exponent form is rejected.
    const Case cases[] = {
        {"", true, "()"},          {"(5)", true, "(5)"},
        {"()", false, "()"},       {"1,2", false, "()"},
        {"(1,x,3)", false, "(1)"}, {"(1,,2)", false, "(1)"},
        {"(7", false, "()"},       {"(9223372036854775808)", false, "()"},
        {"(0x10)", false, "()"},   {"(12,1e3)", false, "(12)"},
    };
    for (const Case& c : cases) {
        ZorRpc::Int64Set parsed;
        // 99 is added in advance to show that every parse clears the set, whether it succeeds or
        // fails.
        parsed.insert(99);
        EXPECT_EQ(ParseInt64SetList(wxString(c.text), parsed), c.parses) << c.text;
        EXPECT_EQ(Int64SetToSqlList(parsed), c.ids) << c.text;
    }

    ZorRpc::WxStringSet strings;
    EXPECT_EQ(StringSetToLines(strings), "");
    strings.insert(wxS("one"));
    strings.insert(wxS("two"));
    const wxString lines = StringSetToLines(strings);
    // "one\ntwo" is 3 + 1 + 3 = 7 characters, so the lines are joined with no trailing newline.
    EXPECT_EQ(lines.length(), 7u);
    // Either order is accepted, since the test does not rely on the set's order.
    EXPECT_TRUE(lines == "one\ntwo" || lines == "two\none") << lines;
}
