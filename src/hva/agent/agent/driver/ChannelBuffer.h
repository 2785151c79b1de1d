// The buffer of one of the driver's read channels: the bytes of its reads,
// handed out record by record without copying the records' data. A record cut
// by the end of a read waits for the rest that the next read brings; a record
// longer than the buffer keeps what fits and the rest of it is skipped as it
// arrives, so the next record starts where it should.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorAgent {

class CChannelBuffer {
public:
    // How a channel's records are laid out: a fixed header, then data whose
    // length the header gives.
    struct CLayout {
        size_t headerSize;
        // False: the header is not one of the channel's.
        bool (*valid)(const ZorPlatform::BYTE* header);
        size_t (*dataLength)(const ZorPlatform::BYTE* header);
    };
    // Log records: a 152-byte header whose first word is 152, the payload when
    // the record flags say one follows.
    static const CLayout LOG_RECORDS;
    // SSL requests: a 36-byte header whose first word is the data's length.
    static const CLayout SSL_REQUESTS;

    enum class Result { Record, Incomplete, Invalid };

    explicit CChannelBuffer(size_t capacity);

    // The next record: its header copied out, its data in the buffer (null when
    // it has none), valid until the next Room. Incomplete: the bytes of a
    // whole record are not there yet. Invalid: the buffer is emptied.
    Result Next(const CLayout& layout, ZorPlatform::BYTE* header, const ZorPlatform::BYTE*& data, size_t& length);
    // Where the next read goes and how much it may bring; the waiting bytes
    // move to the front first.
    ZorPlatform::BYTE* Room(size_t& size);
    // A read brought count bytes into the room.
    void Commit(size_t count);
    void Clear();
    // Bytes waiting that are not yet a whole record.
    size_t Pending() const { return m_end - m_position; }

private:
    std::vector<ZorPlatform::BYTE> m_bytes;
    size_t m_position = 0;
    size_t m_end = 0;
    // Bytes of a cut record still to come and be dropped.
    size_t m_skip = 0;
};

} // namespace ZorAgent
