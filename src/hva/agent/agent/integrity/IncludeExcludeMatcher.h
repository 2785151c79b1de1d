// Which keys an entity set takes in, and in what order a walk visits them.
//
// An entity set selects entities through include and exclude entries
// (IncludeExcludes rows), each grouping key patterns (Patterns rows) and
// features (Features rows). An entry matches a key when it has at least one
// pattern or feature and all of them match; a key belongs to the set when an
// include entry matches it and no exclude entry does. A set without entries
// takes in every key.
//
// Patterns compare with the key relative to the set's base. On types with
// hierarchical names (files, directories, registry keys and values) a pattern
// matches through its stored expression; on the others as a wildcard pattern
// ("*" and "?") over the whole key. A pattern's case setting 0 ignores case,
// 1 respects it, and 2 follows the entity type.
//
// The scanner base (CIntegrityScanThread) owns one matcher, built with its
// type's row of the entity-type table, and loads it for each entity set before
// the type scanner walks the set; its IsKeyIncluded, IsKeyExcluded,
// MayContainIncludedKeys, GetRelativeKey, CompareWithCheckpoint and SortKeys
// are the matcher's. The scanner base derives from CIncludeExcludeHooks, so
// that CheckRuleFeatures and IsInEntitySet are its virtual operations.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/arrstr.h>
#include <wx/regex.h>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include "rpc/base/HashMap.h"
#include "rpc/integrity/SqlClauses.h"

namespace ZorRpc {
class CSqlEntitySet;
class CSqlIntegrityRule;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

struct CIntegrityEntityType;

// The decisions on features, which need the entity itself: the scanners
// implement them (the file scanner adds "executable", the host-metadata
// scanners their own, the directory scanners the path test of IsInEntitySet).
class CIncludeExcludeHooks {
public:
    virtual ~CIncludeExcludeHooks();

    // Whether the feature holds for the key. entity: the scanner's open handle
    // of the entity, or null. loadedSets: the entity sets of the scan (rows of
    // the type), or null. Here only "whereBaseInOtherSet" (name in any case),
    // on sets with hierarchical names: it holds when IsBaseInOtherSet equals
    // whether its value is "true" (in any case). Any other feature logs a
    // warning and does not hold.
    virtual bool CheckRuleFeatures(const wxString& key, const wxString& relativeKey, const void* entity,
                                   const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIncludeExcludeFeature& feature,
                                   const ZorRpc::XMLObjectList* loadedSets);
    // Whether the key's base lies in the set; false here.
    virtual bool IsInEntitySet(const wxString& key, const ZorRpc::CSqlEntitySet& set);

    // Whether IsInEntitySet holds for the key in a loaded set other than this one.
    bool IsBaseInOtherSet(const wxString& key, const ZorRpc::XMLObjectList* loadedSets,
                          const ZorRpc::CSqlEntitySet& set);
};

class CIncludeExcludeMatcher {
public:
    // The type gives the case rule and the path separator; the hooks outlive
    // the matcher.
    CIncludeExcludeMatcher(const CIntegrityEntityType& type, CIncludeExcludeHooks& hooks);
    ~CIncludeExcludeMatcher();
    CIncludeExcludeMatcher(const CIncludeExcludeMatcher&) = delete;
    CIncludeExcludeMatcher& operator=(const CIncludeExcludeMatcher&) = delete;

    // Loads the set's patterns and features and collects their entry ids. The
    // set and the loaded sets must outlive the matcher's use of them.
    void Load(wxSQLite3Database& database, const ZorRpc::CSqlEntitySet& set, const ZorRpc::XMLObjectList* loadedSets);

    const ZorRpc::CSqlIncludeExcludeFeatures& Features() const { return m_features; }
    const ZorRpc::CSqlIncludeExcludePatterns& Patterns() const { return m_patterns; }
    const ZorRpc::Int64Set& IncludeExcludeIds() const { return m_ids; }

    // Whether the set takes in the key. entity: the open handle of the entity
    // being tested, or null; only the features look at it.
    bool IsKeyIncluded(const wxString& base, const wxString& key, const void* entity);
    // Whether an exclude entry matches the key.
    bool IsKeyExcluded(const wxString& base, const wxString& key, const void* entity);
    // Whether keys below the container may belong to the set: false when
    // every include entry with a pattern has one whose components rule out the
    // container's path.
    bool MayContainIncludedKeys(const wxString& base, const wxString& container) const;

    // The key without the base: the part after the base and its separator,
    // empty for the base itself. A key that does not lie below the base (also
    // one that only begins with the same letters, as "/etcetera" with base
    // "/etc") is returned whole. Case as the type compares; the result keeps
    // the key's case.
    wxString GetRelativeKey(const wxString& base, const wxString& key) const;

    // Comparisons of keys by the type's case rule: below, at or above 0.
    int CompareKeys(const wxString& a, const wxString& b) const;
    // Component by component; a path that runs out first is the smaller.
    int CompareKeyPaths(const wxString& a, const wxString& b) const;
    // Against a walk's checkpoint: the set id in decimal, ":" and the last
    // finished key. Below 0: the key of that set is still to do; 0 or above:
    // done. An empty checkpoint leaves everything to do; another set's id
    // gives the sign of that id minus this one.
    int CompareWithCheckpoint(const wxString& checkpoint, std::int64_t entitySetId, const wxString& key) const;
    // Sorts by the type's case rule and frees the spare room.
    void SortKeys(wxArrayString& keys) const;

    // The rows of the set, in their query's order.
    static void LoadIncludeExcludeFeatures(wxSQLite3Database& database, const wxString& entityType,
                                           std::int64_t entitySetId, ZorRpc::CSqlIncludeExcludeFeatures& features);
    static void LoadIncludeExcludePatterns(wxSQLite3Database& database, const wxString& entityType,
                                           std::int64_t entitySetId, ZorRpc::CSqlIncludeExcludePatterns& patterns);
    static void CollectIncludeExcludeIds(const ZorRpc::CSqlIncludeExcludeFeatures& features,
                                         const ZorRpc::CSqlIncludeExcludePatterns& patterns, ZorRpc::Int64Set& ids);
    // The most components of a pattern, INT_MAX when one has a component
    // "**", 0 for no patterns (a walk of a set without patterns has no limit).
    static int GetMaxPatternDepth(const ZorRpc::CSqlIncludeExcludePatterns& patterns);

private:
    bool MatchIncludeExclude(std::int64_t id, bool exclude, const wxString& key, const wxString& relativeKey,
                             const void* entity);
    bool MatchesAnyEntry(bool exclude, const wxString& key, const wxString& relativeKey, const void* entity);
    bool PatternMatches(size_t index, const wxString& relativeKey) const;
    bool RulesOut(const ZorRpc::CSqlIncludeExcludePattern& pattern, const std::vector<wxString>& keyComponents) const;
    bool IsCaseSensitive(int caseSensitivity) const;
    bool HasEntries() const;
    std::vector<wxString> KeyComponents(const wxString& key) const;

    const CIntegrityEntityType& m_type;
    CIncludeExcludeHooks& m_hooks;
    const ZorRpc::CSqlEntitySet* m_set = nullptr;
    const ZorRpc::XMLObjectList* m_loadedSets = nullptr;
    ZorRpc::CSqlIncludeExcludeFeatures m_features;
    ZorRpc::CSqlIncludeExcludePatterns m_patterns;
    ZorRpc::Int64Set m_ids;
    // The expression of each pattern, by the type's case rule where the row's
    // own follows the file system's; null where a pattern has none.
    std::vector<const wxRegEx*> m_regExes;
    std::vector<std::unique_ptr<wxRegEx>> m_ownRegExes;
};

// The wildcard match of a whole text: "*" any run of characters, "?" one.
bool WildcardMatches(const wxString& pattern, const wxString& text, bool caseSensitive);

// Loads the rule's row by its id; false when there is none.
bool LoadIntegrityRule(wxSQLite3Database& database, int integrityRuleId, ZorRpc::CSqlIntegrityRule& rule);

} // namespace ZorAgent
