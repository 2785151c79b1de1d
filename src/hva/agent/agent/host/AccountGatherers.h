// The host-metadata gatherers of the local accounts ("getUsers",
// "getGroups"): users with their flags and memberships, groups with their
// members, read from the platform's account database (platform/NetAccounts.h)
// with the agent's rights.
#pragma once

#include <wx/string.h>

#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// One "user" entry per local user account; arguments ignored; always true.
bool GetUsers(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// One "group" entry per group; arguments ignored; always true.
bool GetGroups(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

} // namespace ZorAgent
