// The host-metadata queries that the agent answers: the gatherer of each
// query name, the capability list, and what every gatherer shares.
//
// A gatherer fills one query result with entries from the query's arguments
// (arguments[0] is "arg1"; count is the position of the last non-empty one)
// and answers whether the result is to be answered. It sets the result's
// command version, never throws and keeps no state, so connection threads and
// integrity scanners call it at the same time.
#pragma once

#include <wx/string.h>

#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

using HostMetaDataGatherer = bool (*)(ZorRpc::CHostMetaDataQueryResult& result, int count,
                                      const wxString* arguments);

// The argument count of a query: the position of its last non-empty argument
// (empty ones before it stay in place), 0 when all are empty.
int HostMetaDataArgumentCount(const ZorRpc::CHostMetaDataQuery& query);

// Runs the gatherer that the query name selects (compared without regard to
// case). False, with the error logged, for a name the agent does not serve or
// too few arguments; otherwise the gatherer's answer.
bool GatherHostMetaData(const wxString& query, int count, const wxString* arguments,
                        ZorRpc::CHostMetaDataQueryResult& result);

// Appends the twelve capabilities; always true.
bool GetHostMetaDataQueryCapabilities(ZorRpc::CHostMetaDataQueryCapabilitys& capabilities);

// Whether any argument equals the option (with regard to case).
bool HasOption(int count, const wxString* arguments, const wchar_t* option);

// A new entry of the type and identifier, added to the result.
ZorRpc::CHostMetaData& AppendEntry(ZorRpc::CHostMetaDataQueryResult& result, const wchar_t* type,
                                   const wxString& identifier);
// Attributes whose source is empty are left out.
void AppendIfNotEmpty(ZorRpc::CHostMetaData& entry, const wchar_t* name, const wxString& value);

} // namespace ZorAgent
