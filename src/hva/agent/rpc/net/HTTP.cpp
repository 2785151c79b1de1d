/*
 * An HTTP/1.x message layer over the OpenSSL BIO chain held in m_Bio, with or without TLS. Headers
 * are read line by line with BIO_gets into a map keyed by lower-cased name. Bodies are read up to
 * their Content-Length through CBioInputStream, optionally through a zlib decoder, and are written
 * through CBioOutputStream. Socket waits run through the BIO retry helpers, bounded by
 * m_SocketTimeout and, for reads and the handshake, by m_Deadline. A body read that fails once its
 * length is known sets m_MessageBoundaryLost, because where the next message starts is then
 * unknown; FreeBIO clears this flag along with the chain and the trace BIOs attached to it.
 */
#include "rpc/net/HTTP.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/err.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "rpc/net/BioStream.h"
#include "rpc/net/BodyDump.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

// Outgoing headers are stored under the name as given. Received headers are found by lower-casing
// the name asked for, so these mixed-case spellings serve both.
const wxString CHTTP::m_HeaderAcceptEncoding = wxS("Accept-Encoding");
const wxString CHTTP::m_HeaderConnection = wxS("Connection");
const wxString CHTTP::m_HeaderContentEncoding = wxS("Content-Encoding");
const wxString CHTTP::m_HeaderContentLength = wxS("Content-Length");
const wxString CHTTP::m_HeaderContentType = wxS("Content-Type");
const wxString CHTTP::m_HeaderTransferEncoding = wxS("Transfer-Encoding");
const wxString CHTTP::m_HeaderUserAgent = wxS("User-Agent");
const wxString CHTTP::m_HeaderHvaUserdataPrefix = wxS("X-HVA-Userdata-");
const wxString CHTTP::m_EncodingGzip = wxS("gzip");
const wxString CHTTP::m_EncodingDeflate = wxS("deflate");
const wxString CHTTP::m_EncodingIdentity = wxS("identity");
const wxString CHTTP::m_ConnectionClose = wxS("close");
const wxString CHTTP::s_Trace = wxS("HTTP");

namespace {

// Longest header line accepted, and also the size of the BIO_gets buffer.
constexpr size_t LINE_LIMIT = 32768;
// Size of the stack buffer that body copies move data through.
constexpr size_t COPY_CHUNK = 2048;
// Floor for SetSocketTimeout.
constexpr int MINIMUM_SOCKET_TIMEOUT = 60;
// Most SSL_shutdown rounds that ShutdownTLS makes.
constexpr int SHUTDOWN_ROUNDS = 5;
// A peer that does not answer close_notify at once is not waited for: its
// connection would keep a slot that a new one needs.
constexpr long CLOSE_NOTIFY_WAIT_SECONDS = 1;

} // namespace

// Only ASCII decimal digits are accepted: no sign, no spaces and not empty. The value is capped at
// INT64_MAX to fit the signed byte counters of the streams.
bool CHTTP::ParseContentLength(const wxString& text, std::uint64_t& length)
{
    constexpr std::uint64_t maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c.GetValue() - '0');
        // Overflow is checked before multiplying. For example, "9223372036854775807" passes, while
        // "9223372036854775808" fails at its last digit, because 922337203685477580 > (max - 8) /
        // 10 = 922337203685477579.
        if (value > (maximum - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    length = value;
    return true;
}

// Both trace switches are read once here, so changing the trace masks later does not affect this
// object.
CHTTP::CHTTP(CSSLContext* context)
    : m_TraceCleartext(wxLog::IsAllowedTraceMask(wxS("HTTPCleartext"))),
      m_Trace(LogTraceIsEnabled(s_Trace)),
      m_Context(context)
{
}

CHTTP::~CHTTP()
{
    FreeBIO();
    m_OutgoingHeaders.clear();
    FreeReceivedHeaders();
    m_Context = nullptr;
}

void CHTTP::SetSocketTimeout(int seconds)
{
    // Values under 60 are raised to 60. For example, 0 and 10 become 60, and 120 stays 120.
    m_SocketTimeout = seconds < MINIMUM_SOCKET_TIMEOUT ? MINIMUM_SOCKET_TIMEOUT : seconds;
}

bool CHTTP::IsConnected() const
{
    return m_Bio && BioSocket(m_Bio) != ZorPlatform::INVALID_SOCKET;
}

SSL* CHTTP::GetSSL() const
{
    // The SSL BIO may sit anywhere in the chain. A plain connection has none, so its SSL,
    // certificate and cipher are all null.
    BIO* sslBio = m_Bio ? BIO_find_type(m_Bio, BIO_TYPE_SSL) : nullptr;
    SSL* ssl = nullptr;
    if (sslBio)
        BIO_get_ssl(sslBio, &ssl);
    return ssl;
}

CSSLCert* CHTTP::GetPeerCertificate()
{
    SSL* ssl = GetSSL();
    // SSL_get1_peer_certificate returns a counted reference, which goes to CSSLCert::New.
    return ssl ? CSSLCert::New(SSL_get1_peer_certificate(ssl)) : nullptr;
}

const SSL_CIPHER* CHTTP::GetCipher() const
{
    SSL* ssl = GetSSL();
    return ssl ? SSL_get_current_cipher(ssl) : nullptr;
}

// ---- headers --------------------------------------------------------------

void CHTTP::AddHTTPHeader(const wxString& name, const wxString& value)
{
    // An empty name or value is ignored, and a second value for the same key replaces the first.
    if (!name.empty() && !value.empty())
        m_OutgoingHeaders[name] = value;
}

bool CHTTP::RemoveHTTPHeader(const wxString& name)
{
    if (name.empty() || m_OutgoingHeaders.empty())
        return false;
    return m_OutgoingHeaders.erase(name) > 0;
}

bool CHTTP::GetOutgoingHeader(const wxString& name, wxString& value) const
{
    if (name.empty() || m_OutgoingHeaders.empty())
        return false;
    auto found = m_OutgoingHeaders.find(name);
    if (found == m_OutgoingHeaders.end())
        return false;
    value = found->second;
    return true;
}

bool CHTTP::GetReceivedHeader(const wxString& name, wxString& value) const
{
    if (name.empty() || m_ReceivedHeaders.empty())
        return false;
    // Received names are stored lower-cased, so "Content-Length" finds the entry "content-length".
    auto found = m_ReceivedHeaders.find(name.Lower());
    if (found == m_ReceivedHeaders.end())
        return false;
    value = found->second;
    return true;
}

// The index walks the map in its iteration order. An index at or past the end gives false.
bool CHTTP::GetReceivedHeader(size_t index, wxString& name, wxString& value) const
{
    if (m_ReceivedHeaders.empty() || index > m_ReceivedHeaders.size())
        return false;
    auto entry = m_ReceivedHeaders.begin();
    for (size_t i = 0; i < index && entry != m_ReceivedHeaders.end(); ++i)
        ++entry;
    if (entry == m_ReceivedHeaders.end())
        return false;
    name = entry->first;
    value = entry->second;
    return true;
}

void CHTTP::FreeReceivedHeaders() { m_ReceivedHeaders.clear(); }

bool CHTTP::ReadHeaders()
{
    if (!IsConnected()) {
        LogError(L"CHTTP::ReadHeaders() - not connected.");
        return false;
    }
    FreeReceivedHeaders();
    m_ReceivedContentLength = 0;
    for (;;) {
        // The count is checked before each line, so a peer that sends headers without end is cut
        // off.
        if (m_ReceivedHeaders.size() >= m_HeaderLimit) {
            LogError(L"CHTTP::ReadHeaders() - too many header lines received.");
            return false;
        }
        wxString line;
        if (!ReadOneLine(line))
            return false;
        // ReadOneLine gives an empty string only when the peer closed. A blank line still holds
        // its line end, so the two cases are told apart here.
        if (line.empty()) {
            LogError(L"CHTTP::ReadHeaders() - connection closed before end of header fields.");
            return false;
        }
        // Trailing white space, the CRLF included, is trimmed. A line that was only "\r\n" becomes
        // empty and marks the end of the headers.
        line.Trim(true);
        if (line.empty())
            return true;
        size_t colon = line.find(wxS(':'));
        if (colon == wxString::npos) {
            LogError(L"CHTTP::ReadHeaders() - invalid header received: '%.128s'", EscapeControlCharacters(line));
            return false;
        }
        wxString value = line.substr(colon + 1);
        // For example, "Content-Length:  42" is stored as "content-length" with the value "42". A
        // repeated header keeps its last value.
        m_ReceivedHeaders[line.substr(0, colon).Lower()] = value.Trim(false);
    }
}

bool CHTTP::WriteHeaders(const wxString& host, std::uint64_t length, bool flush)
{
    wxString block;
    // NO_CONTENT_LIMIT as the length means no Content-Length line is sent.
    if (length != NO_CONTENT_LIMIT)
        block << m_HeaderContentLength << wxS(": ") << toString(static_cast<unsigned long long>(length)) << wxS("\r\n");
    if (!host.empty())
        block << wxS("Host: ") << host << wxS("\r\n");
    if (!m_UserAgent.empty())
        block << m_HeaderUserAgent << wxS(": ") << m_UserAgent << wxS("\r\n");
    for (const auto& header : m_OutgoingHeaders)
        block << header.first << wxS(": ") << header.second << wxS("\r\n");
    block << wxS("\r\n");
    if (m_Trace) {
        // The trace leaves out the block's last four characters, its two final CRLFs.
        int shown = block.length() >= 4 ? static_cast<int>(block.length() - 4) : 0;
        LogTrace(s_Trace, L"Writing the following HTTP headers:\n%.*s", shown, block);
    }
    return Write(block, flush);
}

// ---- lines and writes -----------------------------------------------------

bool CHTTP::ReadOneLine(wxString& line)
{
    if (!IsConnected()) {
        LogError(L"CHTTP::ReadOneLine() - not connected.");
        return false;
    }
    line.clear();
    // One BIO_gets call may return only part of a line, so the bytes collect here across calls.
    std::string bytes;
    std::vector<char> buffer(LINE_LIMIT);
    for (;;) {
        // Clearing the queue means OpenSSLError below reports only this call's errors.
        ERR_clear_error();
        int count = BIO_gets(m_Bio, buffer.data(), static_cast<int>(buffer.size()));
        // A close before a newline also returns an empty line, even if part of a line was read.
        if (count == 0)
            return true;  // the peer closed the connection
        if (count > 0) {
            bytes.append(buffer.data(), static_cast<size_t>(count));
            // The limit counts the whole line across calls. For example, a 40000-byte line fails
            // on the second call.
            if (bytes.size() > LINE_LIMIT) {
                LogError(L"CHTTP::ReadOneLine() - read %Iu bytes from peer without encountering a newline. Our limit "
                         L"is %u bytes",
                         bytes.size(), static_cast<unsigned>(LINE_LIMIT));
                return false;
            }
            // A line ends only at '\n'. Anything else means the buffer filled up or the rest of
            // the line has not arrived yet.
            if (bytes.back() == '\n')
                break;
        }
        // Each wait uses the socket time-out, shortened to the time left before the deadline.
        switch (BioWaitForRetry(m_Bio, m_Deadline.WaitSeconds(m_SocketTimeout))) {
        case BioRetry::Ready:
            continue;
        case BioRetry::Failed:
            LogDeadlinePassed();
            return false;
        case BioRetry::None:
            if (count > 0)
                continue;  // the BIO handed over what fitted; the line goes on
            LogError(L"CHTTP::ReadOneLine() - BIO_gets() returned count of %d. OpenSSL %.128s", count, OpenSSLError());
            return false;
        }
    }
    // The collected bytes become the line only once it ends.
    line = WidenText(bytes.data(), bytes.size());
    if (m_Trace) {
        size_t shown = line.length();
        // Up to two trailing white-space characters (the CR and LF) are kept out of the trace.
        for (int i = 0; i < 2 && shown > 0 && wxIsspace(line[shown - 1]); ++i)
            --shown;
        LogTrace(s_Trace, L"ReadOneLine() - got: %s", EscapeControlCharacters(line.Left(shown)));
    }
    return true;
}

bool CHTTP::Write(const wxString& text, bool flush)
{
    // The text goes out as UTF-8.
    wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryInputStream in(utf8.data(), utf8.length());
    return Write(in, flush);
}

bool CHTTP::Write(wxInputStream& in, bool flush)
{
    // A stream is made for each call and does not own m_Bio.
    CBioOutputStream out(m_Bio, m_SocketTimeout);
    return DoWrite(in, out, flush);
}

bool CHTTP::WriteContent(wxInputStream& in)
{
    // The dump restores m_Bio's callback when it goes out of scope at return, after the write and
    // the flush.
    CBodyDump dump(m_Bio, m_DataTrace, "write");
    wxString coding;
    // Compressed, the body would show its secrets in a form that the dump
    // cannot mask.
    if (GetOutgoingHeader(m_HeaderContentEncoding, coding))
        dump.Hide(Format(L"it is %s-coded", coding));
    CBioOutputStream out(m_Bio, m_SocketTimeout);
    return DoWrite(in, out, true, &dump);
}

bool CHTTP::DoWrite(wxInputStream& in, CBioOutputStream& out, bool flush, CBodyDump* dump)
{
    if (!IsConnected()) {
        LogError(L"CHTTP::DoWrite() - not connected.");
        return false;
    }
    bool written = true;
    char chunk[COPY_CHUNK];
    // After a failed write the input is still drained, so the whole body passes through the dump's
    // count, but nothing more is sent.
    while (in.IsOk()) {
        size_t count = in.Read(chunk, sizeof chunk).LastRead();
        if (count == 0)
            break;
        if (dump)
            dump->Append(chunk, count);
        if (written && !out.WriteAll(chunk, count))
            written = false;
    }
    // A body that ends early would leave the peer waiting for the announced length.
    if (in.GetLastError() != wxSTREAM_EOF)
        written = false;
    // Sync runs even after a failed write.
    if (flush)
        out.Sync();
    return written;
}

// The limit applies to what the input yields, which means decoded bytes when a decoder sits in
// front. Only an input that ends in EOF gives true; a read error or time-out gives false.
bool CHTTP::DoRead(wxInputStream& in, wxOutputStream& out, std::uint64_t limit, CBodyDump* dump)
{
    char chunk[COPY_CHUNK];
    std::uint64_t total = 0;
    while (in.IsOk()) {
        size_t count = in.Read(chunk, sizeof chunk).LastRead();
        if (count == 0)
            break;
        total += count;
        // A chunk that crosses the limit is rejected whole, and none of it is written.
        if (total > limit) {
            LogError(L"CHTTP::DoRead() - content exceeds the limit of %I64u bytes", limit);
            return false;
        }
        if (dump)
            dump->Append(chunk, count);
        if (!out.WriteAll(chunk, count)) {
            LogError(L"CHTTP::DoRead() - write to output stream failed");
            return false;
        }
    }
    return in.GetLastError() == wxSTREAM_EOF;
}

bool CHTTP::WaitWithTimeout(bool read, bool write)
{
    return BioWaitWithTimeout(m_Bio, read, write, m_SocketTimeout);
}

// ---- bodies ---------------------------------------------------------------

bool CHTTP::ReadContent(wxOutputStream& out, int& status, wxString& statusText)
{
    // Resetting first means every failure leaves the length at 0.
    m_ReceivedContentLength = 0;
    if (!IsConnected()) {
        LogError(L"CHTTP::Read() - not connected.");
        return false;
    }
    status = 200;
    statusText = wxS("OK");
    wxString lengthText;
    if (GetReceivedHeader(m_HeaderContentLength, lengthText) &&
        !ParseContentLength(lengthText, m_ReceivedContentLength)) {
        LogError(L"CHTTP::Read() - invalid Content-Length received: '%.128s'", lengthText);
        m_MessageBoundaryLost = true;
        return false;
    }
    if (m_Trace)
        LogTrace(s_Trace, L"Reading %Iu octets of content.", m_ReceivedContentLength);
    // An empty body needs no dump and no reading.
    if (m_ReceivedContentLength == 0)
        return true;

    CBodyDump dump(m_Bio, m_DataTrace, "read");
    // A body from a peer that has not authenticated is dumped as its length only.
    if (!m_PeerBodiesShown)
        dump.Hide(wxS("the peer has not authenticated"));
    // The raw stream stops at the announced length, so bytes of a following message stay in the
    // BIO. Each of its waits is also bounded by m_Deadline.
    CBioInputStream raw(m_Bio, m_ReceivedContentLength, m_SocketTimeout, &m_Deadline);
    wxString coding;
    GetReceivedHeader(m_HeaderContentEncoding, coding);
    std::unique_ptr<wxInputStream> decoder;
    // Coding names are compared without regard to case: gzip expects a gzip header, and deflate a
    // zlib wrapper.
    if (coding.IsSameAs(m_EncodingGzip, false)) {
        decoder = std::make_unique<wxZlibInputStream>(raw, wxZLIB_GZIP);
    } else if (coding.IsSameAs(m_EncodingDeflate, false)) {
        decoder = std::make_unique<wxZlibInputStream>(raw, wxZLIB_ZLIB);
    } else if (!coding.empty() && !coding.IsSameAs(m_EncodingIdentity, false)) {
        status = 415;
        statusText = wxS("Unsupported Media Type");
        dump.Hide(wxS("its coding is not supported"));
        return SkipContent(raw, dump);
    }
    if (CopyContent(raw, decoder.get(), out, dump))
        return true;
    // Only a passed deadline is logged here. Other failures are logged where they happen.
    LogDeadlinePassed();
    return false;
}

void CHTTP::LogDeadlinePassed() const
{
    if (m_Deadline.HasPassed())
        LogError(L"CHTTP::Read() - the message did not arrive whole within its time limit.");
}

bool CHTTP::CopyContent(CBioInputStream& raw, wxInputStream* decoder, wxOutputStream& out, CBodyDump& dump)
{
    // Without a decoder the announced length is checked against the limit before any read. With a
    // decoder the limit applies to the decoded bytes in DoRead.
    if (!decoder && m_ReceivedContentLength > m_ContentLimit) {
        LogError(L"CHTTP::Read() - content of %I64u octets exceeds the limit of %I64u bytes", m_ReceivedContentLength,
                 m_ContentLimit);
        m_MessageBoundaryLost = true;
        return false;
    }
    if (!DoRead(decoder ? *decoder : raw, out, m_ContentLimit, &dump)) {
        m_MessageBoundaryLost = true;
        return false;
    }
    return FinishContent(raw);
}

// The body of an unsupported coding is read and dropped, so that it is never
// taken for the next message; one too large to read marks the connection lost.
bool CHTTP::SkipContent(CBioInputStream& raw, CBodyDump& dump)
{
    // A body too large to skip is not read. The call still succeeds with status 415 set, but the
    // connection cannot carry another message.
    if (m_ReceivedContentLength > m_ContentLimit) {
        m_MessageBoundaryLost = true;
        return true;
    }
    wxCountingOutputStream discard;
    if (!DoRead(raw, discard, NO_CONTENT_LIMIT, &dump)) {
        m_MessageBoundaryLost = true;
        return false;
    }
    return FinishContent(raw);
}

// Consumes what a decoder left of the body (bytes after the end of the
// compressed data) and checks that the whole announced length arrived.
bool CHTTP::FinishContent(CBioInputStream& raw)
{
    // A decoder may stop at the end of the compressed data before the announced length is used up.
    // Reset clears the stream's state so the rest can be read and dropped. A read error or
    // time-out is not tried again.
    if (static_cast<std::uint64_t>(raw.TellI()) < m_ReceivedContentLength && raw.GetLastError() != wxSTREAM_READ_ERROR) {
        raw.Reset();
        wxCountingOutputStream discard;
        DoRead(raw, discard);
    }
    auto received = static_cast<std::uint64_t>(raw.TellI());
    // Fewer bytes than announced means the peer closed early.
    if (received < m_ReceivedContentLength) {
        LogError(L"CHTTP::Read() - connection closed after %I64u of %I64u octets of content.", received,
                 m_ReceivedContentLength);
        m_MessageBoundaryLost = true;
        return false;
    }
    return true;
}

// Returns null when the peer sent no Accept-Encoding or when cleartext tracing is on, so the trace
// shows the plain body. Otherwise the first gzip or deflate token, in the peer's order, adds a
// Content-Encoding header and returns a new level-9 zlib stream over out. For example,
// "deflate,gzip" picks deflate. Tokens are compared whole, so " gzip" (with a space) or "gzip;q=1"
// do not match.
wxOutputStream* CHTTP::AttachResponseContentFilters(wxOutputStream& out)
{
    wxString accepted;
    if (!GetReceivedHeader(m_HeaderAcceptEncoding, accepted) || m_TraceCleartext)
        return nullptr;
    size_t start = 0;
    // start may equal the length, so an empty last token after a trailing comma is still checked.
    while (start <= accepted.length()) {
        size_t comma = accepted.find(wxS(','), start);
        size_t end = comma == wxString::npos ? accepted.length() : comma;
        wxString token = accepted.substr(start, end - start);
        if (token.IsSameAs(m_EncodingGzip, false)) {
            AddHTTPHeader(m_HeaderContentEncoding, m_EncodingGzip);
            return new wxZlibOutputStream(out, 9, wxZLIB_GZIP);
        }
        if (token.IsSameAs(m_EncodingDeflate, false)) {
            AddHTTPHeader(m_HeaderContentEncoding, m_EncodingDeflate);
            return new wxZlibOutputStream(out, 9, wxZLIB_ZLIB);
        }
        if (comma == wxString::npos)
            break;
        start = comma + 1;
    }
    return nullptr;
}

// ---- connection -----------------------------------------------------------

CHTTP::HandshakeResult CHTTP::Handshake(const wxString& where, long waitSeconds)
{
    for (;;) {
        // The error queue and errno are cleared before each attempt, so what follows reflects only
        // that attempt.
        ERR_clear_error();
        errno = 0;
        long result = BIO_do_handshake(m_Bio);
        if (result > 0)
            return HandshakeResult::Done;
        int systemError = errno;
        if (result < 0) {
            // A retry waits for up to waitSeconds, shortened by the deadline. A failed wait ends
            // as TimedOut, and a call that asked for no retry falls through to the checks below.
            BioRetry retry = BioWaitForRetry(m_Bio, m_Deadline.WaitSeconds(waitSeconds));
            if (retry == BioRetry::Ready)
                continue;
            if (retry == BioRetry::Failed)
                return HandshakeResult::TimedOut;
        }
        SSL* ssl = GetSSL();
        // A chain without an SSL BIO is treated as an SSL error.
        int error = ssl ? SSL_get_error(ssl, static_cast<int>(result)) : SSL_ERROR_SSL;
        // An error other than a syscall failure or a clean close, or any queued OpenSSL error,
        // fails the handshake. The message is logged again while the queue still holds entries.
        if ((error != SSL_ERROR_SYSCALL && error != SSL_ERROR_ZERO_RETURN) || ERR_peek_error() != 0) {
            do {
                LogError(L"%s - BIO_do_handshake() failed, OpenSSL %.128s", where, OpenSSLError());
            } while (ERR_peek_error() != 0);
            return HandshakeResult::Failed;
        }
        // With unexpected ends of file ignored, OpenSSL 3 reports one as -1
        // without a system error.
        if (result < 0 && systemError != 0) {
            LogError(L"%s - BIO_do_handshake() failed, %.128s", where, ErrnoToString(systemError));
            return HandshakeResult::Failed;
        }
        // A peer that closes before it sent a byte only checked that the port
        // is open.
        if (SSL_is_server(ssl) && BIO_number_read(SSL_get_rbio(ssl)) == 0)
            LogTrace(s_Trace, L"%s - the peer closed the connection before the handshake began.", where);
        else
            LogError(L"%s - BIO_do_handshake() failed - peer closed connection.", where);
        // A close with no OpenSSL and no system error is reported as PeerClosed.
        return HandshakeResult::PeerClosed;
    }
}

// At most a few rounds of close_notify: the peer may close first or not answer.
void CHTTP::ShutdownTLS(SSL* ssl)
{
    for (int round = 0; round < SHUTDOWN_ROUNDS; ++round) {
        ERR_clear_error();
        // The first SSL_shutdown sends close_notify and answers 0. The second waits for the peer's
        // reply, and 1 means both sides have closed.
        int result = SSL_shutdown(ssl);
        if (result == 0)
            result = SSL_shutdown(ssl);
        if (result == 1)
            return;
        if (result == 0)
            continue;
        int error = SSL_get_error(ssl, result);
        // Each wait in the direction OpenSSL asks for lasts at most one second, and a failed wait
        // ends the shutdown.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!BioWaitWithTimeout(m_Bio, error == SSL_ERROR_WANT_READ, error == SSL_ERROR_WANT_WRITE,
                                    CLOSE_NOTIFY_WAIT_SECONDS))
                return;
        } else if (error != SSL_ERROR_SYSCALL || ERR_peek_error() == 0) {
            return;  // done (the peer closed first) or failed for good
        }
    }
}

bool CHTTP::Disconnect()
{
    // With no chain there is nothing to close.
    if (!m_Bio)
        return true;
    if (m_Trace)
        LogTrace(s_Trace, L"Disconnect() - disconnecting");
    // A TLS close runs only when the chain holds an SSL BIO.
    if (SSL* ssl = GetSSL())
        ShutdownTLS(ssl);
    return FreeBIO();
}

bool CHTTP::FreeBIO()
{
    if (!m_Bio)
        return true;
    // The trace BIOs attached as callback arguments are collected first and freed only after the
    // chain, because the chain's callbacks can still refer to them while it is being freed.
    std::vector<BIO*> traces;
    for (BIO* bio = m_Bio; bio; bio = BIO_next(bio)) {
        if (BIO* trace = reinterpret_cast<BIO*>(BIO_get_callback_arg(bio)))
            traces.push_back(trace);
    }
    BIO_free_all(m_Bio);
    m_Bio = nullptr;
    // m_DataTrace pointed into one of those trace BIOs, so it is cleared with them.
    m_DataTrace = nullptr;
    for (BIO* trace : traces)
        BIO_free_all(trace);
    // A new connection starts with a known message boundary.
    m_MessageBoundaryLost = false;
    return true;
}

} // namespace ZorRpc
