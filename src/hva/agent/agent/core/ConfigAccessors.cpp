// The locked readers of the current configuration (members of CConfigUpdateThread).
#include <algorithm>
#include <set>

#include "core/ConfigUpdateThread.h"
#include "driver/DriverInterface.h"

namespace ZorAgent {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Limits of the real-time integrity monitor's back-off (milliseconds).
constexpr int BACKOFF_MIN_LOWEST = 1000;
// The minimum back-off is clamped into 1000 to 300000 ms. The maximum must then sit at least
// BACKOFF_MAX_ABOVE_MIN above that minimum and is otherwise capped at BACKOFF_MAX_HIGHEST.
constexpr int BACKOFF_MIN_HIGHEST = 300000;
constexpr int BACKOFF_MAX_ABOVE_MIN = 10000;
constexpr int BACKOFF_MAX_HIGHEST = 3600000;

// The ranges of the configuration's IP list of the id; none for id 0, an
// unknown id or a list that does not parse.
void RangesOfList(const ZorRpc::CSecurityConfiguration& configuration, int listId, std::vector<CIpRange>& ranges)
{
    // When no list is found, the vector is left as it was. Every caller here empties it first, so
    // it comes back empty. A parse failure clears the vector, dropping any ranges that were parsed
    // before the failure.
    const ZorRpc::CIPList* list = listId != 0 ? configuration.FindIPList(listId) : nullptr;
    if (list && !CDriverInterface::ParseIPList(list->GetItems(), *list, ranges))
        ranges.clear();
}

} // namespace

// Resetting to defaults first means a caller asking before any configuration exists gets defaults,
// not its own stale content. The copy is taken under m_configLock, so it never mixes two
// configurations.
void CConfigUpdateThread::GetSecurityConfiguration(ZorRpc::CSecurityConfiguration& configuration)
{
    Lock lock(m_configLock);
    configuration.SetToDefaults();
    if (m_configuration)
        configuration.CopyFrom(*m_configuration);
}

// Both outputs are copied under one hold of the lock, so the rules and decoders always come from
// the same configuration.
void CConfigUpdateThread::GetLogInspectionRules(ZorRpc::CLogInspectionRules& rules,
                                                ZorRpc::CLogInspectionDecoders& decoders)
{
    Lock lock(m_configLock);
    rules.SetToDefaults();
    decoders.SetToDefaults();
    if (m_configuration) {
        rules.CopyFrom(m_configuration->m_LogInspectionRules);
        decoders.CopyFrom(m_configuration->m_LogInspectionDecoders);
    }
}

void CConfigUpdateThread::GetExInterfaceConfig(ZorRpc::CExInterfaceConfig& config)
{
    Lock lock(m_configLock);
    config.SetToDefaults();
    if (m_configuration)
        config.CopyFrom(m_configuration->m_AgentConfiguration.m_ExInterfaceConfig);
}

void CConfigUpdateThread::GetConfiguredInterfaces(ZorRpc::CInterfaces& interfaces)
{
    Lock lock(m_configLock);
    interfaces.SetToDefaults();
    if (m_configuration)
        interfaces.CopyFrom(m_configuration->m_Interfaces);
}

// Returns false when there is no configuration, no host with the id, or no credential with the
// host's credential id. In the last case host is already filled while credential stays at its
// defaults.
bool CConfigUpdateThread::GetSslHostConfiguration(int id, ZorRpc::CSSLHostConfiguration& host,
                                                  ZorRpc::CSSLCredential& credential)
{
    Lock lock(m_configLock);
    host.SetToDefaults();
    credential.SetToDefaults();
    if (!m_configuration)
        return false;
    const ZorRpc::CSSLHostConfiguration* foundHost = m_configuration->FindSslHostConfiguration(id);
    if (!foundHost)
        return false;
    host.CopyFrom(*foundHost);
    const ZorRpc::CSSLCredential* foundCredential = m_configuration->FindSslCredential(foundHost->GetSSLCredentialID());
    if (!foundCredential)
        return false;
    credential.CopyFrom(*foundCredential);
    return true;
}

// Only rules whose ID appears in the host filters' or the security profile's assignments are
// copied. The set removes duplicates, so a rule assigned in both places is appended once, and the
// copies keep the order of m_IntegrityRules.
void CConfigUpdateThread::GetIntegrityRules(ZorRpc::CIntegrityRules& rules)
{
    Lock lock(m_configLock);
    rules.SetToDefaults();
    if (!m_configuration)
        return;
    std::set<std::int64_t> assigned;
    for (const auto* assignment : m_configuration->m_HostFilters.m_IntegrityRuleAssignments)
        assigned.insert(assignment->GetIntegrityRuleId());
    for (const auto* assignment : m_configuration->m_SecurityProfile.m_IntegrityRuleAssignments)
        assigned.insert(assignment->GetIntegrityRuleId());
    for (const ZorRpc::CIntegrityRule* rule : m_configuration->m_IntegrityRules) {
        if (assigned.count(rule->GetID()) != 0) {
            auto* copy = new ZorRpc::CIntegrityRule();
            copy->CopyFrom(*rule);
            rules.Append(copy);
        }
    }
}

// The function runs while the lock is held and may receive a null pointer when no configuration
// exists yet. The mutex is recursive, so the function may call the other accessors on the same
// thread.
void CConfigUpdateThread::WithConfiguration(
    const std::function<void(const ZorRpc::CSecurityConfiguration*, void*)>& function, void* userValue)
{
    Lock lock(m_configLock);
    function(m_configuration.get(), userValue);
}

// On false every output is left untouched. Inbound defaults to true when the filter's connection
// type cannot be found; otherwise it is true only for direction 1.
bool CConfigUpdateThread::GetPayloadFilterInfo(int id, wxString& name, int& severity, wxString& identifier,
                                               bool& inbound)
{
    Lock lock(m_configLock);
    const ZorRpc::CPayloadFilter* filter = m_configuration ? m_configuration->FindPayloadFilter(id) : nullptr;
    if (!filter)
        return false;
    name = filter->GetName();
    severity = filter->GetSeverity();
    identifier = filter->GetIdentifier();
    const ZorRpc::CConnectionType* type = m_configuration->FindConnectionType(filter->GetConnectionTypeID());
    inbound = !type || type->GetDirection() == 1;
    return true;
}

bool CConfigUpdateThread::GetPacketFilterInfo(int id, wxString& name, int& filterAction)
{
    Lock lock(m_configLock);
    const ZorRpc::CPacketFilter* filter = m_configuration ? m_configuration->FindPacketFilter(id) : nullptr;
    if (!filter)
        return false;
    name = filter->GetName();
    filterAction = filter->GetFilterAction();
    return true;
}

bool CConfigUpdateThread::GetLogInspectionRuleInfo(int id, wxString& name, wxString& identifier)
{
    Lock lock(m_configLock);
    const ZorRpc::CLogInspectionRule* rule = m_configuration ? m_configuration->FindLogInspectionRule(id) : nullptr;
    if (!rule)
        return false;
    name = rule->GetName();
    identifier = rule->GetIdentifier();
    return true;
}

// Returned by value, so the caller's copy stays valid when an update replaces m_digest.
wxString CConfigUpdateThread::GetConfigDigest()
{
    Lock lock(m_configLock);
    return m_digest;
}

// Zero stands for no configuration here and in the next three getters.
int CConfigUpdateThread::GetAgentSocketTimeout()
{
    Lock lock(m_configLock);
    return m_configuration ? m_configuration->m_AgentConfiguration.GetAgentSocketTimeout() : 0;
}

int CConfigUpdateThread::GetMaxClockShift()
{
    Lock lock(m_configLock);
    return m_configuration ? m_configuration->m_AgentConfiguration.GetMaxClockShift() : 0;
}

int CConfigUpdateThread::GetHeartbeatSeconds()
{
    Lock lock(m_configLock);
    return m_configuration ? m_configuration->m_AgentConfiguration.GetHeartbeatSeconds() : 0;
}

int CConfigUpdateThread::GetFlushLogsSeconds()
{
    Lock lock(m_configLock);
    return m_configuration ? m_configuration->m_AgentConfiguration.m_LogConfiguration.GetFlushDriverLogsSeconds() : 0;
}

// Direct communication counts as allowed until a configuration says otherwise.
bool CConfigUpdateThread::GetAllowDirectComms()
{
    Lock lock(m_configLock);
    return m_configuration ? m_configuration->m_AgentConfiguration.GetAllowDirectCommunication() : true;
}

// Unlike the getters above, this leaves both outputs untouched when there is no configuration, so
// callers must preset them.
void CConfigUpdateThread::GetHostId(wxString& hostname, int& hostId)
{
    Lock lock(m_configLock);
    if (!m_configuration)
        return;
    hostname = m_configuration->m_AgentConfiguration.GetHostname();
    hostId = m_configuration->m_AgentConfiguration.GetHostID();
}

// False leaves both clips untouched.
bool CConfigUpdateThread::GetLogInspectionClips(int& syslogClip, int& storageClip)
{
    Lock lock(m_configLock);
    if (!m_configuration)
        return false;
    const ZorRpc::CLogConfiguration& log = m_configuration->m_AgentConfiguration.m_LogConfiguration;
    syslogClip = log.GetLogInspectionSyslogClip();
    storageClip = log.GetLogInspectionStorageClip();
    return true;
}

void CConfigUpdateThread::GetLogInspectionCounts(int& rules, int& decoders)
{
    Lock lock(m_configLock);
    rules = 0;
    decoders = 0;
    if (!m_configuration)
        return;
    rules = static_cast<int>(m_configuration->m_LogInspectionRules.GetCount());
    decoders = static_cast<int>(m_configuration->m_LogInspectionDecoders.GetCount());
}

// The URL list is preferred; the single URL is used only when the list is empty.
wxString CConfigUpdateThread::GetHVMUrls()
{
    Lock lock(m_configLock);
    if (!m_configuration)
        return wxString();
    const ZorRpc::CAgentConfiguration& agent = m_configuration->m_AgentConfiguration;
    return agent.GetHvmUrls().empty() ? agent.GetHvmUrl() : agent.GetHvmUrls();
}

// Without a configuration, fixed defaults are returned: on-change allowed, 5000 to 30000 ms
// back-off, 5 MB free space and sha1.
void CConfigUpdateThread::GetIntegritySettings(bool& onChangeAllowed, int& backoffMinMs, int& backoffMaxMs,
                                               int& freeMbMin, wxString& contentHashMapping)
{
    Lock lock(m_configLock);
    if (!m_configuration) {
        onChangeAllowed = true;
        backoffMinMs = 5000;
        backoffMaxMs = 30000;
        freeMbMin = 5;
        contentHashMapping = wxS("sha1");
        return;
    }
    const ZorRpc::CAgentConfiguration& agent = m_configuration->m_AgentConfiguration;
    onChangeAllowed = agent.GetSystemIntegrityAllowOnchange();
    // For example, a configured minimum of 500 becomes 1000, and 400000 becomes 300000.
    backoffMinMs = std::clamp(agent.GetSystemIntegrityOnchangeBackoffMinMS(), BACKOFF_MIN_LOWEST, BACKOFF_MIN_HIGHEST);
    backoffMaxMs = agent.GetSystemIntegrityOnchangeBackoffMaxMS();
    // With a minimum of 1000, a maximum of 5000 is raised to 11000, and 4000000 is cut to 3600000.
    // A raised maximum can never exceed the cap, since the minimum is at most 300000.
    if (backoffMaxMs < backoffMinMs + BACKOFF_MAX_ABOVE_MIN)
        backoffMaxMs = backoffMinMs + BACKOFF_MAX_ABOVE_MIN;
    else
        backoffMaxMs = std::min(backoffMaxMs, BACKOFF_MAX_HIGHEST);
    // A configured zero or negative value becomes 1 MB.
    freeMbMin = std::max(agent.GetSystemIntegrityFreeMbMin(), 1);
    contentHashMapping = agent.GetContentShortHandMapping();
}

// All outputs stay untouched without a configuration. Otherwise they come from the syslog settings
// that GetSyslogFor picks for the component.
void CConfigUpdateThread::GetSyslogSettings(const wxString& component, bool& forward, wxString& host, int& port,
                                            int& facility, int& format)
{
    Lock lock(m_configLock);
    if (!m_configuration)
        return;
    const ZorRpc::CSyslog& syslog = m_configuration->m_AgentConfiguration.m_LogConfiguration.GetSyslogFor(component);
    forward = syslog.GetForwardLogs();
    host = syslog.GetHost();
    port = syslog.GetPort();
    facility = syslog.GetFacility();
    format = syslog.GetFormat();
}

// The ranges are emptied before the lock is taken, so they are empty on every early return. The
// numeric outputs, however, keep the caller's values when there is no configuration.
void CConfigUpdateThread::GetPacketLogSettings(int& size, int& keep, std::vector<CIpRange>& ignoredAddresses,
                                               int& cacheSize, int& cacheLifetime, int& cacheStaletime)
{
    ignoredAddresses.clear();
    Lock lock(m_configLock);
    if (!m_configuration)
        return;
    const ZorRpc::CPacketFilterLog& log = m_configuration->m_AgentConfiguration.m_LogConfiguration.m_PacketFilterLog;
    size = log.GetSize();
    keep = log.GetKeep();
    cacheSize = log.GetCacheSize();
    cacheLifetime = log.GetCacheLifetime();
    cacheStaletime = log.GetCacheStaletime();
    RangesOfList(*m_configuration, log.GetIgnoreIpsID(), ignoredAddresses);
}

// All three outputs are emptied first. Probes are copied by value, so they outlive the lock and
// any later configuration update.
void CConfigUpdateThread::GetTrafficAnalysisSettings(std::vector<CIpRange>& destinations,
                                                     std::vector<CIpRange>& whitelist,
                                                     std::vector<ZorRpc::CProbeConfiguration>& probes)
{
    destinations.clear();
    whitelist.clear();
    probes.clear();
    Lock lock(m_configLock);
    if (!m_configuration)
        return;
    const ZorRpc::CTrafficAnalysisConfiguration& analysis =
        m_configuration->m_AgentConfiguration.m_TrafficAnalysisConfiguration;
    RangesOfList(*m_configuration, analysis.GetDestIpsID(), destinations);
    RangesOfList(*m_configuration, analysis.GetWhitelistIpsID(), whitelist);
    for (const ZorRpc::CProbeConfiguration* probe : analysis.m_ProbeConfigurations)
        probes.push_back(*probe);
}

// Local interfaces are searched first, so their name wins over a configured interface with the
// same binary MAC.
bool CConfigUpdateThread::GetInterfaceName(const std::string& mac, wxString& name)
{
    Lock lock(m_configLock);
    for (const ZorRpc::CInterface* local : m_localInterfaces) {
        if (local->GetMACBinary() == mac) {
            name = local->GetName();
            return true;
        }
    }
    const ZorRpc::CInterface* configured = m_configuration ? m_configuration->FindInterface(mac) : nullptr;
    if (!configured)
        return false;
    name = configured->GetName();
    return true;
}

// The index maps have their own m_indexLock rather than m_configLock. An unknown MAC yields 0.
std::uint32_t CConfigUpdateThread::GetDriverInterfaceIndex(const std::string& mac)
{
    std::lock_guard<std::mutex> lock(m_indexLock);
    auto found = m_indexByMac.find(mac);
    return found == m_indexByMac.end() ? 0 : found->second;
}

// An unknown driver index yields interface id 0.
int CConfigUpdateThread::GetInterfaceIdByDriverIndex(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_indexLock);
    auto found = m_idByIndex.find(index);
    return found == m_idByIndex.end() ? 0 : found->second;
}

// Bit 1 marks a packet writer and bit 2 a payload writer, so both present gives 3. A closed driver
// gives 0 whatever writers remain.
unsigned CConfigUpdateThread::GetDriverState()
{
    if (!IsDriverOpen())
        return 0;
    return (m_writers[PacketWriterSlot] ? 1u : 0u) | (m_writers[PayloadWriterSlot] ? 2u : 0u);
}

} // namespace ZorAgent
