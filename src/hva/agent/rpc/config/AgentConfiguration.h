// The section of the security configuration that sets the agent itself: how it
// reaches the manager, its host identity, heartbeat and clock tolerance, socket
// time-out, the mode switches of the network engine, the limits of the
// real-time integrity monitor; and the log, engine, traffic-analysis, location
// and anti-malware settings as member objects.
#pragma once

#include "rpc/config/AntiMalwareSettings.h"
#include "rpc/config/FilterSettings.h"
#include "rpc/config/InterfaceSets.h"
#include "rpc/config/LogSettings.h"
#include "rpc/config/RuleContexts.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CAgentConfiguration : public XMLObject {
public:
    CAgentConfiguration();
    ZOR_XML_COPYABLE(CAgentConfiguration)
    ZOR_XML_ELEMENT(L"AgentConfiguration")

    ZOR_XML_BOOL(AllowDirectCommunication, m_AllowDirectCommunication)
    ZOR_XML_BOOL(AllowLocalOverrides, m_AllowLocalOverrides)
    // Seconds; the connection raises values below 60 to 60.
    ZOR_XML_INT(AgentSocketTimeout, m_AgentSocketTimeout)
    ZOR_XML_STRING(Displayname, m_Displayname)
    ZOR_XML_STRING(HvmUrl, m_HvmUrl)
    // Comma-separated; when set, reported in place of HvmUrl.
    ZOR_XML_STRING(HvmUrls, m_HvmUrls)
    ZOR_XML_INT(HostID, m_HostID)
    ZOR_XML_STRING(Hostname, m_Hostname)
    ZOR_XML_INT(HeartbeatSeconds, m_HeartbeatSeconds)
    // Seconds the clock may jump, against the tick count, without a clock-change event.
    ZOR_XML_INT(MaxClockShift, m_MaxClockShift)
    ZOR_XML_BOOL(VulnerabilityShieldPassiveMode, m_VulnerabilityShieldPassiveMode)
    ZOR_XML_BOOL(NetworkDriverGlobalDetectOnlyMode, m_NetworkDriverGlobalDetectOnlyMode)
    ZOR_XML_BOOL(SystemIntegrityAllowOnchange, m_SystemIntegrityAllowOnchange)
    ZOR_XML_INT(SystemIntegrityFreeMbMin, m_SystemIntegrityFreeMbMin)
    ZOR_XML_INT(SystemIntegrityOnchangeBackoffMinMS, m_SystemIntegrityOnchangeBackoffMinMS)
    ZOR_XML_INT(SystemIntegrityOnchangeBackoffMaxMS, m_SystemIntegrityOnchangeBackoffMaxMS)
    ZOR_XML_STRING(ContentShortHandMapping, m_ContentShortHandMapping)

    CLogConfiguration m_LogConfiguration;
    CPacketFilterSetting m_PacketFilterSetting;
    CPayloadFilterSetting m_PayloadFilterSetting;
    CTrafficAnalysisConfiguration m_TrafficAnalysisConfiguration;
    CExInterfaceConfig m_ExInterfaceConfig;
    CAmSetting m_AmSetting;

private:
    bool m_AllowDirectCommunication = true;
    bool m_AllowLocalOverrides = false;
    int m_AgentSocketTimeout = 0;
    wxString m_Displayname;
    wxString m_HvmUrl;
    wxString m_HvmUrls;
    int m_HostID = 0;
    wxString m_Hostname;
    int m_HeartbeatSeconds = 0;
    int m_MaxClockShift = 0;
    bool m_VulnerabilityShieldPassiveMode = false;
    bool m_NetworkDriverGlobalDetectOnlyMode = false;
    bool m_SystemIntegrityAllowOnchange = false;
    int m_SystemIntegrityFreeMbMin = 5;
    int m_SystemIntegrityOnchangeBackoffMinMS = 5000;
    int m_SystemIntegrityOnchangeBackoffMaxMS = 30000;
    wxString m_ContentShortHandMapping;
};

} // namespace ZorRpc
