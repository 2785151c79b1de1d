// The channel buffer as the driver's records arrive: cut anywhere by the end
// of a read, announcing a wrong size, or longer than the buffer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriverRecords.h"
#include "driver/ChannelBuffer.h"

namespace {

using ZorAgent::CChannelBuffer;
using ZorPlatform::BYTE;
using Result = CChannelBuffer::Result;

// One record as TakeAll takes it out of the buffer: the header bytes that Next wrote and the data
// bytes it pointed at.
struct CTaken {
    std::string header;
    std::string data;
};

// Writes the bytes straight into the room the buffer offers, then commits their count; a failed
// ASSERT here ends only Feed, not the calling test.
void Feed(CChannelBuffer& buffer, const std::string& bytes)
{
    size_t room = 0;
    BYTE* into = buffer.Room(room);
    ASSERT_LE(bytes.size(), room);
    bytes.copy(reinterpret_cast<char*>(into), bytes.size());
    buffer.Commit(bytes.size());
}

// Every record the buffer holds now.
std::vector<CTaken> TakeAll(CChannelBuffer& buffer, const CChannelBuffer::CLayout& layout)
{
    std::vector<CTaken> taken;
    // Sized to the layout's header so that Next can write a whole header into it on each call.
    std::string header(layout.headerSize, '\0');
    const BYTE* data = nullptr;
    size_t length = 0;
    // Stops at the first answer that is not Record, so a record still cut short stays in the
    // buffer for the next call.
    while (buffer.Next(layout, reinterpret_cast<BYTE*>(&header[0]), data, length) == Result::Record)
        taken.push_back({header, data ? std::string(reinterpret_cast<const char*>(data), length) : std::string()});
    return taken;
}

// Builds the expected output by splitting each record after headerSize bytes; a log record with 40
// payload bytes gives its header and a 40-byte data string.
std::vector<CTaken> Split(const std::vector<std::string>& records, size_t headerSize)
{
    std::vector<CTaken> expected;
    for (const std::string& record : records)
        expected.push_back({record.substr(0, headerSize), record.substr(headerSize)});
    return expected;
}

bool operator==(const CTaken& a, const CTaken& b) { return a.header == b.header && a.data == b.data; }

TEST(ChannelBuffer, RecordsCutAtEveryOffsetComeOutWhole)
{
    struct CCase {
        const char* what;
        const CChannelBuffer::CLayout& layout;
        std::vector<std::string> records;
    };
    const CCase cases[] = {
        {"log records", CChannelBuffer::LOG_RECORDS,
         {HvaTest::LogRecord('a', ""), HvaTest::LogRecord('b', std::string(40, 'p')), HvaTest::LogRecord('c', "x")}},
        {"SSL requests", CChannelBuffer::SSL_REQUESTS,
         {HvaTest::SslRequest('a', std::string(130, 'k')), HvaTest::SslRequest('b', "")}},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.what);
        std::string stream;
        for (const std::string& record : test.records)
            stream += record;
        const std::vector<CTaken> expected = Split(test.records, test.layout.headerSize);
        // A cut of 0 leaves the first feed empty and a cut of stream.size() leaves the second feed
        // empty, so both ends are tried along with every split between.
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            CChannelBuffer buffer(65536);
            Feed(buffer, stream.substr(0, cut));
            std::vector<CTaken> taken = TakeAll(buffer, test.layout);
            Feed(buffer, stream.substr(cut));
            for (const CTaken& more : TakeAll(buffer, test.layout))
                taken.push_back(more);
            ASSERT_TRUE(taken == expected) << "cut at " << cut;
            EXPECT_EQ(0u, buffer.Pending());
        }
    }
}

TEST(ChannelBuffer, ALogHeaderThatDoesNotStartWithItsSizeEmptiesTheBuffer)
{
    // Each size word differs from the 152-byte header: just below it, zero, just above it and the
    // largest 32-bit value.
    for (std::uint32_t sizeWord : {150u, 0u, 153u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(sizeWord);
        CChannelBuffer buffer(65536);
        Feed(buffer, HvaTest::LogRecord('a', "", sizeWord) + HvaTest::LogRecord('b', ""));
        std::string header(152, '\0');
        const BYTE* data = nullptr;
        size_t length = 0;
        EXPECT_EQ(Result::Invalid, buffer.Next(CChannelBuffer::LOG_RECORDS, reinterpret_cast<BYTE*>(&header[0]), data, length));
        // The rejection discards everything pending, including the good record 'b' behind the bad
        // one.
        EXPECT_EQ(0u, buffer.Pending());
        Feed(buffer, HvaTest::LogRecord('c', "ok"));
        // The buffer is usable again, and only the record fed after the rejection comes out.
        ASSERT_EQ(1u, TakeAll(buffer, CChannelBuffer::LOG_RECORDS).size());
    }
}

TEST(ChannelBuffer, ARecordLongerThanTheBufferKeepsWhatFitsAndSkipsItsRest)
{
    // 152 header bytes and 48 of the 100 payload bytes fit.
    CChannelBuffer buffer(200);
    const std::string payload(100, 'p');
    const std::string stream = HvaTest::LogRecord('a', payload) + HvaTest::LogRecord('b', "tail");
    size_t fed = 0;
    std::vector<CTaken> taken;
    // Reads as large as the room lets them be.
    while (fed < stream.size()) {
        size_t room = 0;
        // Called only to learn the room; substr below clamps the piece to what is left of the
        // stream.
        buffer.Room(room);
        const std::string piece = stream.substr(fed, room);
        Feed(buffer, piece);
        fed += piece.size();
        for (const CTaken& more : TakeAll(buffer, CChannelBuffer::LOG_RECORDS))
            taken.push_back(more);
    }
    ASSERT_EQ(2u, taken.size());
    // Record 'a' keeps its header and the first 48 payload bytes, its other 52 bytes are skipped,
    // and 'b' follows whole.
    EXPECT_EQ('a', taken[0].header[4]);
    EXPECT_EQ(payload.substr(0, 48), taken[0].data);
    EXPECT_EQ('b', taken[1].header[4]);
    EXPECT_EQ("tail", taken[1].data);
}

} // namespace
