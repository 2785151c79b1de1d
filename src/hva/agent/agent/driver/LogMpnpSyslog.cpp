// The syslog messages of the packet and payload event writer: plain text
// (format 0) or CEF (format 1, and format 2 with labels and the packet data).
#include <algorithm>
#include <cstdlib>

#include "core/ConfigUpdateThread.h"
#include "core/Syslogger.h"
#include "driver/DriverLogRecord.h"
#include "driver/LogMpnpThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/PacketFilter.h"
#include "rpc/config/PayloadFilter.h"

namespace ZorAgent {

using namespace DriverLog;
using ZorPlatform::BYTE;
using ZorRpc::FormatNarrow;

namespace {

// The message is built as in a buffer of 64 KiB.
constexpr size_t MESSAGE_LIMIT = 65535;
// Byte limits for the filter name, the CEF signature, the action text and the MAC text.
constexpr size_t NAME_LIMIT = 128;
constexpr size_t SIGNATURE_LIMIT = 32;
constexpr size_t ACTION_LIMIT = 32;
constexpr size_t MAC_TEXT_LIMIT = 24;
// A printable note is kept to 64 bytes and a Base64-encoded one to 128.
constexpr size_t PRINTABLE_NOTE_LIMIT = 64;
constexpr size_t ENCODED_NOTE_LIMIT = 128;

// The event type is compared with this value after EVENT_TYPE_DETECT_ONLY is masked off.
constexpr std::uint16_t EVENT_TYPE_DENY = 1;
constexpr int ACTION_LOG = 0;
constexpr int ACTION_DENY = 2;
// Shifting the TCP flags byte right by 6 leaves its top two bits, which are written as RES or cs2.
constexpr int TCP_RESERVED_SHIFT = 6;

// Packet events: signature and severity of a filter's allowing and other actions.
constexpr int SIGNATURE_LOGGED = 20;
// Signature for a rule event whose action is anything other than log.
constexpr int SIGNATURE_ACTED = 21;
// Severity 0 is used only for rule events that log; every other packet event gets 5.
constexpr int SEVERITY_LOGGED = 0;
constexpr int SEVERITY_DEFAULT = 5;
// CEF signature of a payload event whose filter has no identifier.
const char* const SIGNATURE_NO_IDENTIFIER = "10";

// Pairs a flag bit with its text. Each text carries a leading space so the words append directly.
struct CFlagName {
    std::uint8_t flag;
    const char* text;
};
// Written in this order, so flags 0x12 give " ACK SYN".
const CFlagName TCP_FLAG_WORDS[] = {{0x20, " URG"}, {0x10, " ACK"}, {0x08, " PSH"},
                                    {0x04, " RST"}, {0x02, " SYN"}, {0x01, " FIN"}};

std::string Ascii(const wxString& text)
{
    return std::string(text.ToAscii());
}

// Keeps at most limit bytes. Shorter text is left unchanged.
std::string Cut(const std::string& text, size_t limit)
{
    return text.substr(0, limit);
}

// Spaces become underscores so a plain-text value stays one word.
std::string Underscored(std::string text)
{
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

// A payload filter's severity as the CEF severity.
int CefSeverity(int filterSeverity)
{
    // Maps 1 to 3, 2 to 6, 3 to 8 and 4 to 10. Any other value, including the 0 left when no
    // filter was found, gives 9.
    static const int severities[] = {3, 6, 8, 10};
    return filterSeverity >= 1 && filterSeverity <= 4 ? severities[filterSeverity - 1] : 9;
}

// Printable means space through tilde. An empty range counts as printable.
bool IsPrintable(const BYTE* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [](BYTE c) { return c >= ' ' && c <= '~'; });
}

std::string MacText(const BYTE* mac)
{
    // Reads MAC_SIZE bytes as raw text, hex-encodes them and keeps at most 24 characters.
    return Cut(Ascii(ZorRpc::toHexString(std::string(reinterpret_cast<const char*>(mac), MAC_SIZE))), MAC_TEXT_LIMIT);
}

// Builds one message: the head, then the body items in their order.
class CMessage {
public:
    // Format 0 gives plain text. Any other format gives CEF, and format 2 or higher also adds
    // labels and packet data. The record and names are held by reference, so both must outlive
    // Build.
    CMessage(const CDriverLogRecord& record, int format, CSyslogNames& names)
        : m_record(record), m_format(format), m_cef(format != 0), m_labels(format >= 2), m_names(names)
    {
    }

    // The head must run before Body, because PayloadHead sets m_payloadIncoming, which Frame
    // reads. Everything is appended to m_text, so each CMessage should be built only once.
    std::string Build()
    {
        if (m_record.IsPayloadEvent())
            PayloadHead();
        else
            PacketHead();
        Body();
        if (m_record.IsPayloadEvent())
            PayloadTail();
        if (m_labels)
            PacketData();
        // The cut can shorten the text but never lengthens it. Utf8CutLength picks a length within
        // MESSAGE_LIMIT.
        m_text.resize(std::min(m_text.size(), Utf8CutLength(m_text, MESSAGE_LIMIT, m_cef)));
        return m_text;
    }

private:
    // The name is the found filter's name, or else the rule id in digits. Without a rule it is the
    // reason's log status text, and with neither it is empty. The action starts as deny, the
    // filter may replace it, and a nonzero event type overrides both: a deny type gives deny and
    // any other type gives log.
    void PacketHead()
    {
        const int ruleId = m_record.RuleId();
        std::string name;
        int action = ACTION_DENY;
        bool found = false;
        if (ruleId != 0) {
            wxString filterName;
            found = m_names.PacketFilter(ruleId, filterName, action);
            name = found ? std::string(filterName.utf8_str()) : std::to_string(ruleId);
        } else if (m_record.Reason() != 0) {
            name = Ascii(ZorRpc::CPacketFilter::LogStatusToString(m_record.Reason()));
        }
        const std::uint16_t type = m_record.EventType();
        if (type != 0)
            action = (type & ~EVENT_TYPE_DETECT_ONLY) == EVENT_TYPE_DENY ? ACTION_DENY : ACTION_LOG;
        if (m_cef) {
            const bool logged = action == ACTION_LOG;
            // Example: rule 7 with a deny event type gives signature 21 and severity 5. Rule 7
            // that logs gives 20 and 0. Without a rule, the reason is the signature.
            const int signature = ruleId != 0 ? (logged ? SIGNATURE_LOGGED : SIGNATURE_ACTED) : m_record.Reason();
            const int severity = ruleId != 0 && logged ? SEVERITY_LOGGED : SEVERITY_DEFAULT;
            CefHead(std::to_string(signature), name, severity);
        } else {
            // The "PKT:" prefix marks a name taken from a packet filter.
            PlainHead((found ? "PKT:" : "") + name, std::string());
        }
        // Format 1 leaves out act, while plain text and format 2 write it. Detect-only events get
        // an "IDS:" prefix, and the result is cut to 32 bytes after the prefix is added.
        if (m_format != 1) {
            std::string act = (type & EVENT_TYPE_DETECT_ONLY) ? "IDS:" : "";
            act += Ascii(ZorRpc::CPacketFilter::FilterActionToString(
                static_cast<ZorRpc::CPacketFilter::_FilterAction>(action)));
            act = Cut(act, ACTION_LIMIT);
            m_text += " act=" + (m_cef ? EscapeCEFExtensionValue(act) : Underscored(act));
        }
    }

    // The filter lookup also writes m_payloadIncoming, the direction Frame uses for payload
    // events.
    void PayloadHead()
    {
        const int ruleId = m_record.RuleId();
        std::string name;
        wxString filterName;
        wxString identifier;
        int filterSeverity = 0;
        bool found = false;
        if (ruleId != 0) {
            found = m_names.PayloadFilter(ruleId, filterName, filterSeverity, identifier, m_payloadIncoming);
            name = found ? std::string(filterName.utf8_str()) : std::to_string(ruleId);
        } else {
            name = Ascii(ZorRpc::CPayloadFilter::LogStatusToString(m_record.Reason()));
        }
        if (m_cef) {
            // Without a rule, the signature is the reason's absolute value, so -7 gives "7".
            std::string signature = std::to_string(std::abs(static_cast<int>(m_record.Reason())));
            if (ruleId != 0)
                signature = identifier.empty() ? SIGNATURE_NO_IDENTIFIER : std::string(identifier.utf8_str());
            CefHead(signature, name, ruleId != 0 ? CefSeverity(filterSeverity) : SEVERITY_DEFAULT);
        } else {
            // The direction is " FWD" when the forward-flow flag is set, and " REV" otherwise.
            PlainHead((found ? "PLD:" : "") + name,
                      m_record.HasPacketFlag(PACKET_FORWARD_FLOW) ? " FWD" : " REV");
        }
    }

    // Signature and name are escaped first and then cut to 32 and 128 with Utf8CutLength, so each
    // cut applies to the escaped text. Severity closes the header, and the host id extension
    // follows.
    void CefHead(const std::string& signature, const std::string& name, int severity)
    {
        AppendCEFHeader(m_text);
        const std::string escapedSignature = EscapeCEFHeaderField(signature);
        const std::string escapedName = EscapeCEFHeaderField(name);
        m_text += escapedSignature.substr(0, Utf8CutLength(escapedSignature, SIGNATURE_LIMIT, true)) + "|" +
                  escapedName.substr(0, Utf8CutLength(escapedName, NAME_LIMIT, true)) + "|" +
                  std::to_string(severity) + "|";
        AppendHostIdExtension(m_format, m_text);
    }

    void PlainHead(const std::string& name, const std::string& direction)
    {
        // Example: the name "Block all" gives "REASON=Block_all", followed by the direction and "
        // HOSTID=" with the id.
        m_text += "REASON=" + Cut(Underscored(name), NAME_LIMIT) + direction;
        m_text += FormatNarrow(" HOSTID=%d", m_names.HostId());
    }

    // The key of an item: the plain text's or the CEF one.
    const char* Key(const char* plain, const char* cef) const { return m_cef ? cef : plain; }

    void Label(const char* label)
    {
        // Labels name the custom CEF keys and appear only for format 2 or higher.
        if (m_labels)
            m_text += label;
    }

    // A record without the outgoing flag counts as incoming.
    bool Incoming() const { return !m_record.HasPacketFlag(PACKET_OUTGOING); }

    // Transport fields need the IPv4 flag as well as the transport flag. Items are written in a
    // fixed order, ending with the repeat count.
    void Body()
    {
        const bool ip = m_record.HasPacketFlag(PACKET_HAS_IPV4);
        const bool transport = ip && m_record.HasPacketFlag(PACKET_HAS_TRANSPORT);
        if (m_record.HasPacketFlag(PACKET_HAS_ETHERNET))
            Frame();
        if (ip) {
            Address(Key("SRC", "src"), m_record.IPv4() + IPV4_SOURCE);
            Address(Key("DST", "dst"), m_record.IPv4() + IPV4_DESTINATION);
        }
        // CEF writes the length under in or out, depending on direction, while plain text uses
        // LEN. The length is cut to 16 bits.
        m_text += FormatNarrow(" %.16s=%u", m_cef ? (Incoming() ? "in" : "out") : "LEN",
                               static_cast<std::uint16_t>(m_record.PacketLength()));
        if (ip) {
            Fragment();
            m_text += FormatNarrow(" %s=", Key("PROTO", "proto")) + ProtocolName(m_record.Protocol());
        }
        if (m_record.HasPorts()) {
            m_text += FormatNarrow(" %s=%d", Key("SPT", "spt"), m_record.SourcePort());
            m_text += FormatNarrow(" %s=%d", Key("DPT", "dpt"), m_record.DestinationPort());
        }
        if (transport && m_record.Protocol() == PROTOCOL_TCP)
            TcpFlags();
        if (transport && m_record.Protocol() == PROTOCOL_ICMP) {
            const BYTE* header = m_record.Transport();
            // Key("CODE=", "") makes CEF put type and code in one value. Type 8 code 0 gives "
            // cs4=8 0" in CEF and " TYPE=8 CODE=0" in plain text.
            m_text += FormatNarrow(" %s=%d %s%d", Key("TYPE", "cs4"), header[ICMP_TYPE], Key("CODE=", ""),
                                   header[ICMP_CODE]);
            Label(" cs4Label=ICMP");
        }
        m_text += FormatNarrow(" %.16s=%u", Key("CNT", "cnt"), m_record.RepeatCount());
    }

    // CEF writes dmac and smac, plus the frame type label for format 2, and returns. Plain text
    // looks up the interface name from the record's interface address bytes.
    void Frame()
    {
        const BYTE* frame = m_record.Ethernet();
        const std::string destination = MacText(frame + ETHERNET_DESTINATION);
        const std::string source = MacText(frame + ETHERNET_SOURCE);
        if (m_cef) {
            m_text += " dmac=" + destination + " smac=" + source;
            Label((" QuellmarkHvFrameType=" + FrameTypeName(m_record.EtherType())).c_str());
            return;
        }
        wxString interfaceName;
        m_names.InterfaceName(std::string(reinterpret_cast<const char*>(m_record.At(INTERFACE_ADDRESS_OFFSET)),
                                          m_record.InterfaceAddressLength()),
                              interfaceName);
        const std::string name = Underscored(std::string(interfaceName.utf8_str()));
        const bool incoming = m_record.IsPayloadEvent() ? m_payloadIncoming : Incoming();
        // Only one of IN and OUT holds the name; the other stays empty.
        m_text += " IN=" + (incoming ? name : std::string()) + " OUT=" + (incoming ? std::string() : name);
        // The last two hex bytes are the EtherType as it appears in the frame, for example
        // ":08:00".
        m_text += FormatNarrow(" MAC=%.24s:%.24s:%02x:%02x", destination, source, frame[ETHERNET_TYPE],
                               frame[ETHERNET_TYPE + 1]);
    }

    void Address(const char* key, const BYTE* address)
    {
        // Writes the four bytes in order as dotted decimal.
        m_text += FormatNarrow(" %s=%d.%d.%d.%d", key, address[0], address[1], address[2], address[3]);
    }

    void Fragment()
    {
        const bool dontFragment = m_record.DontFragment();
        const bool moreFragments = m_record.MoreFragments();
        // Nothing is written unless DF or MF is set.
        if (!dontFragment && !moreFragments)
            return;
        const unsigned offset = m_record.FragmentOffset();
        if (m_cef) {
            // Example: DF alone at offset 0 gives " cs3=DF 0" in CEF and " DF FRAG=0" in plain
            // text.
            m_text += std::string(" cs3=") + (dontFragment ? "DF " : "") + (moreFragments ? "MF " : "") +
                      std::to_string(offset);
            Label(" cs3Label=Fragmentation Bits");
        } else {
            m_text += std::string(dontFragment ? " DF" : "") + (moreFragments ? " MF" : "") + " FRAG=" +
                      std::to_string(offset);
        }
    }

    void TcpFlags()
    {
        const std::uint8_t flags = m_record.Transport()[TCP_FLAGS];
        // The %.3s precision limits the key to three characters, which both RES and cs2 have.
        m_text += FormatNarrow(" %.3s=0x%02X", Key("RES", "cs2"), flags >> TCP_RESERVED_SHIFT);
        for (const CFlagName& name : TCP_FLAG_WORDS) {
            if (flags & name.flag)
                m_text += name.text;
        }
        Label(" cs2Label=TCP Flags");
    }

    // Unlike the packet act, this act text is neither cut nor underscored. STATUS is written only
    // for reasons below -1.
    void PayloadTail()
    {
        const std::uint16_t type = m_record.EventType();
        std::string act = (type & EVENT_TYPE_DETECT_ONLY) ? "IDS:" : "";
        act += Ascii(ZorRpc::CPayloadFilter::LogActionToString(type & ~EVENT_TYPE_DETECT_ONLY));
        m_text += " act=" + (m_cef ? EscapeCEFExtensionValue(act) : act);
        if (m_record.Reason() < -1) {
            m_text += FormatNarrow(" %s=%d", Key("STATUS", "cn2"), m_record.Reason());
            Label(" cn2Label=DPI Reason");
        }
        m_text += FormatNarrow(" %s=%u", Key("POS", "cn3"), m_record.PacketPosition());
        Label(" cn3Label=DPI Packet Position");
        m_text += FormatNarrow(" %s=%u", Key("SPOS", "cs5"), m_record.StreamPosition());
        Label(" cs5Label=DPI Stream Position");
        // A note item is written only when the record carries note bytes.
        if (m_record.NoteLength() != 0)
            Note();
        m_text += FormatNarrow(" %s=%u", Key("FLAGS", "cs6"), PayloadEventFlags(m_record.RecordFlags()));
        Label(" cs6Label=DPI Flags");
    }

    void Note()
    {
        const BYTE* note = m_record.At(NOTE_OFFSET);
        const std::string bytes(reinterpret_cast<const char*>(note), m_record.NoteLength());
        // Printable notes are underscored and cut to 64 bytes. Other notes are Base64-encoded and
        // cut to 128.
        const std::string value = IsPrintable(note, bytes.size())
                                      ? Cut(Underscored(bytes), PRINTABLE_NOTE_LIMIT)
                                      : Cut(ZorRpc::toBase64StringASCII(bytes), ENCODED_NOTE_LIMIT);
        m_text += std::string(" ") + Key("NOTE", "cs1") + "=" + (m_cef ? EscapeCEFExtensionValue(value) : value);
        Label(" cs1Label=DPI Note");
    }

    // Its Base64 padding escaped, as any "=" of a CEF value.
    void PacketData()
    {
        // Only format 2 or higher reaches this method. Nothing is added without the payload flag
        // or when the payload is empty.
        if (!m_record.HasRecordFlag(RECORD_PAYLOAD) || m_record.PayloadLength() == 0)
            return;
        const std::string payload(reinterpret_cast<const char*>(m_record.Payload()), m_record.PayloadLength());
        m_text += " QuellmarkHvPacketData=" + EscapeCEFExtensionValue(ZorRpc::toBase64StringASCII(payload));
    }

    const CDriverLogRecord& m_record;
    const int m_format;
    const bool m_cef;
    const bool m_labels;
    CSyslogNames& m_names;
    // Of a payload event: its filter's connection is incoming (or unknown).
    bool m_payloadIncoming = true;
    // Accumulates the message across all the build steps.
    std::string m_text;
};

// The configuration store's names.
class CConfiguredNames : public CSyslogNames {
public:
    // Each lookup goes straight to the configuration store.
    explicit CConfiguredNames(CConfigUpdateThread& store) : m_store(store) {}

    bool PacketFilter(int id, wxString& name, int& action) override
    {
        return m_store.GetPacketFilterInfo(id, name, action);
    }
    bool PayloadFilter(int id, wxString& name, int& severity, wxString& identifier, bool& incoming) override
    {
        return m_store.GetPayloadFilterInfo(id, name, severity, identifier, incoming);
    }
    bool InterfaceName(const std::string& mac, wxString& name) override { return m_store.GetInterfaceName(mac, name); }
    // The host name is read and then dropped. hostId stays 0 unless GetHostId writes it.
    int HostId() override
    {
        wxString hostname;
        int hostId = 0;
        m_store.GetHostId(hostname, hostId);
        return hostId;
    }

private:
    CConfigUpdateThread& m_store;
};

} // namespace

// An incomplete record gives an empty string, and the names are not consulted.
std::string FormatDriverSyslogMessage(const CDriverLogRecord& record, int format, CSyslogNames& names)
{
    if (!record.Complete())
        return std::string();
    return CMessage(record, format, names).Build();
}

// Returns false with an empty message when no configuration store is found. Otherwise it returns
// true, even if the message is empty because the record was incomplete. The first argument is
// unused.
bool CLogMpnpThread::FormatSyslogMessage(const std::string&, const CDriverLogRecord& record, std::string& message)
{
    message.clear();
    CConfigUpdateThread* store = FindConfigurationStore();
    if (store == nullptr)
        return false;
    CConfiguredNames names(*store);
    message = FormatDriverSyslogMessage(record, Syslogger().GetFormat(), names);
    return true;
}

} // namespace ZorAgent
