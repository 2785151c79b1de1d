/*
 * Builds the definitions of six Win32 WMI classes, each pairing a class name, its superclass
 * chain, key property and typed property list with an enumerate callback that reads the running
 * system and hands instances to a CWmiInstanceSink. Every callback builds one vector of VARIANTs
 * per instance, in the order of that class's property list, through small converters that map
 * empty text to null, 64-bit counts to decimal strings and epoch or FILETIME values to CIM
 * datetimes. Classes with many instances go through IndicateEach, which stops as soon as the sink
 * declines more. OsReleaseValue parses one key of os-release text and feeds the operating system
 * caption.
 */
#include "platform/WmiClasses.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include "platform/Adapters.h"
#include "platform/ComputerName.h"
#include "platform/Memory.h"
#include "platform/ProcessSnapshot.h"
#include "platform/Services.h"
#include "platform/SystemInfo.h"
#include "platform/TextFiles.h"
#include "platform/Utf16.h"
#include "platform/Volumes.h"

namespace ZorPlatform {

namespace {

// Room for the longest command line Windows keeps (32767 characters).
constexpr size_t COMMAND_LINE_LIMIT = 32767 * 4;
constexpr ULONGLONG KILOBYTE = 1024;

using Properties = std::vector<std::pair<std::u16string, CIMTYPE>>;

// Bundles the pieces into one definition by moving each argument in, so callers can pass
// temporaries without copies.
CWmiClassDefinition Define(std::u16string name, std::vector<std::u16string> superclasses, std::u16string key,
                           Properties properties, std::function<void(CWmiInstanceSink&)> enumerate)
{
    CWmiClassDefinition definition;
    definition.name = std::move(name);
    definition.superclasses = std::move(superclasses);
    definition.key = std::move(key);
    definition.properties = std::move(properties);
    definition.enumerate = std::move(enumerate);
    return definition;
}

// Values of the types WMI gives each CIM type.
VARIANT Text(const std::string& utf8)
{
    // An empty string becomes a null VARIANT rather than an empty BSTR, so every property built
    // from text reads as null when the source gave nothing.
    return utf8.empty() ? MakeVariantNull() : MakeVariantBstr(Utf8ToUtf16(utf8));
}

// Carried as a signed 32-bit VARIANT; the cast keeps the bit pattern, so values above 2147483647
// read back negative when taken as LONG.
VARIANT Uint32(DWORD value)
{
    return MakeVariantI4(static_cast<LONG>(value));
}

// Narrowed to 16 bits, which holds any offset in minutes (at most a few hundred either way).
VARIANT Sint16(int value)
{
    VARIANT variant;
    variant.vt = VT_I2;
    variant.iVal = static_cast<std::int16_t>(value);
    return variant;
}

// 64-bit counts go out as decimal text, e.g. 8589934592 becomes the string "8589934592".
VARIANT Uint64(ULONGLONG value)
{
    return MakeVariantBstr(Utf8ToUtf16(std::to_string(value)));
}

// The input counts 100-nanosecond ticks; times before the Unix epoch have no CIM form here and
// give null.
VARIANT DateTimeOfFileTime(std::uint64_t fileTime)
{
    if (fileTime < FILETIME_UNIX_EPOCH)
        return MakeVariantNull();
    const std::uint64_t since1970 = fileTime - FILETIME_UNIX_EPOCH;
    // Ticks since 1970 split into whole seconds and microseconds: 15000000 ticks past the epoch
    // give 1 second and 500000 microseconds.
    return MakeVariantBstr(CimDateTime(static_cast<std::int64_t>(since1970 / 10000000),
                                       static_cast<long>(since1970 % 10000000 / 10)));
}

// The kernel's names; empty ones when it does not tell.
utsname KernelNames()
{
    utsname names{};
    // On failure the zeroed struct leaves every field an empty C string, so callers can still read
    // sysname or machine.
    if (uname(&names) != 0)
        names = utsname{};
    return names;
}

std::string OsCaption()
{
    std::string text;
    // /usr/lib/os-release is read only when /etc/os-release cannot be read.
    if (ReadTextFile("/etc/os-release", text) != 0)
        ReadTextFile("/usr/lib/os-release", text);
    std::string caption = OsReleaseValue(text, "PRETTY_NAME");
    if (caption.empty())
        caption = OsReleaseValue(text, "NAME");
    // Falls back from PRETTY_NAME to NAME, and to the kernel's sysname when neither is set.
    return caption.empty() ? std::string(KernelNames().sysname) : caption;
}

// Minutes east of UTC of the local time now.
int LocalOffsetMinutes()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC; -18000 gives -300 minutes.
    return static_cast<int>(local.tm_gmtoff / 60);
}

// The reader returns 0 on success with a byte count; 8589934592 bytes give 8388608 kilobytes, and
// a failure gives null.
VARIANT MemoryKilobytes(int (*reader)(ULONGLONG&))
{
    ULONGLONG bytes = 0;
    return reader(bytes) == 0 ? Uint64(bytes / KILOBYTE) : MakeVariantNull();
}

// Hands each item's values to the sink while it wants more.
template <typename Item, typename Values>
void IndicateEach(CWmiInstanceSink& sink, const std::vector<Item>& items, Values values)
{
    for (const Item& item : items) {
        // A false answer from the sink ends the walk; later items are not converted at all.
        if (!sink.Indicate(values(item)))
            return;
    }
}

void EnumerateOperatingSystem(CWmiInstanceSink& sink)
{
    const std::string caption = OsCaption();
    const utsname names = KernelNames();
    std::uint64_t boot = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // One instance: Name and Caption both carry the caption, Version the kernel release and
    // BuildNumber the kernel version string; the boot time is null when it cannot be read, and
    // memory sizes are in kilobytes.
    sink.Indicate({
        Text(caption),
        Text(caption),
        Text(GetComputerName()),
        Text(names.release),
        Text(names.version),
        ReadBootTime(boot) ? MakeVariantBstr(CimDateTime(static_cast<std::int64_t>(boot), 0)) : MakeVariantNull(),
        MakeVariantBstr(CimDateTime(now.tv_sec, now.tv_nsec / 1000)),
        Sint16(LocalOffsetMinutes()),
        MemoryKilobytes(GetTotalPhysicalMemory),
        MemoryKilobytes(GetAvailablePhysicalMemory),
    });
}

// The first line of a DMI attribute file, e.g. sys_vendor.
std::string DmiEntry(const char* name)
{
    return ReadFirstLine(std::string("/sys/class/dmi/id/") + name);
}

void EnumerateComputerSystem(CWmiInstanceSink& sink)
{
    CSystemInfo info;
    GetSystemInfo(info);
    ULONGLONG memory = 0;
    // Unlike Win32_OperatingSystem, TotalPhysicalMemory here is in bytes, not kilobytes.
    sink.Indicate({
        Text(GetComputerName()),
        Text(DmiEntry("sys_vendor")),
        Text(DmiEntry("product_name")),
        Text(KernelNames().machine),
        Uint32(info.numberOfProcessors),
        GetTotalPhysicalMemory(memory) == 0 ? Uint64(memory) : MakeVariantNull(),
    });
}

// What an opened process tells: its executable and command line (null when
// it cannot be opened or read, as for kernel threads).
void ReadOpenedProcess(DWORD processId, VARIANT& path, VARIANT& commandLine)
{
    // Both outputs start null so every early return leaves them defined.
    path = MakeVariantNull();
    commandLine = MakeVariantNull();
    HANDLE process = nullptr;
    // Fails for processes this user may not open; the values then stay null.
    if (OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, processId, process) != ERROR_SUCCESS)
        return;
    std::string text;
    if (GetModuleFileNameEx(process, text) == ERROR_SUCCESS)
        path = Text(text);
    // Each read is independent: the path can be set while the command line stays null, or the
    // other way round.
    if (ReadProcessCommandLine(process, COMMAND_LINE_LIMIT, text) == ERROR_SUCCESS)
        commandLine = Text(text);
    // Reached only after a successful open, so each opened handle is closed once.
    CloseHandle(process);
}

std::vector<VARIANT> ProcessValues(const PROCESSENTRY32& process)
{
    VARIANT path, commandLine;
    ReadOpenedProcess(process.th32ProcessID, path, commandLine);
    // Handle, the key, is the process id as decimal text; Name and Caption both carry the
    // snapshot's executable name.
    return {
        Text(std::to_string(process.th32ProcessID)),
        Text(process.szExeFile),
        Text(process.szExeFile),
        Uint32(process.th32ProcessID),
        Uint32(process.th32ParentProcessID),
        Uint32(process.cntThreads),
        path,
        commandLine,
        DateTimeOfFileTime(ProcessStartFileTime(static_cast<pid_t>(process.th32ProcessID))),
    };
}

void EnumerateProcesses(CWmiInstanceSink& sink)
{
    std::vector<PROCESSENTRY32> processes;
    // A failed snapshot indicates no instances.
    if (CreateToolhelp32Snapshot(processes) == ERROR_SUCCESS)
        IndicateEach(sink, processes, ProcessValues);
}

// Maps a service start type to the WMI StartMode word; any other value gives "Unknown".
const char* StartModeText(DWORD startType)
{
    switch (startType) {
    case SERVICE_BOOT_START: return "Boot";
    case SERVICE_SYSTEM_START: return "System";
    case SERVICE_AUTO_START: return "Auto";
    case SERVICE_DEMAND_START: return "Manual";
    case SERVICE_DISABLED: return "Disabled";
    default: return "Unknown";
    }
}

// Maps a service state to the WMI State text; any other value gives "Unknown".
const char* StateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "Stopped";
    case SERVICE_START_PENDING: return "Start Pending";
    case SERVICE_STOP_PENDING: return "Stop Pending";
    case SERVICE_RUNNING: return "Running";
    case SERVICE_CONTINUE_PENDING: return "Continue Pending";
    case SERVICE_PAUSE_PENDING: return "Pause Pending";
    case SERVICE_PAUSED: return "Paused";
    default: return "Unknown";
    }
}

void EnumerateServices(CWmiInstanceSink& sink)
{
    CServiceManager manager;
    if (manager.Open() != ERROR_SUCCESS)
        return;
    // The lambda holds the manager by reference; it stays valid because IndicateEach returns
    // before the manager goes out of scope.
    IndicateEach(sink, manager.EnumServicesStatusEx(), [&manager](const ENUM_SERVICE_STATUS_PROCESS& service) {
        CServiceObject object;
        QUERY_SERVICE_CONFIG config;
        std::string description;
        // The description is queried only when both the service open and the config query
        // succeeded.
        const bool opened = manager.OpenService(service.serviceName, object) == ERROR_SUCCESS &&
                            object.QueryServiceConfig(config) == ERROR_SUCCESS;
        if (opened)
            object.QueryDescription(description);
        const DWORD state = service.status.dwCurrentState;
        // ServiceType is always "Own Process", StartMode is null when the service could not be
        // opened, and Started is true only for SERVICE_RUNNING.
        return std::vector<VARIANT>{
            Text(service.serviceName),
            Text(service.displayName),
            Text(description),
            Text(config.binaryPathName),
            Text("Own Process"),
            opened ? Text(StartModeText(config.dwStartType)) : MakeVariantNull(),
            Text(StateText(state)),
            MakeVariantBool(state == SERVICE_RUNNING),
            Uint32(service.status.dwProcessId),
            Text(config.serviceStartName),
        };
    });
}

std::string SerialText(DWORD serial)
{
    char text[16];
    // Eight upper-case hex digits, zero-padded: 0x1A2B gives "00001A2B".
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
    return text;
}

std::vector<VARIANT> LogicalDiskValues(const CVolume& volume)
{
    struct statvfs status{};
    // A volume that statvfs cannot read gives null Size and FreeSpace instead of failing the
    // instance.
    const bool sized = statvfs(volume.path.c_str(), &status) == 0;
    CVolumeInformation info;
    // GetVolumeInformation returns 0 on success; otherwise label and serial are null.
    const bool described = GetVolumeInformation(volume, info) == 0;
    // Sizes multiply in 64 bits: 1000 blocks of 4096 bytes give 4096000. FreeSpace uses f_bavail,
    // the blocks open to unprivileged users.
    return {
        Text(volume.path),
        Uint32(GetDriveType(volume)),
        Text(volume.fileSystem),
        sized ? Uint64(static_cast<ULONGLONG>(status.f_blocks) * status.f_frsize) : MakeVariantNull(),
        sized ? Uint64(static_cast<ULONGLONG>(status.f_bavail) * status.f_frsize) : MakeVariantNull(),
        described ? Text(info.label) : MakeVariantNull(),
        described ? Text(SerialText(info.serialNumber)) : MakeVariantNull(),
    };
}

void EnumerateLogicalDisks(CWmiInstanceSink& sink)
{
    std::vector<CVolume> volumes;
    if (EnumerateVolumes(volumes) == 0)
        IndicateEach(sink, volumes, LogicalDiskValues);
}

std::string MacText(const std::vector<BYTE>& address)
{
    std::string text;
    for (BYTE byte : address) {
        char pair[4];
        // The first byte has no colon before it: {0x00, 0x1A, 0x2B} gives "00:1A:2B"; an empty
        // address gives an empty string and so a null MACAddress.
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : ":%02X", byte);
        text += pair;
    }
    return text;
}

std::vector<VARIANT> NetworkAdapterValues(const CAdapterAddresses& adapter)
{
    // DeviceID is the interface index as text; Name and NetConnectionID both carry the interface
    // name, and a zero link speed gives a null Speed.
    return {
        Text(std::to_string(adapter.index)),
        Uint32(adapter.index),
        Text(adapter.name),
        Text(adapter.name),
        Text(MacText(adapter.address)),
        MakeVariantBool(adapter.up),
        MakeVariantBool(adapter.physical),
        adapter.transmitLinkSpeed ? Uint64(adapter.transmitLinkSpeed) : MakeVariantNull(),
    };
}

void EnumerateNetworkAdapters(CWmiInstanceSink& sink)
{
    std::vector<CAdapterAddresses> adapters;
    if (GetAdaptersAddresses(adapters) == 0)
        IndicateEach(sink, adapters, NetworkAdapterValues);
}

} // namespace

// The value vector of each Enumerate function is matched to the property list by position only, so
// a property added or moved here needs the same change in the matching values function.
std::vector<CWmiClassDefinition> Win32ClassDefinitions()
{
    // Each class's values come in the order of its properties.
    std::vector<CWmiClassDefinition> classes;
    classes.push_back(Define(u"Win32_OperatingSystem",
                             {u"CIM_OperatingSystem", u"CIM_LogicalElement", u"CIM_ManagedSystemElement"}, u"Name",
                             {{u"Name", CIM_STRING},
                              {u"Caption", CIM_STRING},
                              {u"CSName", CIM_STRING},
                              {u"Version", CIM_STRING},
                              {u"BuildNumber", CIM_STRING},
                              {u"LastBootUpTime", CIM_DATETIME},
                              {u"LocalDateTime", CIM_DATETIME},
                              {u"CurrentTimeZone", CIM_SINT16},
                              {u"TotalVisibleMemorySize", CIM_UINT64},
                              {u"FreePhysicalMemory", CIM_UINT64}},
                             EnumerateOperatingSystem));
    classes.push_back(Define(u"Win32_ComputerSystem",
                             {u"CIM_UnitaryComputerSystem", u"CIM_ComputerSystem", u"CIM_System",
                              u"CIM_LogicalElement", u"CIM_ManagedSystemElement"},
                             u"Name",
                             {{u"Name", CIM_STRING},
                              {u"Manufacturer", CIM_STRING},
                              {u"Model", CIM_STRING},
                              {u"SystemType", CIM_STRING},
                              {u"NumberOfLogicalProcessors", CIM_UINT32},
                              {u"TotalPhysicalMemory", CIM_UINT64}},
                             EnumerateComputerSystem));
    classes.push_back(Define(u"Win32_Process", {u"CIM_Process", u"CIM_LogicalElement", u"CIM_ManagedSystemElement"},
                             u"Handle",
                             {{u"Handle", CIM_STRING},
                              {u"Name", CIM_STRING},
                              {u"Caption", CIM_STRING},
                              {u"ProcessId", CIM_UINT32},
                              {u"ParentProcessId", CIM_UINT32},
                              {u"ThreadCount", CIM_UINT32},
                              {u"ExecutablePath", CIM_STRING},
                              {u"CommandLine", CIM_STRING},
                              {u"CreationDate", CIM_DATETIME}},
                             EnumerateProcesses));
    classes.push_back(Define(u"Win32_Service",
                             {u"Win32_BaseService", u"CIM_Service", u"CIM_LogicalElement",
                              u"CIM_ManagedSystemElement"},
                             u"Name",
                             {{u"Name", CIM_STRING},
                              {u"DisplayName", CIM_STRING},
                              {u"Description", CIM_STRING},
                              {u"PathName", CIM_STRING},
                              {u"ServiceType", CIM_STRING},
                              {u"StartMode", CIM_STRING},
                              {u"State", CIM_STRING},
                              {u"Started", CIM_BOOLEAN},
                              {u"ProcessId", CIM_UINT32},
                              {u"StartName", CIM_STRING}},
                             EnumerateServices));
    classes.push_back(Define(u"Win32_LogicalDisk",
                             {u"CIM_LogicalDisk", u"CIM_StorageExtent", u"CIM_LogicalDevice",
                              u"CIM_LogicalElement", u"CIM_ManagedSystemElement"},
                             u"DeviceID",
                             {{u"DeviceID", CIM_STRING},
                              {u"DriveType", CIM_UINT32},
                              {u"FileSystem", CIM_STRING},
                              {u"Size", CIM_UINT64},
                              {u"FreeSpace", CIM_UINT64},
                              {u"VolumeName", CIM_STRING},
                              {u"VolumeSerialNumber", CIM_STRING}},
                             EnumerateLogicalDisks));
    classes.push_back(Define(u"Win32_NetworkAdapter",
                             {u"CIM_NetworkAdapter", u"CIM_NetworkDevice", u"CIM_LogicalDevice",
                              u"CIM_LogicalElement", u"CIM_ManagedSystemElement"},
                             u"DeviceID",
                             {{u"DeviceID", CIM_STRING},
                              {u"InterfaceIndex", CIM_UINT32},
                              {u"Name", CIM_STRING},
                              {u"NetConnectionID", CIM_STRING},
                              {u"MACAddress", CIM_STRING},
                              {u"NetEnabled", CIM_BOOLEAN},
                              {u"PhysicalAdapter", CIM_BOOLEAN},
                              {u"Speed", CIM_UINT64}},
                             EnumerateNetworkAdapters));
    return classes;
}

std::string OsReleaseValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines beginning exactly with "key=" match, so NAME does not match a PRETTY_NAME
        // line, and the first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        const std::string raw = line.substr(key.size() + 1);
        // An empty or unquoted value is returned as written, e.g. ID=ubuntu gives "ubuntu".
        if (raw.empty() || (raw[0] != '"' && raw[0] != '\''))
            return raw;
        std::string value;
        // Copies up to the matching quote or the line's end; inside double quotes a backslash
        // takes the next character as is, so "My \"OS\"" gives My "OS", while single quotes keep
        // backslashes.
        for (size_t i = 1; i < raw.size() && raw[i] != raw[0]; ++i) {
            if (raw[0] == '"' && raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            value += raw[i];
        }
        return value;
    }
    // No line set the key.
    return std::string();
}

} // namespace ZorPlatform
