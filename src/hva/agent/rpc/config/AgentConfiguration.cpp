/*
 * Binds each agent setting to its XML attribute name, and registers the log, packet-engine,
 * payload-engine, traffic-analysis, interface and anti-malware settings as child objects held by
 * address.
 */
#include "rpc/config/AgentConfiguration.h"

namespace ZorRpc {

CAgentConfiguration::CAgentConfiguration()
{
    // allowDirectComms is the only boolean here whose default is true.
    AddAttribute(L"allowDirectComms", &m_AllowDirectCommunication, true);
    AddAttribute(L"allowLocalOverrides", &m_AllowLocalOverrides, false);
    AddAttribute(L"agentSocketTimeout", &m_AgentSocketTimeout, 0, false);
    // Some attribute names differ from the accessors: displayname, heartbeat,
    // systemIntegrityAllowOnChange.
    AddAttribute(L"displayname", &m_Displayname, L"");
    AddAttribute(L"hvmUrl", &m_HvmUrl, L"");
    AddAttribute(L"hvmUrls", &m_HvmUrls, L"");
    AddAttribute(L"hostID", &m_HostID, 0, false);
    AddAttribute(L"hostname", &m_Hostname, L"");
    AddAttribute(L"heartbeat", &m_HeartbeatSeconds, 0, false);
    AddAttribute(L"maxClockShift", &m_MaxClockShift, 0, false);
    AddAttribute(L"vulnerabilityShieldPassiveMode", &m_VulnerabilityShieldPassiveMode, false);
    AddAttribute(L"networkDriverGlobalDetectOnlyMode", &m_NetworkDriverGlobalDetectOnlyMode, false);
    AddAttribute(L"systemIntegrityAllowOnChange", &m_SystemIntegrityAllowOnchange, false);
    // These defaults repeat the members' initializers: 5 MB free, and a back-off from 5000 to
    // 30000 ms.
    AddAttribute(L"systemIntegrityFreeMbMin", &m_SystemIntegrityFreeMbMin, 5, false);
    AddAttribute(L"systemIntegrityOnchangeBackoffMinMS", &m_SystemIntegrityOnchangeBackoffMinMS, 5000, false);
    AddAttribute(L"systemIntegrityOnchangeBackoffMaxMS", &m_SystemIntegrityOnchangeBackoffMaxMS, 30000, false);
    AddAttribute(L"contentShortHandMapping", &m_ContentShortHandMapping, L"");
    // The children are members, so they share this object's lifetime.
    AddChild(&m_LogConfiguration);
    AddChild(&m_PacketFilterSetting);
    AddChild(&m_PayloadFilterSetting);
    AddChild(&m_TrafficAnalysisConfiguration);
    AddChild(&m_ExInterfaceConfig);
    AddChild(&m_AmSetting);
}

} // namespace ZorRpc
