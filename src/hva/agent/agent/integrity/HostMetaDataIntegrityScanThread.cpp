/*
 * Turns host query results into integrity entities and their recorded attributes. Each subclass
 * supplies the query through FetchHostData and may rename host attributes (MapAttributeName) or
 * claim features (FeatureRule). EnsureHostData fills m_hostData once, when it is still empty, and
 * MatchSet, GatherAttributes and the feature checks all read that one list. m_current is the
 * object under consideration: MatchSet sets it for each object before the matcher runs, so feature
 * checks see that object, and FindHostObject or SetCurrentObject set it otherwise. FormatAttribute
 * and MatchHostAttribute record or compare nothing while no object is current.
 */
#include "integrity/HostMetaDataIntegrityScanThread.h"

#include "host/AccountGatherers.h"
#include "host/HostMetaDataQueries.h"
#include "host/ListenPorts.h"
#include "host/ProcessGatherers.h"
#include "host/RegistryGatherers.h"
#include "host/ServiceGatherers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorAgent {

namespace {

// Suffix that turns a mapped attribute name into the name of its readable twin, e.g. "user" into
// "userFriendly".
const wxString FRIENDLY = wxS("Friendly");

// A host query with at most one option.
bool RunQuery(HostMetaDataGatherer gatherer, const wchar_t* option, ZorRpc::CHostMetaDataQueryResult& result)
{
    const wxString argument = option ? wxString(option) : wxString();
    return gatherer(result, option ? 1 : 0, &argument);
}

// Case-insensitive membership; an empty list matches nothing.
bool IsOneOf(const wxString& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* candidate : names) {
        if (name.IsSameAs(candidate, false))
            return true;
    }
    return false;
}

// Ports and processes: the SIDs are the recorded "user" and "group", the
// account names their friendly values.
wxString MapOwnerAttributeName(const wxString& name)
{
    if (name == wxS("user") || name == wxS("group"))
        return name + FRIENDLY;
    if (name == wxS("userId"))
        return wxS("user");
    if (name == wxS("groupId"))
        return wxS("group");
    return name;
}

} // namespace

CHostMetaDataIntegrityScanThread::CHostMetaDataIntegrityScanThread(const wxString& entityType,
                                                                   ZorRpc::CRunnable* owner,
                                                                   ZorRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(*FindIntegrityEntityType(entityType), owner, subscan)
{
}

// An empty result counts as not fetched, so a query that yields no objects is run again on every
// call.
bool CHostMetaDataIntegrityScanThread::EnsureHostData()
{
    if (m_hostData.m_HostMetaDatas.GetCount() > 0)
        return true;
    const std::uint32_t start = ZorRpc::SystemTickCount();
    if (!FetchHostData(m_hostData)) {
        ZorRpc::LogError(L"Error fetching host data for %s objects.", EntityType());
        return false;
    }
    // The elapsed ticks since start are passed to TraceSlow, which presumably formats them into
    // the first placeholder.
    TraceSlow(start, L"%u msec fetching host meta-data for %s objects.", EntityType());
    return true;
}

bool CHostMetaDataIntegrityScanThread::FindHostObject(const wxString& key)
{
    // Cleared first, so a failed search leaves no object current.
    m_current = nullptr;
    for (const ZorRpc::CHostMetaData* object : m_hostData.m_HostMetaDatas) {
        // The first object whose identifier compares equal as a key path is taken; the list is
        // searched in its order.
        if (Matcher().CompareKeyPaths(object->GetIdentifier(), key) == 0) {
            m_current = object;
            return true;
        }
    }
    ZorRpc::LogWarning(L"Couldn't find %s with key %s in our list of objects.", EntityType(), key);
    return false;
}

// Requires a current object; every caller checks m_current before coming here, directly or through
// its own caller.
const ZorRpc::CHostMetaDataAttribute* CHostMetaDataIntegrityScanThread::FindAttribute(const wxString& mappedName,
                                                                                      bool caseSensitive) const
{
    for (const ZorRpc::CHostMetaDataAttribute* attribute : m_current->m_Attributes) {
        if (MapAttributeName(attribute->GetName()).IsSameAs(mappedName, caseSensitive))
            return attribute;
    }
    return nullptr;
}

bool CHostMetaDataIntegrityScanThread::FindFriendlyValue(const wxString& mappedName, wxString& value) const
{
    // The twin's name is matched with case, against mapped names.
    const ZorRpc::CHostMetaDataAttribute* twin = FindAttribute(mappedName + FRIENDLY, true);
    value = twin ? twin->GetValue() : wxString();
    return twin != nullptr;
}

bool CHostMetaDataIntegrityScanThread::MatchHostAttribute(const wxString& name, const wxString& pattern,
                                                          bool wildcard, bool friendly, bool caseSensitive) const
{
    if (!m_current)
        return false;
    const ZorRpc::CHostMetaDataAttribute* attribute = FindAttribute(name, false);
    if (!attribute)
        return false;
    wxString value = attribute->GetValue();
    // For a friendly feature the twin's value replaces the attribute's own; an attribute without a
    // twin does not match.
    if (friendly && !FindFriendlyValue(MapAttributeName(attribute->GetName()), value))
        return false;
    if (wildcard)
        return WildcardMatches(pattern, value, caseSensitive);
    // An exact comparison is made only for a friendly, case-sensitive feature; every other
    // non-wildcard case ignores case. For a service, "state" = "running" matches a "Running" twin
    // unless the feature asks for case.
    return friendly && caseSensitive ? value == pattern : value.IsSameAs(pattern, false);
}

bool CHostMetaDataIntegrityScanThread::FeatureRule(const wxString&, CFeatureRule&) const
{
    // The base type claims no feature, so all features go to CIntegrityScanThread.
    return false;
}

bool CHostMetaDataIntegrityScanThread::CheckRuleFeatures(const wxString& key, const wxString& relativeKey,
                                                         const void* entity, const ZorRpc::CSqlEntitySet& set,
                                                         const ZorRpc::CSqlIncludeExcludeFeature& feature,
                                                         const ZorRpc::XMLObjectList* loadedSets)
{
    CFeatureRule rule;
    if (!FeatureRule(feature.GetName(), rule))
        return CIntegrityScanThread::CheckRuleFeatures(key, relativeKey, entity, set, feature, loadedSets);
    // The feature's own case setting overrides the scanner's; any other setting keeps the host
    // default.
    bool caseSensitive = IsCaseSensitive();
    if (feature.GetCaseSensitivity() == ZorRpc::csIgnoreCase)
        caseSensitive = false;
    else if (feature.GetCaseSensitivity() == ZorRpc::csCaseSensitive)
        caseSensitive = true;
    return MatchHostAttribute(feature.GetName(), feature.GetValue(), rule.wildcard, rule.friendly, caseSensitive);
}

bool CHostMetaDataIntegrityScanThread::ScanEntities()
{
    // A failed fetch stops the scan before the base runs it.
    return EnsureHostData() && CIntegrityScanThread::ScanEntities();
}

bool CHostMetaDataIntegrityScanThread::MatchSet(const ZorRpc::XMLObjectList&, const ZorRpc::CSqlEntitySet& set,
                                                const ZorRpc::CSqlIntegrityRule& rule, int)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchSet(): IntegrityRule {%d:%s} %s {%I64d}", rule.GetIntegrityRuleId(),
                     rule.GetName(), set.GetElementName(), set.GetEntitySetId());
    // The loaded sets and depth limit play no part: every object is tested against the set
    // directly.
    if (!EnsureHostData())
        return false;
    // Inserts are batched in one transaction; a stop request rolls back the whole set's inserts.
    BeginTransaction();
    for (const ZorRpc::CHostMetaData* object : m_hostData.m_HostMetaDatas) {
        if (IsStopRequested()) {
            RollbackTransaction();
            return false;
        }
        // Made current before the matcher runs, so host feature checks read this object's
        // attributes.
        m_current = object;
        const wxString& key = object->GetIdentifier();
        // Empty relative path and null entity: only the key and the current object inform the
        // matcher.
        if (!Matcher().IsKeyIncluded(wxString(), key, nullptr))
            continue;
        ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", key);
        // The canonical key is lower case on case-insensitive hosts.
        InsertEntity(set, rule, key, IsCaseSensitive() ? key : key.Lower());
    }
    CommitTransaction();
    return true;
}

void CHostMetaDataIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"Gathering attributes for %s '%s' which appears in %Iu entity sets",
                     EntityType(), key, entities.size());
    // The current object is reused when its identifier equals the key exactly; otherwise the list
    // is fetched if needed and searched. With no object found nothing is recorded.
    if ((!m_current || m_current->GetIdentifier() != key) && !(EnsureHostData() && FindHostObject(key)))
        return;
    ZorRpc::MapStringToInt64Set attributes;
    CollectMonitoredAttributes(entities, attributes);
    // Only the base's per-entity state is reset before the attributes are recorded.
    CIntegrityScanThread::ResetEntityState();
    RecordAttributes(key, attributes);
}

void CHostMetaDataIntegrityScanThread::FormatAttribute(const wxString&, const wxString& monitorFlag,
                                                       const ZorRpc::Int64Set& ids)
{
    if (!m_current)
        return;
    // The flag's attribute name is looked up with case; a missing attribute records nothing.
    // Without a twin the friendly value stays empty.
    const wxString name = AttributeNameFromMonitorFlag(monitorFlag);
    const ZorRpc::CHostMetaDataAttribute* attribute = FindAttribute(name, true);
    if (!attribute)
        return;
    wxString friendly;
    FindFriendlyValue(name, friendly);
    RecordAttribute(monitorFlag, attribute->GetValue(), friendly, ids);
}

CUserIntegrityScanThread::CUserIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("User"), owner, subscan)
{
}

bool CUserIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetUsers, nullptr, result);
}

// Every feature names an attribute; "group" is matched by the group's name.
bool CUserIntegrityScanThread::FeatureRule(const wxString& name, CFeatureRule& rule) const
{
    rule.friendly = name.IsSameAs(wxS("group"), false);
    return true;
}

CGroupIntegrityScanThread::CGroupIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("Group"), owner, subscan)
{
}

bool CGroupIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetGroups, nullptr, result);
}

CInstalledSoftwareIntegrityScanThread::CInstalledSoftwareIntegrityScanThread(ZorRpc::CRunnable* owner,
                                                                             ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("InstalledSoftware"), owner, subscan)
{
}

bool CInstalledSoftwareIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetInstalledSoftware, nullptr, result);
}

bool CInstalledSoftwareIntegrityScanThread::FeatureRule(const wxString& name, CFeatureRule&) const
{
    // "manufacturer" and "name" are claimed, compared with wildcards against the raw value.
    return IsOneOf(name, {L"manufacturer", L"name"});
}

CPortIntegrityScanThread::CPortIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("Port"), owner, subscan)
{
}

bool CPortIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetListenPorts, L"detailed", result);
}

wxString CPortIntegrityScanThread::MapAttributeName(const wxString& name) const
{
    return MapOwnerAttributeName(name);
}

bool CPortIntegrityScanThread::FeatureRule(const wxString& name, CFeatureRule& rule) const
{
    // "user" and "group" match the account names; "path" and "process" the raw values.
    rule.friendly = IsOneOf(name, {L"user", L"group"});
    return rule.friendly || IsOneOf(name, {L"path", L"process"});
}

CProcessIntegrityScanThread::CProcessIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("Process"), owner, subscan)
{
}

wxString CProcessIntegrityScanThread::MapAttributeName(const wxString& name) const
{
    return MapOwnerAttributeName(name);
}

bool CProcessIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetRunningProcesses, L"integrityFormat", result);
}

bool CProcessIntegrityScanThread::FeatureRule(const wxString& name, CFeatureRule& rule) const
{
    rule.friendly = IsOneOf(name, {L"user", L"group"});
    return rule.friendly || IsOneOf(name, {L"path", L"commandLine"});
}

bool CProcessIntegrityScanThread::CheckRuleFeatures(const wxString& key, const wxString& relativeKey,
                                                    const void* entity, const ZorRpc::CSqlEntitySet& set,
                                                    const ZorRpc::CSqlIncludeExcludeFeature& feature,
                                                    const ZorRpc::XMLObjectList* loadedSets)
{
    CFeatureRule rule;
    // For a claimed feature with no current object, the object is looked up by key; when none is
    // found the feature fails without reaching the base.
    if (FeatureRule(feature.GetName(), rule) && !HasCurrentObject() && !FindHostObject(key))
        return false;
    return CHostMetaDataIntegrityScanThread::CheckRuleFeatures(key, relativeKey, entity, set, feature, loadedSets);
}

CServiceIntegrityScanThread::CServiceIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CHostMetaDataIntegrityScanThread(wxS("Service"), owner, subscan)
{
}

bool CServiceIntegrityScanThread::FetchHostData(ZorRpc::CHostMetaDataQueryResult& result)
{
    return RunQuery(GetServices, L"detailed", result);
}

wxString CServiceIntegrityScanThread::MapAttributeName(const wxString& name) const
{
    // The host's "serviceStartName" is recorded and matched as "logOnAs".
    return name == wxS("serviceStartName") ? wxString(wxS("logOnAs")) : name;
}

// The state's name ("running") is compared whole, without regard to case.
bool CServiceIntegrityScanThread::FeatureRule(const wxString& name, CFeatureRule& rule) const
{
    rule.friendly = true;
    rule.wildcard = false;
    return name.IsSameAs(wxS("state"), false);
}

} // namespace ZorAgent
