// The URL of a request line as the URL commands take it apart: path and
// query, then the query's percent-decoded parameters.
#include "FuzzSupport.h"
#include "comm/ConnectionThread.h"
#include "comm/QueryString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wxString path;
    wxString query;
    ZorAgent::CConnectionThread::SplitURL(HvaFuzz::InputText(data, size), path, query);
    ZorRpc::MapStringToString parameters;
    ZorAgent::ParseQueryString(query, parameters);
    return 0;
}
