// The network configuration (INetCfg with its lock, classes and class setup)
// and the device set-up calls (SetupAPI) that install and remove network
// components, as a stand-in whose state lives in
// $HVA_PLATFORM_ROOT/netcfg/state: nothing here touches the host's own
// interfaces, bindings or files outside the platform root.
//
// A component is installed from a setup information file of the system's
// store (SetupInformation.h): the store file that lists its id as a model
// gives its class and the files copied into the drivers folder; a network
// service also gets its service key (HKLM "System\CurrentControlSet\Services"
// and its id) and a device of the Net class for each miniport model that the store
// holds. Removing a component removes the devices it owns and marks the
// driver image for unloading after the state's unload delay; the image of a
// service stays in the drivers folder, as Windows leaves it. A removal that
// a test makes answer NETCFG_S_REBOOT leaves the component to the reboot. A
// device whose owner is gone is an orphan.
//
// The state also holds what tests arrange: a write lock held by a client,
// calls that fail (a number of times or always) or hang until the line is
// removed or the caller is asked to stop, whether the set-up library has
// SetupUninstallOEMInf, and the ledger of files due for deletion at reboot.
// The state file is UTF-8, one record a line, fields separated by tabs:
//   component <id> <class name>         Net, NetService, NetTrans or NetClient
//   device <owner id> <instance id> <description>
//   lock <holder name>
//   fault <call> <HRESULT, hex> <count; 0 always>
//   hang <call>
//   hanging <call>                       a call waiting in its hang now
//   unload-delay <ms>
//   unload-at <CLOCK_MONOTONIC ms>
//   uninstall-oem-inf
//   reboot-delete <path>
// and the host's network as the installer sees it (SimulatedNetwork.h):
//   adapter <bind name> <PnP id> <component id> <characteristics, hex>
//           <MAC, hex> <device status> <media state: 0, 1 or -1>
//           <packets received: readings, comma-separated> <address or ->
//           <gateway or -> <interface index> <display name>
//   binding <component id> <adapter bind name> <0 or 1: enabled>
//   ip-stats <routes> <addresses>       one line a reading
//   arp <address> <MAC, hex> <type> <interface index>
//   network-alive <flags, hex>
//   arp-request <address>               the requests sent
//   device-change <enable or disable> <PnP id>
// Readings are taken in order, the last one staying.
// Calls named by faults and hangs: AcquireWriteLock, Initialize,
// FindComponent, GetClassGuid, QueryNetCfgClass, QueryClassSetup, Install,
// DeInstall, Apply, ReleaseWriteLock, Uninitialize, SetupCopyOEMInf,
// DeleteFile, ScheduleDelete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr HRESULT NETCFG_S_REBOOT = 0x0004A020;
constexpr HRESULT NETCFG_E_NO_WRITE_LOCK = static_cast<HRESULT>(0x8004A024u);
// No setup information file of the store installs the component.
constexpr HRESULT SPAPI_E_NO_DRIVER_SELECTED = static_cast<HRESULT>(0x800F0203u);

extern const GUID GUID_DEVCLASS_NET;
extern const GUID GUID_DEVCLASS_NETSERVICE;
extern const GUID GUID_DEVCLASS_NETTRANS;
extern const GUID GUID_DEVCLASS_NETCLIENT;

// The on-behalf-of token of an install or removal.
constexpr DWORD OBO_USER = 1;
struct OBO_TOKEN {
    DWORD Type = 0;
};
constexpr DWORD NSF_POSTSYSINSTALL = 0x1;

struct CNetComponentRecord {
    std::string id;
    std::string className;
};
struct CNetDeviceRecord {
    std::string owner;
    std::string instanceId;
    std::string description;
};
struct CNetCallFault {
    std::string call;
    HRESULT result = S_OK;
    DWORD count = 0;
};

struct CNetAdapterRecord {
    std::string bindName;
    std::string pnpId;
    std::string componentId;
    DWORD characteristics = 0;
    std::string mac;  // bytes
    DWORD status = 0;
    int mediaState = -1;
    std::vector<std::uint64_t> packets;
    std::uint32_t address = 0;  // network order; 0 none
    std::uint32_t gateway = 0;
    DWORD index = 0;
    std::string displayName;
};
struct CNetBindingRecord {
    std::string component;
    std::string adapter;
    bool enabled = true;
};
struct CIpStatisticsRecord {
    DWORD routes = 0;
    DWORD addresses = 0;
};
struct CArpRecord {
    std::uint32_t address = 0;
    std::string mac;
    DWORD type = 0;
    DWORD index = 0;
};

struct CNetConfigState {
    std::vector<CNetComponentRecord> components;
    std::vector<CNetDeviceRecord> devices;
    std::string lockHolder;
    std::vector<CNetCallFault> faults;
    std::vector<std::string> hangs;
    std::vector<std::string> hanging;
    std::uint64_t unloadDelayMs = 0;
    std::uint64_t unloadAtMs = 0;
    bool setupUninstallOEMInf = false;
    std::vector<std::string> rebootDeletes;
    std::vector<CNetAdapterRecord> adapters;
    std::vector<CNetBindingRecord> bindings;
    std::vector<CIpStatisticsRecord> ipStatistics;
    std::vector<CArpRecord> arp;
    DWORD networkAlive = 0;
    std::vector<std::uint32_t> arpRequests;
    std::vector<std::string> deviceChanges;

    // By id, without regard to case.
    const CNetComponentRecord* FindComponent(const std::string& id) const;
};

// The state file's text; false for text that is no state (the entry point
// for fuzzing the reader).
bool ParseNetConfigState(const std::string& text, CNetConfigState& state);
std::string SerializeNetConfigState(const CNetConfigState& state);
// The state as stored (an empty state when nothing is); 0 or errno.
int ReadNetConfigState(CNetConfigState& state);
// Reads, changes and writes the state under its lock; 0 or errno.
int ChangeNetConfigState(const std::function<void(CNetConfigState&)>& change);

// Milliseconds of CLOCK_MONOTONIC, the clock of unload-at.
std::uint64_t MonotonicMilliseconds();
// Whether the driver image in the drivers folder is loaded: it is there and
// no unload has come due.
bool IsDriverImageLoaded(const std::string& imageName);

class CNetCfg;

class CNetCfgComponent {
public:
    const std::string& Id() const { return m_id; }
    HRESULT GetClassGuid(GUID& guid) const;

private:
    friend class CNetCfg;
    friend class CNetCfgClassSetup;
    CNetCfgComponent(const CNetCfg& owner, std::string id, std::string className)
        : m_owner(owner), m_id(std::move(id)), m_className(std::move(className))
    {
    }
    const CNetCfg& m_owner;
    std::string m_id;
    std::string m_className;
};

class CNetCfgClassSetup {
public:
    // Installs the component from the store; the new component comes back.
    HRESULT Install(const std::string& id, const OBO_TOKEN& token, DWORD setupFlags,
                    std::unique_ptr<CNetCfgComponent>& component);
    HRESULT DeInstall(const CNetCfgComponent& component, const OBO_TOKEN& token);

private:
    friend class CNetCfgClass;
    CNetCfgClassSetup(const CNetCfg& owner, std::string className) : m_owner(owner), m_className(std::move(className))
    {
    }
    const CNetCfg& m_owner;
    std::string m_className;
};

class CNetCfgClass {
public:
    HRESULT QueryClassSetup(std::unique_ptr<CNetCfgClassSetup>& setup) const;

private:
    friend class CNetCfg;
    CNetCfgClass(const CNetCfg& owner, std::string className) : m_owner(owner), m_className(std::move(className)) {}
    const CNetCfg& m_owner;
    std::string m_className;
};

// One configuration object. stopWanted: a call that hangs returns E_ABORT
// once it answers true.
class CNetCfg {
public:
    explicit CNetCfg(std::function<bool()> stopWanted = nullptr);
    ~CNetCfg();
    CNetCfg(const CNetCfg&) = delete;
    CNetCfg& operator=(const CNetCfg&) = delete;

    // S_OK when taken (or already held by this object); S_FALSE with the
    // holder's name when another client still holds it after the wait.
    HRESULT AcquireWriteLock(DWORD timeoutMs, const std::string& clientName, std::string& holder);
    HRESULT ReleaseWriteLock();
    HRESULT Initialize();
    HRESULT Uninitialize();
    // S_FALSE when no such component is installed.
    HRESULT FindComponent(const std::string& id, std::unique_ptr<CNetCfgComponent>& component) const;
    HRESULT QueryNetCfgClass(const GUID& classGuid, std::unique_ptr<CNetCfgClass>& netClass) const;
    HRESULT Apply();

    // The fault that the state arranges for the call, after any hang: S_OK
    // when there is none.
    HRESULT Arranged(const char* call) const;

private:
    std::function<bool()> m_stopWanted;
    std::string m_lockClient;
    bool m_initialized = false;
};

// The fault or hang that the state arranges for a call outside a
// configuration object (the set-up calls).
HRESULT ArrangedSetupCall(const char* call, const std::function<bool()>& stopWanted = nullptr);

// A present device of the Net class.
struct CNetDevice {
    std::string instanceId;
    std::string description;
};
// SetupDiGetClassDevs and its enumeration for the Net class.
DWORD GetPresentNetDevices(std::vector<CNetDevice>& devices);

// SetupCopyOEMInf (media type path, no media location, copy style 0): the
// file becomes oem<N>.inf in the store (an identical file already there is
// answered instead), with its .pnf recording where it came from and its
// catalog file, when the package has it, as oem<N>.cat in the catalog
// folder. storedPath: the file in the store. 0 or a Win32 code.
DWORD SetupCopyOEMInf(const std::string& sourcePath, std::string& storedPath);
// The names of the files "oem*.inf" (letter case aside) in a folder, sorted.
std::vector<std::string> FindOemInfFiles(const std::string& folder);
constexpr DWORD SUOI_FORCEDELETE = 0x1;
// SetupUninstallOEMInf: removes the store file with its .pnf and catalog.
using SetupUninstallOEMInfFunction = DWORD (*)(const std::string& infName, DWORD flags);
// The set-up library's SetupUninstallOEMInf, or null when the system's
// library has none.
SetupUninstallOEMInfFunction FindSetupUninstallOEMInf();

// The store folders: the Windows folder's "inf", the system folder's
// catalog root of the system's own catalogs.
std::string SetupInfFolder();
std::string SetupCatalogFolder();
constexpr const char* SYSTEM_CATALOG_ROOT = "CatRoot/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

// DeleteFile for the files of the set-up stores; 0 or a Win32 code.
DWORD DeleteSetupFile(const std::string& path);
// MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT and no target: the file joins
// the ledger of deletions due at the next reboot. 0 or a Win32 code.
DWORD DeleteFileAtReboot(const std::string& path);

} // namespace ZorPlatform
