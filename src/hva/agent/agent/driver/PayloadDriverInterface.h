// The rule writer of the driver's payload engine (deep packet inspection): the
// payload filters with their rule code, the connection types they apply to,
// the rule contexts that switch rules by the host's network situation, the SSL
// host settings and a few engine settings. In slot 1 of the configuration
// store thread, its elements close the rule document.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "driver/DriverInterface.h"

namespace ZorRpc {
class CIpPortInfo;
class CPayloadFilter;
class CPayloadFilterAssignments;
class CPayloadFilterSetting;
class CSSLHostConfiguration;
} // namespace ZorRpc

namespace ZorAgent {

class CPayloadDriverInterface : public CDriverInterface {
public:
    explicit CPayloadDriverInterface(CConfigUpdateThread* store);

    wxString GetName() const override { return wxS("Payload"); }
    wxString GetFilterType() const override { return wxS("payloadFilter"); }
    int GetEngineId() const override { return 1; }
    // Two agent switches, the payload filter settings and the rule contexts.
    bool PreUpdate(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream) override;
    bool PostUpdateCleanup() override;
    // Installs the payload filters; when every assignment could be installed,
    // writes the connection types, the payload filters and the SSL settings.
    bool Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                wxSecureTextOutputStream& stream) override;
    bool InstallFilter(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CFilterBase& filter,
                       const ZorRpc::CInterface* interface, const ZorRpc::CIP* address) override;

    bool PayloadFilterSettingsToXML(const ZorRpc::CPayloadFilterSetting& setting, wxSecureTextOutputStream& stream);
    bool RuleContextsToXML(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    bool InstallPayloadFilters(const ZorRpc::CSecurityConfiguration& configuration,
                               const ZorRpc::CInterfaces& interfaces,
                               const ZorRpc::CPayloadFilterAssignments& assignments);
    bool ConnectionTypesToXML(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    bool ConnectionTypeToXML(const ZorRpc::CSecurityConfiguration& configuration, int id, std::uint16_t number,
                             wxSecureTextOutputStream& stream);
    bool PayloadFilterToXML(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CPayloadFilter& filter,
                            const std::set<int>& interfaces, wxSecureTextOutputStream& stream);
    bool SslConfigToXML(const ZorRpc::CSecurityConfiguration& configuration,
                        const ZorRpc::CSSLHostConfiguration& host, wxSecureTextOutputStream& stream);

private:
    bool WritePayloadRules(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    // The port text of a connection type or SSL host configuration; false
    // when it names a missing port list (event 2021) or comes out empty.
    static bool PortText(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CIpPortInfo& ports,
                         const wxString& ownerName, const wchar_t* ownerKind, wxString& text);

    // Connection type id to its number in the document, and the last number given.
    std::map<int, std::uint16_t> m_connectionTypeNumbers;
    std::uint16_t m_lastNumber = 0;
    // (priority, payload filter id) to the interface ids it is installed on (0: all).
    std::map<std::pair<int, int>, std::set<int>> m_installed;
};

} // namespace ZorAgent
