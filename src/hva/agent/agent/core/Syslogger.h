// The syslog sender of one agent component, and the pieces of the Common
// Event Format (CEF) records that the components send through it.
//
// A component sends one event like this:
//
//     sender.UpdateSettings();
//     if (!sender.IsForwarding())
//         return true;                         // nothing configured: not an error
//     if (!sender.Open())
//         return false;                        // the reason is logged
//     std::string record;
//     if (sender.IsCEF()) {
//         AppendCEFHeader(record);
//         record += signatureId + "|" + EscapeCEFHeaderField(name) + "|" + severity + "|";
//         AppendHostIdExtension(sender.GetFormat(), record);
//         record += " msg=" + EscapeCEFExtensionValue(text);
//     } else {
//         record = plainText;
//     }
//     return sender.Send(record, eventSeconds);
//
// Every text that comes from outside the component (names, paths, log lines)
// goes through one of the two escaping functions: a raw "|" or "=" would shift
// every later field for the receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <wx/string.h>

#include "platform/Sockets.h"

namespace ZorAgent {

// Sends one component's records as UDP datagrams in the BSD syslog layout
// (RFC 3164): "<priority>Mmm dd hh:mm:ss host message". Its settings come from
// the configuration's syslog entry for the component. A sender belongs to one
// thread; it has no lock of its own.
class CSyslogger {
public:
    static constexpr int DEFAULT_FACILITY = 16;
    static constexpr int DEFAULT_PORT = 514;
    // The longest datagram of formats 0 and 1 (the classic syslog limit), and of
    // format 2 and above (the largest UDP payload over IPv4).
    static constexpr size_t SHORT_DATAGRAM_LIMIT = 1024;
    static constexpr size_t LONG_DATAGRAM_LIMIT = 65507;

    // component: the name that the configuration's syslog entries apply to.
    explicit CSyslogger(const wxString& component);
    ~CSyslogger();
    CSyslogger(const CSyslogger&) = delete;
    CSyslogger& operator=(const CSyslogger&) = delete;

    // Re-reads the component's settings when the configuration changed since
    // the last read. Disabling closes the socket; an empty server or a zero port
    // or facility keeps the value in use.
    void UpdateSettings();
    // Stops sending and closes the socket, until a later configuration
    // change enables the sender again.
    void Disable();
    // Enabled and with a server: records are to be built and sent.
    bool IsForwarding() const { return m_enabled && !m_server.empty(); }

    // True when the socket is open or could be opened; a failure is logged and
    // leaves the socket closed, so the next attempt opens again.
    bool Open();
    bool IsOpen() const { return m_socket != ZorPlatform::INVALID_SOCKET; }
    void Close();

    // Sends the message with the header for the time (seconds since 1970, shown
    // in local time). False when the socket is not open or reports an error
    // (errno tells which), or when the time cannot be shown.
    bool Send(const std::string& message, std::time_t seconds);
    // The datagram that Send sends: header and message, the message cut at the
    // format's limit without splitting a UTF-8 character or, for CEF, an escape
    // sequence.
    bool BuildDatagram(const std::string& message, std::time_t seconds, std::string& datagram) const;

    // Changing server (compared without case) or port closes the socket, so
    // that the next Open reaches the new destination.
    void SetServer(const wxString& server);
    void SetPort(int port);
    void SetFacility(int facility);
    void SetFormat(int format);

    // 0 plain text; 1 CEF; 2 and above CEF with extension labels and long datagrams.
    int GetFormat() const { return m_format; }
    bool IsCEF() const { return m_format != 0; }
    // The name written into every datagram: UTF-8, at most 63 bytes.
    const std::string& GetLocalHostName() const { return m_localHostName; }

private:
    size_t DatagramLimit() const;

    const wxString m_component;
    bool m_enabled = false;
    int m_facility = 0;
    int m_format = 0;
    wxString m_server;
    int m_port = DEFAULT_PORT;
    std::uint32_t m_settingsTick = 0;
    std::string m_localHostName;
    std::string m_priorityPrefix;
    ZorPlatform::SOCKET m_socket = ZorPlatform::INVALID_SOCKET;
};

// Appends "CEF:0|vendor|product|7.5.0.5914|" with the agent's ASCII company
// and product names. The component appends signature id, name and severity,
// each followed by "|", then the extension.
void AppendCEFHeader(std::string& record);

// Appends "cn1=<host id>" with the configured host id (0 without a
// configuration), and for a format above 1 " cn1Label=Host ID".
void AppendHostIdExtension(int format, std::string& record);

// The length of the longest start of the text within the limit that ends
// neither inside a UTF-8 character nor, with escapes, between a "\" and the
// character it escapes. A text that is not UTF-8 is cut at the limit.
size_t Utf8CutLength(const std::string& text, size_t limit, bool escapes);

// A text (UTF-8) as a CEF header field: "\" and "|" escaped with "\", CR and
// LF as blanks (a header is one line). Other bytes are kept.
std::string EscapeCEFHeaderField(const std::string& text);
std::string EscapeCEFHeaderField(const wxString& text);

// A text (UTF-8) as a CEF extension value: "\" and "=" escaped with "\", CR
// and LF written as "\r" and "\n". Other bytes are kept.
std::string EscapeCEFExtensionValue(const std::string& text);
std::string EscapeCEFExtensionValue(const wxString& text);

} // namespace ZorAgent
