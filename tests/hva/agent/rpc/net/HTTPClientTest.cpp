// The client against a scripted plain server that records the bytes it gets.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <poll.h>
#include <wx/mstream.h>

#include "RawSocket.h"
#include "rpc/base/Helpers.h"
#include "rpc/net/HTTPClient.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"

using namespace ZorRpc;

namespace {

struct CAnswer {
    CAnswer(const char* bytes, bool close = false) : bytes(bytes), close(close) {}
    CAnswer(std::string bytes, bool close = false) : bytes(std::move(bytes)), close(close) {}
    std::string bytes;
    bool close;  // the connection ends after this answer
};

// Answers each request of each connection with the next canned answer; closes
// a connection when the answers run out.
class CScriptedServer {
public:
    explicit CScriptedServer(std::vector<CAnswer> answers) : m_Answers(std::move(answers))
    {
        if (pipe(m_Stop) != 0)
            throw std::runtime_error("pipe");
        m_Thread = std::thread([this] { Run(); });
    }
    ~CScriptedServer()
    {
        (void)!write(m_Stop[1], "x", 1);
        m_Thread.join();
        close(m_Stop[0]);
        close(m_Stop[1]);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Listener.Port()) + path; }
    int Port() const { return m_Listener.Port(); }
    int Connections() const { return m_Connections.load(); }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requests;
    }

private:
    void Run()
    {
        size_t next = 0;
        for (;;) {
            pollfd entries[2] = {{m_Listener.Descriptor(), POLLIN, 0}, {m_Stop[0], POLLIN, 0}};
            if (poll(entries, 2, -1) < 0 || entries[1].revents)
                return;
            int socket = m_Listener.Accept(0);
            if (socket < 0)
                continue;
            ++m_Connections;
            while (next < m_Answers.size()) {
                std::string request = ReadRequest(socket);
                if (request.empty())
                    break;
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    m_Requests.push_back(request);
                }
                const CAnswer& answer = m_Answers[next++];
                HvaTest::SendAll(socket, answer.bytes);
                if (answer.close)
                    break;
            }
            close(socket);
        }
    }

    static std::string ReadRequest(int socket)
    {
        std::string head = HvaTest::ReceiveUntil(socket, "\r\n\r\n");
        size_t at = head.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        std::string body = HvaTest::ReceiveExactly(socket, length);
        return head + body;
    }

    std::vector<CAnswer> m_Answers;
    HvaTest::CLoopbackListener m_Listener;
    int m_Stop[2] = {-1, -1};
    std::atomic<int> m_Connections{0};
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Requests;
    std::thread m_Thread;
};

const std::string OK_HI = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

} // namespace

TEST(HttpClient, OnlyHttpAndHttpsAreSchemes)
{
    HvaTest::CLogCapture log;
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    EXPECT_FALSE(client.Get("ftp://127.0.0.1/file", out, false));
    EXPECT_TRUE(log.Contains("CHTTPClient::Request() - invalid scheme in URL ftp://127.0.0.1/file"));
    EXPECT_FALSE(client.Get("http://127.0.0.1", out, false));
    EXPECT_TRUE(log.Contains("SplitURL() - badly-formed URL supplied: <http://127.0.0.1>"));
}

TEST(HttpClient, GetSendsItsHeaderBlock)
{
    CScriptedServer server({OK_HI, OK_HI});
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(server.Url("/status?all=1"), out, false));
    EXPECT_EQ(HvaTest::Bytes(out), "hi");
    client.SetUserAgent("HVA test");
    ASSERT_TRUE(client.Get(server.Url("/again"), out, false));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /status?all=1 HTTP/1.1");
    EXPECT_NE(requests[0].find("\r\nContent-Length: 0\r\nHost: 127.0.0.1\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nAccept-Encoding: deflate, gzip\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nUser-Agent: HVA test\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].substr(requests[1].size() - 4), "\r\n\r\n");
}

TEST(HttpClient, PostSendsTheRemainingBytesOfItsBody)
{
    CScriptedServer server({OK_HI});
    CHTTPClient client(nullptr);
    wxMemoryInputStream body("skip<Message/>", 14);
    body.SeekI(4);
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Post(server.Url("/cmd"), body, out, false));
    std::string request = server.Requests().at(0);
    EXPECT_EQ(request.find("POST /cmd HTTP/1.1\r\nContent-Length: 10\r\n"), 0u);
    EXPECT_EQ(request.substr(request.size() - 14), "\r\n\r\n<Message/>");
}

TEST(HttpClient, AnswerStatusDoesNotDecideTheResult)
{
    struct Case {
        std::string answer;
        bool result;
        int status;
        const char* text;
        const char* message;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789", true, 404, "Not Found", nullptr},
        {"http/1.0 500 Internal Error  \r\n\r\n", true, 500, "Internal Error", nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 3\r\n\r\nabc", false, 200, "OK", nullptr},
        {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 0, "",
         "CHTTPClient::ReadStatus() - unexpected HTTP status reply received: HTTP/1.1 200"},
        {"ICY 200 OK\r\n\r\n", false, 0, "", "unexpected HTTP status reply received: ICY 200 OK"},
        {"", false, 0, "", "CHTTPClient::ReadStatus() - connection closed before status line was received."},
    };
    for (const Case& c : cases) {
        HvaTest::CLogCapture log;
        CScriptedServer server({{c.answer, true}});
        CHTTPClient client(nullptr);
        wxMemoryOutputStream out;
        EXPECT_EQ(client.Get(server.Url("/"), out, false), c.result) << c.answer;
        EXPECT_EQ(client.GetReceivedStatus(), c.status) << c.answer;
        EXPECT_EQ(client.GetReceivedStatusString(), c.text) << c.answer;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        }
        EXPECT_EQ(client.IsConnected(), c.result) << c.answer;
    }
}

TEST(HttpClient, ConnectionsAreReusedForTheSameHostAndPort)
{
    CScriptedServer first({OK_HI, OK_HI, OK_HI});
    CScriptedServer second({OK_HI});
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(first.Url("/1"), out, false));
    ASSERT_TRUE(client.Get(first.Url("/2"), out, false));
    EXPECT_EQ(first.Connections(), 1);
    ASSERT_TRUE(client.Get(second.Url("/3"), out, false));
    EXPECT_EQ(second.Connections(), 1);
    ASSERT_TRUE(client.Get(first.Url("/4"), out, true));
    EXPECT_EQ(first.Connections(), 2);
    EXPECT_FALSE(client.IsConnected());
}

TEST(HttpClient, AFailedRequestClosesItsConnection)
{
    CScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", true}, OK_HI});
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    // The answer announces five bytes but its connection ends after two.
    EXPECT_FALSE(client.Get(server.Url("/short"), out, false));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(client.Get(server.Url("/next"), out, false));
    EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpClient, UnresolvableHostLeavesTheCauseInTheErrorQueue)
{
    HvaTest::CLogCapture log;
    // A label longer than 63 characters fails in the resolver itself.
    std::string host = std::string(70, 'a') + ".test";
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    ERR_clear_error();
    EXPECT_FALSE(client.Get("http://" + host + ":4118/cmd", out, false));
    EXPECT_TRUE(log.Contains("getaddrinfo(" + host + ") failed: "));
    wxString error = OpenSSLError();
    EXPECT_TRUE(error.Contains("host='" + host + "' port='4118'")) << error;
}

TEST(HttpClient, RefusedConnectionLeavesTheCauseInTheErrorQueue)
{
    int port;
    {
        HvaTest::CLoopbackListener closed;
        port = closed.Port();
    }
    HvaTest::CLogCapture log;
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    ERR_clear_error();
    EXPECT_FALSE(client.Get("http://127.0.0.1:" + std::to_string(port) + "/", out, false));
    EXPECT_TRUE(log.Contains("Error on socket connect: "));
    wxString error = OpenSSLError();
    EXPECT_TRUE(error.Contains("Connection refused host='127.0.0.1' port='" + std::to_string(port) + "'")) << error;
}

TEST(HttpClient, CleartextPreambleGoesFirstOnEveryNewConnection)
{
    CScriptedServer server({OK_HI, OK_HI});
    CHTTPClient client(nullptr);
    client.SetCleartextPreamble(new wxMemoryInputStream("HELLO\r\n", 7));
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(server.Url("/a"), out, true));
    ASSERT_TRUE(client.Get(server.Url("/b"), out, true));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("HELLO\r\nGET /a HTTP/1.1\r\n"), 0u);
    EXPECT_EQ(requests[1].find("HELLO\r\nGET /b HTTP/1.1\r\n"), 0u);
    client.SetCleartextPreamble(nullptr);
}

TEST(HttpClient, TracesUnderTheHttpAndBioMasks)
{
    CScriptedServer server({OK_HI});
    HvaTest::CTraceMasks masks({"HTTP", "Bio"});
    HvaTest::CLogCapture log;
    CHTTPClient client(nullptr);
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(server.Url("/traced"), out, true));
    EXPECT_TRUE(log.Contains("[HTTP] Connect() - attempting to connect to 127.0.0.1:" + std::to_string(server.Port())));
    EXPECT_TRUE(log.Contains("[HTTP] Request() - sending command <GET /traced HTTP/1.1>"));
    EXPECT_TRUE(log.Contains("[HTTP] Writing the following HTTP headers:\nContent-Length: 0\r\nHost: 127.0.0.1\r\n"));
    EXPECT_TRUE(log.Contains("[HTTP] ReadOneLine() - got: HTTP/1.1 200 OK"));
    EXPECT_TRUE(log.Contains("[HTTP] Reading 2 octets of content."));
    EXPECT_TRUE(log.Contains("[HTTP] Disconnect() - disconnecting"));
    EXPECT_TRUE(log.Contains("[Bio] Trying to flush output..."));
    EXPECT_TRUE(log.Contains("[Bio] Read 2 bytes - setting EOF"));
}
