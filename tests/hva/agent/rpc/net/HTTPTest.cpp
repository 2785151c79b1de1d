// The message layer through a plain server connection on a socket pair: the
// test plays the peer byte by byte.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "RawSocket.h"
#include "rpc/net/HTTPServer.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"

using namespace ZorRpc;

namespace {

// Builds a POST /cmd request whose Content-Length is the byte size of body, so a 5-byte body gives
// "Content-Length: 5". Each header in headers must already end in CRLF, because it is placed
// directly before Content-Length.
std::string Request(const std::string& headers, const std::string& body)
{
    return "POST /cmd HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each test gets a server connection accepted on the near end of a socket pair and writes raw
// bytes to the far end as the HTTP peer. Members are destroyed in reverse order, so the server
// goes before the pair it accepted on, and the log capture outlives both.
class HttpConnection : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here stops gtest from running the test body, so no test reads from an
        // unaccepted connection.
        ASSERT_TRUE(m_Http.Accept(m_Pair.near));
    }

    // A failed ASSERT inside a void helper returns only from the helper, so the calling test goes
    // on after a failed send.
    void Send(const std::string& bytes) { ASSERT_TRUE(HvaTest::SendAll(m_Pair.far, bytes)); }

    // Request line and headers of the next request.
    bool ReadHead() { return m_Http.ReadCommand() && m_Http.ReadHeaders(); }

    // The bytes that ReadContent wrote are copied into body even when the read fails. This lets
    // tests check partial content, such as the 40 of 100 octets below. The status text is
    // discarded.
    bool ReadBody(std::string& body, int& status)
    {
        wxMemoryOutputStream out;
        wxString text;
        bool read = m_Http.ReadContent(out, status, text);
        body.assign(out.GetSize(), '\0');
        out.CopyTo(body.data(), body.size());
        return read;
    }

    // Sends body as the response content and returns what ReceiveWaiting collects at the peer end,
    // which is the full status line, headers and body.
    std::string Answer(int code, const wxString& text, const std::string& body)
    {
        wxMemoryInputStream in(body.data(), body.size());
        EXPECT_TRUE(m_Http.Respond(code, text, in));
        return HvaTest::ReceiveWaiting(m_Pair.far);
    }

    HvaTest::CLogCapture m_Log;
    HvaTest::CSocketPair m_Pair;
    CHTTPServer m_Http{nullptr};
};

} // namespace

// 24 distinct header names are accepted and 25 are rejected with a log line. 30 lines that repeat
// one name are accepted, so lines sharing a name are not counted separately, and the last value,
// v29, wins. Each case has its own server and pair, so a rejected header block leaves no unread
// bytes for the next case.
TEST_F(HttpConnection, HeaderCountLimit)
{
    struct Case {
        int lines;
        bool sameName;
        bool accepted;
    } cases[] = {{24, false, true}, {25, false, false}, {30, true, true}};
    for (const Case& c : cases) {
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < c.lines; ++i)
            head += (c.sameName ? std::string("X-Same") : "X-H" + std::to_string(i)) + ": v" + std::to_string(i) + "\r\n";
        CHTTPServer http(nullptr);
        HvaTest::CSocketPair pair;
        ASSERT_TRUE(http.Accept(pair.near));
        ASSERT_TRUE(HvaTest::SendAll(pair.far, head + "\r\n"));
        // The log is cleared after Accept, so the Contains check sees only this case's header
        // parsing.
        m_Log.Clear();
        ASSERT_TRUE(http.ReadCommand());
        EXPECT_EQ(http.ReadHeaders(), c.accepted) << c.lines;
        EXPECT_EQ(m_Log.Contains("CHTTP::ReadHeaders() - too many header lines received."), !c.accepted);
        wxString value;
        if (c.sameName) {
            EXPECT_TRUE(http.GetReceivedHeader("x-same", value));
            EXPECT_EQ(value, "v29");
        }
    }
}

TEST_F(HttpConnection, LineWithoutNewlineBeyondTheLimitFails)
{
    // "X-Long: " is 8 bytes, and with 40000 'a' the peer sends 40008 bytes and no newline. That
    // exceeds the 32768-byte limit, and the log reports exactly that count.
    Send("GET / HTTP/1.1\r\nX-Long: " + std::string(40000, 'a'));
    ASSERT_TRUE(m_Http.ReadCommand());
    EXPECT_FALSE(m_Http.ReadHeaders());
    EXPECT_TRUE(m_Log.Contains("CHTTP::ReadOneLine() - read 40008 bytes from peer without encountering a newline. Our "
                               "limit is 32768 bytes"));
}

TEST_F(HttpConnection, LongestLineFitsTheLimit)
{
    // 32768 minus 2 for CRLF minus 3 for "X: " leaves a 32763-byte value. The whole line is then
    // exactly 32768 bytes, which shows that a line equal to the limit is still accepted.
    std::string value(32768 - 2 - 3, 'v');
    Send("GET / HTTP/1.1\r\nX: " + value + "\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    wxString received;
    EXPECT_TRUE(m_Http.GetReceivedHeader("X", received));
    EXPECT_EQ(received.length(), value.size());
}

TEST_F(HttpConnection, PeerClosingInTheHeaderBlockFails)
{
    // The request line is complete, so ReadCommand succeeds. The close falls inside the unfinished
    // "X-Half" header, so only ReadHeaders fails.
    Send("GET / HTTP/1.1\r\nHost: a\r\nX-Half");
    m_Pair.CloseFar();
    ASSERT_TRUE(m_Http.ReadCommand());
    EXPECT_FALSE(m_Http.ReadHeaders());
    EXPECT_TRUE(m_Log.Contains("CHTTP::ReadHeaders() - connection closed before end of header fields."));
}

TEST_F(HttpConnection, HeaderWithoutColonFails)
{
    // One header line without a colon rejects the whole block, and the log quotes the offending
    // line.
    Send("GET / HTTP/1.1\r\nno colon here\r\n\r\n");
    ASSERT_TRUE(m_Http.ReadCommand());
    EXPECT_FALSE(m_Http.ReadHeaders());
    EXPECT_TRUE(m_Log.Contains("CHTTP::ReadHeaders() - invalid header received: 'no colon here'"));
}

TEST_F(HttpConnection, ReceivedHeadersAreFoundWithoutRegardToCase)
{
    // The spaces around "Some Value" are trimmed. Lookup by name ignores case. The index overload
    // counts 0 and 1 for two headers and returns false at 2.
    Send("GET / HTTP/1.1\r\nX-Mixed-Case:   Some Value  \r\nOther: 1\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    wxString value;
    EXPECT_TRUE(m_Http.GetReceivedHeader("X-MIXED-case", value));
    EXPECT_EQ(value, "Some Value");
    EXPECT_FALSE(m_Http.GetReceivedHeader("", value));
    EXPECT_FALSE(m_Http.GetReceivedHeader("absent", value));
    wxString name;
    size_t count = 0;
    while (m_Http.GetReceivedHeader(count, name, value))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(m_Http.GetReceivedHeader(2, name, value));
}

// The name may be any case and spaces after the colon are allowed. Signs, trailing text, inner
// spaces and a value above 2^64-1 are rejected. A rejection leaves the length at 0, writes
// nothing, logs, and marks the connection for closing.
TEST_F(HttpConnection, ContentLengthIsReadStrictly)
{
    struct Case {
        const char* header;
        bool read;
        std::uint64_t length;
    } cases[] = {
        {"content-length:   12", true, 12},   {"Content-Length: 0", true, 0},
        {"Content-Length: abc", false, 0},    {"Content-Length: 12abc", false, 0},
        {"Content-Length: -5", false, 0},     {"Content-Length: +5", false, 0},
        {"Content-Length: 1 2", false, 0},    {"Content-Length: 99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        CHTTPServer http(nullptr);
        HvaTest::CSocketPair pair;
        ASSERT_TRUE(http.Accept(pair.near));
        // The body "hello world!" is 12 bytes, so the "12" case reads all of it. Each case uses a
        // fresh pair, so bytes left unread do not leak into the next case.
        ASSERT_TRUE(HvaTest::SendAll(pair.far, std::string("POST / HTTP/1.1\r\n") + c.header + "\r\n\r\n" + "hello world!"));
        // A bad Content-Length still passes ReadHeaders; it is checked only in ReadContent.
        ASSERT_TRUE(http.ReadCommand() && http.ReadHeaders());
        m_Log.Clear();
        wxMemoryOutputStream out;
        int status = 0;
        wxString text;
        EXPECT_EQ(http.ReadContent(out, status, text), c.read) << c.header;
        EXPECT_EQ(http.GetReceivedContentLength(), c.length) << c.header;
        EXPECT_EQ(static_cast<std::uint64_t>(out.GetSize()), c.length) << c.header;
        EXPECT_EQ(m_Log.Contains("CHTTP::Read() - invalid Content-Length received"), !c.read) << c.header;
        EXPECT_EQ(http.ShouldCloseConnection(), !c.read) << c.header;
    }
}

TEST_F(HttpConnection, BodyShorterThanAnnouncedIsAnError)
{
    // 100 octets are announced but only 40 are sent before the close. ReadContent fails, yet the
    // 40 bytes already delivered stay in the output.
    Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'b'));
    m_Pair.CloseFar();
    ASSERT_TRUE(ReadHead());
    std::string body;
    int status = 0;
    EXPECT_FALSE(ReadBody(body, status));
    EXPECT_EQ(body.size(), 40u);
    EXPECT_TRUE(m_Log.Contains("CHTTP::Read() - connection closed after 40 of 100 octets of content."));
}

TEST_F(HttpConnection, CodedBodiesAreDecoded)
{
    // "GZip" shows that the coding name ignores case. "deflate" means the zlib-wrapped format
    // (wxZLIB_ZLIB), and "identity" passes the bytes through unchanged.
    std::string payload = std::string(5000, 'p') + "end";
    struct Case {
        const char* coding;
        std::string body;
    } cases[] = {{"gzip", HvaTest::Compress(payload, wxZLIB_GZIP)},
                 {"GZip", HvaTest::Compress(payload, wxZLIB_GZIP)},
                 {"deflate", HvaTest::Compress(payload, wxZLIB_ZLIB)},
                 {"identity", payload}};
    // All requests, plus a trailing GET, are queued before any is read. Each body read must
    // therefore consume exactly its Content-Length bytes, or the next request line would be
    // misparsed.
    for (const Case& c : cases)
        Send(Request(std::string("Content-Encoding: ") + c.coding + "\r\n", c.body));
    Send("GET /last HTTP/1.1\r\n\r\n");
    for (const Case& c : cases) {
        ASSERT_TRUE(ReadHead()) << c.coding;
        std::string body;
        int status = 0;
        EXPECT_TRUE(ReadBody(body, status)) << c.coding;
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, payload) << c.coding;
        // The received content length is the size on the wire, meaning the coded body, not the
        // 5003 decoded bytes.
        EXPECT_EQ(m_Http.GetReceivedContentLength(), c.body.size());
    }
    ASSERT_TRUE(ReadHead());
    EXPECT_EQ(m_Http.GetReceivedCommandURL(), "/last");
}

TEST_F(HttpConnection, BytesAfterTheCompressedDataStayInTheirBody)
{
    // The junk lies inside Content-Length after the gzip stream ends. It is dropped as part of
    // this body, so the decoded result is "payload" and the next read finds /next.
    Send(Request("Content-Encoding: gzip\r\n", HvaTest::Compress("payload", wxZLIB_GZIP) + "trailing junk"));
    Send("GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    std::string body;
    int status = 0;
    EXPECT_TRUE(ReadBody(body, status));
    EXPECT_EQ(body, "payload");
    ASSERT_TRUE(ReadHead());
    EXPECT_EQ(m_Http.GetReceivedCommandURL(), "/next");
}

TEST_F(HttpConnection, CorruptCompressedBodyFails)
{
    // Bytes that are not zlib data under "deflate" make the read fail and mark the connection for
    // closing.
    Send(Request("Content-Encoding: deflate\r\n", "this is not zlib data"));
    ASSERT_TRUE(ReadHead());
    std::string body;
    int status = 0;
    EXPECT_FALSE(ReadBody(body, status));
    EXPECT_TRUE(m_Http.ShouldCloseConnection());
}

TEST_F(HttpConnection, UnknownCodingIs415AndItsBodyIsSkipped)
{
    // The body is itself a valid request. For the unsupported coding "br", ReadContent still
    // returns true with status 415, writes nothing, and skips the body by its length. The next
    // request read is therefore /next, not /smuggled, and the connection stays open.
    Send(Request("Content-Encoding: br\r\n", "GET /smuggled HTTP/1.1\r\n\r\n"));
    Send("GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    std::string body;
    int status = 0;
    wxMemoryOutputStream out;
    wxString text;
    EXPECT_TRUE(m_Http.ReadContent(out, status, text));
    EXPECT_EQ(status, 415);
    EXPECT_EQ(text, "Unsupported Media Type");
    EXPECT_EQ(out.GetSize(), 0u);
    EXPECT_FALSE(m_Http.ShouldCloseConnection());
    ASSERT_TRUE(ReadHead());
    EXPECT_EQ(m_Http.GetReceivedCommandURL(), "/next");
}

TEST_F(HttpConnection, UnknownCodingBeyondTheLimitClosesTheConnection)
{
    // The 26-byte body is over the limit of 10. Status 415 is still reported, but the body is not
    // skipped; the connection is marked for closing and the following ReadCommand fails.
    m_Http.SetContentLimit(10);
    Send(Request("Content-Encoding: br\r\n", "GET /smuggled HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(ReadHead());
    std::string body;
    int status = 0;
    EXPECT_TRUE(ReadBody(body, status));
    EXPECT_EQ(status, 415);
    EXPECT_TRUE(m_Http.ShouldCloseConnection());
    EXPECT_FALSE(m_Http.ReadCommand());
}

TEST_F(HttpConnection, ContentLimitCapsTheDecodedSize)
{
    m_Http.SetContentLimit(1000);
    // 100000 zero bytes compress to fewer than 1000 bytes, so the coded size passes the
    // Content-Length check. Only the decoded-size check in DoRead stops this case.
    std::string bomb = HvaTest::Compress(std::string(100000, '\0'), wxZLIB_GZIP);
    ASSERT_LT(bomb.size(), 1000u);
    struct Case {
        std::string request;
        bool read;
        const char* message;
    } cases[] = {{Request("Content-Encoding: gzip\r\n", bomb), false, "CHTTP::DoRead() - content exceeds the limit of 1000 bytes"},
                 {Request("", std::string(1001, 'x')), false, "CHTTP::Read() - content of 1001 octets exceeds the limit of 1000 bytes"},
                 {Request("", std::string(1000, 'x')), true, nullptr}};
    for (const Case& c : cases) {
        CHTTPServer http(nullptr);
        http.SetContentLimit(1000);
        HvaTest::CSocketPair pair;
        ASSERT_TRUE(http.Accept(pair.near));
        ASSERT_TRUE(HvaTest::SendAll(pair.far, c.request));
        ASSERT_TRUE(http.ReadCommand() && http.ReadHeaders());
        m_Log.Clear();
        wxMemoryOutputStream out;
        int status = 0;
        wxString text;
        EXPECT_EQ(http.ReadContent(out, status, text), c.read);
        EXPECT_LE(out.GetSize(), 1000u);
        if (c.message) {
            EXPECT_TRUE(m_Log.Contains(c.message)) << c.message;
        }
        EXPECT_EQ(http.ShouldCloseConnection(), !c.read);
    }
}

TEST_F(HttpConnection, AnswerCodingFollowsAcceptEncoding)
{
    // Only the first non-empty entry of Accept-Encoding decides the coding, and case is ignored.
    // "identity, gzip", "br, deflate" and "compress" get no coding; ",,gzip" gets gzip. When a
    // filter is attached, the outgoing Content-Encoding header names its coding; with no filter,
    // no header is set.
    struct Case {
        const char* accept;  // null: no header
        const char* coding;  // null: not compressed
    } cases[] = {{nullptr, nullptr},         {"identity, gzip", nullptr}, {"gzip,deflate", "gzip"},
                 {"DEFLATE", "deflate"},     {"br, deflate", nullptr},    {"deflate, gzip", "deflate"},
                 {",,gzip", "gzip"},         {"compress", nullptr}};
    for (const Case& c : cases) {
        CHTTPServer http(nullptr);
        HvaTest::CSocketPair pair;
        ASSERT_TRUE(http.Accept(pair.near));
        std::string head = "GET / HTTP/1.1\r\n";
        if (c.accept)
            head += std::string("Accept-Encoding: ") + c.accept + "\r\n";
        ASSERT_TRUE(HvaTest::SendAll(pair.far, head + "\r\n"));
        ASSERT_TRUE(http.ReadCommand() && http.ReadHeaders());
        wxMemoryOutputStream sink;
        // The returned filter stream is owned by the caller.
        std::unique_ptr<wxOutputStream> coded(http.AttachResponseContentFilters(sink));
        wxString header;
        EXPECT_EQ(coded != nullptr, c.coding != nullptr) << (c.accept ? c.accept : "(none)");
        EXPECT_EQ(http.GetOutgoingHeader("Content-Encoding", header), c.coding != nullptr);
        if (c.coding) {
            EXPECT_EQ(header, c.coding);
        }
    }
}

TEST_F(HttpConnection, CleartextTracingSwitchesCompressionOff)
{
    // The trace mask is set only while the server is constructed and is cleared before the
    // request. Compression stays off anyway, so the setting is read at construction.
    wxLog::AddTraceMask("HTTPCleartext");
    CHTTPServer http(nullptr);
    wxLog::ClearTraceMasks();
    HvaTest::CSocketPair pair;
    ASSERT_TRUE(http.Accept(pair.near));
    ASSERT_TRUE(HvaTest::SendAll(pair.far, "GET / HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n"));
    ASSERT_TRUE(http.ReadCommand() && http.ReadHeaders());
    wxMemoryOutputStream sink;
    EXPECT_EQ(http.AttachResponseContentFilters(sink), nullptr);
}

TEST_F(HttpConnection, AnswersCarryTheirLengthAndTheirOwnCoding)
{
    Send("GET / HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    m_Http.AddHTTPHeader("X-Agent", "1");

    // A coded answer announces its coding ...
    wxMemoryOutputStream coded;
    {
        // The scope ends before coded is read, so destroying the filter stream completes the gzip
        // data in the buffer.
        std::unique_ptr<wxOutputStream> gzip(m_Http.AttachResponseContentFilters(coded));
        ASSERT_NE(gzip, nullptr);
        gzip->WriteAll("hello", 5);
    }
    std::string body(coded.GetSize(), '\0');
    coded.CopyTo(body.data(), body.size());
    // The Content-Encoding added by attaching the filter appears in this answer. The header added
    // with AddHTTPHeader persists into later answers, received headers such as Host are not
    // echoed, and the body comes last.
    std::string answer = Answer(200, "OK", body);
    EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_NE(answer.find("Content-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(answer.find("X-Agent: 1\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Host:"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.size() - body.size()), body);

    // ... the next answer, not coded, does not.
    answer = Answer(200, "OK", "plain");
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
    EXPECT_NE(answer.find("X-Agent: 1\r\n"), std::string::npos);
    // The last 9 bytes are the blank-line CRLFs (4) followed by "plain" (5).
    EXPECT_EQ(answer.substr(answer.size() - 9), "\r\n\r\nplain");

    // An empty answer never announces a coding.
    wxMemoryOutputStream ignored;
    // Attaching a filter sets Content-Encoding, but a Respond with no body drops it and sends
    // Content-Length: 0 right after the status line. The filter stream is deleted unused.
    delete m_Http.AttachResponseContentFilters(ignored);
    EXPECT_TRUE(m_Http.Respond(204, "No Content"));
    answer = HvaTest::ReceiveWaiting(m_Pair.far);
    EXPECT_EQ(answer.find("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n"), 0u);
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
}

TEST_F(HttpConnection, StatusTextIsCutTo256Characters)
{
    // A status text of 300 characters is cut to 256. A null content stream yields Content-Length:
    // 0 and nothing after the blank line.
    std::string answer = Answer(500, wxString(300, 'e'), "");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 500 " + std::string(256, 'e'));
    wxMemoryInputStream* none = nullptr;
    EXPECT_TRUE(m_Http.Respond(404, "Not Found", none));
    EXPECT_EQ(HvaTest::ReceiveWaiting(m_Pair.far), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HttpConnection, RequestLines)
{
    struct Case {
        const char* line;
        bool accepted;
        const char* method;
        const char* url;
    } cases[] = {
        {"GET / HTTP/1.1", true, "GET", "/"},
        {"POST /cmd?x=%20y HTTP/1.1", true, "POST", "/cmd?x=%20y"},
        {"GET / HTTP/1.0", false, "", ""},
        {"GET /HTTP/1.1", true, "GET", ""},
        {"AB HTTP/1.1", false, "", ""},
        {"GET / http/1.1", false, "", ""},
    };
    // Only an exact upper-case "HTTP/1.1" version is accepted. "GET /HTTP/1.1" is accepted with
    // method GET and an empty URL. Rejected lines produce the "badly formed" log entry.
    for (const Case& c : cases) {
        CHTTPServer http(nullptr);
        HvaTest::CSocketPair pair;
        ASSERT_TRUE(http.Accept(pair.near));
        ASSERT_TRUE(HvaTest::SendAll(pair.far, std::string(c.line) + "\r\n"));
        m_Log.Clear();
        EXPECT_EQ(http.ReadCommand(), c.accepted) << c.line;
        EXPECT_EQ(m_Log.Contains("CHTTPServer::ReadCommand() - badly formed HTTP command received: "), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(http.GetReceivedCommand(), c.method);
            EXPECT_EQ(http.GetReceivedCommandURL(), c.url);
        }
    }
}

TEST_F(HttpConnection, PeerClosingBetweenRequestsEndsQuietly)
{
    // A close before any byte of a new request ends ReadCommand with false and writes no log
    // record at all.
    m_Pair.CloseFar();
    EXPECT_FALSE(m_Http.ReadCommand());
    EXPECT_TRUE(m_Log.Records().empty());
}

TEST_F(HttpConnection, ConnectionCloseIsHonoured)
{
    // The Connection value is compared without regard to case and is judged per request. A later
    // keep-alive request therefore clears the close flag.
    Send("GET / HTTP/1.1\r\nConnection: CLOSE\r\n\r\nGET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(ReadHead());
    EXPECT_TRUE(m_Http.ShouldCloseConnection());
    ASSERT_TRUE(ReadHead());
    EXPECT_FALSE(m_Http.ShouldCloseConnection());
}

TEST_F(HttpConnection, OutgoingHeaders)
{
    // An empty value or an empty name is not stored. Adding a name again replaces the value.
    // Outgoing lookup, unlike received lookup, is case-sensitive, and RemoveHTTPHeader reports
    // whether the name was present.
    m_Http.AddHTTPHeader("X-Empty", "");
    m_Http.AddHTTPHeader("", "value");
    wxString value;
    EXPECT_FALSE(m_Http.GetOutgoingHeader("X-Empty", value));
    EXPECT_FALSE(m_Http.RemoveHTTPHeader("X-Empty"));
    m_Http.AddHTTPHeader("X-One", "1");
    m_Http.AddHTTPHeader("X-One", "2");
    EXPECT_TRUE(m_Http.GetOutgoingHeader("X-One", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(m_Http.GetOutgoingHeader("x-one", value));
    EXPECT_TRUE(m_Http.RemoveHTTPHeader("X-One"));
    EXPECT_FALSE(m_Http.RemoveHTTPHeader("X-One"));
    EXPECT_FALSE(m_Http.RemoveHTTPHeader(""));
}

TEST(Http, SettingsAndUnconnectedObjects)
{
    HvaTest::CLogCapture log;
    CHTTPServer http(nullptr);
    // The default timeout is 120. A request of 10 is raised to 60, while 90 is kept.
    EXPECT_EQ(http.GetSocketTimeout(), 120);
    http.SetSocketTimeout(10);
    EXPECT_EQ(http.GetSocketTimeout(), 60);
    http.SetSocketTimeout(90);
    EXPECT_EQ(http.GetSocketTimeout(), 90);
    EXPECT_FALSE(http.IsConnected());
    // With no connection, Disconnect still returns true, while each read and write fails and logs
    // its own "not connected" message.
    EXPECT_TRUE(http.Disconnect());
    EXPECT_EQ(http.GetPeerCertificate(), nullptr);
    EXPECT_EQ(http.GetCipher(), nullptr);
    EXPECT_FALSE(http.ReadHeaders());
    EXPECT_TRUE(log.Contains("CHTTP::ReadHeaders() - not connected."));
    wxMemoryOutputStream out;
    int status = 0;
    wxString text;
    EXPECT_FALSE(http.ReadContent(out, status, text));
    EXPECT_TRUE(log.Contains("CHTTP::Read() - not connected."));
    EXPECT_FALSE(http.ReadCommand());
    EXPECT_TRUE(log.Contains("CHTTP::ReadOneLine() - not connected."));
    EXPECT_FALSE(http.Respond(200, "OK"));
    EXPECT_TRUE(log.Contains("CHTTP::DoWrite() - not connected."));
    EXPECT_FALSE(http.AcceptSSL(nullptr, nullptr, nullptr, nullptr));
}

TEST(Http, ServerTracesUnderTheHttpMask)
{
    // With the HTTP trace mask enabled for this scope, traced messages carry an "[HTTP]" prefix.
    // Even the peer's normal close is recorded, unlike the untraced case, which logs nothing.
    HvaTest::CTraceMasks masks({"HTTP"});
    HvaTest::CLogCapture log;
    CHTTPServer http(nullptr);
    HvaTest::CSocketPair pair;
    ASSERT_TRUE(http.Accept(pair.near));
    ASSERT_TRUE(HvaTest::SendAll(pair.far, "GET /x HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(http.ReadCommand() && http.ReadHeaders());
    ASSERT_TRUE(http.Respond(200, "OK"));
    EXPECT_FALSE(HvaTest::ReceiveWaiting(pair.far).empty());
    pair.CloseFar();
    EXPECT_FALSE(http.ReadCommand());
    EXPECT_TRUE(log.Contains("[HTTP] ReadOneLine() - got: GET /x HTTP/1.1"));
    EXPECT_TRUE(log.Contains("[HTTP] Respond() - sending status line of 'HTTP/1.1 200 OK'"));
    EXPECT_TRUE(log.Contains("[HTTP] ReadCommand() - connection closed by peer (normal HTTP session shutdown)."));
}
