/*
 * Keeps one channel's read bytes in a fixed vector, with unread records between m_position and
 * m_end. Room slides the waiting bytes to the front and offers the rest as read space, Commit
 * accounts a finished read while dropping the tail still owed by an oversized record (m_skip), and
 * Next parses one header through the layout's callbacks and advances past it. Next's data pointer
 * points into the vector, so it is only good until Room moves bytes.
 */
#include "driver/ChannelBuffer.h"

#include <algorithm>
#include <cstring>

#include "platform/FilterDriver.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// A log header is recognized only by its first little-endian word equalling the header size.
bool IsLogHeader(const BYTE* header) { return ReadLE32(header) == FilterDriver::LOG_HEADER_SIZE; }

size_t LogPayloadLength(const BYTE* header)
{
    if ((header[FilterDriver::LOG_RECORD_FLAGS_OFFSET] & FilterDriver::LOG_FLAG_PAYLOAD) == 0)
        return 0;
    return ReadLE16(header + FilterDriver::LOG_PAYLOAD_LENGTH_OFFSET);
}

// SSL headers carry no marker, so every header is accepted and Next never answers Invalid for this
// layout.
bool AnySslHeader(const BYTE*) { return true; }

size_t SslDataLength(const BYTE* header) { return ReadLE32(header); }

} // namespace

const CChannelBuffer::CLayout CChannelBuffer::LOG_RECORDS = {FilterDriver::LOG_HEADER_SIZE, IsLogHeader,
                                                             LogPayloadLength};
const CChannelBuffer::CLayout CChannelBuffer::SSL_REQUESTS = {FilterDriver::SSL_HEADER_SIZE, AnySslHeader,
                                                              SslDataLength};

CChannelBuffer::CChannelBuffer(size_t capacity) : m_bytes(capacity) {}

void CChannelBuffer::Clear()
{
    m_position = 0;
    m_end = 0;
    m_skip = 0;
}

CChannelBuffer::Result CChannelBuffer::Next(const CLayout& layout, BYTE* header, const BYTE*& data, size_t& length)
{
    data = nullptr;
    length = 0;
    const size_t available = m_end - m_position;
    if (available < layout.headerSize)
        return Result::Incomplete;
    const BYTE* record = m_bytes.data() + m_position;
    if (!layout.valid(record)) {
        Clear();
        return Result::Invalid;
    }
    const size_t announced = layout.dataLength(record);
    // Data longer than what fits after one header in the whole buffer is cut: capacity 1000,
    // header 36 and announced 2000 keep 964 bytes and leave 1036 in m_skip for Commit to drop.
    const size_t kept = std::min(announced, m_bytes.size() - layout.headerSize);
    // Nothing is consumed until header and kept data are both present, so a cut record is parsed
    // again after the next read.
    if (available < layout.headerSize + kept)
        return Result::Incomplete;
    std::memcpy(header, record, layout.headerSize);
    if (kept > 0)
        data = record + layout.headerSize;
    length = kept;
    m_position += layout.headerSize + kept;
    m_skip = announced - kept;
    return Result::Record;
}

BYTE* CChannelBuffer::Room(size_t& size)
{
    if (m_position > 0) {
        std::memmove(m_bytes.data(), m_bytes.data() + m_position, m_end - m_position);
        m_end -= m_position;
        m_position = 0;
    }
    size = m_bytes.size() - m_end;
    return m_bytes.data() + m_end;
}

void CChannelBuffer::Commit(size_t count)
{
    BYTE* arrived = m_bytes.data() + m_end;
    const size_t dropped = std::min(m_skip, count);
    // Slides the read's surviving bytes over the ones owed to a cut record: m_skip 100 and count
    // 300 drop 100, keep 200 and leave m_skip at 0.
    std::memmove(arrived, arrived + dropped, count - dropped);
    m_skip -= dropped;
    m_end += count - dropped;
}

} // namespace ZorAgent
