// Integrity rules stored as rows of the integrity database: one IntegrityRules
// row per rule, one row per entity set in the table of its type, one
// IncludeExcludes row per include or exclude element, and Patterns and
// Features rows beneath them. Variables in bases are expanded, bases split
// into a search base and an expression, path patterns turned into
// expressions; every part of a rule that cannot be honoured is reported as an
// agent event (8003 to 8014), and the set it belongs to is skipped where it
// cannot be stored.
//
// The integrity scheduler (CSystemIntegrityThread) stores its rules through one
// store on its own connection, inside the transaction of its rule pass:
// AddRuleToDb for each new rule, ExpandBase (without events) to learn whether
// a stored rule's bases still expand to the same search bases, and
// RuleProblemsReported to ask the agent for an early heartbeat. Database
// errors are not caught: they leave the transaction to the scheduler.
#pragma once

#include <cstdint>

#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include <wx/log.h>

#include "integrity/IntegrityPathPatterns.h"
#include "rpc/integrity/SqlClauses.h"

namespace ZorRpc {
class CEntitySet;
class CFileOrDirSet;
class CHierarchicalEntitySet;
class CIncludeOrExclude;
class CIntegrityRule;
class CSqlDirectoryEntitySet;
class CSqlEntitySet;
class CSqlRegistryEntitySet;
class CWqlSet;
class CSqlWqlEntitySet;
} // namespace ZorRpc

namespace ZorAgent {

class CIntegrityRuleStore {
public:
    // contentShorthand: the attribute names, separated by commas, that the
    // attribute "contents" stands for; "sha1" when empty.
    CIntegrityRuleStore(wxSQLite3Database& database, const wxString& contentShorthand);

    // Stores the rule and its entity sets in the order FileSets,
    // DirectorySets, GroupSets, InstalledSoftwareSets, PortSets, ProcessSets,
    // UserSets, RegistryKeySets, RegistryValueSets, ServiceSets, WqlSets.
    void AddRuleToDb(const ZorRpc::CIntegrityRule& rule);

    // Expands the variables of a base ("${env.NAME}" from the agent's
    // environment, "${reg.KEY\VALUE}" from the registry, others empty) and
    // splits it (SplitBase) by the file system's or the registry's paths.
    // False when it cannot be used; with report, after its event
    // (8003, 8012 or 8004), which names the rule.
    bool ExpandBase(const ZorRpc::CIntegrityRule& rule, const wxString& base, bool fileSystem, bool report,
                    CSplitBase& split);

    // Whether an event of a rule's problem was raised by this store.
    bool RuleProblemsReported() const { return m_ruleProblemsReported; }

    // Inserts one Features row: the case text "false" (in any case) stores
    // caseSensitive 0 and the value in lower case, "true" 1, anything else 2.
    static void AddFeature(wxSQLite3Database& database, std::int64_t includeExcludeId, const wxString& name,
                           const wxString& value, const wxString& caseSensitive);

private:
    template <typename Row, typename List, typename Prepare>
    void AddEntitySets(const ZorRpc::CIntegrityRule& rule, const List& sets, const CPathSyntax* paths, Prepare prepare);
    bool PrepareFileSystemSet(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CFileOrDirSet& set,
                              ZorRpc::CSqlDirectoryEntitySet& row, bool hashesContents);
    bool PrepareRegistrySet(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CHierarchicalEntitySet& set,
                            ZorRpc::CSqlRegistryEntitySet& row, bool hashesContents);
    bool PrepareWqlSet(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CWqlSet& set, ZorRpc::CSqlWqlEntitySet& row);
    // The row's monitor flags from the set's attribute list; "contents" stands
    // for the content shorthand where the type hashes content.
    void SetMonitorFlags(const ZorRpc::CEntitySet& set, ZorRpc::CSqlEntitySet& row, bool hashesContents) const;
    // paths: those of a type with hierarchical names, whose patterns become
    // expressions; null for the others.
    void AddEntitySetToDb(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CEntitySet& set, ZorRpc::CSqlEntitySet& row,
                          const CPathSyntax* paths);
    template <typename Clauses>
    void AddIncludeExcludesToDb(const ZorRpc::CIntegrityRule& rule, const ZorRpc::CEntitySet& set,
                                const ZorRpc::CSqlEntitySet& row, const Clauses& clauses, bool exclude,
                                const CPathSyntax* paths);
    void AddPatternToDb(std::int64_t includeExcludeId, const wxString& pattern, const wxString& caseSensitive,
                        const CPathSyntax* paths);
    bool ExpandVariables(const ZorRpc::CIntegrityRule& rule, wxString& text, bool report);
    void ReportBase(const ZorRpc::CIntegrityRule& rule, const wxString& base);
    void ReportNames(wxLogLevel level, const wchar_t* format, const ZorRpc::CIntegrityRule& rule,
                     const ZorRpc::CEntitySet* set, const ZorRpc::WxStringSet& names);
    // Logs the event and notes that a rule had a problem.
    template <typename... Args>
    void Report(wxLogLevel level, const wchar_t* format, const Args&... args);

    wxSQLite3Database& m_database;
    wxString m_contentShorthand;
    bool m_ruleProblemsReported = false;
};

// True when the registry path begins with one of the roots that integrity
// monitoring accepts ("HKEY_LOCAL_MACHINE\", "HKLM\", "HKEY_CLASSES_ROOT\",
// "HKCR\", "HKEY_CURRENT_CONFIG\", "HKCC\", "HKEY_USERS\", "HKU\"), compared
// in upper case; the current user's hive is not among them.
bool HasKnownRegistryRoot(const wxString& path);

// The case sensitivity of a clause's "caseSensitive" text.
ZorRpc::_CaseSensitivity ParseCaseSensitivity(const wxString& text);

} // namespace ZorAgent
