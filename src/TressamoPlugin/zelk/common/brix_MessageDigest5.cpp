/*
 * Computes MD5 incrementally. Init sets the state, Update buffers bytes and runs Transform on each
 * full 64-byte block, and Final pads, appends the bit length and writes the state out
 * little-endian. HexDigest chains these over one buffer and prints the digest. CAuthInfoMD5 joins
 * a login-information block's three fields into one ANSI text, digests it with HexDigest, and then
 * compares or copies the 32-character result.
 */
#include "zelk/common/brix_MessageDigest5.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePages.h"
#include "zelk/common/mbwc_MBWC.h"

using ZorPlatform::BYTE;
using ZorPlatform::DWORD;

namespace {

// Per step: the shift amounts and the sines' constants of RFC 1321.
const std::uint32_t SHIFTS[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const std::uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int DIGEST_BYTES = 16;
constexpr int HEX_DIGEST_LENGTH = 32;
// The three fields of the login block, each at most its width, in UTF-8
// (three bytes at most per UTF-16 unit), and a NUL.
constexpr size_t LOGIN_TEXT_SIZE = 3 * (sizeof(SLoginInfoBlock) / sizeof(char16_t)) + 1;

std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t count)
{
    // Every value in SHIFTS lies between 4 and 23, so count is never 0 and neither shift reaches
    // 32.
    return value << count | value >> (32 - count);
}

// The text of a fixed field, up to its NUL or its width.
std::u16string FieldText(const char16_t* field, size_t width)
{
    size_t length = 0;
    // A field that fills its width has no NUL, so the width bounds the scan.
    while (length < width && field[length])
        ++length;
    return std::u16string(field, length);
}

} // namespace

namespace brix {

void CMessageDigest5::Init()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitCount = 0;
    std::memset(m_block, 0, sizeof m_block);
}

void CMessageDigest5::Update(const char* data, DWORD length)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(data);
    // Bytes already waiting in m_block, taken from the running count: after 70 bytes, 6 wait.
    size_t used = static_cast<size_t>(m_bitCount / 8 % 64);
    // The count may grow before the loop because used was already taken from its old value.
    m_bitCount += static_cast<std::uint64_t>(length) * 8;
    for (DWORD i = 0; i < length; ++i) {
        m_block[used++] = bytes[i];
        if (used == 64) {
            Transform(m_block);
            used = 0;
        }
    }
}

bool CMessageDigest5::Final(BYTE* out, int outSize)
{
    if (!out || outSize < DIGEST_BYTES)
        return false;
    // Copied first, since the padding's Update calls advance m_bitCount.
    const std::uint64_t bitCount = m_bitCount;
    static const char PAD[64] = {static_cast<char>(0x80)};
    const size_t used = static_cast<size_t>(bitCount / 8 % 64);
    // Pads to 56 modulo 64 so the 8 length bytes complete a block: 10 waiting bytes get 46 pad
    // bytes, and 60 waiting get 60 to reach 120, one block plus 56.
    Update(PAD, static_cast<DWORD>(used < 56 ? 56 - used : 120 - used));
    char length[8];
    // The bit count from before padding, written little-endian.
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<char>(bitCount >> (8 * i));
    Update(length, sizeof length);
    // The state is not reset here; Init must run before the object digests another message.
    for (int i = 0; i < DIGEST_BYTES; ++i)
        out[i] = static_cast<BYTE>(m_state[i / 4] >> (8 * (i % 4)));
    return true;
}

bool CMessageDigest5::HexDigest(const char* data, DWORD length, char* out, int outSize)
{
    // snprintf writes a NUL after each pair, the last one at out[32], so 33 bytes are needed.
    if (!out || outSize <= HEX_DIGEST_LENGTH)
        return false;
    Init();
    Update(data, length);
    BYTE digest[DIGEST_BYTES];
    // Cannot fail here, since digest holds exactly 16 bytes.
    Final(digest, sizeof digest);
    for (int i = 0; i < DIGEST_BYTES; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return true;
}

void CMessageDigest5::Transform(const BYTE block[64])
{
    std::uint32_t words[16];
    // Each block word is read little-endian.
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<std::uint32_t>(block[4 * i]) | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int step = 0; step < 64; ++step) {
        std::uint32_t mixed;
        int word;
        // Each round of 16 steps has its own mixing function and message-word order; step 17, in
        // the second round, reads word (85 + 1) % 16 = 6.
        switch (step / 16) {
        case 0: mixed = (b & c) | (~b & d); word = step; break;
        case 1: mixed = (d & b) | (~d & c); word = (5 * step + 1) % 16; break;
        case 2: mixed = b ^ c ^ d; word = (3 * step + 5) % 16; break;
        default: mixed = c ^ (b | ~d); word = (7 * step) % 16; break;
        }
        // Rotates the registers: a takes d's old value and only b gains the mixed sum.
        const std::uint32_t next = d;
        d = c;
        c = b;
        b += RotateLeft(a + mixed + SINES[step] + words[word], SHIFTS[step]);
        a = next;
    }
    // The block's result is added to the running state, not stored over it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

} // namespace brix

int MD5HexDigest(const char* data, DWORD length, char* out, int outSize)
{
    brix::CMessageDigest5 digest;
    return digest.HexDigest(data, length, out, outSize) ? 1 : 0;
}

CAuthInfoMD5::CAuthInfoMD5(const SLoginInfoBlock* rights)
{
    // A null block leaves the digest empty, so later calls return NO_DIGEST.
    if (!rights)
        return;
    // Disabled ids, read-only ids, then user name: not the order of the struct's fields.
    const std::u16string text = FieldText(rights->disabledIds, std::size(rights->disabledIds)) +
                                FieldText(rights->readOnlyIds, std::size(rights->readOnlyIds)) +
                                FieldText(rights->logonUser, std::size(rights->logonUser));
    char converted[LOGIN_TEXT_SIZE] = {};
    MBWC::WCToMB(text.c_str(), converted, sizeof converted, ZorPlatform::CP_ACP, 0);
    // strlen stops at the first NUL, so the digested bytes end there.
    if (!MD5HexDigest(converted, static_cast<DWORD>(std::strlen(converted)), m_digest, sizeof m_digest))
        m_digest[0] = '\0';
}

std::int32_t CAuthInfoMD5::validateAuthInfoMD5(const char* digestText, DWORD length) const
{
    if (!m_digest[0])
        return NO_DIGEST;
    if (!digestText || length < DIGEST_SIZE)
        return BAD_ARGUMENT;
    // strncmp over 33 bytes compares the 32 digits and then the terminators.
    return std::strncmp(digestText, m_digest, DIGEST_SIZE) == 0 ? OK : MISMATCH;
}

std::int32_t CAuthInfoMD5::GetDigest(char* out, DWORD size) const
{
    if (!m_digest[0])
        return NO_DIGEST;
    if (!out || size < DIGEST_SIZE)
        return BAD_ARGUMENT;
    // Copies the NUL as well, so out gets exactly 33 bytes.
    std::memcpy(out, m_digest, DIGEST_SIZE);
    return OK;
}
