// The configuration store thread's driver operations: opening and closing
// the driver, every control request the agent sends, the readers of the log
// and SSL channels, the compile-and-load step of a kernel update, and the
// checks that run around it.
#include <cstdio>
#include <memory>
#include <new>
#include <set>

#include <wx/filename.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/MappedFile.h"
#include "core/RSAKey.h"
#include "driver/DriverAccess.h"
#include "driver/DriverInstaller.h"
#include "host/PlatformServices.h"
#include "platform/FilterDriver.h"
#include "platform/SystemMessages.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;
using ZorRpc::LogError;
using ZorRpc::LogTrace;

namespace {

using SharedDriverLock = std::shared_lock<std::shared_mutex>;
using DriverOwnerLock = std::unique_lock<std::shared_mutex>;

// A system error whose code is a Win32 code: its text is the system's message
// for that code, in the form the log gives C error numbers.
void LogWin32Error(DWORD code, const wxString& text)
{
    LogError(L"%s (error %ld: %hs)", text, code, SystemMessageText(code));
}

// An IPv4 address (host byte order) as the driver keeps it: its bytes in
// network order, read as a little-endian word.
DWORD NetworkOrderWord(std::uint32_t address)
{
    BYTE bytes[4] = {BYTE(address >> 24), BYTE(address >> 16), BYTE(address >> 8), BYTE(address)};
    return ReadLE32(bytes);
}

// Lays out a zeroed request of BLACKLIST_REQUEST_SIZE bytes: flags at byte 0, the address length
// at byte 1, bytes 2 and 3 left 0, the duration in milliseconds at byte 4 and the address in the
// driver's form at byte 8.
std::vector<BYTE> BlacklistRequest(BYTE flags, std::uint32_t address, DWORD milliseconds)
{
    constexpr BYTE IPV4_LENGTH = 4;
    std::vector<BYTE> request(BLACKLIST_REQUEST_SIZE, 0);
    request[0] = flags;
    request[1] = IPV4_LENGTH;
    WriteLE32(request.data() + 4, milliseconds);
    WriteLE32(request.data() + 8, NetworkOrderWord(address));
    return request;
}

} // namespace

// ---- Open and close -------------------------------------------------------------

bool CConfigUpdateThread::OpenDriver(bool log)
{
    LogTrace(ConfigTraceCategory, L"OpenDriver()");
    // Exclusive, so no control request or channel read runs while m_device is being set.
    DriverOwnerLock lock(m_driverLock);
    // No device path, or already open: returns true without touching the driver, even though
    // m_device stays empty when there is no path.
    if (m_devicePath.empty() || m_device)
        return true;
    DWORD error = ERROR_SUCCESS;
    if (m_testMode) {
        // Test mode takes its device from DrvTestModeObject without opening the driver and
        // registers no channel events.
        m_device = DrvTestModeObject();
    } else {
        error = DrvOpen(m_device);
        // With log false, a failed open writes no event 1000, but the error is still kept in
        // m_lastDriverError.
        if (error != ERROR_SUCCESS && log)
            LogWin32Error(error, ZorRpc::Format(L"1000|%.128s|", m_devicePath));
        // Each channel is given the event whose setting ends a blocked read on it; the loop runs
        // only when DrvOpen produced a device.
        for (size_t channel = 0; m_device && channel < m_device->channels.size(); ++channel)
            DrvRegisterEvent(m_device.get(), channel, m_channelEvents[channel]);
    }
    // ReadDriverChannel compares its failures against this value, so storing the open's result
    // lets a read failure after reopening be reported again.
    m_lastDriverError = error;
    return m_device != nullptr;
}

bool CConfigUpdateThread::CloseDriver()
{
    // A read waiting on a channel holds the driver shared: its event ends it.
    for (CEvent& event : m_channelEvents)
        event.Set();
    // The events are set before the exclusive lock is requested: a reader blocked on a channel
    // holds the lock shared, so asking for the lock first would wait on it forever.
    DriverOwnerLock lock(m_driverLock);
    m_lastDriverError = ERROR_SUCCESS;
    const DWORD status = m_device ? DrvClose(std::move(m_device)) : ERROR_SUCCESS;
    // Reset after the close, so reads on a later open block again instead of ending at once.
    for (CEvent& event : m_channelEvents)
        event.Reset();
    m_lastDriverError = status;
    return status == ERROR_SUCCESS;
}

bool CConfigUpdateThread::IsDriverOpen()
{
    SharedDriverLock lock(m_driverLock);
    return m_device != nullptr;
}

// ---- Control requests -------------------------------------------------------------

bool CConfigUpdateThread::CheckDriverResult(const wchar_t* name, DWORD code)
{
    // Any code other than ERROR_SUCCESS becomes event 1001 with the request name, the code as
    // eight hex digits and the system's text for it, and gives false.
    if (code == ERROR_SUCCESS)
        return true;
    LogError(L"1001|%.64s|%08x (%.128hs)", name, code, SystemMessageText(code));
    return false;
}

bool CConfigUpdateThread::DriverControl(DWORD code, const void* input, DWORD inputLength, void* output,
                                        DWORD outputLength, DWORD& result)
{
    // Shared: control requests run alongside each other and alongside channel reads, but never
    // during an open or a close.
    SharedDriverLock lock(m_driverLock);
    // Preset so that callers that ignore the return value still hand CheckDriverResult a failure
    // when the driver is closed.
    result = ERROR_INVALID_HANDLE;
    if (!m_device)
        return false;
    result = DrvIoControl(m_device.get(), code, input, inputLength, output, outputLength);
    return true;
}

bool CConfigUpdateThread::DriverSslResponse(const BYTE* answer, DWORD length)
{
    DWORD result;
    DriverControl(IOCTL_SSL_RESPONSE, answer, length, nullptr, 0, result);
    return CheckDriverResult(L"SSL_RESPONSE", result);
}

bool CConfigUpdateThread::DriverSetVariable(BYTE* record)
{
    // The checksum lives in the record's first word: it is zeroed before the checksum is computed,
    // so the old value is never counted in; the driver's answer then overwrites the record in
    // place.
    WriteLE32(record, 0);
    WriteLE32(record, ContextVariableChecksum(record));
    DWORD result;
    return DriverControl(IOCTL_SET_CONTEXT_VARIABLE, record, CONTEXT_VARIABLE_RECORD_SIZE, record,
                         CONTEXT_VARIABLE_RECORD_SIZE, result) &&
           result == ERROR_SUCCESS;
}

bool CConfigUpdateThread::DriverSetPeerAddress(std::uint32_t address)
{
    // Kept before the driver check, so DriverBlacklistAdd protects this address even while the
    // driver is closed.
    m_managerPeerAddress = address;
    SharedDriverLock lock(m_driverLock);
    // DrvSetVariable gives 0 on success; the address is passed in the driver's form made by
    // NetworkOrderWord.
    return m_device && DrvSetVariable(m_device.get(), VARIABLE_STANDBY_DEST_IP, NetworkOrderWord(address)) == 0;
}

bool CConfigUpdateThread::DriverSetLockedInterfaces(std::uint32_t mask)
{
    SharedDriverLock lock(m_driverLock);
    return m_device && DrvSetVariable(m_device.get(), VARIABLE_LOCKED_IF_MASK, mask) == 0;
}

bool CConfigUpdateThread::DriverGetVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build,
                                           std::uint16_t& revision)
{
    char text[VERSION_TEXT_SIZE] = {};
    DWORD result;
    if (!DriverControl(IOCTL_GET_VERSION, nullptr, 0, text, sizeof text, result)) {
        // Closed: the driver is opened for this call only, quietly.
        std::unique_ptr<DriverHandleSet> device;
        if (DrvOpen(device) != ERROR_SUCCESS)
            return false;
        result = DrvIoControl(device.get(), IOCTL_GET_VERSION, nullptr, 0, text, sizeof text);
        DrvClose(std::move(device));
    }
    // Terminates the text whatever the driver wrote, so sscanf never reads past the buffer.
    text[sizeof text - 1] = 0;
    if (!CheckDriverResult(L"GET_VERSION", result))
        return false;
    int parts[4];
    if (std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
        LogTrace(ConfigTraceCategory, L"Unable to parse the version string returned from the running driver ('%.64hs')",
                 text);
        return false;
    }
    major = static_cast<std::uint16_t>(parts[0]);
    minor = static_cast<std::uint16_t>(parts[1]);
    build = static_cast<std::uint16_t>(parts[2]);
    revision = static_cast<std::uint16_t>(parts[3]);
    return true;
}

bool CConfigUpdateThread::DriverGetTcpConnCounts(std::vector<BYTE>& buffer)
{
    // The first request, with an item count of 0 at byte 4, only asks the driver how many items it
    // has; the buffer must hold at least the head for it.
    if (buffer.size() < COUNT_BUFFER_HEAD_SIZE)
        buffer.resize(COUNT_BUFFER_HEAD_SIZE);
    WriteLE32(buffer.data() + 4, 0);
    SharedDriverLock lock(m_driverLock);
    if (!m_device || !CheckDriverResult(L"GET_TCP_CONN_COUNTS", DrvGetTcpConnCounts(m_device.get(), buffer)))
        return false;
    // Room for what the driver counted, and for connections made meanwhile.
    constexpr size_t GROWTH = 100;
    // Example: 250 counted connections give 350 items, so the buffer needs COUNT_BUFFER_HEAD_SIZE
    // + 350 * COUNT_ITEM_SIZE bytes.
    const size_t items = size_t(ReadLE32(buffer.data() + 4)) + GROWTH;
    // The count comes from the driver: capping the items at one transfer also keeps the length
    // computed below from overflowing.
    if (items > DEVICE_MAX_TRANSFER / COUNT_ITEM_SIZE)
        return false;
    const size_t length = COUNT_BUFFER_HEAD_SIZE + COUNT_ITEM_SIZE * items;
    // The buffer only ever grows; a failed allocation fails the call instead of throwing to the
    // caller.
    try {
        if (buffer.size() < length)
            buffer.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The second request tells the driver how many items the buffer holds; the shared lock stays
    // held across both requests.
    WriteLE32(buffer.data() + 4, static_cast<DWORD>(items));
    return CheckDriverResult(L"GET_TCP_CONN_COUNTS", DrvGetTcpConnCounts(m_device.get(), buffer));
}

bool CConfigUpdateThread::DriverGetVariables(std::vector<BYTE>& records)
{
    SharedDriverLock lock(m_driverLock);
    if (!m_device)
        return false;
    // Each slice of VARIABLE_RECORD_SIZE bytes is a request filled in by the caller and answered
    // in place; a shorter tail is left untouched, and the first failure stops the loop with the
    // earlier records already answered.
    for (size_t offset = 0; offset + VARIABLE_RECORD_SIZE <= records.size(); offset += VARIABLE_RECORD_SIZE) {
        BYTE* record = records.data() + offset;
        if (!CheckDriverResult(L"GET_VARIABLE", DrvIoControl(m_device.get(), IOCTL_GET_VARIABLE, record,
                                                             VARIABLE_RECORD_SIZE, record, VARIABLE_RECORD_SIZE)))
            return false;
    }
    return true;
}

bool CConfigUpdateThread::DriverGetStats(BYTE* record)
{
    DWORD result;
    // The caller's record carries a request of STATS_HEADER_SIZE bytes and must have room for an
    // answer of STATS_RECORD_SIZE bytes.
    return DriverControl(IOCTL_GET_STATS, record, STATS_HEADER_SIZE, record, STATS_RECORD_SIZE, result) &&
           CheckDriverResult(L"GET_STATS", result);
}

bool CConfigUpdateThread::DriverGetConnStates(BYTE* record)
{
    DWORD result;
    return DriverControl(IOCTL_GET_CONN_STATES, record, CONN_STATE_RECORD_SIZE, record, CONN_STATE_RECORD_SIZE,
                         result) &&
           CheckDriverResult(L"GET_CONN_STATES", result);
}

bool CConfigUpdateThread::DriverGetBlacklist(std::vector<BYTE>& blacklist)
{
    BYTE header[BLACKLIST_HEADER_SIZE] = {};
    DWORD result;
    // The first pass sends a zeroed header and gets back the data length; the second sends that
    // header followed by room for the data.
    if (!DriverControl(IOCTL_BLACKLIST_GET, header, sizeof header, header, sizeof header, result) ||
        !CheckDriverResult(L"BLACKLIST_GET", result))
        return false;
    const DWORD dataLength = ReadLE32(header + BLACKLIST_DATA_LENGTH_OFFSET);
    // The length comes from the driver; bounding it by one transfer keeps the allocation and its
    // DWORD length in range.
    if (dataLength > DEVICE_MAX_TRANSFER - BLACKLIST_HEADER_SIZE)
        return false;
    std::vector<BYTE> buffer(BLACKLIST_HEADER_SIZE + dataLength, 0);
    std::copy(header, header + sizeof header, buffer.begin());
    const DWORD length = static_cast<DWORD>(buffer.size());
    if (!DriverControl(IOCTL_BLACKLIST_GET, buffer.data(), length, buffer.data(), length, result) ||
        !CheckDriverResult(L"BLACKLIST_GET", result))
        return false;
    // The caller's list changes only when both requests have succeeded.
    blacklist.swap(buffer);
    return true;
}

bool CConfigUpdateThread::DriverFlushLogs()
{
    DWORD result;
    // A closed driver gives true; only a request that was sent and failed gives false.
    return !DriverControl(IOCTL_FLUSH_LOGS, nullptr, 0, nullptr, 0, result) ||
           CheckDriverResult(L"FLUSH_LOGS", result);
}

bool CConfigUpdateThread::DriverClearConfig()
{
    DWORD result;
    DriverControl(IOCTL_CLR_CONFIG, nullptr, 0, nullptr, 0, result);
    // The answer CLR_CONFIG_EMPTY counts as success, like ERROR_SUCCESS; a closed driver still
    // fails with ERROR_INVALID_HANDLE.
    return CheckDriverResult(L"CLR_CONFIG", result == CLR_CONFIG_EMPTY ? ERROR_SUCCESS : result);
}

bool CConfigUpdateThread::DriverClearBlacklist()
{
    // The flag BLACKLIST_REMOVE_ALL, with address and time 0, empties the whole list through the
    // add request.
    const std::vector<BYTE> request = BlacklistRequest(BLACKLIST_REMOVE_ALL, 0, 0);
    DWORD result;
    DriverControl(IOCTL_BLACKLIST_ADD, request.data(), BLACKLIST_REQUEST_SIZE, nullptr, 0, result);
    return CheckDriverResult(L"BLACKLIST_ADD", result);
}

void CConfigUpdateThread::SetNetworkParamsFiles(const CNetworkParamsFiles& files)
{
    // DriverBlacklistAdd copies these files under the same mutex, so it never reads them halfway
    // through an assignment.
    std::lock_guard<std::mutex> lock(m_networkParamsLock);
    m_networkParamsFiles = files;
}

bool CConfigUpdateThread::DriverBlacklistAdd(std::uint32_t address, const wxString& addressText,
                                             std::uint32_t seconds, bool& flag)
{
    // The host never cuts itself off.
    std::set<std::uint32_t> protectedAddresses;
    wxString failure;
    CNetworkParamsFiles files;
    {
        std::lock_guard<std::mutex> lock(m_networkParamsLock);
        // Copied under the lock, then used after it is released.
        files = m_networkParamsFiles;
    }
    // When the protected set cannot be built, nothing is blocked; the reason is traced and the
    // result is false.
    if (!ListProtectedAddresses(GetHVMUrls(), m_managerPeerAddress, files, protectedAddresses, failure)) {
        LogTrace(ConfigTraceCategory, L"Not blocking %s: %s", addressText, failure);
        return false;
    }
    if (protectedAddresses.count(address) > 0) {
        LogTrace(ConfigTraceCategory, L"Not blocking %s: it is the host's, its manager's, a gateway or a name server",
                 addressText);
        return false;
    }
    // Cleared only on the path that sends the request; the early returns leave flag as the caller
    // set it.
    flag = false;
    // Seconds become milliseconds in 32 bits: 3600 s gives 3,600,000 ms.
    const std::vector<BYTE> request = BlacklistRequest(0, address, seconds * 1000);
    DWORD result;
    DriverControl(IOCTL_BLACKLIST_ADD, request.data(), BLACKLIST_REQUEST_SIZE, nullptr, 0, result);
    return CheckDriverResult(L"BLACKLIST_ADD", result);
}

bool CConfigUpdateThread::DriverGetInterfaces()
{
    // Emptied first, so a failed request leaves no interface indexes at all.
    m_indexByMac.clear();
    std::vector<BYTE> table(INTERFACE_TABLE_SIZE, 0);
    DWORD result;
    DriverControl(IOCTL_GET_INTERFACES, nullptr, 0, table.data(), INTERFACE_TABLE_SIZE, result);
    if (!CheckDriverResult(L"GET_INTERFACES", result))
        return false;
    // The driver's 16-bit count is capped at the table's entries, so a bad count can't read past
    // the table.
    const size_t count = std::min<size_t>(ReadLE16(table.data()), INTERFACE_TABLE_ENTRIES);
    for (size_t i = 0; i < count; ++i) {
        const BYTE* entry = table.data() + INTERFACE_ENTRY_OFFSET + i * INTERFACE_ENTRY_SIZE;
        const DWORD index = ReadLE32(entry);
        // The MAC length is capped at the entry's room the same way.
        const size_t macLength = std::min<size_t>(ReadLE32(entry + INTERFACE_MAC_LENGTH_OFFSET), INTERFACE_MAC_CAPACITY);
        const std::string mac(reinterpret_cast<const char*>(entry + INTERFACE_MAC_OFFSET), macLength);
        const wxString macText = ZorRpc::toHexString(mac);
        // An index above INTERFACE_TABLE_ENTRIES becomes event 3002 and its entry is skipped.
        if (index > INTERFACE_TABLE_ENTRIES) {
            LogError(L"3002|unknown|%.32s|%d|%d", macText, index, static_cast<int>(INTERFACE_TABLE_ENTRIES));
            continue;
        }
        // A MAC seen twice keeps its first index, and only that one is traced.
        if (m_indexByMac.emplace(mac, index).second)
            LogTrace(ConfigTraceCategory, L"Interface with MAC %.32s has driver index %d", macText, index);
    }
    return true;
}

// ---- The channels ----------------------------------------------------------------------

bool CConfigUpdateThread::ReadDriverChannel(size_t channel, const wchar_t* name, BYTE* header, const BYTE*& data,
                                            std::uint32_t& length)
{
    // Held shared for the whole read, so CloseDriver's exclusive lock waits until the read ends;
    // that is why CloseDriver sets the channel events first.
    SharedDriverLock lock(m_driverLock);
    if (!m_device)
        return false;
    // Test mode gives true without filling the header, the data or the length.
    if (m_device->testMode)
        return true;
    DriverChannel& source = m_device->channels[channel];
    DWORD code;
    {
        // One reader per channel at a time; a channel without a handle is opened by its first
        // read.
        std::lock_guard<std::mutex> reading(source.lock);
        if (source.handle == INVALID_DEVICE && DrvOpenChannel(m_device.get(), channel) != ERROR_SUCCESS) {
            code = ERROR_INVALID_HANDLE;
        } else {
            const int answer = channel == DRIVER_LOG_CHANNEL ? DrvReadLogRecord(m_device.get(), header, data, length)
                                                             : DrvReadSslRequest(m_device.get(), header, data, length);
            // An answer that is not a record reports the channel's own last error when it has one,
            // else the answer itself as the code.
            code = answer == DRIVER_RECORD ? ERROR_SUCCESS
                                           : (source.lastError != ERROR_SUCCESS ? source.lastError : DWORD(answer));
        }
    }
    if (code == ERROR_SUCCESS)
        return true;
    // The agent ended the read itself, to stop the reader or close the driver.
    if (code == DRIVER_READ_ENDED)
        return false;
    // A failure that repeats is reported once.
    if (code != m_lastDriverError.exchange(code))
        LogWin32Error(code, name);
    return false;
}

bool CConfigUpdateThread::GetDriverLog(BYTE* header, const BYTE*& payload, std::uint32_t& payloadLength)
{
    return ReadDriverChannel(DRIVER_LOG_CHANNEL, L"GetDriverLog()", header, payload, payloadLength);
}

bool CConfigUpdateThread::GetDriverSSLRequest(BYTE* header, const BYTE*& data, std::uint32_t& dataLength)
{
    return ReadDriverChannel(DRIVER_SSL_CHANNEL, L"GetDriverSSLRequest()", header, data, dataLength);
}

// ---- Compile and load ------------------------------------------------------------------

bool CConfigUpdateThread::SendCompiledConfig(const wxString& ruleFile)
{
    {
        SharedDriverLock lock(m_driverLock);
        // Test mode loads nothing and counts as success.
        if (m_device && m_device->testMode)
            return true;
    }
    bool configured;
    {
        std::lock_guard<std::recursive_mutex> lock(m_configLock);
        // Only the emptiness of m_signedText is read under m_configLock; the compiler runs without
        // it.
        configured = !m_signedText.empty();
    }
    // With no signed configuration, the driver's rules are cleared instead of loaded.
    if (!configured)
        return DriverClearConfig();
    wxFileName output(ruleFile);
    // Example: C:\rules\rules.xml compiles to C:\rules\rules.bin, since SetExt replaces the
    // extension and keeps the directory.
    output.SetExt(wxS("bin"));
    const wxString compiled = output.GetFullPath();
    wxString text;
    if (!RunPayloadCompiler(ruleFile, compiled, text)) {
        // Event 2085 carries what the compiler printed, cut to 4000 characters.
        LogError(L"2085|%.4000s", text);
        return false;
    }
    std::unique_ptr<CMappedFile> mapping(CMappedFile::Create());
    size_t size = 0;
    const void* view = mapping->Map(compiled, size);
    // A file that cannot be mapped gives false without an event.
    if (!view)
        return false;
    DWORD result;
    // SET_CONFIG is a direct request: the driver reads its buffer, never writes it.
    DriverControl(IOCTL_SET_CONFIG, nullptr, 0, const_cast<void*>(view), static_cast<DWORD>(size), result);
    // Unmapped once the request has returned, whatever its result.
    mapping->Unmap();
    return CheckDriverResult(L"SET_CONFIG", result);
}

// Runs the compiler as "-c ruleFile -o compiled", fills output with what it prints and returns
// RunProcessWithOutput's result.
bool CConfigUpdateThread::RunPayloadCompiler(const wxString& ruleFile, const wxString& compiled, wxString& output)
{
    // The paths go to the compiler as arguments of their own, never through a
    // command text that a name could change.
    return RunProcessWithOutput(GetAgentApp().Paths().payloadCompiler, {wxS("-c"), ruleFile, wxS("-o"), compiled},
                                output, m_compilerWaitMs);
}

bool CConfigUpdateThread::CheckSslCredentials()
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    // No configuration gives true.
    if (!m_configuration)
        return true;
    bool result = true;
    for (const ZorRpc::CSSLHostConfiguration* host : m_configuration->m_SSLHostConfigurations) {
        // Event fields are separated by "|", so names have it replaced by "_" before they go into
        // events 2089 and 2088.
        const wxString hostName = ZorRpc::Replace(host->GetName(), wxS("|"), wxS("_"));
        const ZorRpc::CSSLCredential* credential = m_configuration->FindSslCredential(host->GetSSLCredentialID());
        // A host whose credential id finds no credential becomes event 2089; the loop goes on, so
        // one pass reports every host that fails.
        if (!credential) {
            LogError(L"2089|%.256s", hostName);
            result = false;
            continue;
        }
        int error = 0;
        // The key is built only to see whether the credential loads; it is freed at the end of
        // each pass of the loop.
        std::unique_ptr<CRSAKey> key(CRSAKey::Create(*credential, error));
        if (!key) {
            LogError(L"2088|%.256s|%.256s|${agentError%.64s}", hostName,
                     ZorRpc::Replace(credential->GetName(), wxS("|"), wxS("_")), CRSAKey::GetErrorName(error));
            result = false;
        }
    }
    return result;
}

bool CConfigUpdateThread::RunDriverInstallCheck()
{
    std::unique_ptr<CDriverInstaller> installer = CDriverInstaller::Create();
    // A null installer counts as a passed check.
    return !installer || installer->Run();
}

} // namespace ZorAgent
