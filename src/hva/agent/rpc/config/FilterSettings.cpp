/*
 * Registers every packet-engine and payload-engine setting under its XML attribute name. Each call
 * passes the member's own initial value as the default, so an initializer in the header is also
 * the default the XML uses. Every numeric attribute gets a fourth argument of false, and no
 * boolean does. The payload element reuses several packet names, but as separate attributes of its
 * own element.
 */
#include "rpc/config/FilterSettings.h"

namespace ZorRpc {

// Each attribute registers its member's initial value as its default.

CPacketFilterSetting::CPacketFilterSetting()
{
    // Time-outs are 100 ns counts: 30 seconds is 30 × 10000000 = 300000000. All of them start at
    // -1.
    AddAttribute(L"timeoutAckStorm", &m_TimeoutAckStorm, m_TimeoutAckStorm, false);
    AddAttribute(L"timeoutBootStart", &m_TimeoutBootStart, m_TimeoutBootStart, false);
    AddAttribute(L"timeoutClosed", &m_TimeoutClosed, m_TimeoutClosed, false);
    AddAttribute(L"timeoutCloseWait", &m_TimeoutCloseWait, m_TimeoutCloseWait, false);
    AddAttribute(L"timeoutClosing", &m_TimeoutClosing, m_TimeoutClosing, false);
    AddAttribute(L"timeoutColdStart", &m_TimeoutColdStart, m_TimeoutColdStart, false);
    AddAttribute(L"timeoutConnCleanup", &m_TimeoutConnCleanup, m_TimeoutConnCleanup, false);
    AddAttribute(L"timeoutDisconnect", &m_TimeoutDisconnect, m_TimeoutDisconnect, false);
    AddAttribute(L"timeoutEndpointHistory", &m_TimeoutEndpointHistory, m_TimeoutEndpointHistory, false);
    AddAttribute(L"timeoutError", &m_TimeoutError, m_TimeoutError, false);
    AddAttribute(L"timeoutEstab", &m_TimeoutEstab, m_TimeoutEstab, false);
    AddAttribute(L"timeoutFinWait", &m_TimeoutFinWait, m_TimeoutFinWait, false);
    AddAttribute(L"timeoutIcmp", &m_TimeoutIcmp, m_TimeoutIcmp, false);
    AddAttribute(L"timeoutLastAck", &m_TimeoutLastAck, m_TimeoutLastAck, false);
    AddAttribute(L"timeoutSynSent", &m_TimeoutSynSent, m_TimeoutSynSent, false);
    AddAttribute(L"timeoutSynRcvd", &m_TimeoutSynRcvd, m_TimeoutSynRcvd, false);
    AddAttribute(L"timeoutUdp", &m_TimeoutUdp, m_TimeoutUdp, false);
    AddAttribute(L"blockIPV6", &m_BlockIPV6, m_BlockIPV6);
    // blockSameSrcDstIP and passNullIP are the packet booleans whose default is true; all other
    // packet booleans default to false.
    AddAttribute(L"blockSameSrcDstIP", &m_BlockSameSrcDstIP, m_BlockSameSrcDstIP);
    AddAttribute(L"passNullIP", &m_PassNullIP, m_PassNullIP);
    AddAttribute(L"maxConnectionsTcp", &m_MaxConnectionsTcp, m_MaxConnectionsTcp, false);
    AddAttribute(L"maxConnectionsUdp", &m_MaxConnectionsUdp, m_MaxConnectionsUdp, false);
    AddAttribute(L"maxConnectionsIcmp", &m_MaxConnectionsIcmp, m_MaxConnectionsIcmp, false);
    AddAttribute(L"maxConnectionsPeriodicCleanup", &m_MaxConnectionsPeriodicCleanup, m_MaxConnectionsPeriodicCleanup, false);
    AddAttribute(L"maxConnectionsPacketizedCleanup", &m_MaxConnectionsPacketizedCleanup, m_MaxConnectionsPacketizedCleanup, false);
    AddAttribute(L"logsPerSec", &m_LogsPerSec, m_LogsPerSec, false);
    // The XML name nodemax differs from the member LogNodeMax, so lookups must use nodemax.
    AddAttribute(L"nodemax", &m_LogNodeMax, m_LogNodeMax, false);
    // tcpMssLimit is registered on an int member, the first of six int members in this element.
    AddAttribute(L"tcpMssLimit", &m_TcpMssLimit, m_TcpMssLimit, false);
    AddAttribute(L"debugMode", &m_DebugMode, m_DebugMode);
    // debugPacketMax defaults to 8 rather than -1.
    AddAttribute(L"debugPacketMax", &m_DebugPacketMax, m_DebugPacketMax, false);
    AddAttribute(L"lightweightNormalization", &m_LightweightNormalization, m_LightweightNormalization);
    AddAttribute(L"logRules", &m_LogRules, m_LogRules, false);
    // The three ignorestatus names are all lower case, unlike IgnoreStatus0 to IgnoreStatus2.
    AddAttribute(L"ignorestatus0", &m_IgnoreStatus0, m_IgnoreStatus0, false);
    AddAttribute(L"ignorestatus1", &m_IgnoreStatus1, m_IgnoreStatus1, false);
    AddAttribute(L"ignorestatus2", &m_IgnoreStatus2, m_IgnoreStatus2, false);
    AddAttribute(L"tcpSilentRst", &m_TcpSilentRst, m_TcpSilentRst);
    AddAttribute(L"pduStateful", &m_PduStateful, m_PduStateful);
    AddAttribute(L"pduStatefulFirst", &m_PduStatefulFirst, m_PduStatefulFirst);
    // pduStatefulPeriod defaults to 5, and pduSnapLength on the next line defaults to 1500.
    AddAttribute(L"pduStatefulPeriod", &m_PduStatefulPeriod, m_PduStatefulPeriod, false);
    AddAttribute(L"pduSnapLength", &m_PduSnapLength, m_PduSnapLength, false);
    AddAttribute(L"standby", &m_Standby, m_Standby);
    AddAttribute(L"standbySecret1", &m_StandbySecret1, m_StandbySecret1, false);
    AddAttribute(L"standbySecret2", &m_StandbySecret2, m_StandbySecret2, false);
    AddAttribute(L"standbyPulseTimeout", &m_StandbyPulseTimeout, m_StandbyPulseTimeout, false);
    AddAttribute(L"standbyStablePulse", &m_StandbyStablePulse, m_StandbyStablePulse, false);
    // fragMinOffset defaults to 60 and fragMinSize to 120.
    AddAttribute(L"fragMinOffset", &m_FragMinOffset, m_FragMinOffset, false);
    AddAttribute(L"fragMinSize", &m_FragMinSize, m_FragMinSize, false);
    AddAttribute(L"standbyPulseInterval", &m_StandbyPulseInterval, m_StandbyPulseInterval, false);
    // The remaining packet attributes are booleans, all defaulting to false.
    AddAttribute(L"connectionEventsTcp", &m_ConnectionEventsTcp, m_ConnectionEventsTcp);
    AddAttribute(L"connectionEventsUdp", &m_ConnectionEventsUdp, m_ConnectionEventsUdp);
    AddAttribute(L"connectionEventsIcmp", &m_ConnectionEventsIcmp, m_ConnectionEventsIcmp);
    AddAttribute(L"bypassWaasConnections", &m_BypassWaasConnections, m_BypassWaasConnections);
    AddAttribute(L"dropEvasiveRetransmit", &m_DropEvasiveRetransmit, m_DropEvasiveRetransmit);
    AddAttribute(L"verifyTcpChecksum", &m_VerifyTcpChecksum, m_VerifyTcpChecksum);
    AddAttribute(L"riverbedSeqUpdate", &m_RiverbedSeqUpdate, m_RiverbedSeqUpdate);
}

CPayloadFilterSetting::CPayloadFilterSetting()
{
    // Payload time-outs use the same 100 ns unit and start at -1. timeoutClosed, timeoutEstab,
    // timeoutUdp, timeoutIcmp, timeoutDisconnect and timeoutError share names with packet
    // attributes, but they are separate values on this element.
    AddAttribute(L"timeoutFragment", &m_TimeoutFragment, m_TimeoutFragment, false);
    AddAttribute(L"timeoutClosed", &m_TimeoutClosed, m_TimeoutClosed, false);
    AddAttribute(L"timeoutSyn", &m_TimeoutSyn, m_TimeoutSyn, false);
    AddAttribute(L"timeoutFin", &m_TimeoutFin, m_TimeoutFin, false);
    AddAttribute(L"timeoutEstab", &m_TimeoutEstab, m_TimeoutEstab, false);
    AddAttribute(L"timeoutUdp", &m_TimeoutUdp, m_TimeoutUdp, false);
    AddAttribute(L"timeoutIcmp", &m_TimeoutIcmp, m_TimeoutIcmp, false);
    AddAttribute(L"timeoutDisconnect", &m_TimeoutDisconnect, m_TimeoutDisconnect, false);
    AddAttribute(L"timeoutError", &m_TimeoutError, m_TimeoutError, false);
    // The cleanup setting and the connection limits below are int, unlike the int64 limits of the
    // packet setting.
    AddAttribute(L"periodicCleanup", &m_PeriodicCleanup, m_PeriodicCleanup, false);
    AddAttribute(L"maxConUDP", &m_MaxConUDP, m_MaxConUDP, false);
    AddAttribute(L"maxConICMP", &m_MaxConICMP, m_MaxConICMP, false);
    AddAttribute(L"maxConTCPEstablished", &m_MaxConTCPEstablished, m_MaxConTCPEstablished, false);
    AddAttribute(L"maxConTCPOther", &m_MaxConTCPOther, m_MaxConTCPOther, false);
    AddAttribute(L"maxIPFrag", &m_MaxIPFrag, m_MaxIPFrag, false);
    // ipFragSendTimeExceeded defaults to true, the only payload default other than -1.
    AddAttribute(L"ipFragSendTimeExceeded", &m_IPFragSendTimeExceeded, m_IPFragSendTimeExceeded);
}

} // namespace ZorRpc

