// Tuning of the packet engine and of the payload engine. What counts is which
// attributes the element carried (the Has accessors): only those are handed to
// the engines; the defaults fill the absent ones. Time-outs are counts of
// 100 nanoseconds.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Packet-engine tuning as attributes of one element. Attribute names follow the accessor names
// with a lowercase first letter, except nodemax and the ignorestatus names.
class ZORRPC_API CPacketFilterSetting : public XMLObject {
public:
    // Registers all 55 attributes; see the definition for their names and defaults.
    CPacketFilterSetting();
    ZOR_XML_COPYABLE(CPacketFilterSetting)
    ZOR_XML_ELEMENT(L"PacketFilterSetting")

    ZOR_XML_INT64(TimeoutAckStorm, m_TimeoutAckStorm)
    ZOR_XML_INT64(TimeoutBootStart, m_TimeoutBootStart)
    ZOR_XML_INT64(TimeoutClosed, m_TimeoutClosed)
    ZOR_XML_INT64(TimeoutCloseWait, m_TimeoutCloseWait)
    ZOR_XML_INT64(TimeoutClosing, m_TimeoutClosing)
    ZOR_XML_INT64(TimeoutColdStart, m_TimeoutColdStart)
    ZOR_XML_INT64(TimeoutConnCleanup, m_TimeoutConnCleanup)
    ZOR_XML_INT64(TimeoutDisconnect, m_TimeoutDisconnect)
    ZOR_XML_INT64(TimeoutEndpointHistory, m_TimeoutEndpointHistory)
    ZOR_XML_INT64(TimeoutError, m_TimeoutError)
    ZOR_XML_INT64(TimeoutEstab, m_TimeoutEstab)
    ZOR_XML_INT64(TimeoutFinWait, m_TimeoutFinWait)
    ZOR_XML_INT64(TimeoutIcmp, m_TimeoutIcmp)
    ZOR_XML_INT64(TimeoutLastAck, m_TimeoutLastAck)
    ZOR_XML_INT64(TimeoutSynSent, m_TimeoutSynSent)
    ZOR_XML_INT64(TimeoutSynRcvd, m_TimeoutSynRcvd)
    ZOR_XML_INT64(TimeoutUdp, m_TimeoutUdp)
    ZOR_XML_BOOL(BlockIPV6, m_BlockIPV6)
    ZOR_XML_BOOL(BlockSameSrcDstIP, m_BlockSameSrcDstIP)
    ZOR_XML_BOOL(PassNullIP, m_PassNullIP)
    ZOR_XML_INT64(MaxConnectionsTcp, m_MaxConnectionsTcp)
    ZOR_XML_INT64(MaxConnectionsUdp, m_MaxConnectionsUdp)
    ZOR_XML_INT64(MaxConnectionsIcmp, m_MaxConnectionsIcmp)
    ZOR_XML_INT64(MaxConnectionsPeriodicCleanup, m_MaxConnectionsPeriodicCleanup)
    ZOR_XML_INT64(MaxConnectionsPacketizedCleanup, m_MaxConnectionsPacketizedCleanup)
    ZOR_XML_INT64(LogsPerSec, m_LogsPerSec)
    ZOR_XML_INT64(LogNodeMax, m_LogNodeMax)
    ZOR_XML_INT(TcpMssLimit, m_TcpMssLimit)
    ZOR_XML_BOOL(DebugMode, m_DebugMode)
    ZOR_XML_INT(DebugPacketMax, m_DebugPacketMax)
    ZOR_XML_BOOL(LightweightNormalization, m_LightweightNormalization)
    ZOR_XML_INT64(LogRules, m_LogRules)
    ZOR_XML_INT64(IgnoreStatus0, m_IgnoreStatus0)
    ZOR_XML_INT64(IgnoreStatus1, m_IgnoreStatus1)
    ZOR_XML_INT64(IgnoreStatus2, m_IgnoreStatus2)
    ZOR_XML_BOOL(TcpSilentRst, m_TcpSilentRst)
    ZOR_XML_BOOL(PduStateful, m_PduStateful)
    ZOR_XML_BOOL(PduStatefulFirst, m_PduStatefulFirst)
    ZOR_XML_INT64(PduStatefulPeriod, m_PduStatefulPeriod)
    ZOR_XML_INT(PduSnapLength, m_PduSnapLength)
    ZOR_XML_BOOL(Standby, m_Standby)
    ZOR_XML_INT64(StandbySecret1, m_StandbySecret1)
    ZOR_XML_INT64(StandbySecret2, m_StandbySecret2)
    ZOR_XML_INT64(StandbyPulseTimeout, m_StandbyPulseTimeout)
    ZOR_XML_INT(StandbyStablePulse, m_StandbyStablePulse)
    ZOR_XML_INT(FragMinOffset, m_FragMinOffset)
    ZOR_XML_INT(FragMinSize, m_FragMinSize)
    ZOR_XML_INT64(StandbyPulseInterval, m_StandbyPulseInterval)
    ZOR_XML_BOOL(ConnectionEventsTcp, m_ConnectionEventsTcp)
    ZOR_XML_BOOL(ConnectionEventsUdp, m_ConnectionEventsUdp)
    ZOR_XML_BOOL(ConnectionEventsIcmp, m_ConnectionEventsIcmp)
    ZOR_XML_BOOL(BypassWaasConnections, m_BypassWaasConnections)
    ZOR_XML_BOOL(DropEvasiveRetransmit, m_DropEvasiveRetransmit)
    ZOR_XML_BOOL(VerifyTcpChecksum, m_VerifyTcpChecksum)
    ZOR_XML_BOOL(RiverbedSeqUpdate, m_RiverbedSeqUpdate)

private:
    // The initial values are the registered defaults.
    std::int64_t m_TimeoutAckStorm = -1;
    // Each time-out counts 100 ns units, so 2 seconds is 20000000. All seventeen time-outs start
    // at -1.
    std::int64_t m_TimeoutBootStart = -1;
    std::int64_t m_TimeoutClosed = -1;
    std::int64_t m_TimeoutCloseWait = -1;
    std::int64_t m_TimeoutClosing = -1;
    std::int64_t m_TimeoutColdStart = -1;
    std::int64_t m_TimeoutConnCleanup = -1;
    std::int64_t m_TimeoutDisconnect = -1;
    std::int64_t m_TimeoutEndpointHistory = -1;
    std::int64_t m_TimeoutError = -1;
    std::int64_t m_TimeoutEstab = -1;
    std::int64_t m_TimeoutFinWait = -1;
    std::int64_t m_TimeoutIcmp = -1;
    std::int64_t m_TimeoutLastAck = -1;
    std::int64_t m_TimeoutSynSent = -1;
    std::int64_t m_TimeoutSynRcvd = -1;
    std::int64_t m_TimeoutUdp = -1;
    // Among these booleans, only BlockSameSrcDstIP and PassNullIP start true.
    bool m_BlockIPV6 = false;
    bool m_BlockSameSrcDstIP = true;
    bool m_PassNullIP = true;
    // Connection limits are int64 here, unlike the int limits of the payload setting.
    std::int64_t m_MaxConnectionsTcp = -1;
    std::int64_t m_MaxConnectionsUdp = -1;
    std::int64_t m_MaxConnectionsIcmp = -1;
    std::int64_t m_MaxConnectionsPeriodicCleanup = -1;
    std::int64_t m_MaxConnectionsPacketizedCleanup = -1;
    std::int64_t m_LogsPerSec = -1;
    // Read and written as the attribute nodemax.
    std::int64_t m_LogNodeMax = -1;
    // One of six int members here, with DebugPacketMax, PduSnapLength, StandbyStablePulse,
    // FragMinOffset and FragMinSize; all other numbers are int64.
    int m_TcpMssLimit = -1;
    bool m_DebugMode = false;
    // 8 is a concrete default, not -1.
    int m_DebugPacketMax = 8;
    bool m_LightweightNormalization = false;
    std::int64_t m_LogRules = -1;
    // The three ignore-status values use the lowercase attribute names ignorestatus0 to
    // ignorestatus2.
    std::int64_t m_IgnoreStatus0 = -1;
    std::int64_t m_IgnoreStatus1 = -1;
    std::int64_t m_IgnoreStatus2 = -1;
    bool m_TcpSilentRst = false;
    bool m_PduStateful = false;
    bool m_PduStatefulFirst = false;
    // 5, and 1500 on the next line, are concrete defaults rather than -1.
    std::int64_t m_PduStatefulPeriod = 5;
    int m_PduSnapLength = 1500;
    bool m_Standby = false;
    // The standby values all start at -1; StandbyStablePulse is int and the rest are int64.
    std::int64_t m_StandbySecret1 = -1;
    std::int64_t m_StandbySecret2 = -1;
    std::int64_t m_StandbyPulseTimeout = -1;
    int m_StandbyStablePulse = -1;
    // The fragment defaults 60 and 120 are the last numeric defaults in this element that are not
    // -1.
    int m_FragMinOffset = 60;
    int m_FragMinSize = 120;
    std::int64_t m_StandbyPulseInterval = -1;
    // The final seven booleans all start false.
    bool m_ConnectionEventsTcp = false;
    bool m_ConnectionEventsUdp = false;
    bool m_ConnectionEventsIcmp = false;
    bool m_BypassWaasConnections = false;
    bool m_DropEvasiveRetransmit = false;
    bool m_VerifyTcpChecksum = false;
    bool m_RiverbedSeqUpdate = false;
};

// Payload-engine tuning. Six of its time-out names also appear on the packet setting, but each
// element holds its own values.
class ZORRPC_API CPayloadFilterSetting : public XMLObject {
public:
    // Registers all 16 attributes of this element.
    CPayloadFilterSetting();
    ZOR_XML_COPYABLE(CPayloadFilterSetting)
    ZOR_XML_ELEMENT(L"PayloadFilterSetting")

    ZOR_XML_INT64(TimeoutFragment, m_TimeoutFragment)
    ZOR_XML_INT64(TimeoutClosed, m_TimeoutClosed)
    ZOR_XML_INT64(TimeoutSyn, m_TimeoutSyn)
    ZOR_XML_INT64(TimeoutFin, m_TimeoutFin)
    ZOR_XML_INT64(TimeoutEstab, m_TimeoutEstab)
    ZOR_XML_INT64(TimeoutUdp, m_TimeoutUdp)
    ZOR_XML_INT64(TimeoutIcmp, m_TimeoutIcmp)
    ZOR_XML_INT64(TimeoutDisconnect, m_TimeoutDisconnect)
    ZOR_XML_INT64(TimeoutError, m_TimeoutError)
    ZOR_XML_INT(PeriodicCleanup, m_PeriodicCleanup)
    ZOR_XML_INT(MaxConUDP, m_MaxConUDP)
    ZOR_XML_INT(MaxConICMP, m_MaxConICMP)
    ZOR_XML_INT(MaxConTCPEstablished, m_MaxConTCPEstablished)
    ZOR_XML_INT(MaxConTCPOther, m_MaxConTCPOther)
    ZOR_XML_INT(MaxIPFrag, m_MaxIPFrag)
    ZOR_XML_BOOL(IPFragSendTimeExceeded, m_IPFragSendTimeExceeded)

private:
    // The initial values are the registered defaults.
    std::int64_t m_TimeoutFragment = -1;
    // Payload time-outs are 100 ns counts too, and all nine start at -1.
    std::int64_t m_TimeoutClosed = -1;
    std::int64_t m_TimeoutSyn = -1;
    std::int64_t m_TimeoutFin = -1;
    std::int64_t m_TimeoutEstab = -1;
    std::int64_t m_TimeoutUdp = -1;
    std::int64_t m_TimeoutIcmp = -1;
    std::int64_t m_TimeoutDisconnect = -1;
    std::int64_t m_TimeoutError = -1;
    // The cleanup value and the five limits are int, not int64 as in the packet setting.
    int m_PeriodicCleanup = -1;
    int m_MaxConUDP = -1;
    int m_MaxConICMP = -1;
    int m_MaxConTCPEstablished = -1;
    int m_MaxConTCPOther = -1;
    int m_MaxIPFrag = -1;
    // The only member of this element that does not start at -1.
    bool m_IPFragSendTimeExceeded = true;
};

} // namespace ZorRpc
