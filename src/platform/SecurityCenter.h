// Windows Security Center's vendor interface for firewall products
// (IWscFWStatus), as a stand-in of ours: the registration of the one
// firewall product is a record under the platform root
// (securitycenter/firewall) with the product's program path, its display
// name and whether its firewall is on. The Security Center is present when
// its folder exists (the set-up creates it); otherwise the class is not
// registered, as on a system without it.
//
// The record's lines: "Path=", "DisplayName=" and "Firewall=" ("on" or
// "off"), their values escaped as platform/LineEscapes.h escapes them.
#pragma once

#include <memory>
#include <string>

#include "platform/ObjectBroker.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
// The Security Center refuses the call (HRESULT_FROM_WIN32(775)).
constexpr HRESULT WSC_E_REFUSED = static_cast<HRESULT>(0x80070307u);

// The Security Center's folder under the platform root.
std::string SecurityCenterDirectory();
// The firewall product's registration record.
std::string WscFirewallRecordFile();

struct CWscFirewallRecord {
    std::string path;
    std::string displayName;
    bool on = false;
};

// The registration as recorded; ERROR_FILE_NOT_FOUND without one.
DWORD ReadWscFirewallRecord(CWscFirewallRecord& record);

class CWscFWStatus {
public:
    // Registers the product (its program and display name, UTF-16), replacing
    // an earlier registration but keeping its state (off for a new one).
    HRESULT Register(const std::u16string& path, const std::u16string& displayName, BOOL reserved1, BOOL reserved2);
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing is registered.
    HRESULT Unregister();
    // Records the firewall's state (off when true); the same code when nothing
    // is registered.
    HRESULT UpdateStatus(BOOL firewallOff);
};

// The interface of the Security Center's class (CoCreateInstance of
// CLSID_WscIsv, QueryInterface for IWscFWStatus); REGDB_E_CLASSNOTREG when
// the Security Center is not present.
HRESULT CreateWscFWStatus(std::unique_ptr<CWscFWStatus>& status);

} // namespace ZorPlatform
