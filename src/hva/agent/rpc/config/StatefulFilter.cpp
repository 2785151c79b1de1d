/*
 * Binds every switch and limit of a stateful filter to its XML attribute. Each member is
 * registered with a pointer, so parsing and writing go straight through the fields. Most entries
 * have a default of false or 0; the two ACK-storm entries have none.
 */
#include "rpc/config/StatefulFilter.h"

namespace ZorRpc {

CStatefulFilter::CStatefulFilter()
{
    AddAttribute(L"denyFragmentedPackets", &m_DenyFragmentedPackets, false);
    AddAttribute(L"denyTcpEcnFlags", &m_DenyTcpEcnFlags, false);
    // The TCP logging, FTP, limit and SYN flood entries below are registered on their own, so
    // their values are stored even while this switch is off.
    AddAttribute(L"enableTCPStatefulInspection", &m_EnableTCPStatefulInspection, false);
    AddAttribute(L"enableTCPStatefulLogging", &m_EnableTCPStatefulLogging, false);
    AddAttribute(L"allowIncomingActiveFTP", &m_AllowIncomingActiveFTP, false);
    AddAttribute(L"allowOutgoingActiveFTP", &m_AllowOutgoingActiveFTP, false);
    AddAttribute(L"allowIncomingPassiveFTP", &m_AllowIncomingPassiveFTP, false);
    AddAttribute(L"allowOutgoingPassiveFTP", &m_AllowOutgoingPassiveFTP, false);
    // The three limits share the default 0, which means no limit.
    AddAttribute(L"incomingConnectionLimit", &m_IncomingConnectionLimit, 0, false);
    AddAttribute(L"outgoingConnectionLimit", &m_OutgoingConnectionLimit, 0, false);
    AddAttribute(L"halfOpenConnectionLimit", &m_HalfOpenConnectionLimit, 0, false);
    AddAttribute(L"enableUDPStatefulInspection", &m_EnableUDPStatefulInspection, false);
    AddAttribute(L"enableUDPStatefulLogging", &m_EnableUDPStatefulLogging, false);
    AddAttribute(L"enableICMPStatefulInspection", &m_EnableICMPStatefulInspection, false);
    AddAttribute(L"enableICMPStatefulLogging", &m_EnableICMPStatefulLogging, false);
    // A threshold of 0 leaves SYN flood protection off.
    AddAttribute(L"synFloodProtectionThreshold", &m_SynFloodProtectionThreshold, 0, false);
    // Without defaults: both are always written, also at false and 0.
    AddAttribute(L"ackStormDropConnection", &m_AckStormDropConnection);
    AddAttribute(L"ackStormProtectionThreshold", &m_AckStormProtectionThreshold);
}

} // namespace ZorRpc
