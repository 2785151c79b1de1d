// The location thread: at its check period it finds where the host is toward
// its domain (a domain controller or intranet URL reached over a physical
// interface, reached only remotely, not reached, or not even the internet),
// tells the filter driver through the context variables of "/sys/connect",
// sends the driver the mask of the interfaces that the exclusive-interface
// rules lock, and keeps legacy 3G modems off when a rule asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/Adapters.h"
#include "platform/WinTypes.h"
#include "rpc/base/Runnable.h"

namespace ZorRpc {
class CExInterfaceConfig;
}

namespace ZorAgent {

class CConfigUpdateThread;

// Trace category of the location thread.
constexpr const wchar_t* LocationTraceCategory = L"Locn";

// The period of the checks (ms; 10000 until a configuration sets it) and
// whether a rule has banned legacy 3G modems (never lifted again).
std::uint32_t GetLocationCheckPeriodMs();
bool IsLegacy3GBanOn();
// Sets the period from the configuration's test period (seconds): outside
// 1 s to one hour it is 10 s.
void SetLocationCheckPeriod(int testPeriodSeconds);

// Fetches the URL (http or https only) and answers whether the transfer
// succeeded and, with a pattern (a basic regular expression, case ignored),
// whether some piece of the answer (a header line or a piece of the body)
// matches it; pieces are never joined. An empty URL passes; so does a
// pattern that does not compile, logged and without a transfer. peer: the
// IPv4 address (network order) that the transfer connected to, 0 when none.
bool TestUrl(const wxString& url, const wxString& pattern, ZorPlatform::DWORD* peer = nullptr);

// One pass's view of the host: its adapters and the names of the virtual
// ones (no device behind them).
struct CLocationHost {
    std::vector<ZorPlatform::CAdapterAddresses> adapters;
    std::set<std::string> virtualAdapters;

    // The host's; false when its adapters cannot be listed.
    bool Read();
    bool IsVirtual(const ZorPlatform::CAdapterAddresses& adapter) const;
};

// The domain status (CRuleContext::_OnDomainStatus, 2 to 5) of the host.
int FindDomainStatus(const ZorRpc::CExInterfaceConfig& config, const CLocationHost& host);
// Direct (2) when the interface of the index is neither dial-up, tunnel nor
// virtual; Remote (3) otherwise or when the host has no such interface.
int ClassifyBestInterface(ZorPlatform::DWORD index, const CLocationHost& host);
// Sends the five context variables of the status to the driver.
void SetDomainStatus(CConfigUpdateThread& store, int status);

// The driver index (1 to 32) of a MAC address; 0 when the driver does not know it.
using DriverIndexLookup = std::function<std::uint32_t(const std::string& mac)>;
// The interface lock mask of the exclusive-interface rules: a bit per
// looked-at interface that the driver knows, but for those the first rule
// with matches frees; 0 when no rule matches an interface that is up.
std::uint32_t ComputeLockMask(const ZorRpc::CExInterfaceConfig& config, const CLocationHost& host,
                              const DriverIndexLookup& driverIndex);

// One location check with the configuration's settings: the status, the
// lock mask and the modem class, sent to the driver of the store (none:
// nothing is sent). Answers the domain status, 0 when the adapters could
// not be listed.
int RunLocationCheck(const ZorRpc::CExInterfaceConfig& config, CConfigUpdateThread* store);

class CLocationThread : public ZorRpc::CRunnable {
public:
    CLocationThread();

    const char* GetName() override { return "CLocationThread"; }

protected:
    void OnRun() override;
    void OnExit() override;
};

} // namespace ZorAgent
