/*
 * Runs a WQL entity set's WMI query for a scanner subscan and records each returned object as an
 * entity, with the object's properties as its attributes. MatchSet drives the work. It skips a set
 * that the subscan checkpoint has already passed, fetches through FetchObjects and records through
 * RecordObject. The set's records and its checkpoint are committed together, so a resumed scan
 * continues after that set. The query returns the attributes, so ScanEntities only moves the
 * subscan on to the removed-entities step.
 */
#include "integrity/WqlIntegrityScanThread.h"

#include "host/WmiQueries.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

namespace {

// The suffix of a date-time's text twin; its leading blank keeps it apart
// from any property's own name.
const wxString FRIENDLY_SUFFIX = wxS(" ZorFriendly");
// Only sets whose provider equals this name have their object paths passed through
// WithoutRsopSession.
const wxString RSOP_PROVIDER = wxS("RsopLoggingModeProvider");
const wxString RSOP_SEGMENT = wxS("\\Rsop\\");

} // namespace

CWqlIntegrityScanThread::CWqlIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(*FindIntegrityEntityType(wxS("Wql")), owner, subscan)
{
}

std::vector<wxString> CWqlIntegrityScanThread::QueryArguments(const ZorRpc::CSqlWqlEntitySet& set)
{
    std::vector<wxString> arguments = {set.GetNamespace(), set.GetWql(), wxS("integrityFormat=") + FRIENDLY_SUFFIX};
    // A timeout of 0 or less, or no timeout at all, adds no argument.
    if (set.HasTimeout() && set.GetTimeout() >= 1)
        arguments.push_back(ZorRpc::Format(L"timeout=%d", set.GetTimeout()));
    if (!set.GetProvider().empty())
        arguments.push_back(wxS("provider=") + set.GetProvider());
    return arguments;
}

wxString CWqlIntegrityScanThread::WithoutRsopSession(const wxString& path)
{
    // For a\Rsop\S1\b the segment is at 1, and the next backslash after S1 gives a plus \b, that
    // is a\b. When no backslash follows the session name, only a is kept.
    const size_t segment = path.find(RSOP_SEGMENT);
    if (segment == wxString::npos || segment == 0)
        return path;
    const size_t next = path.find(wxS('\\'), segment + RSOP_SEGMENT.length());
    return next == wxString::npos ? path.Left(segment) : path.Left(segment) + path.Mid(next);
}

bool CWqlIntegrityScanThread::MatchSet(const ZorRpc::XMLObjectList&, const ZorRpc::CSqlEntitySet& set,
                                       const ZorRpc::CSqlIntegrityRule& rule, int)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchSet(): IntegrityRule {%d:%s} %s {%I64d}", rule.GetIntegrityRuleId(),
                     rule.GetName(), set.GetElementName(), set.GetEntitySetId());
    // A set's objects are committed with its checkpoint: a resumed scan does not query it again.
    if (Matcher().CompareWithCheckpoint(Subscan().GetCheckpointInfo(), set.GetEntitySetId(), wxString()) >= 0)
        return true;
    ZorRpc::CHostMetaDataQueryResult result;
    if (!FetchObjects(static_cast<const ZorRpc::CSqlWqlEntitySet&>(set), result))
        return false;
    // There is one transaction per set. A stop rolls back this set's records, and because its
    // checkpoint is not saved, the set is queried again on resume.
    BeginTransaction();
    for (const ZorRpc::CHostMetaData* object : result.m_HostMetaDatas) {
        if (IsStopRequested()) {
            RollbackTransaction();
            return false;
        }
        // Only objects whose path the matcher includes become entities.
        if (Matcher().IsKeyIncluded(wxString(), object->GetIdentifier(), nullptr))
            RecordObject(*object, set, rule);
    }
    // The checkpoint holds the set id with an empty key after the colon, the same empty key that
    // the check above compares with.
    Subscan().SetCheckpointInfo(ZorRpc::Format(L"%I64d:", set.GetEntitySetId()));
    SaveSubscan();
    CommitTransaction();
    return true;
}

bool CWqlIntegrityScanThread::FetchObjects(const ZorRpc::CSqlWqlEntitySet& set,
                                           ZorRpc::CHostMetaDataQueryResult& result)
{
    const std::vector<wxString> arguments = QueryArguments(set);
    const std::uint32_t start = ZorRpc::SystemTickCount();
    const bool fetched = GetWmiData(result, static_cast<int>(arguments.size()), arguments.data());
    TraceSlow(start, L"%u msec fetching WMI query results.");
    // A failed query fails the set with nothing written, since no transaction is open yet.
    if (!fetched) {
        ZorRpc::LogError(L"Error fetching WMI data for namespace='%s' wql='%s'", set.GetNamespace(), set.GetWql());
        return false;
    }
    if (set.GetProvider() == RSOP_PROVIDER) {
        for (ZorRpc::CHostMetaData* object : result.m_HostMetaDatas)
            object->SetIdentifier(WithoutRsopSession(object->GetIdentifier()));
    }
    return true;
}

void CWqlIntegrityScanThread::RecordObject(const ZorRpc::CHostMetaData& object, const ZorRpc::CSqlEntitySet& set,
                                           const ZorRpc::CSqlIntegrityRule& rule)
{
    const wxString& key = object.GetIdentifier();
    ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", key);
    // The object path is the key, passed as returned and in lowercase.
    ZorRpc::CSqlEntity& entity = InsertEntity(set, rule, key, key.Lower());
    ZorRpc::Int64Set ids;
    ids.insert(entity.GetEntityId());
    for (const ZorRpc::CHostMetaDataAttribute* property : object.m_Attributes) {
        const wxString& name = property->GetName();
        // Twin properties are read only through their base property and are never recorded on
        // their own.
        if (name.EndsWith(FRIENDLY_SUFFIX))
            continue;
        wxString friendly;
        // friendly starts empty and takes the twin's text when the property is a date-time.
        object.GetAttribute((name + FRIENDLY_SUFFIX).wc_str(), friendly);
        RecordAttribute(name, property->GetValue(), friendly, ids);
    }
    // The hash and the baseline comparison follow only once every attribute is recorded.
    ComputeAttributeHash(entity);
    CompareWithBaseline(entity);
}

bool CWqlIntegrityScanThread::ScanEntities()
{
    AdvanceTo(ZorRpc::CSqlSubscan::ssMarkRemovedEntities);
    return true;
}

} // namespace ZorAgent
