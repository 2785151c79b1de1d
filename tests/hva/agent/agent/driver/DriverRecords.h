// Log records and SSL requests as the driver writes them, for the tests of
// the channel readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/SimulatedDriver.h"

namespace HvaTest {

// A log record: header (its size word, a marker byte at 4, the payload
// length and flag set when there is a payload) and payload.
inline std::string LogRecord(char marker, const std::string& payload, std::uint32_t sizeWord = 152)
{
    // The header is 152 bytes, and the size word defaults to match it. A smaller word, such as
    // 150, gives a record the readers reject.
    std::string header(152, '\0');
    header.replace(0, 4, Word(sizeWord));
    header[4] = marker;
    // An empty payload leaves the length and flag zero.
    if (!payload.empty()) {
        // The length is written low byte first, and only its low 16 bits are kept. The offsets 124
        // and 132 are the 0x7C and 0x84 where CEventRecord writes its payload length and record
        // flag 0x02.
        header[124] = static_cast<char>(payload.size() & 0xFF);
        header[125] = static_cast<char>(payload.size() >> 8);
        header[132] = 0x02;
    }
    return header + payload;
}

// An SSL request: the data's length, a marker byte at 4, then the data.
inline std::string SslRequest(char marker, const std::string& data)
{
    // A 36-byte header: the data length as a word at 0, the marker at 4, then the data.
    std::string header(36, '\0');
    header.replace(0, 4, Word(static_cast<std::uint32_t>(data.size())));
    header[4] = marker;
    return header + data;
}

// A log record laid out field by field as the driver writes it; setting a
// header copy sets its packet flag, a payload its length and record flag.
class CEventRecord {
public:
    // The record starts as 152 zero bytes with the size word 152. Each setter writes its field in
    // place and returns the record, so calls chain. The payload is kept apart and appended only by
    // Bytes.
    CEventRecord() : m_bytes(152, '\0') { Put32(0x00, 152); }

    CEventRecord& Time(std::uint32_t seconds, std::uint32_t microseconds)
    {
        return Put32(0x04, seconds).Put32(0x08, microseconds);
    }
    CEventRecord& EndTime(std::uint32_t seconds, std::uint32_t microseconds)
    {
        return Put32(0x90, seconds).Put32(0x94, microseconds);
    }
    CEventRecord& RuleId(std::uint32_t id) { return Put32(0x0C, id); }
    CEventRecord& EventType(std::uint16_t type) { return Put16(0x10, type); }
    // The signed reason keeps its two's-complement bits: -1 is written as 0xFFFF, and the payload
    // event's line shows -1.
    CEventRecord& Reason(std::int16_t reason) { return Put16(0x12, static_cast<std::uint16_t>(reason)); }
    CEventRecord& InterfaceIndex(std::uint32_t index) { return Put32(0x14, index); }
    CEventRecord& Positions(std::uint32_t stream, std::uint16_t packet) { return Put32(0x18, stream).Put16(0x1C, packet); }
    CEventRecord& PacketFlags(std::uint8_t flags)
    {
        // The flag bits are ORed in, so setters add bits without clearing others: Ethernet adds
        // 0x08, IPv4 0x10, and Tcp, Udp or Icmp 0x20.
        m_bytes[0x1E] = static_cast<char>(static_cast<std::uint8_t>(m_bytes[0x1E]) | flags);
        return *this;
    }
    CEventRecord& InterfaceAddress(const std::string& bytes)
    {
        // The address goes at 0x24 with its length at 0x20. There is room for 8 bytes before the
        // Ethernet destination at 0x2C.
        m_bytes.replace(0x24, bytes.size(), bytes);
        return Put32(0x20, static_cast<std::uint32_t>(bytes.size()));
    }
    CEventRecord& Ethernet(const std::string& destination, const std::string& source, std::uint16_t type)
    {
        m_bytes.replace(0x2C, 6, destination);
        m_bytes.replace(0x32, 6, source);
        // The Ethernet type is written in network order at 0x38.
        return PutBig16(0x38, type).PacketFlags(0x08);
    }
    // A 20-byte IPv4 header (addresses as four bytes each).
    CEventRecord& IPv4(const std::string& source, const std::string& destination, std::uint8_t protocol,
                       std::uint16_t totalLength, std::uint16_t flagsAndOffset = 0)
    {
        // 0x45 is version 4 with a 5-word (20-byte) header spanning 0x3C to 0x50. The TTL is 64.
        // The flags and offset word 0x2000 | 185 sets MF with offset 185 * 8 = 1480, as the ICMP
        // case's text expects.
        m_bytes[0x3C] = 0x45;
        PutBig16(0x3E, totalLength).PutBig16(0x42, flagsAndOffset);
        m_bytes[0x44] = 64;
        m_bytes[0x45] = static_cast<char>(protocol);
        m_bytes.replace(0x48, 4, source);
        m_bytes.replace(0x4C, 4, destination);
        return PacketFlags(0x10);
    }
    // A 20-byte TCP header.
    CEventRecord& Tcp(std::uint16_t sourcePort, std::uint16_t destinationPort, std::uint8_t flags)
    {
        PutBig16(0x50, sourcePort).PutBig16(0x52, destinationPort);
        // 0x50 is a 5-word data offset; the window is 8192. Flags 0x02 print as SYN and 0x18 as
        // ACK PSH.
        m_bytes[0x5C] = 0x50;
        m_bytes[0x5D] = static_cast<char>(flags);
        return PutBig16(0x5E, 8192).PacketFlags(0x20);
    }
    CEventRecord& Udp(std::uint16_t sourcePort, std::uint16_t destinationPort, std::uint16_t length)
    {
        // UDP shares the port offsets at 0x50 and 0x52 with TCP; its length goes at 0x54.
        return PutBig16(0x50, sourcePort).PutBig16(0x52, destinationPort).PutBig16(0x54, length).PacketFlags(0x20);
    }
    CEventRecord& Icmp(std::uint8_t type, std::uint8_t code)
    {
        m_bytes[0x50] = static_cast<char>(type);
        m_bytes[0x51] = static_cast<char>(code);
        return PacketFlags(0x20);
    }
    CEventRecord& PacketLength(std::uint32_t length) { return Put32(0x64, length); }
    CEventRecord& Note(const std::string& note)
    {
        // At most 16 bytes are copied, ending at 0x7C where the payload length begins. The length
        // at 0x68 keeps the full size, so a 20-byte note records 20 but stores 16.
        m_bytes.replace(0x6C, std::min<size_t>(note.size(), 16), note.substr(0, 16));
        return Put16(0x68, static_cast<std::uint16_t>(note.size()));
    }
    CEventRecord& Payload(const std::string& payload)
    {
        m_payload = payload;
        // The payload length is 16 bits, so a payload over 65535 bytes keeps only the low bits.
        return Put16(0x7C, static_cast<std::uint16_t>(payload.size())).RecordFlags(0x02);
    }
    CEventRecord& PayloadValue(std::uint16_t value) { return Put16(0x7E, value); }
    CEventRecord& RecordFlags(std::uint16_t flags)
    {
        // WordAt reads 32 bits, which are masked to the 16-bit field before the new bits are ORed
        // in.
        return Put16(0x84, static_cast<std::uint16_t>(WordAt(m_bytes, 0x84) & 0xFFFF) | flags);
    }
    CEventRecord& RepeatCount(std::uint32_t count) { return Put32(0x88, count); }
    CEventRecord& RecordValue(std::uint16_t value) { return Put16(0x8C, value); }

    // Every write is in place, so the header part is always 152 bytes before the payload.
    std::string Bytes() const { return m_bytes + m_payload; }

private:
    // Put32 writes Word's four bytes and Put16 writes the low byte first. PutBig16 writes the high
    // byte first, the order used for the frame and packet header fields.
    CEventRecord& Put32(size_t offset, std::uint32_t value)
    {
        m_bytes.replace(offset, 4, Word(value));
        return *this;
    }
    CEventRecord& Put16(size_t offset, std::uint16_t value)
    {
        m_bytes[offset] = static_cast<char>(value & 0xFF);
        m_bytes[offset + 1] = static_cast<char>(value >> 8);
        return *this;
    }
    CEventRecord& PutBig16(size_t offset, std::uint16_t value)
    {
        m_bytes[offset] = static_cast<char>(value >> 8);
        m_bytes[offset + 1] = static_cast<char>(value & 0xFF);
        return *this;
    }

    std::string m_bytes;
    std::string m_payload;
};

// An IPv4 address as the four bytes of a packet.
inline std::string Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

// The date and time in front of a line of the event log: "%Y/%m/%d,
// %H:%M:%S, " in local time.
inline std::string LinePrefix(std::time_t seconds)
{
    std::tm local{};
    // localtime_r fills a caller-owned struct, and the prefix follows the local time zone, so
    // expected lines match the agent's clock. Sixty-four chars are ample for this format.
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y/%m/%d, %H:%M:%S, ", &local);
    return text;
}

// The lines of a text, without their line ends (LF or CR LF).
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // Without a further LF, the rest of the text still becomes the last line. A final LF adds
        // no empty line, and empty text gives none.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The end > start check keeps an empty line from looking at the previous line's byte. For
        // example, "a\r\nb" gives "a" and "b", and "\n\n" gives two empty lines.
        lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == '\r' ? 1 : 0)));
        start = end + 1;
    }
    return lines;
}

// The texts print these as space-separated uppercase hex bytes, for example "02 00 00 00 00 01".
const std::string MAC_A("\x02\x00\x00\x00\x00\x01", 6);
const std::string MAC_B("\x02\x00\x00\x00\x00\x02", 6);

// A record and the text of its line in the packet and payload event log,
// for an interface index without a configured interface.
struct CEventTextCase {
    const char* name;
    // The record is left without times, which the tests add before calling Bytes. The text lacks
    // the repeat count and time fields that the test appends.
    CEventRecord record;
    std::string text;
};

inline std::vector<CEventTextCase> EventTextCases()
{
    // Texts starting with 'd' are payload events. The payload "GET" and the note "ab" appear as
    // the hex 474554 and 6162. The 20-byte note shows only its first 16 bytes.
    return {
        {"outgoing SYN with DF",
         CEventRecord()
             .PacketFlags(0x01)
             .InterfaceAddress(MAC_B)
             .Ethernet(MAC_A, MAC_B, 0x0800)
             .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 40, 0x4000)
             .Tcp(1025, 80, 0x02)
             .PacketLength(54)
             .EventType(2)
             .RuleId(5),
         "f, 1, 1, 02 00 00 00 00 02, IP, 02 00 00 00 00 02, 02 00 00 00 00 01, TCP, SYN DF=1, 10.0.0.1, 1025, "
         "10.0.0.2, 80, 54, 2, 0, 5, 0, , 0, 0, 0, 0, , "},
        {"payload event",
         CEventRecord()
             .Reason(-1)
             .RuleId(9)
             .IPv4(Address(10, 0, 0, 2), Address(10, 0, 0, 1), 6, 43)
             .Tcp(80, 1025, 0x18)
             .PacketLength(57)
             .Positions(100, 20)
             .Note("ab")
             .Payload("GET")
             .PayloadValue(7)
             .RecordValue(4),
         "d, 0, 1, , , , , TCP, ACK PSH , 10.0.0.2, 80, 10.0.0.1, 1025, 57, 0, -1, 9, 0, 6162, 20, 100, 8, 4, 7, "
         "474554"},
        {"no IPv4 copy", CEventRecord().Ethernet(std::string(6, '\xFF'), MAC_A, 0x0806).PacketLength(42),
         "f, 0, 1, , ARP, 02 00 00 00 00 01, FF FF FF FF FF FF, , , , , , , 42, 0, 0, 0, 0, , 0, 0, 0, 0, , "},
        {"20-byte note", CEventRecord().Reason(-200).Note("0123456789ABCDEFGHIJ"),
         "d, 0, 1, , , , , , , , , , , 0, 0, -200, 0, 0, 30313233343536373839414243444546, 0, 0, 0, 0, , "},
        {"reason-110 fragment",
         CEventRecord()
             .PacketFlags(0x02)
             .IPv4(Address(1, 2, 3, 4), Address(5, 6, 7, 8), 17, 28)
             .Udp(53, 1024, 8)
             .Reason(110)
             .PacketLength(28),
         "f, 0, 0, , , , , UDP, DF=0 MF=0 FragOffs=0 IPTotalLen=28, 1.2.3.4, 53, 5.6.7.8, 1024, 28, 0, 110, 0, 0, , "
         "0, 0, 0, 0, , "},
        {"ICMP fragment",
         CEventRecord()
             .IPv4(Address(192, 0, 2, 1), Address(192, 0, 2, 2), 1, 1500, 0x2000 | 185)
             .Icmp(8, 0)
             .Reason(108)
             .PacketLength(1514),
         "f, 0, 1, , , , , ICMP, Type:8 Code:0DF=0 MF=1 FragOffs=1480 IPTotalLen=1500, 192.0.2.1, , 192.0.2.2, , "
         "1514, 0, 108, 0, 0, , 0, 0, 0, 0, , "},
        {"other frame and protocol",
         CEventRecord()
             .Ethernet(MAC_A, MAC_B, 0x8100)
             .IPv4(Address(198, 51, 100, 1), Address(198, 51, 100, 2), 47, 100, 0x2000)
             .PacketFlags(0x20)
             .EventType(0x86)
             .RecordFlags(0x01 | 0x04 | 0x08 | 0x20)
             .PayloadValue(9)
             .PacketLength(100),
         "f, 0, 1, , 0x8100, 02 00 00 00 00 02, 02 00 00 00 00 01, 47, MF=1, 198.51.100.1, , 198.51.100.2, , 100, "
         "134, 0, 0, 0, , 0, 0, 53, 0, 9, "},
    };
}

} // namespace HvaTest
