// The whole policy the manager assigns to one agent, with lookups that resolve
// the sections' cross-references by ID, and the signed form in which it arrives.
#pragma once

#include <string>

#include "rpc/config/AddressLists.h"
#include "rpc/config/AgentConfiguration.h"
#include "rpc/config/AntiMalwareScan.h"
#include "rpc/config/ConnectionType.h"
#include "rpc/config/FilterAssignments.h"
#include "rpc/integrity/IntegrityRules.h"
#include "rpc/config/Interfaces.h"
#include "rpc/config/LogInspRules.h"
#include "rpc/config/LogSettings.h"
#include "rpc/config/PacketFilter.h"
#include "rpc/config/PayloadFilter.h"
#include "rpc/config/RuleContexts.h"
#include "rpc/config/SSLConfiguration.h"
#include "rpc/config/StatefulFilter.h"

namespace ZorRpc {

// The host filters of the profile assigned to the host.
class ZORRPC_API CSecurityProfile : public CHostFilters {
public:
    CSecurityProfile();
    CSecurityProfile(const CSecurityProfile& other);
    CSecurityProfile& operator=(const CSecurityProfile& other);
    ZOR_XML_ELEMENT(L"SecurityProfile")

    ZOR_XML_INT(ID, m_ID)
    ZOR_XML_STRING(Name, m_Name)

private:
    int m_ID = 0;
    wxString m_Name;
};

class ZORRPC_API CSecurityConfiguration : public XMLObject {
public:
    CSecurityConfiguration();
    CSecurityConfiguration(const CSecurityConfiguration& other);
    CSecurityConfiguration& operator=(const CSecurityConfiguration& other);
    ~CSecurityConfiguration() override;
    ZOR_XML_ELEMENT(L"SecurityConfiguration")

    // The first item with the ID, in list order; null when there is none.
    const CConnectionType* FindConnectionType(int id) const;
    const CIPList* FindIPList(int id) const;
    const CIntegrityRule* FindIntegrityRule(int id) const;
    const CInterface* FindInterface(int id) const;
    const CLoggingPolicy* FindLoggingPolicy(int id) const;
    const CLogInspectionRule* FindLogInspectionRule(int id) const;
    const CMacList* FindMacList(int id) const;
    const CPacketFilter* FindPacketFilter(int id) const;
    const CPayloadFilter* FindPayloadFilter(int id) const;
    const CPortList* FindPortList(int id) const;
    const CRuleContext* FindRuleContext(int id) const;
    const CSchedule* FindSchedule(int id) const;
    const CSSLCredential* FindSslCredential(int id) const;
    const CSSLHostConfiguration* FindSslHostConfiguration(int id) const;
    const CStatefulFilter* FindStatefulFilter(int id) const;
    // The first interface whose MAC address, in bytes, equals the argument.
    const CInterface* FindInterface(const std::string& macBytes) const;

    // Local overrides of a list's items text. The key is an ID (an optional
    // sign and decimal digits) or else a name; true when an item was changed.
    bool ReplaceIpList(const wxString& key, const wxString& items);
    bool ReplaceMacList(const wxString& key, const wxString& items);
    bool ReplacePortList(const wxString& key, const wxString& items);

    // Declared in this order; written in the order of the child list.
    CAgentConfiguration m_AgentConfiguration;
    CConnectionTypes m_ConnectionTypes;
    CIPLists m_IPLists;
    CIntegrityRules m_IntegrityRules;
    CLoggingPolicys m_LoggingPolicys;
    CLogInspectionDecoders m_LogInspectionDecoders;
    CLogInspectionRules m_LogInspectionRules;
    CInterfaces m_Interfaces;
    CMacLists m_MacLists;
    CPacketFilters m_PacketFilters;
    CPayloadFilters m_PayloadFilters;
    CPortLists m_PortLists;
    CRuleContexts m_RuleContexts;
    CSchedules m_Schedules;
    CSSLCredentials m_SSLCredentials;
    CSSLHostConfigurations m_SSLHostConfigurations;
    CStatefulFilters m_StatefulFilters;
    CHostFilters m_HostFilters;
    CSecurityProfile m_SecurityProfile;
    CSSLHostConfigurationAssignments m_SSLHostConfigurationAssignments;
    CAmConfigs m_AmConfigs;
    CAmScanFileLists m_AmScanFileLists;
    CAmScanFileExtLists m_AmScanFileExtLists;
    CAmScanDirectoryLists m_AmScanDirectoryLists;
    CAmAssignments m_AmAssignments;

private:
    bool ReplaceIdNameItemsObject(const wchar_t* kind, const wxString& key, XMLObjectList& list, const wxString& items);
};

// The configuration as the manager delivers it: the Base64 text of a PKCS#7
// message (signed, or enveloped around signed data) whose content is the UTF-8
// document. The text is kept verbatim; the agent opens and verifies it.
class ZORRPC_API CSignedSecurityConfiguration : public XMLObject {
public:
    CSignedSecurityConfiguration();
    ZOR_XML_COPYABLE(CSignedSecurityConfiguration)
    ZOR_XML_ELEMENT(L"SignedSecurityConfiguration")
};

} // namespace ZorRpc
