/*
 * Builds the agent's whole security policy from its sections and resolves references between them.
 * The constructor registers every section as a child, and the order of that list sets the order in
 * which they are written. Copying goes section by section over that same registered set. The Find
 * lookups scan one list each for the first item with an ID. The Replace calls override the items
 * text of one IP, MAC or port list chosen by ID or name, and log the outcome.
 */
#include "rpc/config/SecurityConfiguration.h"

#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

// An optional sign and one or more decimal digits.
bool IsIdKey(const wxString& key)
{
    // The sign is skipped only when there are digits after it. An empty key or a lone "+" makes
    // start equal the length, so the key is not an ID.
    size_t start = !key.empty() && (key[0] == '+' || key[0] == '-') ? 1 : 0;
    if (start == key.length())
        return false;
    // Only ASCII digits pass: "12a" or " 12" fails, so such a key is matched as a name.
    for (size_t i = start; i < key.length(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
    }
    return true;
}

template <typename Item>
const Item* FindInList(const XMLTypedList<Item>& list, int id)
{
    // Linear scan; if two items share an ID, the later one is never returned.
    for (const Item* item : list) {
        if (item->GetID() == id)
            return item;
    }
    return nullptr;
}

} // namespace

CSecurityProfile::CSecurityProfile()
{
    AddAttribute(L"id", &m_ID, 0, false);
    AddAttribute(L"name", &m_Name, L"");
}

// Delegates to the default constructor so this object's own attributes are registered before the
// values are copied in.
CSecurityProfile::CSecurityProfile(const CSecurityProfile& other) : CSecurityProfile()
{
    *this = other;
}

CSecurityProfile& CSecurityProfile::operator=(const CSecurityProfile& other)
{
    // The host-filter part is copied first, then the profile's own ID and name.
    CHostFilters::operator=(other);
    m_ID = other.m_ID;
    m_Name = other.m_Name;
    return *this;
}

CSecurityConfiguration::CSecurityConfiguration()
{
    // This order, not the declaration order, is the write order. For example, log inspection rules
    // come before decoders here, while the members declare decoders first.
    AddChild(&m_AgentConfiguration);
    AddChild(&m_ConnectionTypes);
    AddChild(&m_IPLists);
    AddChild(&m_LoggingPolicys);
    AddChild(&m_LogInspectionRules);
    AddChild(&m_LogInspectionDecoders);
    AddChild(&m_IntegrityRules);
    AddChild(&m_Interfaces);
    AddChild(&m_PacketFilters);
    AddChild(&m_PayloadFilters);
    AddChild(&m_PortLists);
    AddChild(&m_MacLists);
    AddChild(&m_Schedules);
    AddChild(&m_SSLCredentials);
    AddChild(&m_SSLHostConfigurations);
    AddChild(&m_StatefulFilters);
    AddChild(&m_RuleContexts);
    AddChild(&m_HostFilters);
    AddChild(&m_SecurityProfile);
    AddChild(&m_SSLHostConfigurationAssignments);
    AddChild(&m_AmConfigs);
    AddChild(&m_AmScanFileLists);
    AddChild(&m_AmScanFileExtLists);
    AddChild(&m_AmScanDirectoryLists);
    AddChild(&m_AmAssignments);
}

CSecurityConfiguration::CSecurityConfiguration(const CSecurityConfiguration& other) : CSecurityConfiguration()
{
    *this = other;
}

CSecurityConfiguration::~CSecurityConfiguration() = default;

CSecurityConfiguration& CSecurityConfiguration::operator=(const CSecurityConfiguration& other)
{
    // Copies the configuration's own part, then each section in turn. The lists use CopyFrom; the
    // agent configuration, host filters and profile use their assignment operators.
    CopyFrom(other);
    m_AgentConfiguration = other.m_AgentConfiguration;
    m_ConnectionTypes.CopyFrom(other.m_ConnectionTypes);
    m_IPLists.CopyFrom(other.m_IPLists);
    m_IntegrityRules.CopyFrom(other.m_IntegrityRules);
    m_LoggingPolicys.CopyFrom(other.m_LoggingPolicys);
    m_LogInspectionDecoders.CopyFrom(other.m_LogInspectionDecoders);
    m_LogInspectionRules.CopyFrom(other.m_LogInspectionRules);
    m_Interfaces.CopyFrom(other.m_Interfaces);
    m_MacLists.CopyFrom(other.m_MacLists);
    m_PacketFilters.CopyFrom(other.m_PacketFilters);
    m_PayloadFilters.CopyFrom(other.m_PayloadFilters);
    m_PortLists.CopyFrom(other.m_PortLists);
    m_RuleContexts.CopyFrom(other.m_RuleContexts);
    m_Schedules.CopyFrom(other.m_Schedules);
    m_SSLCredentials.CopyFrom(other.m_SSLCredentials);
    m_SSLHostConfigurations.CopyFrom(other.m_SSLHostConfigurations);
    m_StatefulFilters.CopyFrom(other.m_StatefulFilters);
    // CSecurityProfile's operator= copies its host filters, ID and name.
    m_HostFilters = other.m_HostFilters;
    m_SecurityProfile = other.m_SecurityProfile;
    m_SSLHostConfigurationAssignments.CopyFrom(other.m_SSLHostConfigurationAssignments);
    m_AmConfigs.CopyFrom(other.m_AmConfigs);
    m_AmScanFileLists.CopyFrom(other.m_AmScanFileLists);
    m_AmScanFileExtLists.CopyFrom(other.m_AmScanFileExtLists);
    m_AmScanDirectoryLists.CopyFrom(other.m_AmScanDirectoryLists);
    m_AmAssignments.CopyFrom(other.m_AmAssignments);
    return *this;
}

const CConnectionType* CSecurityConfiguration::FindConnectionType(int id) const { return FindInList(m_ConnectionTypes, id); }
const CIPList* CSecurityConfiguration::FindIPList(int id) const { return FindInList(m_IPLists, id); }
const CIntegrityRule* CSecurityConfiguration::FindIntegrityRule(int id) const { return FindInList(m_IntegrityRules, id); }
const CInterface* CSecurityConfiguration::FindInterface(int id) const { return FindInList(m_Interfaces, id); }
const CLoggingPolicy* CSecurityConfiguration::FindLoggingPolicy(int id) const { return FindInList(m_LoggingPolicys, id); }
const CLogInspectionRule* CSecurityConfiguration::FindLogInspectionRule(int id) const { return FindInList(m_LogInspectionRules, id); }
const CMacList* CSecurityConfiguration::FindMacList(int id) const { return FindInList(m_MacLists, id); }
const CPacketFilter* CSecurityConfiguration::FindPacketFilter(int id) const { return FindInList(m_PacketFilters, id); }
const CPayloadFilter* CSecurityConfiguration::FindPayloadFilter(int id) const { return FindInList(m_PayloadFilters, id); }
const CPortList* CSecurityConfiguration::FindPortList(int id) const { return FindInList(m_PortLists, id); }
const CRuleContext* CSecurityConfiguration::FindRuleContext(int id) const { return FindInList(m_RuleContexts, id); }
const CSchedule* CSecurityConfiguration::FindSchedule(int id) const { return FindInList(m_Schedules, id); }
const CSSLCredential* CSecurityConfiguration::FindSslCredential(int id) const { return FindInList(m_SSLCredentials, id); }
const CSSLHostConfiguration* CSecurityConfiguration::FindSslHostConfiguration(int id) const
{
    return FindInList(m_SSLHostConfigurations, id);
}
const CStatefulFilter* CSecurityConfiguration::FindStatefulFilter(int id) const { return FindInList(m_StatefulFilters, id); }

// An exact byte comparison; the first interface with equal MAC bytes wins.
const CInterface* CSecurityConfiguration::FindInterface(const std::string& macBytes) const
{
    for (const CInterface* item : m_Interfaces) {
        if (item->GetMACBinary() == macBytes)
            return item;
    }
    return nullptr;
}

bool CSecurityConfiguration::ReplaceIpList(const wxString& key, const wxString& items)
{
    return ReplaceIdNameItemsObject(L"IP list", key, m_IPLists, items);
}

bool CSecurityConfiguration::ReplaceMacList(const wxString& key, const wxString& items)
{
    return ReplaceIdNameItemsObject(L"MAC list", key, m_MacLists, items);
}

bool CSecurityConfiguration::ReplacePortList(const wxString& key, const wxString& items)
{
    return ReplaceIdNameItemsObject(L"port list", key, m_PortLists, items);
}

bool CSecurityConfiguration::ReplaceIdNameItemsObject(const wchar_t* kind, const wxString& key, XMLObjectList& list,
                                                      const wxString& items)
{
    // A key of "42" is matched only against item ID 42, never against an item named "42". "Office"
    // is compared with each name, case-sensitively.
    bool byId = IsIdKey(key);
    long long id = 0;
    if (byId)
        key.ToLongLong(&id, 10);
    for (XMLObject* object : list.Children()) {
        // The three callers pass the IP, MAC and port lists, whose children are CIdNameItemsObject
        // items.
        auto* item = static_cast<CIdNameItemsObject*>(object);
        bool matches = byId ? item->GetID() == id : item->GetName() == key;
        if (!matches)
            continue;
        // Only the first matching item is changed, because the loop returns right after.
        item->SetItems(items);
        // The precision in each %s caps how much of the kind, name and value reaches the trace.
        LogTrace(wxS("Cfg"), L"Overriding %.64s '%.256s' with id %d to use value '%.512s'", kind, item->GetName(),
                 item->GetID(), items);
        return true;
    }
    // Reached when no item matches; the configuration is left unchanged and false is returned.
    LogWarning(L"Item not in configuration - couldn't override %.64s with %.8s '%s'", kind,
               byId ? L"id" : L"name", key);
    return false;
}

CSignedSecurityConfiguration::CSignedSecurityConfiguration() : XMLObject(true, true) {}

} // namespace ZorRpc
