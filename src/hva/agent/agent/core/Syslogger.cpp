/*
 * Sends one component's records as RFC 3164 syslog datagrams over a connected UDP socket, and
 * provides helpers that build and escape CEF records. UpdateSettings reads the component's
 * settings from the configuration store only when its update tick has changed. The setters close
 * the socket when the destination changes, so that the next Open resolves and connects again. Send
 * builds the header from the cached priority prefix, a local timestamp and the host name found
 * once at construction. It then cuts the message to fit the format's datagram limit without
 * splitting a UTF-8 character or a CEF escape.
 */
#include "core/Syslogger.h"

#include <mutex>

#include <wx/strconv.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// Every record is informational.
constexpr int SEVERITY_INFORMATIONAL = 6;
// Host names are cut to at most this many bytes of UTF-8.
constexpr size_t HOST_NAME_LIMIT = 63;
constexpr int MAX_PORT = 65535;
// A UTF-8 character has at most three bytes after its first.
constexpr size_t MAX_CONTINUATION_BYTES = 3;
// Used when the host name cannot be read or converts to an empty text.
const char* const FALLBACK_HOST_NAME = "localhost";
// RFC 3164 wants English month names whatever the locale.
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsContinuationByte(char byte)
{
    // Continuation bytes have the form 10xxxxxx.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// "Mmm dd hh:mm:ss" in local time, the day padded with a blank.
bool FormatTimestamp(std::time_t seconds, std::string& text)
{
    std::tm local{};
    // The month range check guards the index into MONTHS.
    if (localtime_r(&seconds, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11)
        return false;
    text = ZorRpc::FormatNarrow("%s %2d %02d:%02d:%02d", MONTHS[local.tm_mon], local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec);
    return true;
}

std::string DetermineLocalHostName()
{
    std::string host;
    if (!ZorPlatform::GetHostName(host)) {
        ZorRpc::LogSysError(L"CSyslogger() - gethostname failed");
        return FALLBACK_HOST_NAME;
    }
    // The C library's conversion keeps state that threads must not share.
    static std::mutex conversionLock;
    wxString wide;
    {
        std::lock_guard<std::mutex> lock(conversionLock);
        // Converts the host name from the C library's multibyte encoding to wide text before
        // producing UTF-8.
        wide = wxString(host.c_str(), wxConvLibc);
    }
    if (wide.empty())
        return FALLBACK_HOST_NAME;
    std::string utf8 = ZorRpc::NarrowText(wide.wc_str(), wide.length());
    // Cut at 63 bytes without splitting a character; host names carry no CEF escapes.
    utf8.resize(Utf8CutLength(utf8, HOST_NAME_LIMIT, false));
    return utf8;
}

template <typename Escape>
std::string EscapeEach(const std::string& text, Escape escape)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
        escape(c, escaped);
    return escaped;
}

std::string Utf8(const wxString& text)
{
    return ZorRpc::NarrowText(text.wc_str(), text.length());
}

} // namespace

// Example: the text "ab" followed by the two-byte é, with limit 3. text[3] is a continuation byte,
// so end steps back to 2, giving "ab". A text no longer than the limit is returned whole.
size_t Utf8CutLength(const std::string& text, size_t limit, bool escapes)
{
    if (text.size() <= limit)
        return text.size();
    size_t end = limit;
    for (size_t steps = 0; steps < MAX_CONTINUATION_BYTES && end > 0 && IsContinuationByte(text[end]); ++steps)
        --end;
    // Still on a continuation byte after three steps (or at position 0) means the text is not
    // valid UTF-8, so the cut falls at the limit.
    if (IsContinuationByte(text[end]))
        end = limit;
    if (escapes) {
        // Counts the backslashes just before the cut. An odd count means the last one escapes the
        // dropped character, so it goes too. "a\b" with limit 2 gives "a"; "a\\b" with limit 3
        // keeps all three bytes.
        size_t backslashes = 0;
        while (backslashes < end && text[end - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            --end;
    }
    return end;
}


CSyslogger::CSyslogger(const wxString& component) : m_component(component), m_localHostName(DetermineLocalHostName())
{
    // m_facility starts at 0, so this builds the prefix: 16 * 8 + 6 gives "<134>".
    SetFacility(DEFAULT_FACILITY);
}

CSyslogger::~CSyslogger() { Close(); }

void CSyslogger::UpdateSettings()
{
    CConfigUpdateThread* store = FindConfigurationStore();
    if (store == nullptr)
        return;
    const std::uint32_t tick = store->GetLastUpdateTick();
    // Unchanged tick means nothing to reread; a store still at tick 0 matches the initial value
    // and is not read.
    if (tick == m_settingsTick)
        return;
    m_settingsTick = tick;
    bool forward = false;
    wxString server;
    int port = 0;
    int facility = 0;
    int format = 0;
    store->GetSyslogSettings(m_component, forward, server, port, facility, format);
    m_enabled = forward;
    if (!m_enabled)
        Close();
    // The format is always applied. Server, facility and port change only when the configuration
    // gives a non-empty or non-zero value.
    SetFormat(format);
    if (!server.empty())
        SetServer(server);
    if (facility != 0)
        SetFacility(facility);
    if (port != 0)
        SetPort(port);
}

void CSyslogger::Disable()
{
    m_enabled = false;
    Close();
}

bool CSyslogger::Open()
{
    if (IsOpen())
        return true;
    // The resolver would take the port modulo 65536 and send elsewhere.
    if (m_port < 1 || m_port > MAX_PORT) {
        ZorRpc::LogError(L"CSyslogger::Open() - port %d of %.128s is out of range", m_port, m_server);
        return false;
    }
    m_socket = ZorPlatform::CreateUdpSocket();
    if (!IsOpen()) {
        ZorRpc::LogSysError(L"CSyslogger::Open() - socket() failed.");
        return false;
    }
    ZorPlatform::CIPv4Endpoint endpoint;
    const int error = ZorPlatform::ResolveIPv4(Utf8(m_server), std::to_string(m_port), endpoint,
                                               ZorPlatform::SocketProtocol::Udp);
    if (error != 0) {
        ZorRpc::LogError(L"CSyslogger::Open() - getaddrinfo(%.128s) failed: %.128hs", m_server,
                         ZorPlatform::ResolveErrorText(error));
        Close();
        return false;
    }
    // Connecting fixes the UDP destination, so Send can use plain sends.
    if (!ZorPlatform::ConnectSocket(m_socket, endpoint)) {
        ZorRpc::LogSysError(L"CSyslogger::Open() - connect failed");
        Close();
        return false;
    }
    return true;
}

void CSyslogger::Close()
{
    if (!IsOpen())
        return;
    ZorPlatform::CloseSocket(m_socket);
    m_socket = ZorPlatform::INVALID_SOCKET;
}

bool CSyslogger::Send(const std::string& message, std::time_t seconds)
{
    std::string datagram;
    if (!IsOpen() || !BuildDatagram(message, seconds, datagram))
        return false;
    // Any non-negative send result counts as success.
    return ZorPlatform::SocketSend(m_socket, datagram.data(), datagram.size()) >= 0;
}

bool CSyslogger::BuildDatagram(const std::string& message, std::time_t seconds, std::string& datagram) const
{
    std::string timestamp;
    if (!FormatTimestamp(seconds, timestamp))
        return false;
    // The header looks like "<134>Jan  5 09:03:07 host ".
    datagram = m_priorityPrefix + timestamp + ' ' + m_localHostName + ' ';
    const size_t limit = DatagramLimit();
    // When the header already fills the limit, room is 0 and the message is dropped entirely.
    const size_t room = limit > datagram.size() ? limit - datagram.size() : 0;
    datagram.append(message, 0, Utf8CutLength(message, room, IsCEF()));
    return true;
}

size_t CSyslogger::DatagramLimit() const
{
    return m_format >= 2 ? LONG_DATAGRAM_LIMIT : SHORT_DATAGRAM_LIMIT;
}

void CSyslogger::SetServer(const wxString& server)
{
    // A server that differs only in case keeps the socket, though the new spelling is still
    // stored.
    if (server.CmpNoCase(m_server) != 0)
        Close();
    m_server = server;
}

void CSyslogger::SetPort(int port)
{
    if (port != m_port)
        Close();
    m_port = port;
}

void CSyslogger::SetFacility(int facility)
{
    if (facility == m_facility)
        return;
    // Priority is facility * 8 + 6; facility 1 gives "<14>".
    m_priorityPrefix = ZorRpc::FormatNarrow("<%d>", facility * 8 + SEVERITY_INFORMATIONAL);
    m_facility = facility;
}

void CSyslogger::SetFormat(int format) { m_format = format; }

void AppendCEFHeader(std::string& record)
{
    CAgentApp* app = FindAgentApp();
    // Without the application object, vendor and product are empty fields.
    const std::string vendor = app != nullptr ? app->GetCompanyNameAscii() : std::string();
    const std::string product = app != nullptr ? app->GetProductNameAscii() : std::string();
    record += ZorRpc::FormatNarrow("CEF:0|%s|%s|7.5.0.5914|", EscapeCEFHeaderField(vendor),
                                   EscapeCEFHeaderField(product));
}

void AppendHostIdExtension(int format, std::string& record)
{
    wxString hostname;
    int hostId = 0;
    if (CConfigUpdateThread* store = FindConfigurationStore())
        store->GetHostId(hostname, hostId);
    // The host id stays 0 when there is no configuration store; the host name is not used.
    record += ZorRpc::FormatNarrow("cn1=%d", hostId);
    if (format > 1)
        record += " cn1Label=Host ID";
}

std::string EscapeCEFHeaderField(const std::string& text)
{
    // "a|b\nc" becomes "a\|b c".
    return EscapeEach(text, [](char c, std::string& out) {
        if (c == '\\' || c == '|')
            out += '\\';
        out += c == '\r' || c == '\n' ? ' ' : c;
    });
}

// The wide text is converted to UTF-8 before escaping.
std::string EscapeCEFHeaderField(const wxString& text) { return EscapeCEFHeaderField(Utf8(text)); }

std::string EscapeCEFExtensionValue(const std::string& text)
{
    // "x=1" followed by a line feed becomes "x\=1\n", with a literal backslash and n.
    return EscapeEach(text, [](char c, std::string& out) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '=')
            out.append({'\\', c});
        else
            out += c;
    });
}

std::string EscapeCEFExtensionValue(const wxString& text) { return EscapeCEFExtensionValue(Utf8(text)); }

} // namespace ZorAgent
