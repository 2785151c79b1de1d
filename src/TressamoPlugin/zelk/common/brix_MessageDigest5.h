// MD5 (RFC 1321), written here since the add-on modules link no library, and
// the console's login digest built on it.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace brix {

class CMessageDigest5 {
public:
    CMessageDigest5() { Init(); }
    virtual ~CMessageDigest5() = default;

    void Init();
    void Update(const char* data, ZorPlatform::DWORD length);
    // The 16 bytes of the digest; false when outSize is below 16.
    bool Final(ZorPlatform::BYTE* out, int outSize);
    // The digest of data as 32 lower-case hexadecimal characters and a NUL;
    // false when outSize is 32 or less.
    bool HexDigest(const char* data, ZorPlatform::DWORD length, char* out, int outSize);

private:
    void Transform(const ZorPlatform::BYTE block[64]);

    std::uint32_t m_state[4];
    std::uint64_t m_bitCount;
    ZorPlatform::BYTE m_block[64];
};

} // namespace brix

// 1 with the hexadecimal digest in out, 0 when it does not fit.
int MD5HexDigest(const char* data, ZorPlatform::DWORD length, char* out, int outSize);

// The login-information block of the console's login record: its last three
// fields, in this order and width.
struct SLoginInfoBlock {
    char16_t logonUser[260];
    char16_t disabledIds[1024];
    char16_t readOnlyIds[1024];
};

// The digest of a login-information block: MD5 of its disabled ids, read-only
// ids and user name, one after the other, in the ANSI code page.
class CAuthInfoMD5 {
public:
    enum Result : std::int32_t {
        OK = 0,
        NO_DIGEST = -60601,
        BAD_ARGUMENT = -60602,
        MISMATCH = -60603,
        DIGEST_FAILED = -60604,
    };
    // Room of the digest text, its NUL included.
    static constexpr ZorPlatform::DWORD DIGEST_SIZE = 33;

    explicit CAuthInfoMD5(const SLoginInfoBlock* rights);

    // OK when digestText (length at least 33) equals the stored digest.
    std::int32_t validateAuthInfoMD5(const char* digestText, ZorPlatform::DWORD length) const;
    std::int32_t GetDigest(char* out, ZorPlatform::DWORD size) const;

private:
    char m_digest[DIGEST_SIZE] = {};
};
