// The agent's report on itself: its state and its driver's, the configuration
// in force, the certificates of both ends, the last sessions and its clock.
#pragma once

#include "rpc/config/AntiMalwareSettings.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CAgentStatus : public XMLObject {
public:
    // Codes that travel unchanged; the library gives them no names.
    enum _VmProtection : int {};
    enum QfStatus : int {};

    // Takes the agent's clock now.
    CAgentStatus();
    ZOR_XML_COPYABLE(CAgentStatus)
    ZOR_XML_ELEMENT(L"AgentStatus")

    ZOR_XML_INT(AgentStatus, m_AgentStatus)
    ZOR_XML_STRING(ConfigDigest, m_ConfigDigest)
    ZOR_XML_INT(DriverState, m_DriverState)
    ZOR_XML_INT(DriverErrorCode, m_DriverErrorCode)
    ZOR_XML_STRING(AgentCertHash, m_AgentCertHash)
    ZOR_XML_STRING(HVMCertHash, m_HVMCertHash)
    ZOR_XML_STRING(HVMDN, m_HVMDN)
    ZOR_XML_STRING(HVMVersion, m_HVMVersion)
    // Several URLs are separated by commas.
    ZOR_XML_STRING(HVMUrl, m_HVMUrl)
    // Seconds since 1970; 0 for never.
    ZOR_XML_INT(LastAgentToMgrComms, m_LastAgentToMgrComms)
    ZOR_XML_INT(LastMgrToAgentComms, m_LastMgrToAgentComms)
    ZOR_XML_INT(TimeAtAgent, m_TimeAtAgent)
    ZOR_XML_ENUM(VmProtection, m_VmProtection, _VmProtection)
    ZOR_XML_ENUM(QfStatus, m_QfStatus, QfStatus)

    CAmScanStatus m_AmScanStatus;

private:
    int m_AgentStatus = 0;
    wxString m_ConfigDigest;
    int m_DriverState = 0;
    int m_DriverErrorCode = 0;
    wxString m_AgentCertHash;
    wxString m_HVMCertHash;
    wxString m_HVMDN;
    wxString m_HVMVersion;
    wxString m_HVMUrl;
    int m_LastAgentToMgrComms = 0;
    int m_LastMgrToAgentComms = 0;
    int m_TimeAtAgent = 0;
    int m_VmProtection = 0;
    int m_QfStatus = 0;
};

} // namespace ZorRpc
