// The WQL scanner: each set names a WMI namespace and a query, which runs
// through the host query "getWmiData"; every object it returns is an entity
// keyed by its object path, with its non-empty properties as attributes. The
// query has returned the attributes already, so they are recorded while the
// set is matched and the scanner skips the attribute step.
//
// The query asks for date-times in the integrity form: a date-time property
// holds milliseconds since 1970, and its twin, the name followed by
// " ZorFriendly", the time as text, which becomes the friendly value.
#pragma once

#include <vector>

#include <wx/string.h>

#include "integrity/IntegrityScanThread.h"

namespace ZorRpc {
class CHostMetaData;
class CHostMetaDataQueryResult;
class CSqlWqlEntitySet;
} // namespace ZorRpc

namespace ZorAgent {

class CWqlIntegrityScanThread : public CIntegrityScanThread {
public:
    CWqlIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

    // The arguments of the set's query: namespace, query text, the integrity
    // format, then "timeout=" when the set gives one of at least 1 ms and
    // "provider=" when it names one.
    static std::vector<wxString> QueryArguments(const ZorRpc::CSqlWqlEntitySet& set);
    // An object path of a policy logging session without the session's
    // namespace segment (the "Rsop" segment and the one after it), so that
    // keys stay the same from one session to the next. A path that begins
    // with the segment is kept as it is.
    static wxString WithoutRsopSession(const wxString& path);

protected:
    bool MatchSet(const ZorRpc::XMLObjectList& loadedSets, const ZorRpc::CSqlEntitySet& set,
                  const ZorRpc::CSqlIntegrityRule& rule, int depthLimit) override;
    // The records are complete once matched: straight on to the removed ones.
    bool ScanEntities() override;
    void GatherAttributes(const wxString&, EntityInfoList&) override {}
    void FormatAttribute(const wxString&, const wxString&, const ZorRpc::Int64Set&) override {}

private:
    bool FetchObjects(const ZorRpc::CSqlWqlEntitySet& set, ZorRpc::CHostMetaDataQueryResult& result);
    void RecordObject(const ZorRpc::CHostMetaData& object, const ZorRpc::CSqlEntitySet& set,
                      const ZorRpc::CSqlIntegrityRule& rule);
};

} // namespace ZorAgent
