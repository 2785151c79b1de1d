/*
 * Turns the driver's capture records into libpcap packet records in the file "hva_pcap".
 * FormatCaptureRecord rebuilds each frame from the header copies the record holds and then its
 * payload. The writer stores that text unchanged (raw mode) with a cache of size zero, so each
 * record is written out as soon as it is processed. The global header goes out only when the log
 * file is opened empty, and syslog forwarding is switched off again on each record before the base
 * could send it.
 */
#include "driver/LogPcapThread.h"

#include "driver/DriverLogRecord.h"

namespace ZorAgent {

using namespace DriverLog;
using ZorPlatform::BYTE;

namespace {

// Every field of the global and record headers is written little-endian, so a reader learns the
// byte order from the magic number.
constexpr std::uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr std::uint16_t PCAP_VERSION_MAJOR = 2;
constexpr std::uint16_t PCAP_VERSION_MINOR = 4;
constexpr std::uint32_t PCAP_SNAPSHOT_LENGTH = 65536;
constexpr std::uint32_t PCAP_LINK_ETHERNET = 1;
constexpr size_t CAPTURE_HEADER_SIZE = 16;
constexpr size_t SHORT_TRANSPORT_HEADER = 8;
constexpr int HEADER_WORD = 4;

void AppendLE32(std::string& bytes, std::uint32_t value)
{
    BYTE word[4];
    ZorPlatform::WriteLE32(word, value);
    bytes.append(reinterpret_cast<const char*>(word), sizeof word);
}

void AppendLE16(std::string& bytes, std::uint16_t value)
{
    BYTE half[2];
    ZorPlatform::WriteLE16(half, value);
    bytes.append(reinterpret_cast<const char*>(half), sizeof half);
}

std::string MakeFileHeader()
{
    std::string header;
    AppendLE32(header, PCAP_MAGIC);
    AppendLE16(header, PCAP_VERSION_MAJOR);
    AppendLE16(header, PCAP_VERSION_MINOR);
    AppendLE32(header, 0);  // time zone offset
    AppendLE32(header, 0);  // timestamp accuracy
    AppendLE32(header, PCAP_SNAPSHOT_LENGTH);
    AppendLE32(header, PCAP_LINK_ETHERNET);
    return header;
}

// The length of the transport header copy that goes into the frame.
size_t TransportLength(const CDriverLogRecord& record)
{
    switch (record.Protocol()) {
    case PROTOCOL_ICMP:
    case PROTOCOL_UDP:
        return SHORT_TRANSPORT_HEADER;
    case PROTOCOL_TCP:
        // The upper nibble of the TCP data offset byte counts 32-bit words: a byte of 0x50 gives 5
        // * 4 = 20 bytes of header, options included.
        return static_cast<size_t>(record.Transport()[TCP_DATA_OFFSET] >> 4) * HEADER_WORD;
    default:
        return 0;
    }
}

void AppendBytes(std::string& bytes, const BYTE* from, size_t count)
{
    bytes.append(reinterpret_cast<const char*>(from), count);
}

} // namespace

const std::string CLogPcapThread::FILE_HEADER = MakeFileHeader();

std::string FormatCaptureRecord(const CDriverLogRecord& record)
{
    // The empty text this returns is turned away by the base's ProcessLogData, so an incomplete
    // record is neither cached nor written.
    if (!record.Complete())
        return std::string();
    std::string frame;
    // With the whole-frame flag the payload already holds the complete frame. Otherwise the header
    // copies are put in front of it in wire order: Ethernet, IPv4, transport.
    if (!record.HasPacketFlag(PACKET_WHOLE_FRAME)) {
        if (record.HasPacketFlag(PACKET_HAS_ETHERNET))
            AppendBytes(frame, record.Ethernet(), ETHERNET_SIZE);
        if (record.HasPacketFlag(PACKET_HAS_IPV4))
            AppendBytes(frame, record.IPv4(), static_cast<size_t>(record.IPv4()[0] & 0x0F) * HEADER_WORD);
        if (record.HasPacketFlag(PACKET_HAS_TRANSPORT))
            AppendBytes(frame, record.Transport(), TransportLength(record));
    }
    AppendBytes(frame, record.Payload(), record.PayloadLength());
    std::string bytes;
    bytes.reserve(CAPTURE_HEADER_SIZE + frame.size());
    // Record header: seconds, microseconds, the length actually stored in this file, and the
    // length the packet had on the wire, which may be larger.
    AppendLE32(bytes, record.TimeSeconds());
    AppendLE32(bytes, record.TimeMicroseconds());
    AppendLE32(bytes, static_cast<std::uint32_t>(frame.size()));
    AppendLE32(bytes, record.PacketLength());
    return bytes + frame;
}

CLogPcapThread::CLogPcapThread() : CLoggerThread(wxString(), wxS("hva_pcap"))
{
    SetName(wxS("hva_pcap"));
    // Size zero makes lifetime and stale time zero, so FlushBufferedData finds every cache entry
    // due and writes it at once.
    SetCacheSettings(0, 0, 0);
    SetRaw(true);
}

bool CLogPcapThread::FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                                  std::int64_t& lastTime)
{
    // Returns true even when the text is empty; the base drops empty text itself.
    text = FormatCaptureRecord(record);
    firstTime = record.FirstTime();
    lastTime = record.LastTime();
    return true;
}

bool CLogPcapThread::ProcessLogEntry(const std::string&, std::int64_t, std::int64_t, const CDriverLogRecord&)
{
    Syslogger().Disable();
    CPacketLogSettings settings;
    // This applies only the file size and keep count; the cache figures it fills in are not
    // applied, so the cache stays off. The tick skips the rereading while the configuration is
    // unchanged.
    UpdatePacketLogSettings(m_lastConfigurationTick, settings);
    return true;
}

bool CLogPcapThread::WriteFileHeader()
{
    // OpenLogFile calls this only for a file that is still empty; false makes it close the file
    // and fail the write.
    return IsFileOpen() && WriteToFile(FILE_HEADER);
}

} // namespace ZorAgent
