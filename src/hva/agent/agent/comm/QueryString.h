// The parameters of a URL query ("a=1&b=2") for the URL commands.
#pragma once

#include <wx/string.h>

#include "rpc/base/HashMap.h"

namespace ZorAgent {

// Fills the map (emptied first) with the query's percent-decoded names and
// values, names compared case-sensitively, a later name replacing an earlier
// one. Empty pieces between "&" and runs of "=" are skipped; a name alone has
// an empty value. False, with a warning, for a piece with more than one value.
bool ParseQueryString(const wxString& query, ZorRpc::MapStringToString& parameters);

} // namespace ZorAgent
