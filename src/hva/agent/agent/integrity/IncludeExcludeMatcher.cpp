/*
 * Decides whether an entity set takes in a key by loading the set's include and exclude pattern
 * and feature rows from the database and testing keys, relative to the set's base, against them.
 * Load must run before any test. It records the set and the loaded sets, fills the pattern and
 * feature lists, gathers the distinct entry ids and picks one compiled expression per pattern.
 * IsKeyIncluded and IsKeyExcluded pass each entry id to MatchIncludeExclude, which requires every
 * pattern and feature of that id and side to match, and hands feature decisions to the hooks
 * object. MayContainIncludedKeys prunes containers by comparing path components with pattern
 * components. The comparison helpers order keys and checkpoints by the type's case rule and
 * separator.
 */
#include "integrity/IncludeExcludeMatcher.h"

#include <algorithm>

#include <wx/filename.h>

#include "integrity/IntegrityEntityTypes.h"
#include "rpc/base/ExtendedRegEx.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntitySets.h"

namespace ZorAgent {

namespace {

using ZorRpc::CSqlIncludeExcludeFeature;
using ZorRpc::CSqlIncludeExcludePattern;

// Splits at every occurrence of the separator and drops empty pieces, so leading, trailing or
// doubled separators give no empty component; e.g. "/a//b/" with "/" gives {"a", "b"}. An empty
// separator returns the whole text as one piece, or nothing for empty text.
std::vector<wxString> SplitAt(const wxString& text, const wxString& separator)
{
    std::vector<wxString> components;
    if (separator.empty()) {
        if (!text.empty())
            components.push_back(text);
        return components;
    }
    size_t start = 0;
    // The last piece ends at the text's length once no separator remains, and start then moves
    // past the length, which ends the loop; e.g. "a/" yields "a" and then stops at start 3.
    while (start <= text.length()) {
        size_t end = text.find(separator, start);
        if (end == wxString::npos)
            end = text.length();
        if (end > start)
            components.push_back(text.Mid(start, end - start));
        start = end + separator.length();
    }
    return components;
}

// Runs the select over the set's rows of a view; its parameters are the set
// id and the entity type.
template <typename List>
void LoadRows(wxSQLite3Database& database, const wxString& sql, const wxString& entityType, std::int64_t entitySetId,
              List& rows)
{
    // The list is cleared first, so a load for another set never keeps rows of the previous one.
    rows.DeleteChildren();
    wxSQLite3Statement select = database.PrepareStatement(sql);
    select.Bind(1, wxLongLong(entitySetId));
    select.Bind(2, entityType);
    wxSQLite3ResultSet result = select.ExecuteQuery();
    rows.SQLLoad(result);
}

// Greedy two-index match. On a mismatch after a "*", the match retries with that star taking one
// more text character. Example: "a*c" on "abbc": "a" matches, the star is recorded at text 1, "c"
// fails on both "b"s while the star absorbs them, then "c" matches and the pattern is used up, so
// the whole text matches.
bool WildcardMatchesWhole(const wxString& pattern, const wxString& text)
{
    // Backtracks to the last "*" only: a later "*" can always take what an
    // earlier one would have.
    size_t p = 0;
    size_t t = 0;
    size_t starPattern = wxString::npos;
    size_t starText = 0;
    // Each retry advances starText by one, so the loop always ends.
    while (t < text.length()) {
        if (p < pattern.length() && (pattern[p] == wxS('?') || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.length() && pattern[p] == wxS('*')) {
            starPattern = p++;
            starText = t;
        } else if (starPattern != wxString::npos) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the text, so "abc*" still matches "abc".
    while (p < pattern.length() && pattern[p] == wxS('*'))
        ++p;
    // Any pattern character left over means the text ran out before the pattern did.
    return p == pattern.length();
}

int Sign(int value)
{
    // Maps any int to -1, 0 or 1, so a difference of two sizes keeps only its direction.
    return (value > 0) - (value < 0);
}

// Both comparators are plain functions so that SortKeys can hand either one to
// wxArrayString::Sort.
int CompareCaseSensitively(const wxString& a, const wxString& b)
{
    return a.compare(b);
}

int CompareIgnoringCase(const wxString& a, const wxString& b)
{
    return a.CmpNoCase(b);
}

} // namespace

// ------------------------------------------------------------ CIncludeExcludeHooks

CIncludeExcludeHooks::~CIncludeExcludeHooks() = default;

bool CIncludeExcludeHooks::CheckRuleFeatures(const wxString& key, const wxString&, const void*,
                                             const ZorRpc::CSqlEntitySet& set,
                                             const ZorRpc::CSqlIncludeExcludeFeature& feature,
                                             const ZorRpc::XMLObjectList* loadedSets)
{
    // The name is compared without case, and the feature applies only to hierarchical sets; e.g. a
    // value of "false" makes it hold exactly when no other loaded set claims the key.
    if (feature.GetName().IsSameAs(wxS("whereBaseInOtherSet"), false) && set.HasHierarchicalNames())
        return IsBaseInOtherSet(key, loadedSets, set) == feature.GetValue().IsSameAs(wxS("true"), false);
    // Unknown features, and whereBaseInOtherSet on a set without hierarchical names, end here; in
    // this base implementation the warning is logged on every call.
    ZorRpc::LogWarning(L"Integrity monitoring '%s' feature not supported for entities of type %s", feature.GetName(),
                       set.EntityType());
    return false;
}

bool CIncludeExcludeHooks::IsInEntitySet(const wxString&, const ZorRpc::CSqlEntitySet&)
{
    return false;
}

bool CIncludeExcludeHooks::IsBaseInOtherSet(const wxString& key, const ZorRpc::XMLObjectList* loadedSets,
                                            const ZorRpc::CSqlEntitySet& set)
{
    // Without loaded sets there is nothing to compare against, so the base counts as not lying in
    // another set.
    if (!loadedSets)
        return false;
    for (const ZorRpc::XMLObject* child : loadedSets->Children()) {
        const auto& other = static_cast<const ZorRpc::CSqlEntitySet&>(*child);
        // The set itself is skipped by id, so a key never counts as lying in another set because
        // of its own set.
        if (other.GetEntitySetId() != set.GetEntitySetId() && IsInEntitySet(key, other))
            return true;
    }
    return false;
}

// ---------------------------------------------------------- CIncludeExcludeMatcher

CIncludeExcludeMatcher::CIncludeExcludeMatcher(const CIntegrityEntityType& type, CIncludeExcludeHooks& hooks)
    : m_type(type), m_hooks(hooks)
{
}

CIncludeExcludeMatcher::~CIncludeExcludeMatcher() = default;

void CIncludeExcludeMatcher::Load(wxSQLite3Database& database, const ZorRpc::CSqlEntitySet& set,
                                  const ZorRpc::XMLObjectList* loadedSets)
{
    // Kept as pointers: later tests read the set's hierarchy flag and pass both objects to the
    // hooks, so they must stay alive until the next Load.
    m_set = &set;
    m_loadedSets = loadedSets;
    LoadIncludeExcludeFeatures(database, set.EntityType(), set.GetEntitySetId(), m_features);
    LoadIncludeExcludePatterns(database, set.EntityType(), set.GetEntitySetId(), m_patterns);
    // Ids come from both lists, so an entry that has only features or only patterns is still
    // tested.
    CollectIncludeExcludeIds(m_features, m_patterns, m_ids);

    // A row compiles by the file system's case rule where its setting leaves
    // the rule to the type; a type that compares otherwise compiles anew.
    m_regExes.clear();
    m_ownRegExes.clear();
    for (const CSqlIncludeExcludePattern* pattern : m_patterns) {
        // byType is true for any setting other than the two explicit ones, that is, where the row
        // leaves the case rule to the type.
        const bool byType = pattern->GetCaseSensitivity() != ZorRpc::csIgnoreCase &&
                            pattern->GetCaseSensitivity() != ZorRpc::csCaseSensitive;
        // When the type's case rule equals the file system's, the row's own compiled expression
        // already fits and is reused; only a mismatch needs a private compile, kept alive in
        // m_ownRegExes.
        if (byType && m_type.IsCaseSensitive() != wxFileName::IsCaseSensitive()) {
            m_ownRegExes.push_back(ZorRpc::CompileExtendedRegEx(pattern->GetRegExPattern(), m_type.IsCaseSensitive()));
            // m_regExes stays index-aligned with m_patterns, which PatternMatches relies on. The
            // unique_ptr keeps each expression at a fixed address when m_ownRegExes grows.
            m_regExes.push_back(m_ownRegExes.back().get());
        } else {
            m_regExes.push_back(pattern->m_RegEx.get());
        }
    }
}

bool CIncludeExcludeMatcher::HasEntries() const
{
    return m_patterns.GetCount() != 0 || m_features.GetCount() != 0;
}

bool CIncludeExcludeMatcher::IsKeyIncluded(const wxString& base, const wxString& key, const void* entity)
{
    // A set with no rows takes in every key, so the entry loops are skipped.
    if (!HasEntries())
        return true;
    const wxString relativeKey = GetRelativeKey(base, key);
    // Exclusion overrides inclusion: a key matched by both an include and an exclude entry is left
    // out. With only exclude entries, no include entry can match, so every key is refused.
    return MatchesAnyEntry(false, key, relativeKey, entity) && !MatchesAnyEntry(true, key, relativeKey, entity);
}

bool CIncludeExcludeMatcher::IsKeyExcluded(const wxString& base, const wxString& key, const void* entity)
{
    // Unlike IsKeyIncluded, a set without entries excludes nothing.
    return HasEntries() && MatchesAnyEntry(true, key, GetRelativeKey(base, key), entity);
}

bool CIncludeExcludeMatcher::MatchesAnyEntry(bool exclude, const wxString& key, const wxString& relativeKey,
                                             const void* entity)
{
    // Entries are alternatives: the first matching entry decides.
    for (long long id : m_ids) {
        if (MatchIncludeExclude(id, exclude, key, relativeKey, entity))
            return true;
    }
    return false;
}

bool CIncludeExcludeMatcher::MatchIncludeExclude(std::int64_t id, bool exclude, const wxString& key,
                                                 const wxString& relativeKey, const void* entity)
{
    // hasRows separates "this id has no rows on this side" from "all its rows matched". Without
    // it, an id with only exclude rows would count as a matching include entry for every key.
    bool hasRows = false;
    for (size_t i = 0; i < m_patterns.GetCount(); ++i) {
        const CSqlIncludeExcludePattern& pattern = *m_patterns.Get(i);
        if (pattern.GetIncludeExcludeId() != id || pattern.GetExclude() != exclude)
            continue;
        hasRows = true;
        // The rows of an entry must all match; features are consulted only after every pattern of
        // the entry has matched.
        if (!PatternMatches(i, relativeKey))
            return false;
    }
    for (const CSqlIncludeExcludeFeature* feature : m_features) {
        if (feature->GetIncludeExcludeId() != id || feature->GetExclude() != exclude)
            continue;
        hasRows = true;
        // The hooks get the full key as well as the relative one, plus the set and the loaded sets
        // stored by Load.
        if (!m_hooks.CheckRuleFeatures(key, relativeKey, entity, *m_set, *feature, m_loadedSets))
            return false;
    }
    return hasRows;
}

bool CIncludeExcludeMatcher::PatternMatches(size_t index, const wxString& relativeKey) const
{
    // Hierarchical sets test the relative key with the compiled expression. A null expression
    // counts as a match, so a pattern row without one does not narrow its entry.
    if (m_set->HasHierarchicalNames()) {
        const wxRegEx* expression = m_regExes[index];
        return !expression || expression->Matches(relativeKey);
    }
    const CSqlIncludeExcludePattern& pattern = *m_patterns.Get(index);
    // Other sets match the stored wildcard text against the whole relative key.
    return WildcardMatches(pattern.GetPattern(), relativeKey, IsCaseSensitive(pattern.GetCaseSensitivity()));
}

bool CIncludeExcludeMatcher::IsCaseSensitive(int caseSensitivity) const
{
    if (caseSensitivity == ZorRpc::csIgnoreCase)
        return false;
    if (caseSensitivity == ZorRpc::csCaseSensitive)
        return true;
    // Any value other than the two explicit settings follows the entity type.
    return m_type.IsCaseSensitive();
}

bool CIncludeExcludeMatcher::MayContainIncludedKeys(const wxString& base, const wxString& container) const
{
    if (!HasEntries())
        return true;
    // The container's relative path is split into components, which are compared position by
    // position with each include pattern's components.
    const std::vector<wxString> keyComponents = KeyComponents(GetRelativeKey(base, container));
    for (long long id : m_ids) {
        // Per entry: hasIncludes becomes true once the entry has any include row, and ruledOut
        // once any of its include patterns cannot reach below the container.
        bool hasIncludes = false;
        bool ruledOut = false;
        for (const CSqlIncludeExcludePattern* pattern : m_patterns) {
            if (pattern->GetIncludeExcludeId() == id && !pattern->GetExclude()) {
                hasIncludes = true;
                // One pattern that rules the container out is enough for the whole entry, since
                // all of an entry's patterns must match.
                ruledOut = ruledOut || RulesOut(*pattern, keyComponents);
            }
        }
        for (const CSqlIncludeExcludeFeature* feature : m_features)
            hasIncludes = hasIncludes || (feature->GetIncludeExcludeId() == id && !feature->GetExclude());
        // Exclude rows never prune. A set with only exclude entries makes this return false for
        // every container, matching IsKeyIncluded, which then refuses every key.
        if (hasIncludes && !ruledOut)
            return true;
    }
    return false;
}

bool CIncludeExcludeMatcher::RulesOut(const CSqlIncludeExcludePattern& pattern,
                                      const std::vector<wxString>& keyComponents) const
{
    const wxArrayString& components = pattern.m_PathComponents;
    if (components.empty() || keyComponents.empty())
        return true;
    const bool caseSensitive = IsCaseSensitive(pattern.GetCaseSensitivity());
    for (size_t i = 0; i < keyComponents.size(); ++i) {
        if (i >= components.size())
            return true;
        // A "**" component can span any depth, so nothing after it can rule the container out.
        if (components[i] == wxS("**"))
            return false;
        if (!WildcardMatches(components[i], keyComponents[i], caseSensitive))
            return true;
    }
    return false;
}

std::vector<wxString> CIncludeExcludeMatcher::KeyComponents(const wxString& key) const
{
    // Uses the type's separator; with an empty separator the whole key is one component.
    return SplitAt(key, m_type.pathSeparator);
}

wxString CIncludeExcludeMatcher::GetRelativeKey(const wxString& base, const wxString& key) const
{
    // Without a base, keys are already relative.
    if (base.empty())
        return key;
    // Types that ignore case also accept a base that differs only in case. Mid then cuts
    // base.length() characters from the original key, so the result keeps the key's own case.
    const bool below = key.StartsWith(base) || (!m_type.IsCaseSensitive() && key.Lower().StartsWith(base.Lower()));
    if (!below)
        return key;
    const wxString rest = key.Mid(base.length());
    const wxString separator = m_type.pathSeparator;
    // The key is the base itself, so the relative key is empty.
    if (rest.empty())
        return rest;
    // With no separator there is no boundary to check, and the rest after the prefix is returned
    // as it is.
    if (separator.empty())
        return rest;
    // Only the separator's first character is checked and dropped; e.g. base "/etc" and key
    // "/etc/hosts" give "hosts".
    if (rest.StartsWith(separator[0]))
        return rest.Mid(1);
    // The root ends with the separator and is its own boundary; anywhere else
    // the base must end where a component ends.
    return base.EndsWith(separator[0]) ? rest : key;
}

int CIncludeExcludeMatcher::CompareKeys(const wxString& a, const wxString& b) const
{
    return m_type.IsCaseSensitive() ? CompareCaseSensitively(a, b) : CompareIgnoringCase(a, b);
}

int CIncludeExcludeMatcher::CompareKeyPaths(const wxString& a, const wxString& b) const
{
    // Without a separator there are no components, so the keys compare whole.
    if (wxString(m_type.pathSeparator).empty())
        return CompareKeys(a, b);
    const std::vector<wxString> first = KeyComponents(a);
    const std::vector<wxString> second = KeyComponents(b);
    // Compares pairwise up to the shorter path; e.g. "a/b" against "a/b/c" ties on both
    // components, and the size difference -1 makes "a/b" the smaller.
    for (size_t i = 0; i < first.size() && i < second.size(); ++i) {
        const int order = CompareKeys(first[i], second[i]);
        if (order != 0)
            return order;
    }
    return Sign(static_cast<int>(first.size()) - static_cast<int>(second.size()));
}

int CIncludeExcludeMatcher::CompareWithCheckpoint(const wxString& checkpoint, std::int64_t entitySetId,
                                                  const wxString& key) const
{
    // An empty checkpoint means nothing is done yet, so every key is still to do.
    if (checkpoint.empty())
        return -1;
    size_t digits = 0;
    // The leading decimal digits are read as the checkpoint's set id.
    while (digits < checkpoint.length() && wxIsdigit(checkpoint[digits]))
        ++digits;
    wxLongLong_t checkpointSetId = 0;
    // A checkpoint without a positive leading id yields 0 for every key.
    if (digits == 0 || !checkpoint.Left(digits).ToLongLong(&checkpointSetId, 10) || checkpointSetId <= 0)
        return 0;
    // A checkpoint in another set decides by id alone; e.g. checkpoint "7:..." gives 1 when tested
    // in set 5 and -1 in set 9.
    if (checkpointSetId != entitySetId)
        return checkpointSetId > entitySetId ? 1 : -1;
    // A checkpoint of this set with nothing after the id, or no ":" after it, also yields 0.
    if (digits == checkpoint.length() || checkpoint[digits] != wxS(':'))
        return 0;
    // Compares the stored last key with this key by path components; e.g. "5:/a/b" against key
    // "/a/c" in set 5 gives a negative result, so "/a/c" is still to do.
    return CompareKeyPaths(checkpoint.Mid(digits + 1), key);
}

void CIncludeExcludeMatcher::SortKeys(wxArrayString& keys) const
{
    // The case rule is the type's, not any pattern's.
    keys.Sort(m_type.IsCaseSensitive() ? CompareCaseSensitively : CompareIgnoringCase);
    keys.Shrink();
}

void CIncludeExcludeMatcher::LoadIncludeExcludeFeatures(wxSQLite3Database& database, const wxString& entityType,
                                                        std::int64_t entitySetId,
                                                        ZorRpc::CSqlIncludeExcludeFeatures& features)
{
    // A default row only supplies column names for the query.
    const CSqlIncludeExcludeFeature row;
    LoadRows(database,
             ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]=?2 ORDER BY [%s];", features.ElementName(),
                            row.AttrEntitySetId(), row.AttrEntityType(), row.AttrExclude()),
             entityType, entitySetId, features);
}

void CIncludeExcludeMatcher::LoadIncludeExcludePatterns(wxSQLite3Database& database, const wxString& entityType,
                                                        std::int64_t entitySetId,
                                                        ZorRpc::CSqlIncludeExcludePatterns& patterns)
{
    const CSqlIncludeExcludePattern row;
    // Patterns are ordered by entry id, then by exclude flag. MatchIncludeExclude scans the whole
    // list for each id, so its results do not depend on this order.
    LoadRows(database,
             ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]=?2 ORDER BY [%s],[%s];", patterns.ElementName(),
                            row.AttrEntitySetId(), row.AttrEntityType(), row.AttrIncludeExcludeId(), row.AttrExclude()),
             entityType, entitySetId, patterns);
}

void CIncludeExcludeMatcher::CollectIncludeExcludeIds(const ZorRpc::CSqlIncludeExcludeFeatures& features,
                                                      const ZorRpc::CSqlIncludeExcludePatterns& patterns,
                                                      ZorRpc::Int64Set& ids)
{
    // The set removes duplicates, so each entry id appears once however many rows it has.
    ids.clear();
    for (const CSqlIncludeExcludeFeature* feature : features)
        ids.insert(feature->GetIncludeExcludeId());
    for (const CSqlIncludeExcludePattern* pattern : patterns)
        ids.insert(pattern->GetIncludeExcludeId());
}

int CIncludeExcludeMatcher::GetMaxPatternDepth(const ZorRpc::CSqlIncludeExcludePatterns& patterns)
{
    int depth = 0;
    for (const CSqlIncludeExcludePattern* pattern : patterns) {
        const wxArrayString& components = pattern->m_PathComponents;
        // A "**" component can reach any depth, so INT_MAX is returned at once without looking at
        // the remaining patterns.
        if (components.Index(wxS("**")) != wxNOT_FOUND)
            return INT_MAX;
        depth = std::max(depth, static_cast<int>(components.size()));
    }
    return depth;
}

bool WildcardMatches(const wxString& pattern, const wxString& text, bool caseSensitive)
{
    if (caseSensitive)
        return WildcardMatchesWhole(pattern, text);
    // Ignoring case lowercases both sides and reuses the case-sensitive matcher.
    return WildcardMatchesWhole(pattern.Lower(), text.Lower());
}

bool LoadIntegrityRule(wxSQLite3Database& database, int integrityRuleId, ZorRpc::CSqlIntegrityRule& rule)
{
    // The id is set before SQLLoad so that the load finds this rule's row; SQLLoad's result is
    // returned.
    rule.SetIntegrityRuleId(integrityRuleId);
    return rule.SQLLoad(database, nullptr);
}

} // namespace ZorAgent
