// Message bodies as the "HTTPData" dump masks them before they reach a trace:
// whatever a peer sends, the masking ends, and a pass phrase put into a
// credential of the body never comes out of it.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "rpc/net/BodyDump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    ZorRpc::MaskBodySecrets(body);
    // The same bytes with a credential in front: its pass phrase is masked
    // whatever follows.
    const std::string secret = "fuzz-pass-phrase-0815";
    const std::string masked = ZorRpc::MaskBodySecrets("<SSLCredential passphrase=\"" + secret + "\"/>" + body);
    if (masked.compare(0, masked.find('/'), "<SSLCredential passphrase=\"(21 bytes masked)\"") != 0)
        std::abort();
    return 0;
}
