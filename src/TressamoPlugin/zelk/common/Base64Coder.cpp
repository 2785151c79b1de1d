/*
 * Converts bytes to standard Base64 text and back, keeping each side in a member store that
 * StoreSize sizes. Encode copies its input to the byte side, then appends four characters for each
 * group of up to three bytes. Decode copies the characters that are not white space to the text
 * side, then reads them four at a time. A bad character, data after "=" or a lone data character
 * fails the whole input and resets the byte side to length 0.
 */
#include "zelk/common/Base64Coder.h"

#include <cstdint>
#include <cstring>
#include <new>

using ZorPlatform::BYTE;
using ZorPlatform::DWORD;

namespace {

constexpr DWORD STORE_STEP = 4096;
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr BYTE PADDING = 0xFF;
constexpr BYTE NOT_BASE64 = 0xFE;

// Whole steps with room to spare; a store beyond 32-bit sizes is refused.
DWORD StoreSize(std::uint64_t count)
{
    // Always at least one spare byte: count 0 gives 4096, count 4096 gives 8192. The zero fill
    // therefore leaves a NUL after the text.
    const std::uint64_t size = (count / STORE_STEP + 1) * STORE_STEP;
    if (size > UINT32_MAX)
        throw std::bad_alloc();
    return static_cast<DWORD>(size);
}

// The 6-bit value of a character, PADDING for "=", NOT_BASE64 for the rest.
BYTE ValueOf(char c)
{
    if (c == '=')
        return PADDING;
    // strchr would match the alphabet's terminator for '\0', so NUL is tested first and maps to
    // NOT_BASE64.
    const char* found = c ? std::strchr(ALPHABET, c) : nullptr;
    return found ? static_cast<BYTE>(found - ALPHABET) : NOT_BASE64;
}

} // namespace

void Base64Coder::EncodeText(const char* text)
{
    if (text)
        Encode(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
}

void Base64Coder::Encode(const BYTE* bytes, DWORD count)
{
    // The text side's room, twice the bytes, must itself be a 32-bit size.
    if (count > UINT32_MAX / 2)
        throw std::bad_alloc();
    SetDecodedInput(bytes, count);
    // Each three bytes need four characters. Twice the count, rounded up to a whole step, always
    // leaves room for them.
    ReserveEncoded(2 * count);
    for (DWORD done = 0; done < count; done += 3)
        EncodeGroup(m_decoded.data() + done, count - done < 3 ? count - done : 3);
}

bool Base64Coder::DecodeText(const char* text)
{
    return text && Decode(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
}

bool Base64Coder::Decode(const BYTE* bytes, DWORD count)
{
    SetEncodedInput(bytes, count);
    // For example, 8 characters reserve 6 + 3 = 9 bytes.
    ReserveDecoded(m_encodedLength / 4 * 3 + 3);
    bool padded = false;
    for (DWORD done = 0; done < m_encodedLength; done += 4) {
        BYTE values[4] = {};
        DWORD characters = 0;
        for (; characters < 4 && done + characters < m_encodedLength; ++characters) {
            values[characters] = ValueOf(m_encoded[done + characters]);
            // Once set, padded stays set for later groups as well, so "QQ==AAAA" fails.
            padded = padded || values[characters] == PADDING;
            // Data after the padding, or a character outside the alphabet.
            if (values[characters] == NOT_BASE64 || (padded && values[characters] != PADDING)) {
                ReserveDecoded(0);
                return false;
            }
        }
        // Counts the characters before the first "=" in this group.
        DWORD data = 0;
        while (data < characters && values[data] != PADDING)
            ++data;
        // A single character carries only 6 bits, which is not a whole byte.
        if (data == 1) {
            ReserveDecoded(0);
            return false;
        }
        // PADDING's 0xFF would leak into JoinGroup's shifts, so it becomes 0.
        for (BYTE& value : values)
            value = value == PADDING ? 0 : value;
        // N data characters give N-1 bytes: "QQ==" gives 1 and "QUI" gives 2. An unpadded final
        // group is accepted.
        if (data > 1)
            DecodeGroup(values, data - 1);
    }
    return true;
}

void Base64Coder::ReserveEncoded(DWORD count)
{
    m_encoded.assign(StoreSize(count), '\0');
    m_encodedLength = 0;
}

void Base64Coder::ReserveDecoded(DWORD count)
{
    m_decoded.assign(StoreSize(count), 0);
    m_decodedLength = 0;
}

void Base64Coder::SetEncodedInput(const BYTE* bytes, DWORD count)
{
    ReserveEncoded(count);
    for (DWORD i = 0; i < count; ++i)
        if (!IsWhiteSpace(bytes[i]))
            m_encoded[m_encodedLength++] = static_cast<char>(bytes[i]);
}

void Base64Coder::SetDecodedInput(const BYTE* bytes, DWORD count)
{
    ReserveDecoded(count);
    if (count)
        std::memcpy(m_decoded.data(), bytes, count);
    m_decodedLength = count;
}

void Base64Coder::EncodeGroup(const BYTE* bytes, DWORD count)
{
    BYTE group[3] = {};
    std::memcpy(group, bytes, count);
    BYTE values[4];
    SplitGroup(group, values);
    for (DWORD i = 0; i < 4; ++i)
        m_encoded[m_encodedLength++] = i <= count ? ALPHABET[values[i]] : '=';
}

void Base64Coder::DecodeGroup(const BYTE values[4], DWORD count)
{
    BYTE bytes[3];
    JoinGroup(values, bytes);
    std::memcpy(m_decoded.data() + m_decodedLength, bytes, count);
    m_decodedLength += count;
}

void Base64Coder::SplitGroup(const BYTE bytes[3], BYTE values[4]) const
{
    values[0] = bytes[0] >> 2;
    values[1] = static_cast<BYTE>((bytes[0] & 0x03) << 4 | bytes[1] >> 4);
    values[2] = static_cast<BYTE>((bytes[1] & 0x0F) << 2 | bytes[2] >> 6);
    values[3] = bytes[2] & 0x3F;
}

void Base64Coder::JoinGroup(const BYTE values[4], BYTE bytes[3]) const
{
    bytes[0] = static_cast<BYTE>(values[0] << 2 | values[1] >> 4);
    bytes[1] = static_cast<BYTE>(values[1] << 4 | values[2] >> 2);
    bytes[2] = static_cast<BYTE>(values[2] << 6 | values[3]);
}

bool Base64Coder::IsWhiteSpace(BYTE c) const
{
    return (c >= 7 && c <= 13) || c == 32;
}
