// The service gatherer ("getServices"): every service of the platform's
// service manager (platform/Services.h: systemd's units and the service
// records) with its configuration and state, and with "detailed" its
// description, failure actions and security.
#pragma once

#include <wx/string.h>

#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// One "service" entry per service; false only when the service manager
// cannot be opened.
bool GetServices(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

} // namespace ZorAgent
