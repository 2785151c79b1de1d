/*
 * Turns a parsed integrity rule into rows of the integrity database. It also reports, as agent
 * events, every part of the rule that cannot be honoured. AddRuleToDb inserts the rule row and
 * then passes each kind of entity set through a prepare step, which fills the type's row and may
 * reject the set. Each accepted set goes to AddEntitySetToDb, which inserts the set row and then
 * its include and exclude clauses with their patterns and features. File, directory and registry
 * bases go through ExpandBase: variables are replaced one at a time, then the result is split into
 * a search base and an expression. Every event passes through Report, which sets the flag
 * RuleProblemsReported returns; nothing here clears it again.
 */
#include "integrity/IntegrityRuleStore.h"

#include <utility>

#include <wx/utils.h>

#include "core/AgentApp.h"
#include "host/RegistryGatherers.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntitySets.h"

namespace ZorAgent {

namespace {

// Variables are expanded at most this often in one base, so that values that
// name further variables cannot go on for ever.
constexpr int MAX_VARIABLES = 32;

// The only provider a WQL set may name; PrepareWqlSet compares it case-sensitively.
const wchar_t* const WQL_PROVIDER = L"RsopLoggingModeProvider";

// The first "${name}" of the text whose name holds neither brace.
bool FindVariable(const wxString& text, size_t& start, size_t& end, wxString& name)
{
    // Each "${" is tried in turn. For "${a${b}}" the scan from index 0 stops at the inner '{', so
    // the match is "${b}", with start 3, end 7 and name "b".
    for (size_t at = text.find(wxS("${")); at != wxString::npos; at = text.find(wxS("${"), at + 1)) {
        size_t close = at + 2;
        while (close < text.length() && text[close] != wxS('{') && text[close] != wxS('}'))
            ++close;
        // An empty name, as in "${}", or a "${" with no closing brace before the text ends, is not
        // a variable; the search goes on from the next "${".
        if (close > at + 2 && close < text.length() && text[close] == wxS('}')) {
            start = at;
            end = close + 1;
            name = text.Mid(at + 2, close - at - 2);
            return true;
        }
    }
    return false;
}

// A base as an event shows it: "${" would read as a variable there.
wxString BaseEventText(const wxString& base)
{
    // An empty base is shown as a single space rather than as an empty field.
    if (base.empty())
        return wxS(" ");
    // A no-break space between "$" and "{" keeps the text readable while leaving no "${" in it.
    return ZorRpc::Replace(base, wxS("${"), wxString(wxS("$")) + wxUniChar(0xA0) + wxS("{"));
}

bool ReadRegistryVariable(const wxString& keyAndValue, wxString& value)
{
    // The text after the last backslash names the value and the rest names the key:
    // "HKLM\Software\X\Ver" reads value "Ver" of key "HKLM\Software\X".
    return ReadRegistryText(keyAndValue.BeforeLast(wxS('\\')), keyAndValue.AfterLast(wxS('\\')), value);
}

// Events of a "reg." variable changed their code with manager 6.1.1024.
bool ManagerKnowsRegistryEvents()
{
    CAgentApp* app = FindAgentApp();
    // Without an application object the older event form is chosen.
    return app && app->IsHVMVersionAtLeast(6, 1, 1024);
}

} // namespace

// An empty shorthand is replaced by "sha1" once, here, for every rule this store adds.
CIntegrityRuleStore::CIntegrityRuleStore(wxSQLite3Database& database, const wxString& contentShorthand)
    : m_database(database), m_contentShorthand(contentShorthand.empty() ? wxString(wxS("sha1")) : contentShorthand)
{
}

template <typename... Args>
void CIntegrityRuleStore::Report(wxLogLevel level, const wchar_t* format, const Args&... args)
{
    // The flag is set before logging. Only events raised through this method count.
    m_ruleProblemsReported = true;
    ZorRpc::LogAt(level, format, args...);
}

void CIntegrityRuleStore::AddRuleToDb(const ZorRpc::CIntegrityRule& rule)
{
    ZorRpc::LogTrace(wxS("SysI"), L"AddRuleToDb(ruleId=%d)", rule.GetID());
    ZorRpc::CSqlIntegrityRule row;
    row.SetIntegrityRuleId(rule.GetID());
    row.SetName(rule.GetName());
    row.SetIdentifier(rule.GetIdentifier());
    row.SetConfidential(rule.GetConfidential());
    row.SetType(rule.GetType());
    row.SetSeverity(rule.GetSeverity());
    row.SetAllowOnChange(rule.GetAllowOnChange());
    row.SetHash(rule.GetHash());
    // The rule row goes in first, under the rule's own ID, which every set row of the rule also
    // carries.
    row.SQLInsert(m_database, nullptr);

    // Child elements are reported with no set, so these two formats carry only the rule ID, the
    // rule name and the list.
    ReportNames(wxLOG_Error, L"8005|%d|%s|%s", rule, nullptr, rule.GetUnknownChildElements());
    ReportNames(wxLOG_Error, L"8006|%d|%s|%s", rule, nullptr, rule.GetUnsupportedChildElements());

    using namespace ZorRpc;
    // Files and registry values hash their content; directories and keys have none.
    auto files = [&](const CFileOrDirSet& set, CSqlDirectoryEntitySet& row) {
        // Passing true lets "contents" in a file set stand for the content shorthand; the
        // directory lambda passes false, so there "contents" stays a plain flag name.
        return PrepareFileSystemSet(rule, set, row, true);
    };
    auto directories = [&](const CFileOrDirSet& set, CSqlDirectoryEntitySet& row) {
        return PrepareFileSystemSet(rule, set, row, false);
    };
    auto keys = [&](const CHierarchicalEntitySet& set, CSqlRegistryEntitySet& row) {
        return PrepareRegistrySet(rule, set, row, false);
    };
    auto values = [&](const CHierarchicalEntitySet& set, CSqlRegistryEntitySet& row) {
        return PrepareRegistrySet(rule, set, row, true);
    };
    // Types without a base are never rejected: they only get monitor flags, and "contents" is not
    // expanded for them.
    auto flat = [&](const CEntitySet& set, CSqlEntitySet& row) {
        SetMonitorFlags(set, row, false);
        return true;
    };
    // A WQL set is rejected when PrepareWqlSet finds a required field missing or a provider it
    // does not accept.
    auto wql = [&](const CWqlSet& set, CSqlWqlEntitySet& row) { return PrepareWqlSet(rule, set, row); };
    // Only file, directory and registry sets pass a path syntax, so only their patterns get
    // expressions; the other types store an empty expression.
    AddEntitySets<CSqlFileEntitySet>(rule, rule.m_FileSets, &FILE_SYSTEM_PATHS, files);
    AddEntitySets<CSqlDirectoryEntitySet>(rule, rule.m_DirSets, &FILE_SYSTEM_PATHS, directories);
    AddEntitySets<CSqlGroupEntitySet>(rule, rule.m_GroupSets, nullptr, flat);
    AddEntitySets<CSqlInstalledSoftwareEntitySet>(rule, rule.m_InstalledSoftwareSets, nullptr, flat);
    AddEntitySets<CSqlPortEntitySet>(rule, rule.m_PortSets, nullptr, flat);
    AddEntitySets<CSqlProcessEntitySet>(rule, rule.m_ProcessSets, nullptr, flat);
    AddEntitySets<CSqlUserEntitySet>(rule, rule.m_UserSets, nullptr, flat);
    AddEntitySets<CSqlRegistryKeyEntitySet>(rule, rule.m_RegistryKeySets, &REGISTRY_PATHS, keys);
    AddEntitySets<CSqlRegistryValueEntitySet>(rule, rule.m_RegistryValueSets, &REGISTRY_VALUE_PATHS, values);
    AddEntitySets<CSqlServiceEntitySet>(rule, rule.m_ServiceSets, nullptr, flat);
    AddEntitySets<CSqlWqlEntitySet>(rule, rule.m_WqlSets, nullptr, wql);
}

template <typename Row, typename List, typename Prepare>
void CIntegrityRuleStore::AddEntitySets(const ZorRpc::CIntegrityRule& rule, const List& sets, const CPathSyntax* paths,
                                        Prepare prepare)
{
    // A fresh row is made for each set. A set whose prepare step returns false gets no rows at
    // all: no set, clause, pattern or feature rows, and none of the set's attribute events.
    for (const auto* set : sets) {
        Row row;
        if (prepare(*set, row))
            AddEntitySetToDb(rule, *set, row, paths);
    }
}

bool CIntegrityRuleStore::PrepareFileSystemSet(const ZorRpc::CIntegrityRule& rule,
                                               const ZorRpc::CFileOrDirSet& set,
                                               ZorRpc::CSqlDirectoryEntitySet& row, bool hashesContents)
{
    // Monitor flags are set before the base is checked, unlike PrepareRegistrySet; the row of a
    // rejected set is discarded anyway.
    SetMonitorFlags(set, row, hashesContents);
    CSplitBase split;
    // The base as written is kept next to the expanded search base.
    row.SetDirectory(set.GetBase());
    // report is true, so a base that cannot be used raises its event inside ExpandBase.
    if (!ExpandBase(rule, set.GetBase(), true, true, split))
        return false;
    row.SetDirectorySearchBase(split.searchBase);
    // An empty expression from SplitBase is stored as NULL, not as an empty string.
    if (split.regEx.empty())
        row.SetDirectoryRegExNull(true);
    else
        row.SetDirectoryRegEx(split.regEx);
    row.SetFollowLinks(set.GetFollowLinks());
    row.SetIncludeRemovable(set.GetIncludeRemovable());
    return true;
}

bool CIntegrityRuleStore::PrepareRegistrySet(const ZorRpc::CIntegrityRule& rule,
                                             const ZorRpc::CHierarchicalEntitySet& set,
                                             ZorRpc::CSqlRegistryEntitySet& row, bool hashesContents)
{
    CSplitBase split;
    row.SetRegistryKey(set.GetBase());
    if (!ExpandBase(rule, set.GetBase(), false, true, split))
        return false;
    // The root is checked on the expanded base, so a variable may supply it. The event still names
    // the base as written.
    if (!HasKnownRegistryRoot(split.searchBase)) {
        ReportBase(rule, set.GetBase());
        return false;
    }
    row.SetRegistryKeySearchBase(split.searchBase);
    if (split.regEx.empty())
        row.SetRegistryKeyRegExNull(true);
    else
        row.SetRegistryKeyRegEx(split.regEx);
    // Flags are set only after the base and root have passed.
    SetMonitorFlags(set, row, hashesContents);
    return true;
}

bool CIntegrityRuleStore::PrepareWqlSet(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CWqlSet& set,
                                        ZorRpc::CSqlWqlEntitySet& row)
{
    // The rule name is prepared once and shared by both events below.
    const wxString name = ZorRpc::ReplaceBars(rule.GetName());
    // The namespace is checked before the query text, so when both are empty only the namespace is
    // reported.
    for (const auto& required :
         {std::make_pair(set.GetNamespace(), set.AttrNamespace()), std::make_pair(set.GetWql(), set.AttrWql())}) {
        if (required.first.empty()) {
            Report(wxLOG_Error, L"8013|%d|%s|%s|%s", rule.GetID(), name, set.GetElementName(), required.second);
            return false;
        }
    }
    const wxString& provider = set.GetProvider();
    // Only an empty provider or exactly WQL_PROVIDER is accepted; any other name rejects the set.
    if (!provider.empty() && provider != WQL_PROVIDER) {
        Report(wxLOG_Error, L"8014|%d|%s|%s|%s|%s", rule.GetID(), name, set.GetElementName(), set.AttrProvider(),
               provider);
        return false;
    }
    row.SetNamespace(set.GetNamespace());
    row.SetWql(set.GetWql());
    if (provider.empty())
        row.SetProviderNull(true);
    else
        row.SetProvider(provider);
    // A timeout of zero or below, such as 0 or -5, is stored as NULL; 1 and above is stored as
    // given.
    if (set.GetTimeout() < 1)
        row.SetTimeoutNull(true);
    else
        row.SetTimeout(set.GetTimeout());
    return true;
}

void CIntegrityRuleStore::SetMonitorFlags(const ZorRpc::CEntitySet& set, ZorRpc::CSqlEntitySet& row,
                                          bool hashesContents) const
{
    ZorRpc::WxStringSet names;
    set.m_Attributes.GetAttributesToMonitor(names);
    // Example: with shorthand "md5,sha256", a file set monitoring "contents" and "size" gets the
    // flags md5, sha256 and size. A directory set keeps "contents" as it is.
    if (hashesContents && names.erase(wxS("contents")) != 0)
        ZorRpc::AddStringsToSet(m_contentShorthand, names);
    // Flags are cleared first so the row holds exactly the set's list.
    row.ClearMonitorFlags();
    for (const wxString& name : names)
        row.SetMonitorFlag(name);
}

void CIntegrityRuleStore::AddEntitySetToDb(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CEntitySet& set,
                                           ZorRpc::CSqlEntitySet& row, const CPathSyntax* paths)
{
    row.SetIntegrityRuleId(rule.GetID());
    // A set reacts to changes only when the set asks for it and the rule also allows it.
    row.SetOnChange(set.GetOnChange() && rule.GetAllowOnChange());
    // The set row is inserted before its clauses, which read the set's ID from this row.
    row.SQLInsert(m_database, nullptr);
    // Includes are stored before excludes, and both use the same path syntax.
    AddIncludeExcludesToDb(rule, set, row, set.m_Includes, false, paths);
    AddIncludeExcludesToDb(rule, set, row, set.m_Excludes, true, paths);
    ReportNames(wxLOG_Error, L"8009|%d|%s|%s|%s", rule, &set, set.m_Attributes.GetUnknownAttributes());
    ReportNames(wxLOG_Error, L"8010|%d|%s|%s|%s", rule, &set, set.m_Attributes.GetUnsupportedAttributes());
    ReportNames(wxLOG_Error, L"8011|%d|%s|%s|%s", rule, &set, set.GetUnknownAttributes());
}

template <typename Clauses>
void CIntegrityRuleStore::AddIncludeExcludesToDb(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CEntitySet& set,
                                                 const ZorRpc::CSqlEntitySet& row, const Clauses& clauses, bool exclude,
                                                 const CPathSyntax* paths)
{
    // Each clause gets one IncludeExcludes row, whose ID links the clause's patterns and features.
    for (const ZorRpc::CIncludeOrExclude* clause : clauses) {
        ReportNames(wxLOG_Error, L"8007|%d|%s|%s|%s", rule, &set, clause->GetUnknownFeatures());
        ReportNames(wxLOG_Error, L"8008|%d|%s|%s|%s", rule, &set, clause->GetUnsupportedFeatures());
        ZorRpc::CSqlIncludeExclude includeExclude;
        includeExclude.SetEntityType(row.EntityType());
        includeExclude.SetEntitySetId(row.GetEntitySetId());
        includeExclude.SetExclude(exclude);
        includeExclude.SQLInsert(m_database, nullptr);
        const std::int64_t id = includeExclude.GetIncludeExcludeId();
        // The clause's own key attribute, when not empty, and each nested key become pattern rows,
        // all with the clause's case text.
        if (!clause->GetKey().empty())
            AddPatternToDb(id, clause->GetKey(), clause->GetCaseSensitive(), paths);
        for (const ZorRpc::CKey* key : clause->m_Keys)
            AddPatternToDb(id, key->GetPattern(), clause->GetCaseSensitive(), paths);
        for (const auto& feature : clause->GetFeatures())
            AddFeature(m_database, id, feature.first, feature.second, clause->GetCaseSensitive());
    }
}

void CIntegrityRuleStore::AddPatternToDb(std::int64_t includeExcludeId, const wxString& pattern,
                                         const wxString& caseSensitive, const CPathSyntax* paths)
{
    const ZorRpc::_CaseSensitivity sensitivity = ParseCaseSensitivity(caseSensitive);
    ZorRpc::CSqlPattern row;
    row.SetIncludeExcludeId(includeExcludeId);
    // For ignore-case patterns the stored text is lower-cased, but the expression is built from
    // the pattern as written.
    row.SetPattern(sensitivity == ZorRpc::csIgnoreCase ? pattern.Lower() : pattern);
    // Without a path syntax the expression is an empty string, not NULL.
    row.SetRegExPattern(paths ? PatternToRegEx(pattern, EPatternFormat::Unix, false, true, *paths) : wxString());
    row.SetCaseSensitivity(sensitivity);
    row.SQLInsert(m_database, nullptr);
}

void CIntegrityRuleStore::AddFeature(wxSQLite3Database& database, std::int64_t includeExcludeId, const wxString& name,
                                     const wxString& value, const wxString& caseSensitive)
{
    const ZorRpc::_CaseSensitivity sensitivity = ParseCaseSensitivity(caseSensitive);
    ZorRpc::CSqlFeature row;
    row.SetIncludeExcludeId(includeExcludeId);
    row.SetName(name);
    row.SetValue(sensitivity == ZorRpc::csIgnoreCase ? value.Lower() : value);
    row.SetCaseSensitivity(sensitivity);
    row.SQLInsert(database, nullptr);
}

bool CIntegrityRuleStore::ExpandBase(const ZorRpc::CIntegrityRule& rule, const wxString& base, bool fileSystem,
                                     bool report, CSplitBase& split)
{
    // Expansion works on a copy, so the event for a failed split names the base as written.
    wxString expanded = base;
    // A failed variable has already been reported inside ExpandVariables, so no second event is
    // raised here.
    if (!ExpandVariables(rule, expanded, report))
        return false;
    if (SplitBase(expanded, fileSystem ? FILE_SYSTEM_PATHS : REGISTRY_PATHS, split))
        return true;
    if (report)
        ReportBase(rule, base);
    return false;
}

bool CIntegrityRuleStore::ExpandVariables(const ZorRpc::CIntegrityRule& rule, wxString& text, bool report)
{
    const wxString ruleName = ZorRpc::ReplaceBars(rule.GetName());
    // Rounds count replacements, not distinct variables. After MAX_VARIABLES replacements the loop
    // stops looking: any "${...}" still left stays in the text, and the call still returns true.
    for (int round = 0; round < MAX_VARIABLES; ++round) {
        size_t start = 0;
        size_t end = 0;
        wxString name;
        if (!FindVariable(text, start, end, name))
            break;
        wxString value;
        wxString variable;
        // StartsWith hands back the rest of the name, so "env.TEMP" looks up TEMP.
        if (name.StartsWith(wxS("env."), &variable)) {
            if (!wxGetEnv(variable, &value)) {
                if (report)
                    Report(wxLOG_Info, L"8003|%d|%s|%s", rule.GetID(), ruleName, variable);
                return false;
            }
        } else if (name.StartsWith(wxS("reg."), &variable)) {
            if (!ReadRegistryVariable(variable, value)) {
                // Managers older than the checked version get the older event code, with "reg."
                // put back in front of the name.
                if (report)
                    Report(wxLOG_Info, ManagerKnowsRegistryEvents() ? L"8012|%d|%s|%s" : L"8003|%d|%s|reg.%s",
                           rule.GetID(), ruleName, variable);
                return false;
            }
        }
        // A name with neither prefix leaves value empty, so its "${...}" is simply removed. The
        // next round searches the text from its start again, so a value that itself holds "${...}"
        // is expanded in a later round.
        text.replace(start, end - start, value);
    }
    return true;
}

void CIntegrityRuleStore::ReportBase(const ZorRpc::CIntegrityRule& rule, const wxString& base)
{
    // Logged at info level, like the variable events, with the base escaped by BaseEventText.
    Report(wxLOG_Info, L"8004|%d|%s|%s", rule.GetID(), ZorRpc::ReplaceBars(rule.GetName()), BaseEventText(base));
}

void CIntegrityRuleStore::ReportNames(wxLogLevel level, const wchar_t* format, const ZorRpc::CIntegrityRule& rule,
                                      const ZorRpc::CEntitySet* set, const ZorRpc::WxStringSet& names)
{
    // An empty list reports nothing and leaves RuleProblemsReported unchanged.
    if (names.empty())
        return;
    const wxString list = ZorRpc::toString(names, wxS(','));
    const wxString ruleName = ZorRpc::ReplaceBars(rule.GetName());
    // With a set, the format takes the set's element name as an extra field before the list.
    if (set)
        Report(level, format, rule.GetID(), ruleName, set->GetElementName(), list);
    else
        Report(level, format, rule.GetID(), ruleName, list);
}

bool HasKnownRegistryRoot(const wxString& path)
{
    static const wchar_t* const ROOTS[] = {L"HKEY_LOCAL_MACHINE\\",  L"HKLM\\", L"HKEY_CLASSES_ROOT\\", L"HKCR\\",
                                           L"HKEY_CURRENT_CONFIG\\", L"HKCC\\", L"HKEY_USERS\\",        L"HKU\\"};
    // The root is the text up to and including the first backslash, in upper case: "hklm\Software"
    // gives "HKLM\", which matches.
    const size_t separator = path.find(wxS('\\'));
    // A bare root with no backslash, such as "HKLM", is rejected.
    if (separator == wxString::npos)
        return false;
    const wxString root = path.Left(separator + 1).Upper();
    for (const wchar_t* known : ROOTS) {
        if (root == known)
            return true;
    }
    return false;
}

ZorRpc::_CaseSensitivity ParseCaseSensitivity(const wxString& text)
{
    // Compared without regard to case; any other text, including the empty text, means
    // csFileSystem.
    if (text.IsSameAs(wxS("false"), false))
        return ZorRpc::csIgnoreCase;
    if (text.IsSameAs(wxS("true"), false))
        return ZorRpc::csCaseSensitive;
    return ZorRpc::csFileSystem;
}

} // namespace ZorAgent
