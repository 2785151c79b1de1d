// The command envelope as a peer sends it: a "Message" of requests, each with
// the payload its command creates; and a "Message" of responses, as the
// manager's side reads what the agent answers. What was read is written back.
#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "rpc/status/Envelope.h"

using namespace ZorRpc;

namespace {

template <typename Message>
void ReadAndWriteBack(const std::uint8_t* data, std::size_t size)
{
    wxMemoryInputStream body(data, size);
    Message message;
    if (message.FromXML(body) != 0 || !message.ElementWasParsed())
        return;
    for (auto* item : message)
        (void)CRequest::toString(item->m_CommandType);
    wxMemoryOutputStream out;
    message.ToXML(out, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReadAndWriteBack<CMessageRequest>(data, size);
    ReadAndWriteBack<CMessageResponse>(data, size);
    return 0;
}
