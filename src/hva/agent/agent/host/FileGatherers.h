// The host-metadata gatherers of files, directories and the agent's
// environment ("getFileInfo", "getDirectoryListing", "getFileContents",
// "getEnvironment"). They read with the agent's rights and change nothing.
#pragma once

#include <wx/string.h>

#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// One "fileInfo" entry per path that is a directory or a regular file: type,
// times, size, mode, link target and the version resource of PE images.
bool GetFileInfo(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// The names in the directory of argument 1, each followed by "|".
bool GetDirectoryListing(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// The lines of the text file of argument 1 that match the extended regular
// expression of argument 2, within the size limit of argument 3.
bool GetFileContents(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// The named variables of the agent's environment, or all of them.
bool GetEnvironment(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

} // namespace ZorAgent
