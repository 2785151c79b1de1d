/*
 * Reads the header fields of a driver log record that take more than one read: announced lengths
 * are cut to their field's room or to the bytes actually given, so a caller copying them stays
 * inside the record, and the IPv4 addresses are copied out byte for byte, keeping the packet's
 * network byte order.
 */
#include "driver/DriverLogRecord.h"

#include <algorithm>
#include <cstring>

namespace ZorAgent {

using namespace DriverLog;

size_t CDriverLogRecord::InterfaceAddressLength() const
{
    return std::min<size_t>(Word(INTERFACE_ADDRESS_LENGTH_OFFSET), INTERFACE_ADDRESS_SIZE);
}

size_t CDriverLogRecord::NoteLength() const
{
    return std::min<size_t>(Half(NOTE_LENGTH_OFFSET), NOTE_SIZE);
}

std::uint32_t CDriverLogRecord::SourceAddress() const
{
    std::uint32_t address;
    std::memcpy(&address, IPv4() + IPV4_SOURCE, sizeof address);
    return address;
}

std::uint32_t CDriverLogRecord::DestinationAddress() const
{
    std::uint32_t address;
    std::memcpy(&address, IPv4() + IPV4_DESTINATION, sizeof address);
    return address;
}

bool CDriverLogRecord::HasPorts() const
{
    return HasPacketFlag(PACKET_HAS_IPV4) && HasPacketFlag(PACKET_HAS_TRANSPORT) &&
           (Protocol() == PROTOCOL_TCP || Protocol() == PROTOCOL_UDP);
}

size_t CDriverLogRecord::PayloadLength() const
{
    // Bytes that follow the header; a record shorter than its header gives 0 rather than an
    // unsigned wraparound.
    const size_t present = m_length > HEADER_SIZE ? m_length - HEADER_SIZE : 0;
    return std::min<size_t>(Half(PAYLOAD_LENGTH_OFFSET), present);
}

void CDriverLogRecord::SetReason(ZorPlatform::BYTE* header, std::int16_t reason)
{
    ZorPlatform::WriteLE16(header + REASON_OFFSET, static_cast<std::uint16_t>(reason));
}

} // namespace ZorAgent
