// The call frames a broker reads from its socket: the input is decoded as a
// request and as a reply; what decodes must encode again and decode to the
// same bytes, and an interface pointer must arrive as an id alone, never as
// an object the broker would trust.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/CallFrames.h"

using namespace ZorPlatform;

namespace {

void CheckReferences(const std::vector<VARIANT>& values)
{
    for (const VARIANT& value : values) {
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH)
            continue;
        const auto* reference = dynamic_cast<const CInterfaceReference*>(value.punkVal.get());
        if (!reference || reference->object)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HvaFuzz::InitFuzzEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string again;
    CCallRequest request;
    if (DecodeRequest(bytes, request) && (!EncodeRequest(request, again) || again != bytes))
        std::abort();
    CheckReferences(request.arguments);
    CCallReply reply;
    if (DecodeReply(bytes, reply) && (!EncodeReply(reply, again) || again != bytes))
        std::abort();
    CheckReferences(reply.outArguments);
    return 0;
}
