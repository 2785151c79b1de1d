/*
 * Computes SHA-0 as a stream. Update gathers bytes into a 64-byte block and compresses each full
 * block into the five-word state; Final pads the data, appends the bit length and writes the
 * 20-byte digest. The state starts either from the standard words or all zero. Final and the
 * destructor wipe the state and the buffer, so after Final the state is zero rather than the
 * chosen start.
 */
#include "rpc/keys/Sha0.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

namespace ZorRpc {

namespace {

constexpr std::uint32_t STANDARD_START[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

std::uint32_t RotateLeft(std::uint32_t value, int bits)
{
    // Called here only with 5 or 30, so neither shift is ever by 32.
    return (value << bits) | (value >> (32 - bits));
}

std::uint32_t ReadBigEndian(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

void WriteBigEndian(std::uint32_t value, unsigned char* bytes)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

} // namespace

CSha0::CSha0(Start start)
{
    if (start == Start::Standard)
        memcpy(m_state, STANDARD_START, sizeof m_state);
    else
        memset(m_state, 0, sizeof m_state);
    memset(m_block, 0, sizeof m_block);
}

CSha0::~CSha0()
{
    OPENSSL_cleanse(m_state, sizeof m_state);
    OPENSSL_cleanse(m_block, sizeof m_block);
}

void CSha0::Compress(const unsigned char* block)
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = ReadBigEndian(block + 4 * t);
    // The message schedule without SHA-1's one-bit rotation: the only difference.
    for (int t = 16; t < 80; ++t)
        w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

    // The 80 rounds run in four groups of 20, using the choose, parity, majority and parity
    // functions.
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = next;
    }
    // Each block's result is added to the chaining state word by word.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    OPENSSL_cleanse(w, sizeof w);
}

void CSha0::Update(const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Counts bytes; Final turns the count into bits.
    m_length += length;
    while (length > 0) {
        // Fills the rest of the block. With m_used at 60 and 10 new bytes, 4 complete the block,
        // which is compressed, and the other 6 start the next block.
        size_t take = std::min(length, sizeof m_block - m_used);
        memcpy(m_block + m_used, bytes, take);
        m_used += take;
        bytes += take;
        length -= take;
        if (m_used == sizeof m_block) {
            Compress(m_block);
            m_used = 0;
        }
    }
}

void CSha0::Final(unsigned char digest[DIGEST_SIZE])
{
    std::uint64_t bits = m_length * 8;
    static const unsigned char padding[64] = {0x80};
    // One 0x80 byte, zeros up to 56 bytes into a block, then the 64-bit length.
    size_t padLength = m_used < 56 ? 56 - m_used : 120 - m_used;
    Update(padding, padLength);
    unsigned char lengthBytes[8];
    // The high word is written first, giving a 64-bit big-endian bit count.
    WriteBigEndian(static_cast<std::uint32_t>(bits >> 32), lengthBytes);
    WriteBigEndian(static_cast<std::uint32_t>(bits), lengthBytes + 4);
    Update(lengthBytes, sizeof lengthBytes);
    for (int i = 0; i < 5; ++i)
        WriteBigEndian(m_state[i], digest + 4 * i);
    // The digest is out, so the state and the buffer are wiped and the counters reset.
    OPENSSL_cleanse(m_state, sizeof m_state);
    OPENSSL_cleanse(m_block, sizeof m_block);
    m_used = 0;
    m_length = 0;
}

} // namespace ZorRpc
