/*
 * Implements the byte store behind the IPC message format: either an owned, growable array or a
 * read-only view of caller bytes, with a write end (Append and the << operators) and a read cursor
 * (Take and the >> operators). Each typed write encodes its item completely before a single
 * Append. Each typed read goes through Take, which checks the remaining length before moving the
 * cursor. String reads hand out pointers into the store when they are aligned, and into a list of
 * copies otherwise; in-store pointers last until the store grows, and copies last until the buffer
 * is assigned or destroyed.
 */
#include "zelk/common/util_ipc_msg_buffer.h"

#include <cstring>
#include <new>

using ZorPlatform::BYTE;
using ZorPlatform::DWORD;

namespace {

// Owned buffers grow in 1024-byte steps, and a copy of any buffer takes the 32768-byte step.
constexpr DWORD OWN_GROW_UNIT = 1024;
constexpr DWORD VIEW_GROW_UNIT = 32768;

// Builds the value from the last byte down, so {0x34, 0x12} with count 2 gives 0x1234; count is 2
// or 4 here.
std::uint32_t ReadLittleEndian(const BYTE* bytes, DWORD count)
{
    std::uint32_t value = 0;
    for (DWORD i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

void WriteLittleEndian(std::uint32_t value, BYTE bytes[4])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

} // namespace

// A view's bytes belong to the caller and are not freed.
CAccBuffer::~CAccBuffer()
{
    if (m_ownsData)
        delete[] m_data;
}

CIPCMsgBuffer::CIPCMsgBuffer()
{
    m_growUnit = OWN_GROW_UNIT;
    m_ownsData = true;
}

CIPCMsgBuffer::CIPCMsgBuffer(const BYTE* bytes, DWORD count)
{
    m_capacity = count;
    m_size = count;
    m_growUnit = VIEW_GROW_UNIT;
    m_data = const_cast<BYTE*>(bytes);  // a view is never written: Append refuses it
    m_ownsData = false;
}

// CAccBuffer cannot be copied, so the base starts empty and the assignment fills it; the grow unit
// is not copied, which is why it is set here.
CIPCMsgBuffer::CIPCMsgBuffer(const CIPCMsgBuffer& source) : CAccBuffer()
{
    m_growUnit = VIEW_GROW_UNIT;
    *this = source;
}

// The new store is allocated and filled before the old one is freed, so a bad_alloc leaves this
// buffer unchanged. The result always owns its bytes, even when the source is a view, and it drops
// the string copies made for its old contents.
CIPCMsgBuffer& CIPCMsgBuffer::operator=(const CIPCMsgBuffer& source)
{
    if (this == &source)
        return *this;
    // An empty source has no store, and neither has its copy.
    BYTE* data = source.m_data && source.m_capacity ? new BYTE[source.m_capacity] : nullptr;
    if (source.m_size)
        std::memcpy(data, source.m_data, source.m_size);
    if (m_ownsData)
        delete[] m_data;
    m_data = data;
    m_capacity = data ? source.m_capacity : 0;
    m_size = source.m_size;
    m_readPos = source.m_readPos;
    m_ownsData = true;
    m_alignedCopies.clear();
    return *this;
}

void CIPCMsgBuffer::Append(const void* bytes, DWORD count)
{
    if (!m_ownsData)
        throw CIPCMsgBufferException(CIPCMsgBufferException::NOT_OWNER, __FILE__, __LINE__);
    // The test is written as a subtraction so m_size + count cannot wrap. Example with unit 1024:
    // capacity 1024, size 1020 and count 10 give 1024 × ((1024 + 10) / 1024 + 1) = 2048.
    if (m_capacity - m_size < count) {
        // Sized from the capacity, not the size, as the host's buffers are.
        const std::uint64_t capacity =
            static_cast<std::uint64_t>(m_growUnit) * ((static_cast<std::uint64_t>(m_capacity) + count) / m_growUnit + 1);
        // The new capacity must fit a DWORD; a larger request throws before anything changes.
        if (capacity > UINT32_MAX)
            throw std::bad_alloc();
        BYTE* data = new BYTE[capacity];
        if (m_size)
            std::memcpy(data, m_data, m_size);
        // Pointers that string reads handed out into the old store become invalid here.
        delete[] m_data;
        m_data = data;
        m_capacity = static_cast<DWORD>(capacity);
    }
    if (count)
        std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
}

// A boolean takes a full 32-bit item, 1 or 0.
CIPCMsgBuffer& CIPCMsgBuffer::operator<<(bool flag)
{
    return *this << static_cast<std::uint32_t>(flag ? 1 : 0);
}

CIPCMsgBuffer& CIPCMsgBuffer::operator<<(std::int32_t value)
{
    return *this << static_cast<std::uint32_t>(value);
}

CIPCMsgBuffer& CIPCMsgBuffer::operator<<(std::uint32_t value)
{
    BYTE bytes[4];
    WriteLittleEndian(value, bytes);
    Append(bytes, sizeof bytes);
    return *this;
}

// Builds the whole item first, so one Append writes all of it or none; "ab" becomes 06 00 00 00
// and then 61 00 62 00 00 00.
CIPCMsgBuffer& CIPCMsgBuffer::operator<<(const char16_t* text)
{
    std::u16string item = text ? text : u"";
    item.push_back(u'\0');
    std::vector<BYTE> bytes(4 + 2 * item.size());
    WriteLittleEndian(static_cast<std::uint32_t>(2 * item.size()), bytes.data());
    for (size_t i = 0; i < item.size(); ++i) {
        bytes[4 + 2 * i] = static_cast<BYTE>(item[i]);
        bytes[5 + 2 * i] = static_cast<BYTE>(item[i] >> 8);
    }
    Append(bytes.data(), static_cast<DWORD>(bytes.size()));
    return *this;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator<<(const std::u16string& text)
{
    return *this << text.c_str();
}

// The length test subtracts so m_readPos + count cannot wrap; a buffer with no store, such as a
// new one with nothing appended, fails as an invalid buffer.
const BYTE* CIPCMsgBuffer::Take(DWORD count)
{
    if (!m_data)
        throw CIPCMsgBufferException(CIPCMsgBufferException::INVALID_BUFFER, __FILE__, __LINE__);
    if (count > m_size - m_readPos)
        throw CIPCMsgBufferException(CIPCMsgBufferException::OUT_OF_RANGE, __FILE__, __LINE__);
    const BYTE* bytes = m_data + m_readPos;
    m_readPos += count;
    return bytes;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator>>(bool& flag)
{
    std::uint32_t value;
    *this >> value;
    flag = value != 0;
    return *this;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator>>(std::int16_t& value)
{
    value = static_cast<std::int16_t>(ReadLittleEndian(Take(2), 2));
    return *this;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator>>(std::uint16_t& value)
{
    value = static_cast<std::uint16_t>(ReadLittleEndian(Take(2), 2));
    return *this;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator>>(std::int32_t& value)
{
    value = static_cast<std::int32_t>(ReadLittleEndian(Take(4), 4));
    return *this;
}

CIPCMsgBuffer& CIPCMsgBuffer::operator>>(std::uint32_t& value)
{
    value = ReadLittleEndian(Take(4), 4);
    return *this;
}

// Each failure puts the read position back to start, undoing the count already taken, so the
// cursor is where it was before the call.
CIPCMsgBuffer& CIPCMsgBuffer::operator>>(const char16_t*& text)
{
    const DWORD start = m_readPos;
    const DWORD count = ReadLittleEndian(Take(4), 4);
    const BYTE* item;
    try {
        item = Take(count);
    } catch (const CIPCMsgBufferException&) {
        m_readPos = start;
        throw;
    }
    if (count % 2 != 0 || count == 0 || item[count - 2] != 0 || item[count - 1] != 0) {
        m_readPos = start;
        throw CIPCMsgBufferException(CIPCMsgBufferException::OUT_OF_RANGE, __FILE__, __LINE__);
    }
    // An aligned item is returned in place without copying.
    if (reinterpret_cast<std::uintptr_t>(item) % alignof(char16_t) == 0) {
        text = reinterpret_cast<const char16_t*>(item);
        return *this;
    }
    std::u16string copy(count / 2, u'\0');
    std::memcpy(copy.data(), item, count);
    // push_front never moves existing list nodes, so pointers returned by earlier reads stay
    // valid.
    m_alignedCopies.push_front(std::move(copy));
    text = m_alignedCopies.front().c_str();
    return *this;
}

// Take checks the length first, so a count beyond the written bytes throws before the vector is
// made.
std::vector<BYTE> CIPCMsgBuffer::ReadBytes(DWORD count)
{
    const BYTE* bytes = Take(count);
    return std::vector<BYTE>(bytes, bytes + count);
}

// A count of zero or below leaves the position just past the count, with nothing appended; a
// failed read or append puts it back before the count.
void CIPCMsgBuffer::ReadBufferInto(CIPCMsgBuffer& target)
{
    const DWORD start = m_readPos;
    std::int32_t count;
    *this >> count;
    if (count <= 0)
        return;
    try {
        // A copy first: target may be this buffer, whose store the append moves.
        const std::vector<BYTE> bytes = ReadBytes(static_cast<DWORD>(count));
        target.Append(bytes.data(), static_cast<DWORD>(count));
    } catch (...) {
        m_readPos = start;
        throw;
    }
}
