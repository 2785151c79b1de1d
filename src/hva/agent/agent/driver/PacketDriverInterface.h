// The rule writer of the driver's packet engine (firewall filters, stateful
// inspection per interface and the engine's settings), in slot 0 of the
// configuration store thread: its settings open the rule document and its
// elements come before the payload engine's.
#pragma once

#include <map>
#include <set>

#include "driver/DriverInterface.h"
#include "rpc/base/HashMap.h"

namespace ZorRpc {
class CAgentConfiguration;
class CPacketFilter;
class CPacketFilterAssignments;
class CPacketFilterSetting;
class CStatefulFilterAssignment;
} // namespace ZorRpc

namespace ZorAgent {

class CPacketDriverInterface : public CDriverInterface {
public:
    explicit CPacketDriverInterface(CConfigUpdateThread* store);

    wxString GetName() const override { return wxS("Packet"); }
    wxString GetFilterType() const override { return wxS("packetFilter"); }
    int GetEngineId() const override { return 3; }
    // The agent's and the manager's ports, the standby destination and the
    // packet filter settings.
    bool PreUpdate(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream) override;
    bool PostUpdateCleanup() override;
    // Stateful configurations, the standby adapter, then "PacketEngine" with
    // the lists, schedules, logging policies and the installed filters.
    bool Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                wxSecureTextOutputStream& stream) override;
    bool InstallFilter(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CFilterBase& filter,
                       const ZorRpc::CInterface* interface, const ZorRpc::CIP* address) override;

    bool PacketFilterSettingsToXML(const ZorRpc::CPacketFilterSetting& setting, wxSecureTextOutputStream& stream);
    bool StatefulConfigurationToXML(const ZorRpc::CSecurityConfiguration& configuration,
                                    const ZorRpc::CInterfaces& interfaces, wxSecureTextOutputStream& stream);
    // interface: none for the global element.
    bool InterfaceConfigToXML(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream,
                              const ZorRpc::CInterface* interface);
    bool UpdatePacketFilters(const ZorRpc::CSecurityConfiguration& configuration,
                             const ZorRpc::CInterfaces& interfaces);
    bool InstallFilters(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                        const ZorRpc::CPacketFilterAssignments& assignments);
    bool PacketFiltersToXML(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    // interfaces: none for a copy bound to an address.
    bool PacketFilterToXML(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CPacketFilter& filter,
                           const std::set<int>* interfaces, wxSecureTextOutputStream& stream);

private:
    void ManagerSettingsToXML(const ZorRpc::CAgentConfiguration& agent, wxSecureTextOutputStream& stream);
    void StandbyAdapterToXML(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    static const ZorRpc::CStatefulFilterAssignment* ChooseStatefulAssignment(
        const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterface* interface);

    // Packet filter id to the interface ids it is installed on (0: all).
    std::map<int, std::set<int>> m_filtersByInterface;
    // Packet filter id to the interface addresses it is installed on.
    std::map<int, ZorRpc::WxStringSet> m_filtersByAddress;
};

} // namespace ZorAgent
