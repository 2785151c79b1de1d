// Stateful filters: named sets of switches and limits of the packet engine's
// connection tracking. The TCP sub-settings (logging, FTP, limits, SYN flood)
// count only while TCP inspection is on, the UDP and ICMP logging switches only
// with their own inspection.
#pragma once

#include "rpc/config/FilterBase.h"

namespace ZorRpc {

// A named filter of connection-tracking settings. Its constructor turns each private field into an
// XML attribute of the StatefulFilter element.
class ZORRPC_API CStatefulFilter : public CFilterBase {
public:
    // Registers each field below with its attribute name, so the members hold the parsed values
    // directly.
    CStatefulFilter();
    ZOR_XML_COPYABLE(CStatefulFilter)
    ZOR_XML_ELEMENT(L"StatefulFilter")

    ZOR_XML_BOOL(DenyFragmentedPackets, m_DenyFragmentedPackets)
    ZOR_XML_BOOL(DenyTcpEcnFlags, m_DenyTcpEcnFlags)
    ZOR_XML_BOOL(EnableTCPStatefulInspection, m_EnableTCPStatefulInspection)
    ZOR_XML_BOOL(EnableTCPStatefulLogging, m_EnableTCPStatefulLogging)
    ZOR_XML_BOOL(AllowIncomingActiveFTP, m_AllowIncomingActiveFTP)
    ZOR_XML_BOOL(AllowOutgoingActiveFTP, m_AllowOutgoingActiveFTP)
    ZOR_XML_BOOL(AllowIncomingPassiveFTP, m_AllowIncomingPassiveFTP)
    ZOR_XML_BOOL(AllowOutgoingPassiveFTP, m_AllowOutgoingPassiveFTP)
    // Per single host; 0 is no limit.
    ZOR_XML_INT(IncomingConnectionLimit, m_IncomingConnectionLimit)
    ZOR_XML_INT(OutgoingConnectionLimit, m_OutgoingConnectionLimit)
    ZOR_XML_INT(HalfOpenConnectionLimit, m_HalfOpenConnectionLimit)
    ZOR_XML_BOOL(EnableUDPStatefulInspection, m_EnableUDPStatefulInspection)
    ZOR_XML_BOOL(EnableUDPStatefulLogging, m_EnableUDPStatefulLogging)
    ZOR_XML_BOOL(EnableICMPStatefulInspection, m_EnableICMPStatefulInspection)
    ZOR_XML_BOOL(EnableICMPStatefulLogging, m_EnableICMPStatefulLogging)
    // 0 is off.
    ZOR_XML_INT(SynFloodProtectionThreshold, m_SynFloodProtectionThreshold)
    ZOR_XML_BOOL(AckStormDropConnection, m_AckStormDropConnection)
    ZOR_XML_INT(AckStormProtectionThreshold, m_AckStormProtectionThreshold)

private:
    bool m_DenyFragmentedPackets = false;
    bool m_DenyTcpEcnFlags = false;
    bool m_EnableTCPStatefulInspection = false;
    bool m_EnableTCPStatefulLogging = false;
    bool m_AllowIncomingActiveFTP = false;
    bool m_AllowOutgoingActiveFTP = false;
    bool m_AllowIncomingPassiveFTP = false;
    bool m_AllowOutgoingPassiveFTP = false;
    // The limits count per single host, and 0 means no limit.
    int m_IncomingConnectionLimit = 0;
    int m_OutgoingConnectionLimit = 0;
    int m_HalfOpenConnectionLimit = 0;
    bool m_EnableUDPStatefulInspection = false;
    bool m_EnableUDPStatefulLogging = false;
    bool m_EnableICMPStatefulInspection = false;
    bool m_EnableICMPStatefulLogging = false;
    // A threshold of 0 turns SYN flood protection off.
    int m_SynFloodProtectionThreshold = 0;
    // The two ACK-storm fields are written even at false and 0, because they are registered
    // without defaults.
    bool m_AckStormDropConnection = false;
    int m_AckStormProtectionThreshold = 0;
};

// The StatefulFilters list element, which holds one StatefulFilter element per filter, in the
// order read.
class ZORRPC_API CStatefulFilters : public XMLTypedList<CStatefulFilter> {
public:
    CStatefulFilters() = default;
    ZOR_XML_COPYABLE(CStatefulFilters)
    ZOR_XML_LIST_ELEMENTS(L"StatefulFilters", CStatefulFilter)
};

} // namespace ZorRpc
