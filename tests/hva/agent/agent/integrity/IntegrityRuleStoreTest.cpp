// Integrity rules stored as rows of si.db: the rule fixture through
// AddRuleToDb (every row and every event), bases, variables, path patterns,
// case settings, monitor flags and WQL sets.
#include <cstdlib>

#include <gtest/gtest.h>

#include "IntegrityTestSupport.h"
#include "integrity/IntegrityPathPatterns.h"
#include "platform/Registry.h"
#include "rpc/base/Helpers.h"
#include "support/FixtureText.h"

using namespace ZorAgent;
using HvaTest::ReadFixtureText;

namespace {

// Sets an environment variable of the agent for the length of a test.
class CEnvironment {
public:
    // setenv is called with overwrite 1, so any value already there is replaced. The destructor
    // unsets the name instead of putting back an earlier value, so a value the variable had before
    // the test is gone afterwards.
    CEnvironment(const char* name, const char* value) : m_name(name) { setenv(name, value, 1); }
    ~CEnvironment() { unsetenv(m_name.c_str()); }

private:
    // The name is kept as its own string so it can still be unset after the caller's pointer is
    // gone.
    std::string m_name;
};

// Every row of every table of the rules, one line a row, columns as name=value
// ("null" for NULL), tables in the order rules are stored.
std::string RuleRows(wxSQLite3Database& database)
{
    // Ordering by rowid gives each table's rows in insertion order, so the dump also fails if the
    // store writes the same rows in another order. The base tables IncludeExcludes, Patterns and
    // Features are dumped, not the views over them.
    std::string dump;
    for (const char* table : {"IntegrityRules", "FileSets", "DirectorySets", "GroupSets", "InstalledSoftwareSets",
                              "PortSets", "ProcessSets", "UserSets", "RegistryKeySets", "RegistryValueSets",
                              "ServiceSets", "WqlSets", "IncludeExcludes", "Patterns", "Features"}) {
        dump += std::string("[") + table + "]\n";
        wxSQLite3ResultSet rows = database.ExecuteQuery(wxString::Format("SELECT * FROM %s ORDER BY rowid;", table));
        while (rows.NextRow()) {
            for (int i = 0; i < rows.GetColumnCount(); ++i) {
                // Columns are joined by single spaces, the first without one, in the table's
                // declared column order. A column added to a table therefore changes every line of
                // that table in the expected text.
                dump += std::string(i == 0 ? "" : " ") + std::string(rows.GetColumnName(i).utf8_str()) + "=" +
                        (rows.IsNull(i) ? std::string("null") : std::string(rows.GetString(i).utf8_str()));
            }
            dump += "\n";
        }
    }
    return dump;
}

using IntegrityRuleStore = HvaTest::CIntegrityDatabaseFixture;

// Builds rule 1, named "r|s", with the given base in its first DirectorySet and "/kept" in a
// second. The base goes through QuoteAttribute so that quotes and ampersands survive the XML.
// Events show the name as "r¦s", with the pipe replaced, because | separates their fields.
wxString DirectorySetRule(const char* base, const char* allowOnChange = "true")
{
    return wxString::Format("<IntegrityRule id=\"1\" name=\"r|s\" allowOnChange=\"%s\"><DirectorySet base=\"%s\"/>"
                            "<DirectorySet base=\"/kept\"/></IntegrityRule>",
                            allowOnChange, ZorRpc::XMLObject::QuoteAttribute(wxString(base)));
}

} // namespace

// Each event is a |-separated line: a number, then the rule id and name, then details. The vector
// holds the events in the order storing raised them.
TEST_F(IntegrityRuleStore, TheRuleFixtureBecomesTheseRowsAndEvents)
{
    // The expected rows and events are the ones produced while windir is /windows.
    CEnvironment windir("windir", "/windows");
    const std::vector<std::string> events = StoreRules(ReadFixtureText("integrity", "rules-read.xml"));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "8005|101|System files & settings|FooSet",
                          "8006|101|System files & settings|SYSTEMINFORMATIONSET,SharedDirectorySet",
                          "8009|101|System files & settings|FileSet|colour",
                          "8010|101|System files & settings|FileSet|inodeNumber",
                          "8004|101|System files & settings|C:\\boot",
                          "8007|101|System files & settings|DirectorySet|colour",
                          "8008|101|System files & settings|DirectorySet|executable",
                          "8007|101|System files & settings|GroupSet|colour",
                          "8008|101|System files & settings|GroupSet|executable",
                          "8010|101|System files & settings|ProcessSet|logonShell",
                          "8011|101|System files & settings|RegistryKeySet|followLinks",
                          "8009|101|System files & settings|WQLSet|standard,all",
                          "8005|102|Guest account|FOOSET,FooSet",
                      }));
    // The whole dump of every rule table is compared with the stored text, so a change in any row,
    // column or row order fails here.
    EXPECT_EQ(RuleRows(m_database), std::string(ReadFixtureText("integrity", "rules-read-rows.txt").utf8_str()));
}

TEST_F(IntegrityRuleStore, BasesBecomeSearchBasesAndExpressions)
{
    // SystemRoot feeds the first case, whose search base expands to /windows/System32.
    CEnvironment systemRoot("SystemRoot", "/windows");
    // HVA_EMPTY is set but empty. Its reference expands to nothing and the base is refused as a
    // bad base (8004), not reported as an unset variable (8003).
    CEnvironment empty("HVA_EMPTY", "");
    // HVA_OUTER's value itself holds a reference. The last case shows it expanded in turn to
    // /inner, with the backslash and ampersand kept as written. Both variables are set before any
    // rule is stored, so the order of these two lines does not matter.
    CEnvironment outer("HVA_OUTER", "${env.HVA_INNER}/a\\b&c");
    CEnvironment inner("HVA_INNER", "/inner");
    // "$", a no-break space, then "{". The 8004 event for the empty expansion reports the base
    // with this character after the dollar.
    const wxString nbsp = wxString(wxS("$")) + wxUniChar(0xA0) + wxS("{");
    struct Case {
        const char* base;
        // "none" is also what Value gives when no row matches, which is how these cases are
        // compared.
        const char* searchBase; // "none": the set is not stored
        const char* regEx;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"${env.SystemRoot}/System32/*.dll", "/windows/System32", "^/windows/System32/([^/]*)\\.dll(/.+)?$", {}},
        {"/data/*/logs", "none", "", {"8004|1|r¦s|/data/*/logs"}},
        {"data/files", "none", "", {"8004|1|r¦s|data/files"}},
        {"", "none", "", {"8004|1|r¦s| "}},
        {"${env.HVA_EMPTY}",
         "none",
         "",
         {std::string("8004|1|r¦s|") + std::string(nbsp.utf8_str()) + "env.HVA_EMPTY}"}},
        {"${env.HVA_NOT_SET}/x", "none", "", {"8003|1|r¦s|HVA_NOT_SET"}},
        {"/", "/", "null", {}},
        {"/*", "/", "^/([^/]*)(/.+)?$", {}},
        {"/etc/", "/etc", "null", {}},
        {"//etc/./ssl/../ssh", "/etc/ssh", "null", {}},
        {"/etc/../..", "none", "", {"8004|1|r¦s|/etc/../.."}},
        {"/var/log/*.log", "/var/log", "^/var/log/([^/]*)\\.log(/.+)?$", {}},
        {"/srv/a?c/*", "/srv", "^/srv/a([^/]{1})c/([^/]*)(/.+)?$", {}},
        {"/srv/(x)+[y]", "/srv/(x)+[y]", "null", {}},
        {"${other.name}/etc${unclosed", "/etc${unclosed", "null", {}},
        {"${env.HVA_OUTER}", "/inner/a\\b&c", "null", {}},
    };
    // A ${other.name} reference expands to nothing and an unclosed ${ stays as text, so that case
    // keeps "/etc${unclosed" as a plain base.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // Deleting the rules also removes their set rows through the IntegrityRules delete
        // trigger, so each case sees only its own two sets.
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        EXPECT_EQ(StoreRules(DirectorySetRule(c.base)), c.events);
        // The WHERE leaves out the "/kept" set, leaving only the row of the base under test.
        EXPECT_EQ(Value(wxS("SELECT directorySearchBase FROM DirectorySets WHERE directory<>'/kept';")), c.searchBase);
        if (std::string(c.searchBase) != "none") {
            EXPECT_EQ(Value(wxS("SELECT directoryRegEx FROM DirectorySets WHERE directory<>'/kept';")), c.regEx);
            // The directory column keeps the base exactly as written, references and "//"
            // included; only the search base and the expression are derived from it.
            EXPECT_EQ(Value(wxS("SELECT directory FROM DirectorySets WHERE directory<>'/kept';")), c.base);
        }
        // The rule's other set is stored whatever became of this one.
        EXPECT_EQ(Value(wxS("SELECT directorySearchBase FROM DirectorySets WHERE directory='/kept';")), "/kept");
    }
}

TEST_F(IntegrityRuleStore, RegistryVariablesAndBases)
{
    using namespace ZorPlatform;
    CRegistryKey paths;
    // The key is created with full access so that both values below can be written; ASSERT stops
    // the test if it cannot be.
    ASSERT_EQ(paths.Create(HKEY_LOCAL_MACHINE, u"Software\\Halvane\\Paths", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(paths.SetValue(u"Root", REG_SZ, RegStringData(u"/opt/halvane")), ERROR_SUCCESS);
    // A DWORD value: a base that refers to it is refused with 8012, which names the value's path
    // without the reg. prefix. A missing value instead gives 8003 with the prefix kept.
    ASSERT_EQ(paths.SetValue(u"Number", REG_DWORD, RegDwordData(7)), ERROR_SUCCESS);
    struct Case {
        const char* set;
        const char* base;
        const char* manager;
        const char* searchBase;
        const char* regEx;
        std::vector<std::string> events;
    };
    // "HKLM\Software\Micro*" gets search base HKLM\Software and an expression that uses escaped
    // backslashes as separators. "hklm\software\\x\" is normalised to hklm\software\x, keeping its
    // case. A reg. reference inside a registry base is expanded verbatim, slash and all.
    // "HKLM\Software\*\Run", HKCU and a bare hive name are refused with 8004.
    const Case cases[] = {
        {"DirectorySet", "${reg.HKLM\\Software\\Halvane\\Paths\\Root}/bin", "", "/opt/halvane/bin", "null", {}},
        {"DirectorySet",
         "${reg.HKLM\\Software\\Halvane\\Paths\\Missing}",
         "HVM (6.1.1023)",
         "none",
         "",
         {"8003|1|r|reg.HKLM\\Software\\Halvane\\Paths\\Missing"}},
        {"DirectorySet",
         "${reg.HKLM\\Software\\Halvane\\Paths\\Number}",
         "HVM (6.1.1024)",
         "none",
         "",
         {"8012|1|r|HKLM\\Software\\Halvane\\Paths\\Number"}},
        {"DirectorySet", "${reg.NoKey}", "HVM (7.0.0)", "none", "", {"8012|1|r|NoKey"}},
        {"RegistryKeySet",
         "HKLM\\Software\\Micro*",
         "",
         "HKLM\\Software",
         "^HKLM\\\\Software\\\\Micro([^\\\\]*)(\\\\.+)?$",
         {}},
        {"RegistryValueSet", "hklm\\software\\\\x\\", "", "hklm\\software\\x", "null", {}},
        {"RegistryKeySet",
         "HKEY_USERS\\${reg.HKLM\\Software\\Halvane\\Paths\\Root}",
         "",
         "HKEY_USERS\\/opt/halvane",
         "null",
         {}},
        {"RegistryKeySet", "HKLM\\Software\\*\\Run", "", "none", "", {"8004|1|r|HKLM\\Software\\*\\Run"}},
        {"RegistryKeySet", "HKCU\\Software", "", "none", "", {"8004|1|r|HKCU\\Software"}},
        {"RegistryValueSet", "HKLM", "", "none", "", {"8004|1|r|HKLM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // Each case sets the manager version string first; the cases that expect no event leave it
        // empty.
        App().SetHVMVersion(wxString(c.manager));
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        // The table name is the element name plus "s", e.g. RegistryKeySet gives RegistryKeySets.
        const wxString table = wxString(c.set) + wxS("s");
        const bool registry = table.StartsWith(wxS("Registry"));
        EXPECT_EQ(StoreRules(wxString::Format("<IntegrityRule id=\"1\" name=\"r\"><%s base=\"%s\"/></IntegrityRule>",
                                              c.set, ZorRpc::XMLObject::QuoteAttribute(c.base))),
                  c.events);
        // Directory sets use directory… columns and registry sets use registryKey… columns, so one
        // query text serves both.
        const wxString column = registry ? wxS("registryKey") : wxS("directory");
        // The rule has only one set, so the table holds at most one row for Value to read.
        EXPECT_EQ(Value(wxString::Format("SELECT %sSearchBase FROM %s;", column, table)), c.searchBase);
        if (std::string(c.searchBase) != "none") {
            EXPECT_EQ(Value(wxString::Format("SELECT %sRegEx FROM %s;", column, table)), c.regEx);
        }
    }
}

TEST_F(IntegrityRuleStore, PatternsOfPathKeyedSetsBecomeExpressions)
{
    struct Case {
        const char* pattern;
        const char* fileSystem;
        const char* registry;
    };
    const Case cases[] = {
        {"*.exe", "^([^/]*)\\.exe$", "^([^\\\\]*)\\.exe$"},
        {"a/b?", "^a/b([^/]{1})$", "^a\\\\b([^\\\\]{1})$"},
        {"x/**", "^x(/.*)*$", "^x(\\\\.*)*$"},
        {"", "^$", "^$"},
        {"/", "^$", "^$"},
        {"**", ".*", ".*"},
        {"**/*", ".*", ".*"},
        {"*/**", ".*", ".*"},
        {"**/", "^([^/]*/)*$", "^([^\\\\]*\\\\)*$"},
        {"/a/**/**/b", "^a/([^/]*/)*b$", "^a\\\\([^\\\\]*\\\\)*b$"},
        {"a/**/", "^a/([^/]*/)+$", "^a\\\\([^\\\\]*\\\\)+$"},
        {"a/**/*/", "^a/([^/]*/)+$", "^a\\\\([^\\\\]*\\\\)+$"},
        {"a/**/*", "^a(/.*)*$", "^a(\\\\.*)*$"},
        {"ab*/**", "^ab.*$", "^ab.*$"},
        // A whole "*" component keeps its separator: only what lies below a/ matches.
        {"a/*/**", "^a/.*$", "^a\\\\.*$"},
        {"dir/", "^dir/$", "^dir\\\\$"},
        {"$x(1).[a]^{b}", "^\\$x\\(1\\)\\.\\[a\\]\\^\\{b\\}$", "^\\$x\\(1\\)\\.\\[a\\]\\^\\{b\\}$"},
        {"a+b|c", "^a+b|c$", "^a+b|c$"},
        {"a\\*b\\", "^a\\*b$", "^a\\*b$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Each pattern is checked for both path kinds; the third call shows that with the fourth
        // argument false every pattern yields an empty string.
        EXPECT_EQ(PatternToRegEx(wxString(c.pattern), EPatternFormat::Unix, false, true, FILE_SYSTEM_PATHS),
                  c.fileSystem);
        EXPECT_EQ(PatternToRegEx(wxString(c.pattern), EPatternFormat::Unix, false, true, REGISTRY_PATHS), c.registry);
        EXPECT_EQ(PatternToRegEx(wxString(c.pattern), EPatternFormat::Unix, false, false, FILE_SYSTEM_PATHS), "");
    }
    // Native registry paths split at backslashes; a subtree takes what lies below.
    EXPECT_EQ(PatternToRegEx(wxS("HKLM\\Run*"), EPatternFormat::Native, true, true, REGISTRY_PATHS),
              "^HKLM\\\\Run([^\\\\]*)(\\\\.+)?$");
    EXPECT_EQ(PatternToRegEx(wxS("/**/x"), EPatternFormat::Native, true, true, FILE_SYSTEM_PATHS),
              "^/([^/]*/)*x(/.+)?$");
}

TEST_F(IntegrityRuleStore, ClausesStorePatternsAndFeaturesByTheirCaseSetting)
{
    // caseSensitive is read without regard to its own case ("True", "FALSE" are recognised). An
    // unrecognised word such as "maybe" stores 2, the column default.
    const std::vector<std::string> events = StoreRules(
        wxS("<IntegrityRule id=\"5\" name=\"clauses\">"
            "<FileSet base=\"/var\"><Include key=\"Log/*.LOG\" caseSensitive=\"True\" whereBaseInOtherSet=\"TRUE\"/>"
            "<Exclude key=\"Keep/*.TMP\" caseSensitive=\"FALSE\" executable=\"Yes\">"
            "<Key pattern=\"Two\"/><Key pattern=\"\"/></Exclude>"
            "<Exclude caseSensitive=\"maybe\"><Key pattern=\"Three/\"/></Exclude></FileSet>"
            "<ProcessSet><Include key=\"Svc*.EXE\" user=\"Root\" caseSensitive=\"false\"/></ProcessSet>"
            "</IntegrityRule>"));
    // No clause raises an event, not even the empty Key pattern or the unrecognised case setting.
    EXPECT_TRUE(events.empty());
    // A pattern under "false" is stored in lower case; its expression is made
    // from the pattern as written and compiled without case.
    EXPECT_EQ(Rows(wxS("SELECT entityType, exclude, pattern, regExPattern, caseSensitive FROM IncludeExcludePatterns "
                       "ORDER BY rowid;")),
              (std::vector<std::string>{
                  "File 0 Log/*.LOG ^Log/([^/]*)\\.LOG$ 1",
                  "File 1 keep/*.tmp ^Keep/([^/]*)\\.TMP$ 0",
                  "File 1 two ^Two$ 0",
                  "File 1  ^$ 0",
                  "File 1 Three/ ^Three/$ 2",
                  "Process 0 svc*.exe  0",
              }));
    // Feature values follow the same rule: at 0 "Yes" and "Root" are lowercased, while "TRUE" at 1
    // stays as written. Feature names keep their spelling.
    EXPECT_EQ(
        Rows(wxS("SELECT entityType, exclude, name, value, caseSensitive FROM IncludeExcludeFeatures ORDER BY rowid;")),
        (std::vector<std::string>{"File 0 whereBaseInOtherSet TRUE 1", "File 1 executable yes 0",
                                  "Process 0 user root 0"}));
}

TEST_F(IntegrityRuleStore, MonitorFlagsFollowTheAttributeListAndTheContentShorthand)
{
    struct Case {
        const char* set; // the element with its base
        const char* attributes;
        const char* shorthand;
        const char* flags; // the set's flags that are 1, by column name
    };
    // <contents/> stands for the hashes named in the shorthand passed to StoreRules. "sha1,sha256"
    // turns on both, an empty shorthand gives monitorSha1, and names match without case. For a
    // registry value set, "md5,size" turns on size and md5. A directory set with no Attributes
    // list gets the default group shown, and service and user sets ignore the shorthand.
    const Case cases[] = {
        {"FileSet base=\"/\"", "<contents/>", "sha1,sha256", "monitorSha1 monitorSha256"},
        {"FileSet base=\"/\"", "<contents/>", "", "monitorSha1"},
        {"FileSet base=\"/\"", "<CONTENTS/><MD5/>", "SHA256", "monitorSha256 monitorMd5"},
        {"RegistryValueSet base=\"HKLM\\x\"", "<contents/><type/>", "md5,size", "monitorSize monitorMd5 monitorType"},
        {"DirectorySet base=\"/\"", "<lastModified/><FlagsAll/><SYMLINKPATH/>", "sha1",
         "monitorLastModified monitorFlagsAll monitorSymLinkPath"},
        {"DirectorySet base=\"/\"", "", "sha1",
         "monitorCreated monitorLastModified monitorOwner monitorGroup monitorPermissions monitorFlags "
         "monitorSymLinkPath"},
        {"ServiceSet", "<displayName/><processId/>", "sha1", "monitorDisplayName monitorProcessId"},
        {"UserSet", "<lockedOut/><groups/>", "sha1", "monitorGroups monitorLockedOut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.attributes);
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        // The element name is the text before the first space, e.g. FileSet from FileSet base="/".
        const wxString element = wxString(c.set).BeforeFirst(wxS(' '));
        // With no attributes the Attributes element is left out entirely, as in the DirectorySet
        // case whose default flags are listed.
        const wxString list =
            *c.attributes ? wxS("<Attributes>") + wxString(c.attributes) + wxS("</Attributes>") : wxS("");
        EXPECT_TRUE(
            StoreRules(wxString::Format("<IntegrityRule id=\"1\"><%s>%s</%s></IntegrityRule>", c.set, list, element),
                       wxString(c.shorthand))
                .empty());
        // Reads the single row of the set's table, named as the element plus "s".
        wxSQLite3ResultSet row = m_database.ExecuteQuery(wxS("SELECT * FROM ") + element + wxS("s;"));
        ASSERT_TRUE(row.NextRow());
        std::string flags;
        for (int i = 0; i < row.GetColumnCount(); ++i) {
            const wxString name = row.GetColumnName(i);
            if (!name.StartsWith(wxS("monitor")))
                continue;
            // Every monitor column must be non-NULL. Flags are collected in column order, not in
            // the order of the Attributes list, hence "monitorSha256 monitorMd5".
            EXPECT_FALSE(row.IsNull(i)) << name;
            if (row.GetInt(i) == 1)
                flags += (flags.empty() ? "" : " ") + std::string(name.utf8_str());
        }
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(IntegrityRuleStore, OnChangeNeedsTheRuleToAllowIt)
{
    // The rule's allowOnChange gates each set's onChange: a set that says nothing is on only when
    // the rule allows it, and onChange="false" stays off either way. The events are not checked
    // here.
    for (const char* allow : {"true", "false"}) {
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        StoreRules(
            wxString::Format("<IntegrityRule id=\"1\" allowOnChange=\"%s\"><UserSet/><UserSet onChange=\"false\"/>"
                             "</IntegrityRule>",
                             allow));
        // group_concat joins both sets' values in row order, e.g. "1,0" when the rule allows it.
        EXPECT_EQ(Value(wxS("SELECT group_concat(onChange) FROM UserSets;")),
                  std::string(allow) == "true" ? "1,0" : "0,0");
    }
}

TEST_F(IntegrityRuleStore, WqlSetsNeedNamespaceQueryAndTheOneProvider)
{
    struct Case {
        const char* attributes;
        const char* row; // namespace|wql|provider|timeout, or "none"
        std::vector<std::string> events;
    };
    // The provider must match "RsopLoggingModeProvider" including its case; otherwise 8014 names
    // the attribute and value and no row is stored. A missing namespace or wql gives 8013 naming
    // the missing attribute. A timeout of 0 is stored as NULL, like an absent provider.
    const Case cases[] = {
        {"namespace=\"root\\cimv2\" wql=\"select * from x\" timeout=\"30\"", "root\\cimv2|select * from x|null|30", {}},
        {"namespace=\"n\" wql=\"q\" provider=\"RsopLoggingModeProvider\" timeout=\"0\"",
         "n|q|RsopLoggingModeProvider|null",
         {}},
        {"namespace=\"n\" wql=\"q\" provider=\"rsoploggingmodeprovider\"",
         "none",
         {"8014|1|w|WQLSet|provider|rsoploggingmodeprovider"}},
        {"wql=\"q\"", "none", {"8013|1|w|WQLSet|namespace"}},
        {"namespace=\"n\"", "none", {"8013|1|w|WQLSet|wql"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
        EXPECT_EQ(StoreRules(wxString::Format("<IntegrityRule id=\"1\" name=\"w\"><WQLSet %s/></IntegrityRule>",
                                              c.attributes)),
                  c.events);
        // ifnull makes a NULL provider or timeout print as "null"; with no row, Value gives
        // "none".
        EXPECT_EQ(Value(wxS("SELECT namespace || '|' || wql || '|' || ifnull(provider, 'null') || '|' || "
                            "ifnull(timeout, 'null') FROM WqlSets;")),
                  c.row);
    }
}

TEST(IntegrityRegistryRoots, OnlyTheMachineWideHivesAreAccepted)
{
    // Full and short hive names are accepted in any case, but they need a backslash after them.
    // HKEY_CURRENT_USER or HKCU, a bare "HKLM", a leading backslash, a longer name such as HKLMX
    // and a hive further down the path are all refused.
    for (const char* path : {"HKEY_LOCAL_MACHINE\\Software", "HKLM\\", "hklm\\software", "HKEY_CLASSES_ROOT\\x",
                             "HKCR\\x", "HKEY_CURRENT_CONFIG\\x", "HKCC\\x", "HKEY_USERS\\S-1-5-18", "hku\\x"})
        EXPECT_TRUE(HasKnownRegistryRoot(wxString(path))) << path;
    for (const char* path :
         {"HKEY_CURRENT_USER\\Software", "HKCU\\Software", "HKLM", "", "\\HKLM\\x", "HKLMX\\x", "Software\\HKLM\\x"})
        EXPECT_FALSE(HasKnownRegistryRoot(wxString(path))) << path;
}
