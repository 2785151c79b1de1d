/*
 * Emulates the Windows network configuration and setup calls on top of one tab-separated text
 * state file under the platform's netcfg folder. Reads go through ReadNetConfigState under a
 * shared flock. Changes go through ChangeNetConfigState, which holds an exclusive flock across
 * read, change and a replacing move, so processes only ever see whole states. Each emulated call
 * first passes ArrangedSetupCall, where "hang" and "fault" records can stall it or make it return
 * a chosen HRESULT. CNetCfg is the root object; the class, class-setup and component objects it
 * creates keep a reference to it for those arranged calls.
 */
#include "platform/NetworkConfiguration.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/SetupInformation.h"
#include "platform/ShellFolders.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"

namespace ZorPlatform {

const GUID GUID_DEVCLASS_NET = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID GUID_DEVCLASS_NETSERVICE = {0x4D36E974, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID GUID_DEVCLASS_NETTRANS = {0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID GUID_DEVCLASS_NETCLIENT = {0x4D36E973, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

namespace {

// Returned when the state cannot be read during an arranged call, and by Initialize or
// Uninitialize called out of order.
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// How often a waiting call looks at the state again.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

// These four are the only classes known: component records with another class fail to parse, and
// QueryNetCfgClass rejects any other GUID.
const struct {
    const char* name;
    const GUID* guid;
} CLASSES[] = {
    {"Net", &GUID_DEVCLASS_NET},
    {"NetService", &GUID_DEVCLASS_NETSERVICE},
    {"NetTrans", &GUID_DEVCLASS_NETTRANS},
    {"NetClient", &GUID_DEVCLASS_NETCLIENT},
};

// Case-insensitive comparison; the size test rejects strings of different length before strcasecmp
// runs.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

// Returns null for a class name that is not one of the four in CLASSES.
const GUID* ClassGuid(const std::string& className)
{
    for (const auto& known : CLASSES) {
        if (SameText(known.name, className))
            return known.guid;
    }
    return nullptr;
}

// Empty fields are kept, so "a\t\tb" gives {"a", "", "b"}, and any line gives at least one field,
// which lets callers read f[0] unchecked.
std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// At most 8 hex digits with no prefix or sign, so the value fits a DWORD and stoul cannot throw.
// For example, "1a2B" gives 0x1A2B.
bool ParseHex32(const std::string& text, DWORD& value)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<DWORD>(std::stoul(text, nullptr, 16));
    return true;
}

// An even number of at most 16 hex digits gives 0 to 8 raw bytes; "0A1b" gives the two bytes 0x0A
// and 0x1B, and empty text gives an empty MAC.
bool ParseMac(const std::string& text, std::string& mac)
{
    if (text.size() % 2 || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    mac.clear();
    for (size_t i = 0; i < text.size(); i += 2)
        mac.push_back(static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return true;
}

// Uppercase hex with no separators, which is the form ParseMac reads back.
std::string MacText(const std::string& mac)
{
    std::string text;
    char hex[3];
    for (unsigned char byte : mac) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    return text;
}

// A dotted address, "-" for none.
bool ParseAddress(const std::string& text, std::uint32_t& address)
{
    address = 0;
    if (text == "-")
        return true;
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

std::string AddressText(std::uint32_t address)
{
    if (address == 0)
        return "-";
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

// Accepts what ParseDecimal accepts, up to UINT32_MAX; a larger number fails instead of being
// truncated.
bool ParseDword(const std::string& text, DWORD& value)
{
    std::uint64_t number = 0;
    if (!ParseDecimal(text, number) || number > UINT32_MAX)
        return false;
    value = static_cast<DWORD>(number);
    return true;
}

// Empty text is a valid empty list; otherwise each comma-separated piece must pass ParseDecimal,
// so "5,0,12" gives {5, 0, 12}.
bool ParseReadings(const std::string& text, std::vector<std::uint64_t>& readings)
{
    readings.clear();
    if (text.empty())
        return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::uint64_t number = 0;
        if (!ParseDecimal(text.substr(start, comma == std::string::npos ? comma : comma - start), number))
            return false;
        readings.push_back(number);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Field layout after the kind: bind name, PnP id, component id, hex characteristics, MAC, status,
// media state, comma-separated packet readings, address, gateway, index and display name. The
// caller has already checked that there are exactly 13 fields. The record is appended only when
// every field is valid.
bool ParseAdapter(const std::vector<std::string>& f, CNetConfigState& state)
{
    CNetAdapterRecord a;
    a.bindName = f[1];
    a.pnpId = f[2];
    a.componentId = f[3];
    a.displayName = f[12];
    if (f[1].empty() || f[2].empty() || !ParseHex32(f[4], a.characteristics) || !ParseMac(f[5], a.mac) ||
        !ParseDword(f[6], a.status) || !ParseReadings(f[8], a.packets) || !ParseAddress(f[9], a.address) ||
        !ParseAddress(f[10], a.gateway) || !ParseDword(f[11], a.index))
        return false;
    // Limiting the text to these three spellings lets stoi run without throwing or accepting
    // trailing junk.
    if (f[7] != "0" && f[7] != "1" && f[7] != "-1")
        return false;
    a.mediaState = std::stoi(f[7]);
    state.adapters.push_back(a);
    return true;
}

// Each kind needs its exact field count; an unknown kind or a wrong count fails the line, and with
// it the whole state parse.
bool ParseNetworkRecord(const std::vector<std::string>& f, CNetConfigState& state)
{
    const std::string& kind = f[0];
    if (kind == "adapter" && f.size() == 13)
        return ParseAdapter(f, state);
    if (kind == "binding" && f.size() == 4 && (f[3] == "0" || f[3] == "1")) {
        // Only "1" and "0" are accepted, and "1" means the binding is enabled.
        state.bindings.push_back({f[1], f[2], f[3] == "1"});
        return true;
    }
    if (kind == "ip-stats" && f.size() == 3) {
        CIpStatisticsRecord stats;
        state.ipStatistics.push_back(stats);
        return ParseDword(f[1], state.ipStatistics.back().routes) &&
               ParseDword(f[2], state.ipStatistics.back().addresses);
    }
    if (kind == "arp" && f.size() == 5) {
        CArpRecord entry;
        if (!ParseAddress(f[1], entry.address) || !ParseMac(f[2], entry.mac) || !ParseDword(f[3], entry.type) ||
            !ParseDword(f[4], entry.index))
            return false;
        state.arp.push_back(entry);
        return true;
    }
    if (kind == "network-alive" && f.size() == 2)
        return ParseHex32(f[1], state.networkAlive);
    if (kind == "arp-request" && f.size() == 2) {
        state.arpRequests.push_back(0);
        return ParseAddress(f[1], state.arpRequests.back());
    }
    if (kind == "device-change" && f.size() == 3 && (f[1] == "enable" || f[1] == "disable")) {
        // Kept as one string, the action, a space and the name; SerializeNetConfigState splits it
        // again at the first space.
        state.deviceChanges.push_back(f[1] + " " + f[2]);
        return true;
    }
    return false;
}

// Writes the packet readings as a comma-separated list, which ParseReadings reads back.
std::string ReadingsText(const std::vector<std::uint64_t>& readings)
{
    std::string text;
    for (std::uint64_t reading : readings)
        text += (text.empty() ? "" : ",") + std::to_string(reading);
    return text;
}

// Handles the control and device records here and passes every other kind to ParseNetworkRecord. A
// "fault" line holds the call name, the HRESULT as hex and a decimal count. A zero count is
// allowed; ArrangedSetupCall treats it as a fault that never runs out.
bool ParseRecord(const std::vector<std::string>& f, CNetConfigState& state)
{
    const std::string& kind = f[0];
    std::uint64_t number = 0;
    if (kind == "component" && f.size() == 3 && ClassGuid(f[2])) {
        state.components.push_back({f[1], f[2]});
    } else if (kind == "device" && f.size() == 4) {
        state.devices.push_back({f[1], f[2], f[3]});
    } else if (kind == "lock" && f.size() == 2) {
        state.lockHolder = f[1];
    } else if (kind == "fault" && f.size() == 4) {
        DWORD result = 0;
        if (!ParseHex32(f[2], result) || !ParseDecimal(f[3], number) || number > UINT32_MAX)
            return false;
        state.faults.push_back({f[1], static_cast<HRESULT>(result), static_cast<DWORD>(number)});
    } else if (kind == "hang" && f.size() == 2) {
        state.hangs.push_back(f[1]);
    } else if (kind == "hanging" && f.size() == 2) {
        state.hanging.push_back(f[1]);
    } else if (kind == "unload-delay" && f.size() == 2 && ParseDecimal(f[1], number)) {
        state.unloadDelayMs = number;
    } else if (kind == "unload-at" && f.size() == 2 && ParseDecimal(f[1], number)) {
        state.unloadAtMs = number;
    } else if (kind == "uninstall-oem-inf" && f.size() == 1) {
        state.setupUninstallOEMInf = true;
    } else if (kind == "reboot-delete" && f.size() == 2) {
        state.rebootDeletes.push_back(f[1]);
    } else {
        return ParseNetworkRecord(f, state);
    }
    return true;
}

std::string StatePath() { return PlatformPath("netcfg/state"); }

// The state's lock: exclusive (creating the folder) for changes, shared for
// reading; without a lock file nothing was ever stored.
std::unique_ptr<CLockedFile> LockState(bool exclusive, int& error)
{
    // Only the exclusive path creates the folder, because only it may create the lock file; a
    // reader never creates anything.
    error = exclusive ? MakeOwnerDirectories(PlatformPath("netcfg")) : 0;
    if (error)
        return nullptr;
    auto lock = std::make_unique<CLockedFile>(PlatformPath("netcfg/.lock"), exclusive ? O_RDWR | O_CREAT : O_RDONLY,
                                              exclusive ? LOCK_EX : LOCK_SH);
    // A reader that finds no lock file gets a lock object without a descriptor and no error, and
    // ReadUnlocked then finds no state and yields the default state.
    if (lock->Fd() < 0 && (exclusive || errno != ENOENT))
        error = errno;
    return lock;
}

// The caller must hold the state lock. The state is reset before the result is checked, so a
// missing file gives an empty state and 0, while an unparsable file gives EINVAL.
int ReadUnlocked(CNetConfigState& state)
{
    std::string text;
    const int error = ReadTextFile(StatePath(), text);
    state = CNetConfigState();
    if (error == ENOENT)
        return 0;
    if (error)
        return error;
    return ParseNetConfigState(text, state) ? 0 : EINVAL;
}

// The drivers folder under the system folder, where package files are copied and where
// IsDriverImageLoaded looks for them.
std::string DriversFolder()
{
    std::string system;
    SHGetFolderPath(CSIDL_SYSTEM, system);
    return system + "/drivers";
}

// A file name of a package, which must stay in its folder.
bool IsPlainFileName(const std::string& name)
{
    // Rejecting both separators, plus "." and "..", keeps names such as "../x" or "a\\b" from
    // leaving the target folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The store's oemN.inf names in sorted order, as FindOemInfFiles returns them.
std::vector<std::string> StoreInfNames() { return FindOemInfFiles(SetupInfFolder()); }

// Replaces everything from the last dot, so "oem3.inf" becomes "oem3.pnf"; a name with no dot
// keeps its whole text, so "oem3" becomes "oem3.pnf".
std::string WithExtension(const std::string& name, const char* extension)
{
    return name.substr(0, name.rfind('.')) + extension;
}

// Fails both when the file cannot be read and when it does not parse as setup information.
bool ReadStoreInf(const std::string& name, CSetupInformation& inf)
{
    std::string bytes;
    return ReadTextFile(SetupInfFolder() + "/" + name, bytes) == 0 && inf.Parse(bytes);
}

// Where the store file came from, as its .pnf records it.
std::string StoreInfSource(const std::string& name)
{
    // SetupCopyOEMInf writes the source folder as this first line.
    return ReadFirstLine(SetupInfFolder() + "/" + WithExtension(name, ".pnf"));
}

// Returns the error_code value, 0 on success, which callers then treat as an errno.
int CopyFileReplacing(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return error.value();
}

// Stops at the first bad name or failed copy. Files copied before that point stay in the drivers
// folder.
HRESULT CopyPackageFiles(const CSetupInformation& inf, const std::string& installSection, const std::string& source)
{
    if (int error = MakeOwnerDirectories(DriversFolder()))
        return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
    for (const std::string& file : inf.CopyFiles(installSection)) {
        if (!IsPlainFileName(file))
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        if (int error = CopyFileReplacing(source + "/" + file, DriversFolder() + "/" + file))
            return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
    }
    return S_OK;
}

// The devices of the Net-class models in the store whose hardware ids begin
// with the service's id: its miniport part.
void AddMiniportDevices(const std::string& id, CNetConfigState& state)
{
    // For each hardware id that is strictly longer than the service id and starts with it,
    // ignoring case, adds one device. For example, id "ms_svc" and hardware id "ms_svc_mp" give
    // instance "ROOT\\ms_svc_mp\\0000", described as "ms_svc_mp Miniport" and owned by the service
    // so that DeInstall removes it. An instance id already present is skipped.
    for (const std::string& name : StoreInfNames()) {
        CSetupInformation inf;
        if (!ReadStoreInf(name, inf) || !SameText(inf.Value("Version", "Class"), "Net"))
            continue;
        for (const std::string& hardwareId : inf.HardwareIds()) {
            if (hardwareId.size() <= id.size() || strncasecmp(hardwareId.c_str(), id.c_str(), id.size()) != 0)
                continue;
            const std::string instanceId = "ROOT\\" + hardwareId + "\\0000";
            const bool present = std::any_of(state.devices.begin(), state.devices.end(),
                                             [&](const CNetDeviceRecord& d) { return d.instanceId == instanceId; });
            if (!present)
                state.devices.push_back({id, instanceId, hardwareId + " Miniport"});
        }
    }
}

// A new network service binds to every adapter, as Windows binds it.
void BindToEveryAdapter(const std::string& id, CNetConfigState& state)
{
    // A binding that already exists for this component and adapter is left as it is, even when
    // disabled. The component is compared ignoring case, the adapter exactly.
    for (const CNetAdapterRecord& adapter : state.adapters) {
        const bool bound = std::any_of(state.bindings.begin(), state.bindings.end(), [&](const CNetBindingRecord& b) {
            return SameText(b.component, id) && b.adapter == adapter.bindName;
        });
        if (!bound)
            state.bindings.push_back({id, adapter.bindName, true});
    }
}

// Returns the Win32 code that the registry Create gives; the key closes when the object goes out
// of scope.
DWORD CreateServiceKey(const std::string& id)
{
    CRegistryKey key;
    return key.Create(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\" + Utf8ToUtf16(id), KEY_WRITE);
}

// Maps 0 to S_OK and any errno to an HRESULT wrapping its Win32 code.
HRESULT FromErrno(int error) { return error ? HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)) : S_OK; }

// Keeps the low 16 bits, so HRESULT_FROM_WIN32(5), which is 0x80070005, gives 5 back.
DWORD Win32Part(HRESULT result) { return static_cast<DWORD>(result) & 0xFFFFu; }

DWORD UninstallOEMInf(const std::string& infName, DWORD)
{
    if (!IsPlainFileName(infName))
        return ERROR_INVALID_PARAMETER;
    const std::string inf = SetupInfFolder() + "/" + infName;
    if (unlink(inf.c_str()) != 0)
        return Win32ErrorFromErrno(errno);
    unlink((SetupInfFolder() + "/" + WithExtension(infName, ".pnf")).c_str());
    unlink((SetupCatalogFolder() + "/" + WithExtension(infName, ".cat")).c_str());
    return ERROR_SUCCESS;
}

} // namespace

// First component whose id matches ignoring case.
const CNetComponentRecord* CNetConfigState::FindComponent(const std::string& id) const
{
    for (const CNetComponentRecord& component : components) {
        if (SameText(component.id, id))
            return &component;
    }
    return nullptr;
}

// Blank lines are skipped. Parsing stops at the first bad line and returns false, leaving in state
// only the records read before it.
bool ParseNetConfigState(const std::string& text, CNetConfigState& state)
{
    state = CNetConfigState();
    for (const std::string& line : SplitLines(text)) {
        if (!line.empty() && !ParseRecord(SplitFields(line), state))
            return false;
    }
    return true;
}

// Records are written grouped by kind in a fixed order. Default values (empty lock holder, zero
// delays and times, no uninstall flag, zero network-alive) are left out, so they parse back as the
// defaults.
std::string SerializeNetConfigState(const CNetConfigState& state)
{
    std::string text;
    auto line = [&text](std::initializer_list<std::string> fields) {
        std::string joined;
        for (const std::string& field : fields)
            joined += (joined.empty() ? "" : "\t") + field;
        text += joined + "\n";
    };
    for (const CNetComponentRecord& c : state.components)
        line({"component", c.id, c.className});
    for (const CNetDeviceRecord& d : state.devices)
        line({"device", d.owner, d.instanceId, d.description});
    if (!state.lockHolder.empty())
        line({"lock", state.lockHolder});
    for (const CNetCallFault& f : state.faults) {
        char hex[9];
        // Eight hex digits, which ParseHex32 accepts, so any HRESULT round-trips.
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(f.result));
        line({"fault", f.call, hex, std::to_string(f.count)});
    }
    for (const std::string& call : state.hangs)
        line({"hang", call});
    for (const std::string& call : state.hanging)
        line({"hanging", call});
    if (state.unloadDelayMs)
        line({"unload-delay", std::to_string(state.unloadDelayMs)});
    if (state.unloadAtMs)
        line({"unload-at", std::to_string(state.unloadAtMs)});
    if (state.setupUninstallOEMInf)
        line({"uninstall-oem-inf"});
    for (const std::string& path : state.rebootDeletes)
        line({"reboot-delete", path});
    for (const CNetAdapterRecord& a : state.adapters) {
        char characteristics[9];
        std::snprintf(characteristics, sizeof characteristics, "%x", static_cast<unsigned>(a.characteristics));
        line({"adapter", a.bindName, a.pnpId, a.componentId, characteristics, MacText(a.mac),
              std::to_string(a.status), std::to_string(a.mediaState), ReadingsText(a.packets),
              AddressText(a.address), AddressText(a.gateway), std::to_string(a.index), a.displayName});
    }
    for (const CNetBindingRecord& b : state.bindings)
        line({"binding", b.component, b.adapter, b.enabled ? "1" : "0"});
    for (const CIpStatisticsRecord& stats : state.ipStatistics)
        line({"ip-stats", std::to_string(stats.routes), std::to_string(stats.addresses)});
    for (const CArpRecord& entry : state.arp)
        line({"arp", AddressText(entry.address), MacText(entry.mac), std::to_string(entry.type),
              std::to_string(entry.index)});
    if (state.networkAlive) {
        char flags[9];
        std::snprintf(flags, sizeof flags, "%x", static_cast<unsigned>(state.networkAlive));
        line({"network-alive", flags});
    }
    for (std::uint32_t address : state.arpRequests)
        line({"arp-request", AddressText(address)});
    for (const std::string& change : state.deviceChanges) {
        const size_t space = change.find(' ');
        // Splits the "action name" string stored by ParseNetworkRecord back into its two fields.
        line({"device-change", change.substr(0, space), change.substr(space + 1)});
    }
    return text;
}

// The shared lock is held only while the file is read and parsed, and is released when the lock
// object is destroyed on return.
int ReadNetConfigState(CNetConfigState& state)
{
    int error = 0;
    const auto lock = LockState(false, error);
    return error ? error : ReadUnlocked(state);
}

// The exclusive lock spans read, change and rename, so no other change can come between them. If
// the read fails, change is never called. Otherwise the file is always rewritten, even if change
// altered nothing. The text goes to a ".new" file first and is then moved over the state.
int ChangeNetConfigState(const std::function<void(CNetConfigState&)>& change)
{
    int error = 0;
    const auto lock = LockState(true, error);
    CNetConfigState state;
    if (error || (error = ReadUnlocked(state)) != 0)
        return error;
    change(state);
    const std::string path = StatePath();
    error = WriteFileFlushed(path + ".new", SerializeNetConfigState(state));
    return error ? error : MoveFileReplaceWriteThrough(path + ".new", path);
}

// Milliseconds on the monotonic clock, the scale of unloadAtMs; the values only compare within one
// boot.
std::uint64_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// The image must exist in the drivers folder, and then counts as loaded unless an unload time is
// set and reached. For example, DeInstall at 5000 ms with a 300 ms delay sets 5300: the image is
// loaded at 5200 and unloaded from 5300.
bool IsDriverImageLoaded(const std::string& imageName)
{
    CNetConfigState state;
    if (access((DriversFolder() + "/" + imageName).c_str(), F_OK) != 0 || ReadNetConfigState(state) != 0)
        return false;
    return state.unloadAtMs == 0 || MonotonicMilliseconds() < state.unloadAtMs;
}

namespace {

// Waits while the state makes the call hang: S_OK, E_ABORT when the caller
// was asked to stop, E_UNEXPECTED when the state cannot be read. The call is
// listed as hanging meanwhile, for tests to wait on.
HRESULT WaitOutHang(const std::string& call, const std::function<bool()>& stopWanted, CNetConfigState& state)
{
    // Listing in "hanging" is retried on each pass until a change succeeds. The state is reread
    // every 20 ms, so on return the caller's state holds the latest faults.
    bool listed = false;
    HRESULT result = S_OK;
    while (result == S_OK && std::find(state.hangs.begin(), state.hangs.end(), call) != state.hangs.end()) {
        if (!listed)
            listed = ChangeNetConfigState([&](CNetConfigState& s) { s.hanging.push_back(call); }) == 0;
        // The stop request is checked only after the first listing attempt, and between sleeps.
        if (stopWanted && stopWanted()) {
            result = E_ABORT;
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
        if (ReadNetConfigState(state) != 0)
            result = E_UNEXPECTED;
    }
    // Removes a single "hanging" entry for this call, so concurrent waits on the same call each
    // remove their own.
    if (listed)
        ChangeNetConfigState([&](CNetConfigState& s) {
            auto entry = std::find(s.hanging.begin(), s.hanging.end(), call);
            if (entry != s.hanging.end())
                s.hanging.erase(entry);
        });
    return result;
}

} // namespace

// Calls with no fault are answered under the shared lock alone. When a fault exists, it is found
// again under the exclusive lock because another process may have consumed it. A count of 1
// removes the record, a larger count is decremented, and a count of 0 returns the result every
// time. The fault may be a success code such as S_FALSE, which callers test with < 0. If the
// change cannot be written, S_OK is returned.
HRESULT ArrangedSetupCall(const char* call, const std::function<bool()>& stopWanted)
{
    {
        CNetConfigState state;
        if (ReadNetConfigState(state) != 0)
            return E_UNEXPECTED;
        const HRESULT waited = WaitOutHang(call, stopWanted, state);
        if (waited != S_OK)
            return waited;
        if (std::none_of(state.faults.begin(), state.faults.end(),
                         [&](const CNetCallFault& f) { return f.call == call; }))
            return S_OK;
    }
    HRESULT result = S_OK;
    ChangeNetConfigState([&](CNetConfigState& state) {
        auto fault = std::find_if(state.faults.begin(), state.faults.end(),
                                  [&](const CNetCallFault& f) { return f.call == call; });
        if (fault == state.faults.end())
            return;
        result = fault->result;
        if (fault->count == 1)
            state.faults.erase(fault);
        else if (fault->count > 1)
            --fault->count;
    });
    return result;
}

CNetCfg::CNetCfg(std::function<bool()> stopWanted) : m_stopWanted(std::move(stopWanted)) {}

// Releases only a lock this object took; the release itself also passes through the
// "ReleaseWriteLock" arrangement.
CNetCfg::~CNetCfg()
{
    if (!m_lockClient.empty())
        ReleaseWriteLock();
}

HRESULT CNetCfg::Arranged(const char* call) const { return ArrangedSetupCall(call, m_stopWanted); }

// Arranged success codes do not prevent the attempt. Attempts repeat every 20 ms until the
// deadline or a stop request, then return S_FALSE, so a timeout of 0 makes one attempt. On failure
// holder names the client holding the lock, and on success it is cleared.
HRESULT CNetCfg::AcquireWriteLock(DWORD timeoutMs, const std::string& clientName, std::string& holder)
{
    const HRESULT arranged = Arranged("AcquireWriteLock");
    if (arranged < 0)
        return arranged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool taken = false;
        const int error = ChangeNetConfigState([&](CNetConfigState& state) {
            // The lock is taken when it is free, or when this object already recorded a client, in
            // which case the holder is overwritten with the new client name.
            if (state.lockHolder.empty() || !m_lockClient.empty()) {
                state.lockHolder = clientName;
                taken = true;
            }
            holder = state.lockHolder;
        });
        if (error)
            return FromErrno(error);
        if (taken) {
            m_lockClient = clientName;
            holder.clear();
            return S_OK;
        }
        if (std::chrono::steady_clock::now() >= deadline || (m_stopWanted && m_stopWanted()))
            return S_FALSE;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

// An arranged failure returns before anything is released, so the lock stays recorded in this
// object.
HRESULT CNetCfg::ReleaseWriteLock()
{
    const HRESULT arranged = Arranged("ReleaseWriteLock");
    if (arranged < 0)
        return arranged;
    // A lock that another client holds stays with it.
    if (m_lockClient.empty())
        return S_OK;
    const int error = ChangeNetConfigState([](CNetConfigState& state) { state.lockHolder.clear(); });
    // Cleared even when writing the state failed, so this object no longer considers itself the
    // holder.
    m_lockClient.clear();
    return FromErrno(error);
}

// A second Initialize fails with E_UNEXPECTED without consulting the arrangement. An arranged
// success code such as S_FALSE still marks the object initialized.
HRESULT CNetCfg::Initialize()
{
    if (m_initialized)
        return E_UNEXPECTED;
    const HRESULT arranged = Arranged("Initialize");
    m_initialized = arranged >= 0;
    return arranged;
}

// Stays initialized when the arranged result is a failure.
HRESULT CNetCfg::Uninitialize()
{
    if (!m_initialized)
        return E_UNEXPECTED;
    const HRESULT arranged = Arranged("Uninitialize");
    if (arranged >= 0)
        m_initialized = false;
    return arranged;
}

// When no component matches, S_FALSE is returned and the caller's pointer is left untouched. On
// success the arranged code, possibly a success code other than S_OK, is returned.
HRESULT CNetCfg::FindComponent(const std::string& id, std::unique_ptr<CNetCfgComponent>& component) const
{
    const HRESULT arranged = Arranged("FindComponent");
    if (arranged < 0)
        return arranged;
    CNetConfigState state;
    if (int error = ReadNetConfigState(state))
        return FromErrno(error);
    const CNetComponentRecord* found = state.FindComponent(id);
    if (!found)
        return S_FALSE;
    component.reset(new CNetCfgComponent(*this, found->id, found->className));
    return arranged;
}

// An arranged failure takes precedence; otherwise a class name outside CLASSES gives E_UNEXPECTED.
HRESULT CNetCfgComponent::GetClassGuid(GUID& guid) const
{
    const HRESULT arranged = m_owner.Arranged("GetClassGuid");
    const GUID* known = ClassGuid(m_className);
    if (arranged < 0 || !known)
        return arranged < 0 ? arranged : E_UNEXPECTED;
    guid = *known;
    return arranged;
}

// The GUID must equal one of the four known class GUIDs field by field; any other gives
// E_INVALIDARG.
HRESULT CNetCfg::QueryNetCfgClass(const GUID& classGuid, std::unique_ptr<CNetCfgClass>& netClass) const
{
    const HRESULT arranged = Arranged("QueryNetCfgClass");
    if (arranged < 0)
        return arranged;
    for (const auto& known : CLASSES) {
        if (SameGuid(*known.guid, classGuid)) {
            netClass.reset(new CNetCfgClass(*this, known.name));
            return arranged;
        }
    }
    return E_INVALIDARG;
}

HRESULT CNetCfgClass::QueryClassSetup(std::unique_ptr<CNetCfgClassSetup>& setup) const
{
    const HRESULT arranged = m_owner.Arranged("QueryClassSetup");
    if (arranged >= 0)
        setup.reset(new CNetCfgClassSetup(m_owner, m_className));
    return arranged;
}

// The first store INF, in sorted name order, whose Version Class matches this class and which has
// a model for id is installed. Its files are copied from the folder its .pnf records. A NetService
// also gets a service registry key, miniport devices and a binding to every adapter. It also has
// its pending unload cleared, so IsDriverImageLoaded reports it loaded again. Without a matching
// INF the result is SPAPI_E_NO_DRIVER_SELECTED.
HRESULT CNetCfgClassSetup::Install(const std::string& id, const OBO_TOKEN&, DWORD,
                                   std::unique_ptr<CNetCfgComponent>& component)
{
    const HRESULT arranged = m_owner.Arranged("Install");
    if (arranged < 0)
        return arranged;
    for (const std::string& name : StoreInfNames()) {
        CSetupInformation inf;
        std::string installSection;
        if (!ReadStoreInf(name, inf) || !SameText(inf.Value("Version", "Class"), m_className) ||
            !inf.FindModel(id, installSection))
            continue;
        HRESULT result = CopyPackageFiles(inf, installSection, StoreInfSource(name));
        if (result >= 0 && SameText(m_className, "NetService"))
            result = HRESULT_FROM_WIN32(CreateServiceKey(id));
        if (result < 0)
            return result;
        const int error = ChangeNetConfigState([&](CNetConfigState& state) {
            // Reinstalling an existing component adds no second record.
            if (!state.FindComponent(id))
                state.components.push_back({id, m_className});
            if (SameText(m_className, "NetService")) {
                AddMiniportDevices(id, state);
                BindToEveryAdapter(id, state);
                state.unloadAtMs = 0;
            }
        });
        if (error)
            return FromErrno(error);
        component.reset(new CNetCfgComponent(m_owner, id, m_className));
        return arranged;
    }
    return SPAPI_E_NO_DRIVER_SELECTED;
}

// Removes the component record, the devices it owns and its bindings. Copied driver files stay,
// and a NetService only gets an unload time unloadDelayMs from now.
HRESULT CNetCfgClassSetup::DeInstall(const CNetCfgComponent& component, const OBO_TOKEN&)
{
    const HRESULT arranged = m_owner.Arranged("DeInstall");
    // A removal that needs a reboot completes at the reboot.
    if (arranged < 0 || arranged == NETCFG_S_REBOOT)
        return arranged;
    const int error = ChangeNetConfigState([&](CNetConfigState& state) {
        const std::string& id = component.Id();
        state.components.erase(std::remove_if(state.components.begin(), state.components.end(),
                                              [&](const CNetComponentRecord& c) { return SameText(c.id, id); }),
                               state.components.end());
        state.devices.erase(std::remove_if(state.devices.begin(), state.devices.end(),
                                           [&](const CNetDeviceRecord& d) { return SameText(d.owner, id); }),
                            state.devices.end());
        state.bindings.erase(std::remove_if(state.bindings.begin(), state.bindings.end(),
                                            [&](const CNetBindingRecord& b) { return SameText(b.component, id); }),
                             state.bindings.end());
        if (SameText(component.m_className, "NetService"))
            state.unloadAtMs = MonotonicMilliseconds() + state.unloadDelayMs;
    });
    return error ? FromErrno(error) : arranged;
}

// Commits nothing itself; only the arranged result is returned.
HRESULT CNetCfg::Apply() { return Arranged("Apply"); }

// Keeps names longer than 7 characters that start with "oem" and end with ".inf", ignoring case,
// so "oem0.inf" is kept and "oem.inf" is not. The sort is by bytes, putting "oem10.inf" before
// "oem2.inf". A missing folder gives an empty list.
std::vector<std::string> FindOemInfFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 7 && strncasecmp(name.c_str(), "oem", 3) == 0 &&
            strcasecmp(name.c_str() + name.size() - 4, ".inf") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The devices are listed in the order the state file stores them; a state that cannot be read
// leaves the caller's list unchanged.
DWORD GetPresentNetDevices(std::vector<CNetDevice>& devices)
{
    CNetConfigState state;
    if (int error = ReadNetConfigState(state))
        return Win32ErrorFromErrno(error);
    devices.clear();
    for (const CNetDeviceRecord& device : state.devices)
        devices.push_back({device.instanceId, device.description});
    return ERROR_SUCCESS;
}

std::string SetupInfFolder()
{
    std::string windows;
    SHGetFolderPath(CSIDL_WINDOWS, windows);
    return windows + "/inf";
}

std::string SetupCatalogFolder()
{
    std::string system;
    SHGetFolderPath(CSIDL_SYSTEM, system);
    // The catalog folder under the system folder, where SetupCopyOEMInf stores each package's .cat
    // file.
    return system + "/" + SYSTEM_CATALOG_ROOT;
}

// When some stored oemN.inf already has identical contents, its path is returned and nothing is
// written. Otherwise the package is stored under a new number, with the .pnf (holding the source
// folder) written before the .inf. A CatalogFile value naming a plain file beside the source is
// copied as oemN.cat. storedPath is set even when a write fails.
DWORD SetupCopyOEMInf(const std::string& sourcePath, std::string& storedPath)
{
    const HRESULT arranged = ArrangedSetupCall("SetupCopyOEMInf");
    if (arranged < 0)
        return Win32Part(arranged);
    std::string bytes;
    CSetupInformation inf;
    if (int error = ReadTextFile(sourcePath, bytes))
        return Win32ErrorFromErrno(error);
    if (!inf.Parse(bytes))
        return ERROR_INVALID_DATA;
    if (int error = MakeOwnerDirectories(SetupInfFolder()))
        return Win32ErrorFromErrno(error);
    for (const std::string& name : StoreInfNames()) {
        std::string stored;
        if (ReadTextFile(SetupInfFolder() + "/" + name, stored) == 0 && stored == bytes) {
            storedPath = SetupInfFolder() + "/" + name;
            return ERROR_SUCCESS;
        }
    }
    // Takes the lowest unused number: with oem0.inf and oem1.inf present, the new file is
    // oem2.inf, and a gap such as a missing oem0.inf is filled first.
    unsigned number = 0;
    while (access((SetupInfFolder() + "/oem" + std::to_string(number) + ".inf").c_str(), F_OK) == 0)
        ++number;
    const std::string storedName = "oem" + std::to_string(number) + ".inf";
    const std::string source = std::filesystem::path(sourcePath).parent_path().string();
    int error = WriteFileFlushed(SetupInfFolder() + "/" + WithExtension(storedName, ".pnf"), source + "\n");
    if (!error)
        error = WriteFileFlushed(SetupInfFolder() + "/" + storedName, bytes);
    const std::string catalog = inf.Value("Version", "CatalogFile");
    if (!error && IsPlainFileName(catalog) && access((source + "/" + catalog).c_str(), F_OK) == 0) {
        error = MakeOwnerDirectories(SetupCatalogFolder());
        if (!error)
            error = CopyFileReplacing(source + "/" + catalog,
                                      SetupCatalogFolder() + "/" + WithExtension(storedName, ".cat"));
    }
    storedPath = SetupInfFolder() + "/" + storedName;
    return Win32ErrorFromErrno(error);
}

// Offers the uninstall function only when the state holds an "uninstall-oem-inf" record;
// otherwise, or when the state cannot be read, it is reported as unavailable.
SetupUninstallOEMInfFunction FindSetupUninstallOEMInf()
{
    CNetConfigState state;
    return ReadNetConfigState(state) == 0 && state.setupUninstallOEMInf ? &UninstallOEMInf : nullptr;
}

// An arranged failure returns its Win32 part without touching the file.
DWORD DeleteSetupFile(const std::string& path)
{
    const HRESULT arranged = ArrangedSetupCall("DeleteFile");
    if (arranged < 0)
        return Win32Part(arranged);
    return unlink(path.c_str()) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Only records the path in the state; nothing here deletes it.
DWORD DeleteFileAtReboot(const std::string& path)
{
    const HRESULT arranged = ArrangedSetupCall("ScheduleDelete");
    if (arranged < 0)
        return Win32Part(arranged);
    return Win32ErrorFromErrno(
        ChangeNetConfigState([&](CNetConfigState& state) { state.rebootDeletes.push_back(path); }));
}

} // namespace ZorPlatform
