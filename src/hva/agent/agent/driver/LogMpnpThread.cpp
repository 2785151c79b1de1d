/*
 * Turns driver log records into a comma-separated text line, supplies the payload event flags,
 * frame type names and protocol names that the syslog messages also use, and decides in
 * CLogMpnpThread which records are logged. FormatRecord builds the text with the interface id that
 * InterfaceIdOf caches. ProcessLogEntry first refreshes the packet log settings, including the
 * ignored source list, then rejects records by reason, by notification flag and by source address.
 */
#include "driver/LogMpnpThread.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/AgentApp.h"
#include "driver/DriverLogRecord.h"
#include "rpc/base/Format.h"

namespace ZorAgent {

using namespace DriverLog;
using ZorPlatform::BYTE;

namespace {

// The record text is built in a buffer of this size, its terminator included.
constexpr size_t TEXT_BUFFER_SIZE = 1024;
// Written after every field, including the last one.
const char* const SEPARATOR = ", ";
const char* const HEX_DIGITS = "0123456789ABCDEF";

// Driver notifications and connection close notifications are never logged.
constexpr std::int16_t UNLOGGED_REASONS[] = {-5000, -5010, 10000, 10001};
// Packet log statuses of fragments.
constexpr std::int16_t FRAGMENT_REASON_FIRST = 108;
// Reasons 108 through 112 inclusive. For these, AppendFragmentText writes the zero flags, the
// offset and the total length.
constexpr std::int16_t FRAGMENT_REASON_LAST = 112;


struct CName {
    unsigned value;
    const char* text;
};

// Lookups match exact values only; callers format values without a name themselves.
const CName ETHER_TYPES[] = {{0x0800, "IP"}, {0x0806, "ARP"}, {0x8035, "RevARP"}, {0x8191, "NetBEUI"}};
const CName PROTOCOLS[] = {{1, "ICMP"}, {2, "IGMP"}, {3, "GGP"}, {6, "TCP"},
                           {12, "PUP"}, {17, "UDP"}, {22, "IDP"}, {77, "ND"}};
// TCP flags in the order they are written.
const CName TCP_FLAG_NAMES[] = {{0x80, "CWR "}, {0x40, "ECE "}, {0x20, "URG "}, {0x10, "ACK "},
                           {0x08, "PSH "}, {0x04, "RST "}, {0x02, "SYN "}, {0x01, "FIN "}};
// The record flags that the payload event flags report, from their bit 0 on.
constexpr std::uint16_t PAYLOAD_EVENT_FLAGS[] = {0x08, 0x10, 0x20, 0x02, 0x04, 0x01};

// Linear search returning the first match, or nullptr when no entry matches.
template <size_t N>
const char* FindName(const CName (&names)[N], unsigned value)
{
    for (const CName& name : names) {
        if (name.value == value)
            return name.text;
    }
    return nullptr;
}

// An IPv4 address kept as its bytes in network order, as a number.
std::uint32_t HostOrder(std::uint32_t networkOrder)
{
    BYTE bytes[4];
    std::memcpy(bytes, &networkOrder, sizeof bytes);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Bytes as "%02X" each, with the separator between them.
void AppendHex(std::string& text, const BYTE* bytes, size_t count, const char* separator = "")
{
    // Example: 0xAB and 0x01 with separator " " give "AB 01".
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += separator;
        text += HEX_DIGITS[bytes[i] >> 4];
        text += HEX_DIGITS[bytes[i] & 0x0F];
    }
}

void AppendAddress(std::string& text, const BYTE* address)
{
    text += ZorRpc::FormatNarrow("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// "DF=1", "MF=1" and, for a fragment's reason, the zero flags, its offset and
// its total length.
void AppendFragmentText(std::string& text, const CDriverLogRecord& record)
{
    // Example: reason 110 with neither flag set gives "DF=0 MF=0 FragOffs=0 IPTotalLen=" followed
    // by the length. Outside that range, only set flags are written.
    const bool fragmentReason = record.Reason() >= FRAGMENT_REASON_FIRST && record.Reason() <= FRAGMENT_REASON_LAST;
    const bool dontFragment = record.DontFragment();
    if (dontFragment)
        text += "DF=1";
    else if (fragmentReason)
        text += "DF=0";
    if (record.MoreFragments())
        text += dontFragment || fragmentReason ? " MF=1" : "MF=1";
    else if (fragmentReason)
        text += " MF=0";
    if (fragmentReason)
        text += ZorRpc::FormatNarrow(" FragOffs=%d IPTotalLen=%d", record.FragmentOffset(),
                                     CDriverLogRecord::BigEndian(record.IPv4() + IPV4_TOTAL_LENGTH));
}

void AppendPacketFlagsText(std::string& text, const CDriverLogRecord& record)
{
    const bool transport = record.HasPacketFlag(PACKET_HAS_TRANSPORT);
    const BYTE* header = record.Transport();
    // Each TCP flag name ends with a space, so flags 0x12 followed by DF give "ACK SYN DF=1".
    if (transport && record.Protocol() == PROTOCOL_TCP) {
        for (const CName& flag : TCP_FLAG_NAMES) {
            if (header[TCP_FLAGS] & flag.value)
                text += flag.text;
        }
    } else if (transport && record.Protocol() == PROTOCOL_ICMP) {
        text += ZorRpc::FormatNarrow("Type:%d Code:%d", header[ICMP_TYPE], header[ICMP_CODE]);
    }
    AppendFragmentText(text, record);
}

// Add writes a value followed by the separator. Open returns the text for in-place appending, and
// the caller must follow it with Close.
class CFields {
public:
    explicit CFields(std::string& text) : m_text(text) {}
    std::string& Open() { return m_text; }
    void Close() { m_text += SEPARATOR; }
    void Add(const std::string& field)
    {
        m_text += field;
        Close();
    }
    // An absent field still gets its separator, so the column positions stay fixed.
    void AddIf(bool present, const std::string& field) { Add(present ? field : std::string()); }

private:
    std::string& m_text;
};

} // namespace

// Example: record flags 0x18 contain 0x08 and 0x10, which set bits 0 and 1, giving 3.
unsigned PayloadEventFlags(std::uint16_t recordFlags)
{
    unsigned flags = 0;
    for (size_t bit = 0; bit < std::size(PAYLOAD_EVENT_FLAGS); ++bit) {
        if (recordFlags & PAYLOAD_EVENT_FLAGS[bit])
            flags |= 1u << bit;
    }
    return flags;
}

std::string FrameTypeName(std::uint16_t etherType)
{
    const char* name = FindName(ETHER_TYPES, etherType);
    // Unknown types are written in hex with a 0x prefix, for example 0x1234.
    return name ? std::string(name) : ZorRpc::FormatNarrow("%#x", etherType);
}

std::string ProtocolName(std::uint8_t protocol)
{
    const char* name = FindName(PROTOCOLS, protocol);
    // Unknown protocols are written in decimal.
    return name ? std::string(name) : std::to_string(protocol);
}

// Columns always come in the same order. An incomplete record gives an empty string.
std::string FormatEventRecordText(const CDriverLogRecord& record, int interfaceId)
{
    std::string text;
    if (!record.Complete())
        return text;
    text.reserve(TEXT_BUFFER_SIZE);
    CFields fields(text);
    const bool ethernet = record.HasPacketFlag(PACKET_HAS_ETHERNET);
    const bool ip = record.HasPacketFlag(PACKET_HAS_IPV4);
    const bool ports = record.HasPorts();
    const BYTE* frame = record.Ethernet();

    // The first three columns are d for a payload event or f otherwise, 1 for outgoing or 0
    // otherwise, and 0 for forward flow or 1 otherwise.
    fields.Add(record.IsPayloadEvent() ? "d" : "f");
    fields.Add(record.HasPacketFlag(PACKET_OUTGOING) ? "1" : "0");
    fields.Add(record.HasPacketFlag(PACKET_FORWARD_FLOW) ? "0" : "1");
    AppendHex(fields.Open(), record.At(INTERFACE_ADDRESS_OFFSET), record.InterfaceAddressLength(), " ");
    fields.Close();
    if (ethernet) {
        fields.Add(FrameTypeName(record.EtherType()));
        AppendHex(fields.Open(), frame + ETHERNET_SOURCE, MAC_SIZE, " ");
        fields.Close();
        AppendHex(fields.Open(), frame + ETHERNET_DESTINATION, MAC_SIZE, " ");
        fields.Close();
    } else {
        // The frame type, source MAC and destination MAC stay as three empty columns.
        fields.Add("");
        fields.Add("");
        fields.Add("");
    }
    if (ip) {
        fields.Add(ProtocolName(record.Protocol()));
        AppendPacketFlagsText(fields.Open(), record);
        fields.Close();
        AppendAddress(fields.Open(), record.IPv4() + IPV4_SOURCE);
        fields.Close();
    } else {
        // The protocol, flags and source address stay as three empty columns.
        fields.Add("");
        fields.Add("");
        fields.Add("");
    }
    fields.AddIf(ports, std::to_string(record.SourcePort()));
    // The destination address follows the source port. Without IPv4 this column is empty, and the
    // Close after it writes the separator in either case.
    if (ip)
        AppendAddress(fields.Open(), record.IPv4() + IPV4_DESTINATION);
    fields.Close();
    fields.AddIf(ports, std::to_string(record.DestinationPort()));
    fields.Add(std::to_string(record.PacketLength()));
    // Cast to 16-bit signed, so a type with its top bit set prints as a negative number.
    fields.Add(std::to_string(static_cast<std::int16_t>(record.EventType())));
    fields.Add(std::to_string(record.Reason()));
    fields.Add(std::to_string(record.RuleId()));
    fields.Add(std::to_string(interfaceId));
    AppendHex(fields.Open(), record.At(NOTE_OFFSET), record.NoteLength());
    fields.Close();
    fields.Add(std::to_string(record.PacketPosition()));
    fields.Add(std::to_string(record.StreamPosition()));
    fields.Add(std::to_string(PayloadEventFlags(record.RecordFlags())));
    fields.Add(std::to_string(record.RecordValue()));
    fields.AddIf(record.HasRecordFlag(RECORD_PAYLOAD) || record.HasRecordFlag(RECORD_PAYLOAD_VALUE),
                 std::to_string(record.PayloadValue()));
    // The payload's bytes that fit whole.
    const size_t room = TEXT_BUFFER_SIZE - 1;
    // Payload hex is appended after the final separator, whole bytes only. With 1000 characters
    // already written, (1023 - 1000) / 2 gives 11 bytes.
    if (record.HasRecordFlag(RECORD_PAYLOAD) && text.size() < room)
        AppendHex(text, record.Payload(), std::min(record.PayloadLength(), (room - text.size()) / 2));
    // If the fields alone exceed 1023 characters, the text is cut at that point.
    if (text.size() > room)
        text.resize(room);
    return text;
}

bool IsAddressInList(const std::vector<CIpRange>& list, std::uint32_t address)
{
    const std::uint32_t host = HostOrder(address);
    for (const CIpRange& item : list) {
        if (item.kind == CIpRange::RANGE) {
            if (HostOrder(item.first) <= host && host <= HostOrder(item.second))
                return true;
        } else if ((item.first & item.second) == (address & item.second)) {
            return true;
        }
    }
    return false;
}

// The LogScan trace flag and the scan settings are read once, at construction.
CLogMpnpThread::CLogMpnpThread()
    : CLoggerThread(wxS("pnp"), wxS("hva_mpnp")), m_scanTrace(ZorRpc::LogTraceIsEnabled(L"LogScan")),
      m_scanSettings(CScanSettings::Read())
{
    SetName(wxS("hva_mpnp"));
}

// Remembers the last driver index and its id, so consecutive records from one interface skip the
// app lookup. An id of 0 given when no app is found is cached as well, until the index changes.
int CLogMpnpThread::InterfaceIdOf(std::uint32_t driverIndex)
{
    if (driverIndex != m_lastInterfaceIndex) {
        CAgentApp* app = FindAgentApp();
        m_lastInterfaceIndex = driverIndex;
        m_lastInterfaceId = app ? app->GetInterfaceIdByDriverIndex(driverIndex) : 0;
    }
    return m_lastInterfaceId;
}

bool CLogMpnpThread::FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                                  std::int64_t& lastTime)
{
    // Always succeeds; an incomplete record just gives empty text.
    text = FormatEventRecordText(record, InterfaceIdOf(record.InterfaceIndex()));
    firstTime = record.FirstTime();
    lastTime = record.LastTime();
    return true;
}

bool CLogMpnpThread::ProcessLogEntry(const std::string&, std::int64_t, std::int64_t, const CDriverLogRecord& record)
{
    Trace(L"CLogMpnpThread::ProcessLogEntry()");
    CPacketLogSettings settings;
    // Settings are refreshed before the filters run, so a new ignored-source list already applies
    // to this record. swap replaces the old list.
    if (UpdatePacketLogSettings(m_lastConfigurationTick, settings)) {
        m_ignoredSources.swap(settings.ignoredSources);
        SetCacheSettings(settings.cacheSize, settings.cacheLifetime, settings.cacheStale);
        RefreshScanSettings();
    }
    const std::int16_t reason = record.Reason();
    // Returning false drops the record. The checks run in order: unlogged reason, notification
    // record, ignored source.
    if (std::find(std::begin(UNLOGGED_REASONS), std::end(UNLOGGED_REASONS), reason) != std::end(UNLOGGED_REASONS))
        return false;
    if (record.HasRecordFlag(RECORD_NOTIFICATION)) {
        if (record.IsPayloadEvent())
            Trace(L"Ignoring payload log id=%d", record.RuleId());
        return false;
    }
    const std::uint32_t source = record.SourceAddress();
    // A source that matches any ignored range or mask is traced with its dotted address and
    // dropped.
    if (IsAddressInList(m_ignoredSources, source)) {
        const BYTE* bytes = record.IPv4() + IPV4_SOURCE;
        Trace(L"Ignoring log from %d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
        return false;
    }
    return true;
}

} // namespace ZorAgent
