// SHA-0, the first Secure Hash Algorithm (the one SHA-1 replaced). OpenSSL no
// longer carries it; the machine fingerprint digests its parts with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/base/Export.h"

namespace ZorRpc {

class ZORRPC_API CSha0 {
public:
    static constexpr size_t DIGEST_SIZE = 20;

    enum class Start {
        Standard,  // the standard initial chaining value
        Zero       // all chaining words zero, as the fingerprint digests start
    };

    explicit CSha0(Start start = Start::Standard);
    ~CSha0();
    CSha0(const CSha0&) = delete;
    CSha0& operator=(const CSha0&) = delete;

    void Update(const void* data, size_t length);
    // Pads, appends the bit length and writes the digest; the state is wiped.
    void Final(unsigned char digest[DIGEST_SIZE]);

private:
    void Compress(const unsigned char* block);

    std::uint32_t m_state[5];
    std::uint64_t m_length = 0;  // bytes so far
    unsigned char m_block[64];
    size_t m_used = 0;
};

} // namespace ZorRpc
