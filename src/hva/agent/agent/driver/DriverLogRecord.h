// One record of the filter driver's log channel, as the driver lays it out: a
// 152-byte header of little-endian fields with copies of the packet's
// Ethernet, IPv4 and transport headers (in the packet's own byte order), then
// the payload that the header announces. The view reads a record in place and
// never reads past the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FilterDriver.h"
#include "platform/WinTypes.h"

namespace ZorAgent {

namespace DriverLog {

constexpr size_t HEADER_SIZE = ZorPlatform::FilterDriver::LOG_HEADER_SIZE;

// Header fields.
constexpr size_t HEADER_SIZE_OFFSET = 0x00;
constexpr size_t TIME_SECONDS_OFFSET = 0x04;
constexpr size_t TIME_MICROSECONDS_OFFSET = 0x08;
constexpr size_t RULE_ID_OFFSET = 0x0C;
constexpr size_t EVENT_TYPE_OFFSET = 0x10;
constexpr size_t REASON_OFFSET = 0x12;
constexpr size_t INTERFACE_INDEX_OFFSET = 0x14;
constexpr size_t STREAM_POSITION_OFFSET = 0x18;
constexpr size_t PACKET_POSITION_OFFSET = 0x1C;
constexpr size_t PACKET_FLAGS_OFFSET = 0x1E;
constexpr size_t INTERFACE_ADDRESS_LENGTH_OFFSET = 0x20;
constexpr size_t INTERFACE_ADDRESS_OFFSET = 0x24;
constexpr size_t INTERFACE_ADDRESS_SIZE = 8;
constexpr size_t ETHERNET_OFFSET = 0x2C;
constexpr size_t ETHERNET_SIZE = 14;
constexpr size_t IPV4_OFFSET = 0x3C;
constexpr size_t IPV4_SIZE = 20;
constexpr size_t TRANSPORT_OFFSET = 0x50;
constexpr size_t TRANSPORT_SIZE = 20;
constexpr size_t PACKET_LENGTH_OFFSET = 0x64;
constexpr size_t NOTE_LENGTH_OFFSET = 0x68;
constexpr size_t NOTE_OFFSET = 0x6C;
constexpr size_t NOTE_SIZE = 16;
constexpr size_t PAYLOAD_LENGTH_OFFSET = ZorPlatform::FilterDriver::LOG_PAYLOAD_LENGTH_OFFSET;
constexpr size_t PAYLOAD_VALUE_OFFSET = 0x7E;
constexpr size_t RECORD_FLAGS_OFFSET = ZorPlatform::FilterDriver::LOG_RECORD_FLAGS_OFFSET;
constexpr size_t REPEAT_COUNT_OFFSET = 0x88;
constexpr size_t RECORD_VALUE_OFFSET = 0x8C;
constexpr size_t END_TIME_SECONDS_OFFSET = 0x90;
constexpr size_t END_TIME_MICROSECONDS_OFFSET = 0x94;

// Offsets inside the header copies.
constexpr size_t ETHERNET_DESTINATION = 0;
constexpr size_t ETHERNET_SOURCE = 6;
constexpr size_t ETHERNET_TYPE = 12;
constexpr size_t MAC_SIZE = 6;
constexpr size_t IPV4_TOTAL_LENGTH = 2;
constexpr size_t IPV4_FRAGMENT = 6;
constexpr size_t IPV4_PROTOCOL = 9;
constexpr size_t IPV4_SOURCE = 12;
constexpr size_t IPV4_DESTINATION = 16;
constexpr size_t TRANSPORT_SOURCE_PORT = 0;
constexpr size_t TRANSPORT_DESTINATION_PORT = 2;
constexpr size_t TCP_DATA_OFFSET = 12;
constexpr size_t TCP_FLAGS = 13;
constexpr size_t ICMP_TYPE = 0;
constexpr size_t ICMP_CODE = 1;

// The event type of a packet capture record.
constexpr std::uint16_t EVENT_TYPE_CAPTURE = 64;
// Set in the event type of an event that was only detected, not acted on.
constexpr std::uint16_t EVENT_TYPE_DETECT_ONLY = 0x80;

// The IPv4 header's flags and fragment offset (in units of 8 bytes).
constexpr std::uint16_t IPV4_DONT_FRAGMENT = 0x4000;
constexpr std::uint16_t IPV4_MORE_FRAGMENTS = 0x2000;
constexpr std::uint16_t IPV4_OFFSET_MASK = 0x1FFF;
constexpr unsigned IPV4_FRAGMENT_UNIT = 8;

// Packet flags.
constexpr std::uint8_t PACKET_OUTGOING = 0x01;
constexpr std::uint8_t PACKET_FORWARD_FLOW = 0x02;
constexpr std::uint8_t PACKET_HAS_ETHERNET = 0x08;
constexpr std::uint8_t PACKET_HAS_IPV4 = 0x10;
constexpr std::uint8_t PACKET_HAS_TRANSPORT = 0x20;
constexpr std::uint8_t PACKET_WHOLE_FRAME = 0x40;

// Record flags.
constexpr std::uint16_t RECORD_PAYLOAD = ZorPlatform::FilterDriver::LOG_FLAG_PAYLOAD;
constexpr std::uint16_t RECORD_PAYLOAD_VALUE = 0x04;
constexpr std::uint16_t RECORD_LOST_BEFORE = 0x10;
constexpr std::uint16_t RECORD_NOTIFICATION = 0x40;

// IP protocols.
constexpr std::uint8_t PROTOCOL_ICMP = 1;
constexpr std::uint8_t PROTOCOL_TCP = 6;
constexpr std::uint8_t PROTOCOL_UDP = 17;

// Reasons.
constexpr std::int16_t REASON_OUT_OF_POLICY = 123;
constexpr std::int16_t REASON_OUT_OF_POLICY_OPEN_PORT = 141;
constexpr std::int16_t REASON_INTERFACE_EVENT_FIRST = -902;
constexpr std::int16_t REASON_INTERFACE_EVENT_LAST = -900;

} // namespace DriverLog

class CDriverLogRecord {
public:
    // The record in the bytes (header and payload); Complete() tells whether
    // they hold a whole header.
    CDriverLogRecord(const ZorPlatform::BYTE* bytes, size_t length) : m_bytes(bytes), m_length(length) {}

    bool Complete() const { return m_length >= DriverLog::HEADER_SIZE; }
    const ZorPlatform::BYTE* Bytes() const { return m_bytes; }

    std::uint32_t HeaderSize() const { return Word(DriverLog::HEADER_SIZE_OFFSET); }
    std::uint32_t TimeSeconds() const { return Word(DriverLog::TIME_SECONDS_OFFSET); }
    std::uint32_t TimeMicroseconds() const { return Word(DriverLog::TIME_MICROSECONDS_OFFSET); }
    std::uint32_t EndTimeSeconds() const { return Word(DriverLog::END_TIME_SECONDS_OFFSET); }
    std::uint32_t EndTimeMicroseconds() const { return Word(DriverLog::END_TIME_MICROSECONDS_OFFSET); }
    // Microseconds since 1970 of the event and of the last folded event.
    std::int64_t FirstTime() const { return Microseconds(TimeSeconds(), TimeMicroseconds()); }
    std::int64_t LastTime() const { return Microseconds(EndTimeSeconds(), EndTimeMicroseconds()); }
    std::int32_t RuleId() const { return static_cast<std::int32_t>(Word(DriverLog::RULE_ID_OFFSET)); }
    std::uint16_t EventType() const { return Half(DriverLog::EVENT_TYPE_OFFSET); }
    std::int16_t Reason() const { return static_cast<std::int16_t>(Half(DriverLog::REASON_OFFSET)); }
    bool IsPayloadEvent() const { return Reason() < 0; }
    std::uint32_t InterfaceIndex() const { return Word(DriverLog::INTERFACE_INDEX_OFFSET); }
    std::uint32_t StreamPosition() const { return Word(DriverLog::STREAM_POSITION_OFFSET); }
    std::uint16_t PacketPosition() const { return Half(DriverLog::PACKET_POSITION_OFFSET); }
    std::uint8_t PacketFlags() const { return m_bytes[DriverLog::PACKET_FLAGS_OFFSET]; }
    bool HasPacketFlag(std::uint8_t flag) const { return (PacketFlags() & flag) != 0; }
    std::uint32_t PacketLength() const { return Word(DriverLog::PACKET_LENGTH_OFFSET); }
    std::uint16_t RecordFlags() const { return Half(DriverLog::RECORD_FLAGS_OFFSET); }
    bool HasRecordFlag(std::uint16_t flag) const { return (RecordFlags() & flag) != 0; }
    std::uint32_t RepeatCount() const { return Word(DriverLog::REPEAT_COUNT_OFFSET); }
    std::uint16_t RecordValue() const { return Half(DriverLog::RECORD_VALUE_OFFSET); }
    std::uint16_t PayloadValue() const { return Half(DriverLog::PAYLOAD_VALUE_OFFSET); }

    // The interface's address bytes (at most 8) and the note's (at most 16).
    size_t InterfaceAddressLength() const;
    size_t NoteLength() const;
    const ZorPlatform::BYTE* At(size_t offset) const { return m_bytes + offset; }

    // The copies of the packet's headers.
    const ZorPlatform::BYTE* Ethernet() const { return At(DriverLog::ETHERNET_OFFSET); }
    const ZorPlatform::BYTE* IPv4() const { return At(DriverLog::IPV4_OFFSET); }
    const ZorPlatform::BYTE* Transport() const { return At(DriverLog::TRANSPORT_OFFSET); }
    std::uint16_t EtherType() const { return BigEndian(Ethernet() + DriverLog::ETHERNET_TYPE); }
    std::uint8_t Protocol() const { return IPv4()[DriverLog::IPV4_PROTOCOL]; }
    // The IPv4 source address as the packet carries it (network byte order).
    std::uint32_t SourceAddress() const;
    std::uint32_t DestinationAddress() const;
    // The IPv4 header copy's fragment flags and offset (in bytes).
    bool DontFragment() const { return (FragmentField() & DriverLog::IPV4_DONT_FRAGMENT) != 0; }
    bool MoreFragments() const { return (FragmentField() & DriverLog::IPV4_MORE_FRAGMENTS) != 0; }
    unsigned FragmentOffset() const
    {
        return (FragmentField() & DriverLog::IPV4_OFFSET_MASK) * DriverLog::IPV4_FRAGMENT_UNIT;
    }
    // TCP or UDP ports, in host order.
    std::uint16_t SourcePort() const { return BigEndian(Transport() + DriverLog::TRANSPORT_SOURCE_PORT); }
    std::uint16_t DestinationPort() const { return BigEndian(Transport() + DriverLog::TRANSPORT_DESTINATION_PORT); }
    // IP with a transport header copy of TCP or UDP: the ports are known.
    bool HasPorts() const;

    // The payload that follows the header: the length the header announces,
    // cut to the bytes that are there.
    size_t PayloadLength() const;
    const ZorPlatform::BYTE* Payload() const { return At(DriverLog::HEADER_SIZE); }

    // Changes the reason of a record in a writable copy.
    static void SetReason(ZorPlatform::BYTE* header, std::int16_t reason);
    static std::uint16_t BigEndian(const ZorPlatform::BYTE* bytes)
    {
        return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    }

private:
    std::uint16_t FragmentField() const { return BigEndian(IPv4() + DriverLog::IPV4_FRAGMENT); }
    std::uint32_t Word(size_t offset) const { return ZorPlatform::ReadLE32(m_bytes + offset); }
    std::uint16_t Half(size_t offset) const { return ZorPlatform::ReadLE16(m_bytes + offset); }
    static std::int64_t Microseconds(std::uint32_t seconds, std::uint32_t microseconds)
    {
        return static_cast<std::int64_t>(seconds) * 1000000 + microseconds;
    }

    const ZorPlatform::BYTE* m_bytes;
    size_t m_length;
};

} // namespace ZorAgent
