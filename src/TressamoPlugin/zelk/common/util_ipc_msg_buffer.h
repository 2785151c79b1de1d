// The IPC message buffer: the byte layout in which the add-on modules exchange
// structured messages with the antivirus product's add-on managers and with
// each other. Items follow each other without a header, gaps or alignment,
// little-endian: 32-bit integers and booleans (4 bytes, 1 or 0; any non-zero
// reads as true), 16-bit integers (2 bytes), strings (a 4-byte byte count N,
// then the UTF-16 characters and one NUL: N = 2 x (characters + 1)) and byte
// blocks (a 4-byte count, then the bytes). Reads run in the order of the
// writes and never past the written bytes; a failed read throws
// CIPCMsgBufferException and leaves the read position where it was.
#pragma once

#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "zelk/common/os_Exception.h"

// The byte store.
class CAccBuffer {
public:
    CAccBuffer() = default;
    CAccBuffer(const CAccBuffer&) = delete;
    CAccBuffer& operator=(const CAccBuffer&) = delete;
    virtual ~CAccBuffer();

    ZorPlatform::DWORD Capacity() const { return m_capacity; }
    ZorPlatform::DWORD Size() const { return m_size; }
    ZorPlatform::DWORD GrowUnit() const { return m_growUnit; }
    const ZorPlatform::BYTE* Data() const { return m_data; }
    bool OwnsData() const { return m_ownsData; }

protected:
    ZorPlatform::DWORD m_capacity = 0;
    ZorPlatform::DWORD m_size = 0;
    ZorPlatform::DWORD m_growUnit = 0;
    ZorPlatform::BYTE* m_data = nullptr;
    bool m_ownsData = false;
};

class CIPCMsgBuffer : public CAccBuffer {
public:
    // An empty buffer of its own that grows in steps of 1024 bytes.
    CIPCMsgBuffer();
    // A read-only view of bytes that the caller keeps alive.
    CIPCMsgBuffer(const ZorPlatform::BYTE* bytes, ZorPlatform::DWORD count);
    // A buffer of its own holding the source's bytes, read as far as the source.
    CIPCMsgBuffer(const CIPCMsgBuffer& source);
    CIPCMsgBuffer& operator=(const CIPCMsgBuffer& source);

    ZorPlatform::DWORD ReadPos() const { return m_readPos; }

    // Throws "Not owner" on a view; std::bad_alloc, the bytes kept, when the store cannot grow.
    void Append(const void* bytes, ZorPlatform::DWORD count);
    CIPCMsgBuffer& operator<<(bool flag);
    CIPCMsgBuffer& operator<<(std::int32_t value);
    CIPCMsgBuffer& operator<<(std::uint32_t value);
    // A string item of the text up to its first NUL; null writes "".
    CIPCMsgBuffer& operator<<(const char16_t* text);
    CIPCMsgBuffer& operator<<(const std::u16string& text);

    CIPCMsgBuffer& operator>>(bool& flag);
    CIPCMsgBuffer& operator>>(std::int16_t& value);
    CIPCMsgBuffer& operator>>(std::uint16_t& value);
    CIPCMsgBuffer& operator>>(std::int32_t& value);
    CIPCMsgBuffer& operator>>(std::uint32_t& value);
    // A string item: text points to its characters, valid while the buffer
    // lives and is not appended to. The characters stay in the buffer when
    // they lie at an even address; otherwise text points to a copy that the
    // buffer keeps. An item whose count is odd or whose last character is not
    // a NUL is refused as "Out of range".
    CIPCMsgBuffer& operator>>(const char16_t*& text);
    std::vector<ZorPlatform::BYTE> ReadBytes(ZorPlatform::DWORD count);
    // A nested byte block: a 32-bit count, then (when above 0) that many bytes
    // appended to target.
    void ReadBufferInto(CIPCMsgBuffer& target);

private:
    // The next count bytes, read position moved past them.
    const ZorPlatform::BYTE* Take(ZorPlatform::DWORD count);

    ZorPlatform::DWORD m_readPos = 0;
    // Copies of strings read at odd addresses.
    std::forward_list<std::u16string> m_alignedCopies;
};
