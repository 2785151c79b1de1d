// Packet filters: the firewall rules of the security configuration. The agent
// hands each rule on to the rule compiler in this element form.
#pragma once

#include "rpc/config/FilterBase.h"
#include "rpc/config/IpPortInfo.h"

namespace ZorRpc {

// The TCP flags or ICMP type and code a rule matches.
class ZORRPC_API CPacketFilterFlags : public XMLObject {
public:
    // Kinds of flags test; the rule compiler gives them their meaning.
    enum _FlagsType : int {};

    CPacketFilterFlags();
    ZOR_XML_COPYABLE(CPacketFilterFlags)
    ZOR_XML_ELEMENT(L"Flags")

    ZOR_XML_ENUM(Type, m_Type, _FlagsType)
    ZOR_XML_BOOL(AnyFlags, m_AnyFlags)
    ZOR_XML_BOOL(Not, m_Not)
    // Bit mask: 1 FIN, 2 SYN, 4 RST, 8 PSH, 16 ACK, 32 URG.
    ZOR_XML_INT(TcpFlags, m_TcpFlags)
    // -1 matches any type or code.
    ZOR_XML_INT(IcmpType, m_IcmpType)
    ZOR_XML_INT(IcmpCode, m_IcmpCode)

private:
    int m_Type = 0;
    bool m_AnyFlags = false;
    bool m_Not = false;
    int m_TcpFlags = 0;
    int m_IcmpType = -1;
    int m_IcmpCode = -1;
};

class ZORRPC_API CPacketFilter : public CFilterBase {
public:
    enum _FilterAction : int {
        faLog = 0,
        faAllow = 1,
        faDeny = 2,
        faForceAllow = 3,
        faBypass = 4,
        // Given to the packet capture rules ("HVA PCAP ..."); it has no text.
        faPacketCapture = 5,
    };
    // Kinds of rule; the rule compiler gives them their meaning.
    enum _FilterType : int {};
    enum _PacketDirection : int {
        pdOutgoing = 0,
        pdIncoming = 1,
    };

    CPacketFilter();
    ZOR_XML_COPYABLE(CPacketFilter)
    ZOR_XML_ELEMENT(L"PacketFilter")

    ZOR_XML_BOOL(DisabledLog, m_DisabledLog)
    ZOR_XML_ENUM(FilterAction, m_FilterAction, _FilterAction)
    // EtherType: 2048 IP, 2054 ARP, 32821 REVARP, 33169 NetBEUI.
    ZOR_XML_INT(FrameType, m_FrameType)
    ZOR_XML_BOOL(FrameTypeNot, m_FrameTypeNot)
    ZOR_XML_ENUM(FilterType, m_FilterType, _FilterType)
    ZOR_XML_BOOL(LogData, m_LogData)
    ZOR_XML_BOOL(LogPduFirst, m_LogPduFirst)
    ZOR_XML_INT(LogPduPeriod, m_LogPduPeriod)
    ZOR_XML_ENUM(PacketDirection, m_PacketDirection, _PacketDirection)
    // 0 (lowest) to 4 (highest).
    ZOR_XML_INT(Priority, m_Priority)
    // The IP protocol for frame type 2048: 0 any, 4358 TCP and UDP together.
    ZOR_XML_INT(Protocol, m_Protocol)
    ZOR_XML_BOOL(ProtocolNot, m_ProtocolNot)
    ZOR_XML_INT(ScheduleId, m_ScheduleId)
    ZOR_XML_INT(RuleContextId, m_RuleContextId)

    const CSourceInfo& GetSource() const { return m_SourceInfo; }
    const CDestInfo& GetDestination() const { return m_DestInfo; }
    const CPacketFilterFlags& GetFlags() const { return m_PacketFilterFlags; }
    CIpPortInfo& IpPortInfoSrc() { return m_SourceInfo; }
    CIpPortInfo& IpPortInfoDst() { return m_DestInfo; }

    // The display text of an action; numbers without a text stay numbers.
    static wxString FilterActionToString(_FilterAction action);
    // The display text of the reason code of a firewall event, else the code in hexadecimal.
    static wxString LogStatusToString(int status);

protected:
    // Packet capture rules arrive without an action.
    bool EndAttributes() override;

private:
    bool m_DisabledLog = false;
    int m_FilterAction = faLog;
    int m_FrameType = 0;
    bool m_FrameTypeNot = false;
    int m_FilterType = 0;
    bool m_LogData = false;
    bool m_LogPduFirst = false;
    int m_LogPduPeriod = 0;
    int m_PacketDirection = pdOutgoing;
    int m_Priority = 0;
    int m_Protocol = 0;
    bool m_ProtocolNot = false;
    int m_ScheduleId = 0;
    int m_RuleContextId = 0;

public:
    // Written in this order.
    CSourceInfo m_SourceInfo;
    CDestInfo m_DestInfo;
    CPacketFilterFlags m_PacketFilterFlags;
};

class ZORRPC_API CPacketFilters : public XMLTypedList<CPacketFilter> {
public:
    CPacketFilters() = default;
    ZOR_XML_COPYABLE(CPacketFilters)
    ZOR_XML_LIST_ELEMENTS(L"PacketFilters", CPacketFilter)
};

} // namespace ZorRpc
