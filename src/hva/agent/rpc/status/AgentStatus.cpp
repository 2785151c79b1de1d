/*
 * Binds each status field to its XML attribute and nests the anti-malware scan status as a child
 * element. It also stamps the agent's clock once, when the object is built.
 */
#include "rpc/status/AgentStatus.h"

#include <ctime>

namespace ZorRpc {

CAgentStatus::CAgentStatus()
{
    AddAttribute(L"agentState", &m_AgentStatus);
    AddAttribute(L"configDigest", &m_ConfigDigest, L"");
    AddAttribute(L"driverState", &m_DriverState);
    AddAttribute(L"driverErrorCode", &m_DriverErrorCode);
    AddAttribute(L"agentCertHash", &m_AgentCertHash, L"");
    AddAttribute(L"hvmCertHash", &m_HVMCertHash, L"");
    AddAttribute(L"hvmDN", &m_HVMDN, L"");
    AddAttribute(L"hvmVersion", &m_HVMVersion, L"");
    AddAttribute(L"hvmUrl", &m_HVMUrl, L"");
    AddAttribute(L"lastAgentToManagerSession", &m_LastAgentToMgrComms, 0, false);
    AddAttribute(L"lastManagerToAgentSession", &m_LastMgrToAgentComms, 0, false);
    AddAttribute(L"currentTime", &m_TimeAtAgent);
    AddAttribute(L"vmProtection", &m_VmProtection, 0, false);
    AddAttribute(L"qfStatus", &m_QfStatus, 0, false);
    // The scan status is a member, so it is registered by address and lives exactly as long as
    // this status object.
    AddChild(&m_AmScanStatus);
    // Cut to 32 bits, as the attribute carries it.
    m_TimeAtAgent = static_cast<int>(std::time(nullptr));
}

} // namespace ZorRpc
