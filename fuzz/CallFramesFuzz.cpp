// The call frames a broker reads from its socket: the input is decoded as a
// request and as a reply; what decodes must encode again and decode to the
// same bytes.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/CallFrames.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string again;
    CCallRequest request;
    if (DecodeRequest(bytes, request) && (!EncodeRequest(request, again) || again != bytes))
        std::abort();
    CCallReply reply;
    if (DecodeReply(bytes, reply) && (!EncodeReply(reply, again) || again != bytes))
        std::abort();
    return 0;
}
