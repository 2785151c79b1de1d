// Base64 (the standard alphabet, "=" padding) between a byte side and a text
// side, each a store that grows in steps of 4096 bytes and is zero-filled
// whenever it is sized, so the text is always NUL-terminated.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

class Base64Coder {
public:
    Base64Coder() = default;
    virtual ~Base64Coder() = default;

    // Nothing for null.
    virtual void EncodeText(const char* text);
    virtual void Encode(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    // White space is skipped. False, with nothing decoded, for a character
    // outside the alphabet, a "=" followed by data or a lone last character.
    virtual bool DecodeText(const char* text);
    virtual bool Decode(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    virtual const ZorPlatform::BYTE* GetDecoded() const { return m_decoded.data(); }
    virtual const char* GetEncoded() const { return m_encoded.data(); }
    virtual ZorPlatform::DWORD GetDecodedCapacity() const { return static_cast<ZorPlatform::DWORD>(m_decoded.size()); }
    virtual ZorPlatform::DWORD GetDecodedLength() const { return m_decodedLength; }
    ZorPlatform::DWORD GetEncodedLength() const { return m_encodedLength; }

protected:
    virtual void ReserveEncoded(ZorPlatform::DWORD count);
    virtual void ReserveDecoded(ZorPlatform::DWORD count);
    // The characters of a Base64 text that are not white space.
    virtual void SetEncodedInput(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    virtual void SetDecodedInput(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    // The four characters of 1 to 3 bytes at the end of the text side.
    virtual void EncodeGroup(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    // The count (1 to 3) bytes of four 6-bit values at the end of the byte side.
    virtual void DecodeGroup(const ZorPlatform::BYTE values[4], ZorPlatform::DWORD count);
    virtual void SplitGroup(const ZorPlatform::BYTE bytes[3], ZorPlatform::BYTE values[4]) const;
    virtual void JoinGroup(const ZorPlatform::BYTE values[4], ZorPlatform::BYTE bytes[3]) const;
    virtual bool IsWhiteSpace(ZorPlatform::BYTE c) const;

private:
    std::vector<ZorPlatform::BYTE> m_decoded;
    std::vector<char> m_encoded;
    ZorPlatform::DWORD m_decodedLength = 0;
    ZorPlatform::DWORD m_encodedLength = 0;
};
