/*
 * Registers the attributes and children of a firewall rule and of its flags element, gives packet
 * capture rules their own action after reading, and supplies display texts for actions and for
 * firewall event reason codes. Both texts come from code tables searched with FindCodeText and
 * pass through Translate; a code missing from its table falls back to a number.
 */
#include "rpc/config/PacketFilter.h"

#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/TextTables.h"

namespace ZorRpc {

namespace {

// wxTRANSLATE only marks the strings for extraction, so they stay untranslated here and Translate
// is applied on lookup. faPacketCapture has no row, so it is shown as the number 5.
const CCodeText s_filterActions[] = {
    {CPacketFilter::faLog, wxTRANSLATE(L"Log")},
    {CPacketFilter::faAllow, wxTRANSLATE(L"Allow")},
    {CPacketFilter::faDeny, wxTRANSLATE(L"Deny")},
    {CPacketFilter::faForceAllow, wxTRANSLATE(L"Force Allow")},
    {CPacketFilter::faBypass, wxTRANSLATE(L"Bypass")},
};

// Reason codes of firewall events.
const CCodeText s_logStatuses[] = {
    {100, wxTRANSLATE(L"Out Of Connection")},
    {101, wxTRANSLATE(L"Invalid Flags")},
    {102, wxTRANSLATE(L"Invalid Sequence")},
    {103, wxTRANSLATE(L"Invalid Ack")},
    {104, wxTRANSLATE(L"Internal Error")},
    {105, wxTRANSLATE(L"CE Flags")},
    {106, wxTRANSLATE(L"Invalid IP")},
    {107, wxTRANSLATE(L"Invalid IP Datagram Length")},
    {108, wxTRANSLATE(L"Fragmented")},
    {109, wxTRANSLATE(L"Invalid Frament Offsets")},
    {110, wxTRANSLATE(L"First Fragment Too Small")},
    {111, wxTRANSLATE(L"Fragment Out Of Bounds")},
    {112, wxTRANSLATE(L"Fragment Offset Too Small")},
    {113, wxTRANSLATE(L"IPv6 Packet")},
    {114, wxTRANSLATE(L"Max Incoming Connections")},
    {115, wxTRANSLATE(L"Max Outgoing Connections")},
    {116, wxTRANSLATE(L"Max Half Open Connections")},
    {118, wxTRANSLATE(L"Invalid IP Header Length")},
    {119, wxTRANSLATE(L"Invalid Packet Info")},
    {120, wxTRANSLATE(L"Internal Engine Error")},
    {121, wxTRANSLATE(L"Unsolicited UDP")},
    {122, wxTRANSLATE(L"Unsolicited ICMP")},
    {123, wxTRANSLATE(L"Out Of Allowed Policy")},
    {124, wxTRANSLATE(L"Invalid Port Command")},
    {125, wxTRANSLATE(L"SYN Cookie Error")},
    {126, wxTRANSLATE(L"Invalid Data Offset")},
    {127, wxTRANSLATE(L"No IP Header")},
    {128, wxTRANSLATE(L"Unreadable Ethernet Header")},
    {130, wxTRANSLATE(L"Same Source and Destination IP")},
    {131, wxTRANSLATE(L"Invalid TCP Header Length")},
    {132, wxTRANSLATE(L"Unreadable Protocol Header")},
    {133, wxTRANSLATE(L"Unreadable IPv4 Header")},
    {134, wxTRANSLATE(L"Unknown IP Version")},
    {135, wxTRANSLATE(L"Invalid Adapter Configuration")},
    {136, wxTRANSLATE(L"Overlapping Fragment")},
    {137, wxTRANSLATE(L"Maximum ACK Retransmit")},
    {138, wxTRANSLATE(L"Packet on Closed Connection")},
    {139, wxTRANSLATE(L"Dropped Retransmit")},
    {141, wxTRANSLATE(L"Out Of Allowed Policy (Open Port)")},
    {143, wxTRANSLATE(L"Invalid Checksum")},
};

// Rule names starting with this text mark packet capture rules; EndAttributes checks it.
const wchar_t* const PACKET_CAPTURE_PREFIX = L"HVA PCAP";

} // namespace

CPacketFilterFlags::CPacketFilterFlags()
{
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"anyFlags", &m_AnyFlags, false);
    AddAttribute(L"not", &m_Not, false);
    AddAttribute(L"tcpFlags", &m_TcpFlags, 0, false);
    AddAttribute(L"icmpType", &m_IcmpType, -1, false);
    AddAttribute(L"icmpCode", &m_IcmpCode, -1, false);
}

CPacketFilter::CPacketFilter()
{
    AddAttribute(L"disableLog", &m_DisabledLog, false);
    // Without a default: the action is always written, also when it is 0.
    AddAttribute(L"filterAction", &m_FilterAction);
    AddAttribute(L"frameType", &m_FrameType, 0, false);
    AddAttribute(L"frameTypeNot", &m_FrameTypeNot, false);
    AddAttribute(L"type", &m_FilterType, 0, false);
    AddAttribute(L"logData", &m_LogData, false);
    AddAttribute(L"logPduFirst", &m_LogPduFirst, false);
    AddAttribute(L"logPduPeriod", &m_LogPduPeriod, 0, false);
    AddAttribute(L"packetDirection", &m_PacketDirection, pdOutgoing, false);
    AddAttribute(L"priority", &m_Priority, 0, false);
    AddAttribute(L"protocol", &m_Protocol, 0, false);
    AddAttribute(L"protocolNot", &m_ProtocolNot, false);
    AddAttribute(L"scheduleId", &m_ScheduleId, 0, false);
    AddAttribute(L"ruleContextId", &m_RuleContextId, 0, false);
    // Source, destination and flags are added in the order the header gives for writing them.
    AddChild(&m_SourceInfo);
    AddChild(&m_DestInfo);
    AddChild(&m_PacketFilterFlags);
}

// Runs once the element's attributes are read. A rule named "HVA PCAP ..." whose action is still
// faLog, given as 0 or absent, becomes faPacketCapture, and the action is marked as set. A capture
// rule with any other action keeps it.
bool CPacketFilter::EndAttributes()
{
    if (m_FilterAction == faLog && m_Name.StartsWith(PACKET_CAPTURE_PREFIX)) {
        m_FilterAction = faPacketCapture;
        SetFilterActionNull(false);
    }
    return true;
}

// Example: faDeny gives the translated "Deny"; faPacketCapture, absent from the table, gives "5"
// through toString.
wxString CPacketFilter::FilterActionToString(_FilterAction action)
{
    if (const wchar_t* text = FindCodeText(s_filterActions, action))
        return Translate(text);
    return ZorRpc::toString(static_cast<int>(action));
}

// Example: 108 gives the translated "Fragmented"; 117, absent from the table, gives "0x75", since
// %#x adds the prefix. A negative code is cast to unsigned, so -1 prints as 0xffffffff.
wxString CPacketFilter::LogStatusToString(int status)
{
    if (const wchar_t* text = FindCodeText(s_logStatuses, status))
        return Translate(text);
    return Format(L"%#x", static_cast<unsigned>(status));
}

} // namespace ZorRpc
