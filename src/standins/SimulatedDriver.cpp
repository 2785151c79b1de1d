/*
 * Simulates the filter driver behind its control codes. Control dispatches each request through a
 * fixed code table, unless a test has set a failure for that code. It trims the answer to the
 * caller's output length and appends the request to a journal. The driver keeps the loaded
 * compiled configuration and tracks which variables that configuration set, apart from variables
 * set by request, so clearing or unloading drops only the former. Channels hold queues of byte
 * records that are injected and taken out, and log records may be held until a flush request
 * releases them.
 */
#include "standins/SimulatedDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/CompiledConfiguration.h"
#include "platform/FilterDriver.h"
#include "platform/NetworkConfiguration.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "platform/TextFiles.h"
#include "platform/VersionInfo.h"
#include "platform/WideText.h"

namespace ZorPlatform {

using namespace FilterDriver;

namespace {

// The driver answers requests whose buffers are too short as Windows drivers do.
bool HasInput(const CSimulatedDriver::CRequest& request, size_t size) { return request.input.size() >= size; }
// HasRoom checks the caller's declared output length, not the bytes a handler has already written.
bool HasRoom(const CSimulatedDriver::CRequest& request, size_t size) { return request.outputLength >= size; }

// A NUL-terminated text inside a fixed field; false when it has no end there.
bool FieldText(const BYTE* field, size_t size, std::string& text)
{
    // For a 4-byte field holding "ab", a NUL and "x", the text is "ab". A field "abcd" with no NUL
    // gives false.
    const BYTE* end = std::find(field, field + size, BYTE(0));
    if (end == field + size)
        return false;
    text.assign(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
    return true;
}

} // namespace

// Interfaces are taken from the host once, at construction, and SetInterfaces replaces them.
CSimulatedDriver::CSimulatedDriver(std::string version) : m_version(std::move(version)), m_interfaces(HostInterfaces())
{
}

std::vector<CSimulatedDriver::CInterface> CSimulatedDriver::HostInterfaces()
{
    std::vector<CAdapterAddresses> adapters;
    std::vector<CInterface> interfaces;
    // When the host's adapters cannot be read, the driver reports no interfaces.
    if (GetAdaptersAddresses(adapters) != 0)
        return interfaces;
    for (const CAdapterAddresses& adapter : adapters) {
        const bool hasMac = std::any_of(adapter.address.begin(), adapter.address.end(), [](BYTE b) { return b != 0; });
        // Loopback adapters and adapters whose address is all zero bytes are left out.
        if (adapter.type == IF_TYPE_SOFTWARE_LOOPBACK || !hasMac)
            continue;
        CInterface entry;
        // Indexes start at 1 and follow the adapters that are kept: a loopback adapter followed by
        // two Ethernet adapters gives indexes 1 and 2.
        entry.index = static_cast<DWORD>(interfaces.size() + 1);
        entry.mac.assign(adapter.address.begin(), adapter.address.end());
        interfaces.push_back(entry);
    }
    return interfaces;
}

const std::map<DWORD, CSimulatedDriver::Handler>& CSimulatedDriver::Handlers()
{
    // The table is built once, on first use. Codes not in it answer ERROR_INVALID_FUNCTION.
    static const std::map<DWORD, Handler> handlers = {
        {IOCTL_SET_CONFIG, &CSimulatedDriver::SetConfig},
        {IOCTL_SET_VARIABLE, &CSimulatedDriver::SetVariable},
        {IOCTL_GET_VARIABLE, &CSimulatedDriver::GetVariable},
        {IOCTL_GET_INTERFACES, &CSimulatedDriver::GetInterfaces},
        {IOCTL_GET_STATS, &CSimulatedDriver::GetStats},
        {IOCTL_BLACKLIST_ADD, &CSimulatedDriver::BlacklistAdd},
        {IOCTL_BLACKLIST_GET, &CSimulatedDriver::BlacklistGet},
        {IOCTL_CLR_CONFIG, &CSimulatedDriver::ClearConfig},
        {IOCTL_SSL_RESPONSE, &CSimulatedDriver::SslResponse},
        {IOCTL_GET_TCP_CONN_COUNTS, &CSimulatedDriver::GetTcpConnCounts},
        {IOCTL_GET_CONN_STATES, &CSimulatedDriver::GetConnStates},
        {IOCTL_FLUSH_LOGS, &CSimulatedDriver::FlushLogs},
        {IOCTL_GET_VERSION, &CSimulatedDriver::GetVersion},
        {IOCTL_SET_CONTEXT_VARIABLE, &CSimulatedDriver::SetContextVariable},
    };
    return handlers;
}

bool CSimulatedDriver::Present()
{
    // Without following the image, the driver is always present.
    if (!m_followImage)
        return true;
    const bool loaded = IsDriverImageLoaded(IMAGE_NAME);
    // Only the change from unloaded to loaded reads the installed image, so repeated checks while
    // loaded do not reload the configuration.
    if (loaded && !m_imageLoaded)
        LoadInstalledImage();
    if (!loaded && m_imageLoaded) {
        // Unloading drops the configuration and the variables it set, while variables set by
        // request survive.
        m_configuration.clear();
        ForgetConfigurationVariables();
    }
    m_imageLoaded = loaded;
    return loaded;
}

void CSimulatedDriver::LoadInstalledImage()
{
    std::string system;
    SHGetFolderPath(CSIDL_SYSTEM, system);
    CFileVersionInfo info;
    VS_FIXEDFILEINFO fixed{};
    if (info.Load(system + "/drivers/" + IMAGE_NAME) == ERROR_SUCCESS && info.QueryFixedInfo(fixed))
        m_version = std::to_string(fixed.dwFileVersionMS >> 16) + "." + std::to_string(fixed.dwFileVersionMS & 0xFFFF) +
                    "." + std::to_string(fixed.dwFileVersionLS >> 16) + "." +
                    std::to_string(fixed.dwFileVersionLS & 0xFFFF);
    std::u16string configBinary;
    std::string bytes;
    // The configuration file is the one named by the ConfigBinary value under the service key.
    // Without that value, or when the file cannot be read, nothing is loaded.
    if (RegGetStringValue(HKEY_LOCAL_MACHINE, SERVICE_KEY, u"ConfigBinary", configBinary) != ERROR_SUCCESS ||
        ReadTextFile(Utf16ToUtf8(configBinary), bytes) != 0)
        return;
    CRequest load;
    load.data.assign(bytes.begin(), bytes.end());
    // Loaded through SetConfig directly, not through Control, so the load is not journaled and a
    // file that does not parse is ignored.
    SetConfig(load);
}

DWORD CSimulatedDriver::Control(CRequest& request)
{
    // Cleared first, so an injected failure or a handler that returns early answers with no bytes.
    request.output.clear();
    // An absent driver answers before the journal is written, so such requests are not recorded.
    if (!Present())
        return ERROR_DEV_NOT_EXIST;
    DWORD status = ERROR_INVALID_FUNCTION;
    auto failure = m_failures.find(request.code);
    auto handler = Handlers().find(request.code);
    // An injected failure takes precedence over the handler, which then does not run, so the
    // driver's state stays as it was.
    if (failure != m_failures.end())
        status = failure->second;
    else if (handler != Handlers().end())
        status = (this->*handler->second)(request);
    // A handler may build more than the caller's buffer holds, so the answer is cut to
    // outputLength.
    if (request.output.size() > request.outputLength)
        request.output.resize(request.outputLength);
    Record(request, status);
    return status;
}

void CSimulatedDriver::Record(const CRequest& request, DWORD status)
{
    // Each journal entry is a 16-byte little-endian head of code, status, output length and the
    // combined size of input and data, followed by the input bytes and then the data bytes. A
    // request with no input and no data adds 16 bytes whose last word is 0.
    BYTE head[16];
    WriteLE32(head, request.code);
    WriteLE32(head + 4, status);
    WriteLE32(head + 8, request.outputLength);
    WriteLE32(head + 12, static_cast<DWORD>(request.input.size() + request.data.size()));
    m_journal.insert(m_journal.end(), head, head + sizeof head);
    m_journal.insert(m_journal.end(), request.input.begin(), request.input.end());
    m_journal.insert(m_journal.end(), request.data.begin(), request.data.end());
}

// Returned by value, so the caller gets a snapshot of the journal.
CSimulatedDriver::Bytes CSimulatedDriver::Journal() const { return m_journal; }

void CSimulatedDriver::SetFailure(DWORD code, DWORD error)
{
    // Setting ERROR_SUCCESS removes the injected failure instead of storing it.
    if (error == ERROR_SUCCESS)
        m_failures.erase(code);
    else
        m_failures[code] = error;
}

void CSimulatedDriver::SetInterfaces(std::vector<CInterface> interfaces) { m_interfaces = std::move(interfaces); }

void CSimulatedDriver::Inject(size_t channel, bool held, Bytes bytes)
{
    // Channels at or past CHANNELS are ignored.
    if (channel >= CHANNELS)
        return;
    // Only channel 0 can hold records: held bytes wait in m_heldLog until FlushLogs. A held record
    // for any other channel is ready at once.
    if (held && channel == 0)
        m_heldLog.push_back(std::move(bytes));
    else
        m_ready[channel].push_back(std::move(bytes));
}

bool CSimulatedDriver::TakeChannelBytes(size_t channel, Bytes& bytes)
{
    if (channel >= CHANNELS || m_ready[channel].empty())
        return false;
    // Records come out in the order they became ready.
    bytes = std::move(m_ready[channel].front());
    m_ready[channel].pop_front();
    return true;
}

namespace {

// A setting's value as the driver's 32-bit variable: "true", "false" or a
// decimal number that fits in 32 bits, signed or not.
bool VariableValue(const std::string& text, DWORD& value)
{
    // Only these exact lowercase words count as booleans.
    if (text == "true" || text == "false") {
        value = text == "true" ? 1 : 0;
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // The accepted range runs from INT32_MIN to UINT32_MAX, so "-1" becomes 0xFFFFFFFF, while
    // "4294967296", "12x" and the empty text are refused.
    if (text.empty() || *end != '\0' || errno != 0 || number < INT32_MIN || number > UINT32_MAX)
        return false;
    value = static_cast<DWORD>(number);
    return true;
}

} // namespace

DWORD CSimulatedDriver::SetConfig(CRequest& request)
{
    CCompiledConfiguration compiled;
    // A configuration that does not parse changes nothing: the old configuration and its variables
    // stay.
    if (!compiled.Parse(request.data.data(), request.data.size()))
        return ERROR_INVALID_DATA;
    // The previous configuration's variables go first, so a setting missing from the new
    // configuration does not linger.
    ForgetConfigurationVariables();
    // Settings the table does not name, or whose values do not convert, are
    // the compiled rules' business, not the driver's variables.
    for (const CCompiledSetting& setting : compiled.settings) {
        const CDriverVariable* variable = FindDriverVariable(setting.name);
        DWORD value = 0;
        if (variable && VariableValue(setting.value, value)) {
            // A configuration value replaces one set by request for the same id, and from then on
            // it goes when the configuration goes.
            m_variables[variable->id] = value;
            m_configurationVariables.insert(variable->id);
        }
    }
    // The raw bytes are kept, and whether they are empty is what ClearConfig tests.
    m_configuration = request.data;
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::ClearConfig(CRequest&)
{
    // Clearing with nothing loaded answers CLR_CONFIG_EMPTY rather than success.
    if (m_configuration.empty())
        return CLR_CONFIG_EMPTY;
    m_configuration.clear();
    ForgetConfigurationVariables();
    return ERROR_SUCCESS;
}

// Variables that a configuration set go with it; those set by request stay.
void CSimulatedDriver::ForgetConfigurationVariables()
{
    for (DWORD id : m_configurationVariables)
        m_variables.erase(id);
    m_configurationVariables.clear();
}

DWORD CSimulatedDriver::SetVariable(CRequest& request)
{
    if (!HasInput(request, VARIABLE_RECORD_SIZE))
        return ERROR_INVALID_PARAMETER;
    // The record holds the variable id in its first little-endian word and the value in its
    // second.
    const DWORD id = ReadLE32(request.input.data());
    if (!FindDriverVariable(id))
        return ERROR_INVALID_PARAMETER;
    m_variables[id] = ReadLE32(request.input.data() + 4);
    // The answer echoes the record as the caller sent it.
    request.output.assign(request.input.begin(), request.input.begin() + VARIABLE_RECORD_SIZE);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetVariable(CRequest& request)
{
    // Room is checked before input, so a request short on both answers ERROR_INSUFFICIENT_BUFFER.
    if (!HasRoom(request, VARIABLE_RECORD_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    if (!HasInput(request, VARIABLE_RECORD_SIZE))
        return ERROR_INVALID_PARAMETER;
    const DWORD id = ReadLE32(request.input.data());
    if (!FindDriverVariable(id))
        return ERROR_INVALID_PARAMETER;
    request.output.assign(VARIABLE_RECORD_SIZE, 0);
    WriteLE32(request.output.data(), id);
    // A known variable that was never set reads 0, since the map lookup inserts it with that
    // value.
    WriteLE32(request.output.data() + 4, m_variables[id]);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::SetContextVariable(CRequest& request)
{
    if (!HasInput(request, CONTEXT_VARIABLE_RECORD_SIZE))
        return ERROR_INVALID_PARAMETER;
    const BYTE* record = request.input.data();
    std::string path;
    std::string name;
    // The first word must equal the record's checksum. The path and the name must each end with a
    // NUL inside their own field, and the name's field runs up to the value word.
    if (ReadLE32(record) != ContextVariableChecksum(record) ||
        !FieldText(record + CONTEXT_PATH_OFFSET, CONTEXT_NAME_OFFSET - CONTEXT_PATH_OFFSET, path) ||
        !FieldText(record + CONTEXT_NAME_OFFSET, 4 * CONTEXT_VALUE_WORD - CONTEXT_NAME_OFFSET, name))
        return ERROR_INVALID_DATA;
    // Keyed by path and name, so setting the same pair again replaces the value.
    m_contextVariables[{path, name}] = ReadLE32(record + 4 * CONTEXT_VALUE_WORD);
    request.output.assign(record, record + CONTEXT_VARIABLE_RECORD_SIZE);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetInterfaces(CRequest& request)
{
    if (!HasRoom(request, INTERFACE_TABLE_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    // The whole fixed-size table is always returned, with unused entries left zero, whatever the
    // number of interfaces.
    request.output.assign(INTERFACE_TABLE_SIZE, 0);
    // Interfaces beyond the table's capacity are dropped, and the 16-bit count at the start gives
    // the number of filled entries.
    const size_t count = std::min(m_interfaces.size(), INTERFACE_TABLE_ENTRIES);
    WriteLE16(request.output.data(), static_cast<WORD>(count));
    for (size_t i = 0; i < count; ++i) {
        const CInterface& source = m_interfaces[i];
        BYTE* entry = request.output.data() + INTERFACE_ENTRY_OFFSET + i * INTERFACE_ENTRY_SIZE;
        // A longer address is cut to the field's capacity, and the length word gives the cut
        // length.
        const size_t macLength = std::min(source.mac.size(), INTERFACE_MAC_CAPACITY);
        WriteLE32(entry, source.index);
        std::copy(source.mac.begin(), source.mac.begin() + macLength, entry + INTERFACE_MAC_OFFSET);
        WriteLE32(entry + INTERFACE_MAC_LENGTH_OFFSET, static_cast<DWORD>(macLength));
    }
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetStats(CRequest& request)
{
    if (!HasInput(request, STATS_HEADER_SIZE) || !HasRoom(request, STATS_RECORD_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    // The header as the caller set it; no traffic passes, so every counter is 0.
    request.output.assign(STATS_RECORD_SIZE, 0);
    std::copy(request.input.begin(), request.input.begin() + STATS_HEADER_SIZE, request.output.begin());
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetConnStates(CRequest& request)
{
    if (!HasRoom(request, CONN_STATE_RECORD_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    // No connection is tracked: thresholds and tables are empty.
    request.output.assign(CONN_STATE_RECORD_SIZE, 0);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetTcpConnCounts(CRequest& request)
{
    if (!HasInput(request, COUNT_BUFFER_HEAD_SIZE) || !HasRoom(request, COUNT_BUFFER_HEAD_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    // Grouping kinds 0 to 6 are accepted; any higher value is refused.
    constexpr DWORD LAST_GROUPING_KIND = 6;
    if (ReadLE32(request.input.data()) > LAST_GROUPING_KIND)
        return ERROR_INVALID_PARAMETER;
    // No connection is tracked: the grouping has no items.
    request.output.assign(request.input.begin(), request.input.begin() + COUNT_BUFFER_HEAD_SIZE);
    // The head is echoed with its second word, the item count, set to 0.
    WriteLE32(request.output.data() + 4, 0);
    return ERROR_SUCCESS;
}

void CSimulatedDriver::PruneBlacklist()
{
    const Clock::time_point now = Clock::now();
    for (auto entry = m_blacklist.begin(); entry != m_blacklist.end();)
        entry = entry->second <= now ? m_blacklist.erase(entry) : std::next(entry);
}

DWORD CSimulatedDriver::BlacklistAdd(CRequest& request)
{
    if (!HasInput(request, BLACKLIST_REQUEST_SIZE))
        return ERROR_INVALID_PARAMETER;
    const BYTE* record = request.input.data();
    // The remove-all flag wins over the rest of the record, which is then not checked.
    if (record[0] & BLACKLIST_REMOVE_ALL) {
        m_blacklist.clear();
        return ERROR_SUCCESS;
    }
    constexpr BYTE IPV4_LENGTH = 4;
    // Only 4-byte addresses are accepted.
    if (record[1] != IPV4_LENGTH)
        return ERROR_INVALID_PARAMETER;
    // The duration in milliseconds sits at offset 4. The address word at offset 8 is the key, so
    // adding an address again only resets its expiry.
    const DWORD milliseconds = ReadLE32(record + 4);
    // A duration of 0 blocks until the blacklist is cleared.
    m_blacklist[ReadLE32(record + 8)] =
        milliseconds == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::BlacklistGet(CRequest& request)
{
    if (!HasInput(request, BLACKLIST_HEADER_SIZE) || !HasRoom(request, BLACKLIST_HEADER_SIZE))
        return ERROR_INSUFFICIENT_BUFFER;
    // Pruned first, so the counts cover only addresses still blocked.
    PruneBlacklist();
    constexpr DWORD IPV4_ENTRY = 4;
    constexpr DWORD IPV6_ENTRY = 16;
    // The data area starts inside the header's last word; it holds as many
    // entries as the caller gave room for.
    const size_t room = (request.outputLength - BLACKLIST_DATA_OFFSET) / IPV4_ENTRY;
    const size_t written = std::min(room, m_blacklist.size());
    // The answer is never shorter than the header, even with no entries.
    request.output.assign(std::max(BLACKLIST_HEADER_SIZE, BLACKLIST_DATA_OFFSET + written * IPV4_ENTRY), 0);
    BYTE* header = request.output.data();
    WriteLE32(header + BlacklistCountOffset(0), static_cast<DWORD>(written));
    WriteLE32(header + BlacklistEntrySizeOffset(0), IPV4_ENTRY);
    // Table 0 holds the IPv4 entries. Every further table starts right after them, with 16-byte
    // entries and a count left at 0.
    for (size_t table = 1; table < BLACKLIST_TABLES; ++table) {
        WriteLE32(header + BlacklistStartOffset(table), static_cast<DWORD>(written * IPV4_ENTRY));
        WriteLE32(header + BlacklistEntrySizeOffset(table), IPV6_ENTRY);
    }
    WriteLE32(header + BLACKLIST_DATA_LENGTH_OFFSET, static_cast<DWORD>(m_blacklist.size() * IPV4_ENTRY));
    auto blocked = m_blacklist.begin();
    // Entries follow the blacklist's iteration order.
    for (size_t i = 0; i < written; ++i, ++blocked)
        WriteLE32(header + BLACKLIST_DATA_OFFSET + i * IPV4_ENTRY, blocked->first);
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::SslResponse(CRequest& request)
{
    // The first word gives the length of what follows the minimal answer, and the input must hold
    // all of it. Nothing from the answer is kept.
    if (!HasInput(request, SSL_ANSWER_MIN_SIZE) ||
        request.input.size() < SSL_ANSWER_MIN_SIZE + size_t(ReadLE32(request.input.data())))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::FlushLogs(CRequest&)
{
    // Held log records join channel 0's ready queue after the records already there, in the order
    // they were injected.
    for (Bytes& bytes : m_heldLog)
        m_ready[0].push_back(std::move(bytes));
    m_heldLog.clear();
    return ERROR_SUCCESS;
}

DWORD CSimulatedDriver::GetVersion(CRequest& request)
{
    if (!HasRoom(request, m_version.size() + 1))
        return ERROR_INSUFFICIENT_BUFFER;
    request.output.assign(m_version.begin(), m_version.end());
    request.output.push_back(0);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
