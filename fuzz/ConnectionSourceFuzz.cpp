// A peer's numeric address as the listener groups connections by it: any
// text gives a source, and a source is its own source, so that two peers
// that share one always compare equal.
#include <string>

#include "FuzzSupport.h"
#include "comm/ConnectionAdmission.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    const std::string source = ZorAgent::CConnectionAdmission::SourceOf(address);
    if (ZorAgent::CConnectionAdmission::SourceOf(source) != source)
        __builtin_trap();
    return 0;
}
