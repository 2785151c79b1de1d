// The security configuration as the manager's signed message carries it: the
// document read, copied and written back, and the signed wrapper around it.
#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "rpc/config/SecurityConfiguration.h"

using namespace ZorRpc;

namespace {

template <typename Document>
void ReadCopyAndWrite(const wxString& text)
{
    Document document;
    if (document.FromXML(text) != 0 || !document.ElementWasParsed())
        return;
    Document copy;
    copy.CopyFrom(document);
    wxMemoryOutputStream out;
    copy.ToXML(out, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString text = HvaFuzz::InputText(data, size);
    ReadCopyAndWrite<CSecurityConfiguration>(text);
    ReadCopyAndWrite<CSignedSecurityConfiguration>(text);
    return 0;
}
