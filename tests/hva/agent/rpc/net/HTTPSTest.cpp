// Client and server over TLS on 127.0.0.1.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "RawSocket.h"
#include "rpc/net/HTTPClient.h"
#include "rpc/net/HTTPServer.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

using namespace ZorRpc;
using HvaTest::CTestPKI;

namespace {

class Https : public testing::Test {
protected:
    const CTestPKI& m_Pki = CTestPKI::Get();
    HvaTest::CLogCapture m_Log;
};

} // namespace

TEST_F(Https, RoundTripsWithEveryCodingInBothDirections)
{
    auto serverContext = m_Pki.NewServerContext();
    auto clientContext = m_Pki.NewClientContext(true);
    HvaTest::CTestHttpServer server(serverContext.get());
    CHTTPClient client(clientContext.get());
    const std::string payload = HvaTest::PatternBytes(100 * 1024);
    struct Case {
        const char* requestCoding;  // null: sent as it is
        const char* accepted;       // the client's Accept-Encoding
        const char* answerCoding;
    } cases[] = {{"gzip", "gzip", "gzip"},
                 {"deflate", "deflate", "deflate"},
                 {"gzip", "deflate, gzip", "deflate"},
                 {nullptr, "identity", nullptr}};
    for (const Case& c : cases) {
        std::string body = payload;
        client.RemoveHTTPHeader(CHTTP::m_HeaderContentEncoding);
        if (c.requestCoding) {
            body = HvaTest::Compress(payload, std::string(c.requestCoding) == "gzip" ? wxZLIB_GZIP : wxZLIB_ZLIB);
            client.AddHTTPHeader(CHTTP::m_HeaderContentEncoding, c.requestCoding);
        }
        client.AddHTTPHeader(CHTTP::m_HeaderAcceptEncoding, c.accepted);
        wxMemoryInputStream in(body.data(), body.size());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Post(server.Url("/echo"), in, out, false)) << c.accepted;
        EXPECT_EQ(client.GetReceivedStatus(), 200);
        EXPECT_TRUE(HvaTest::Bytes(out) == payload) << c.accepted;
        wxString coding;
        EXPECT_EQ(client.GetReceivedHeader("Content-Encoding", coding), c.answerCoding != nullptr);
        if (c.answerCoding) {
            EXPECT_EQ(coding, c.answerCoding);
            EXPECT_LT(client.GetReceivedContentLength(), payload.size());
        }
        EXPECT_TRUE(server.Requests().back().body == payload) << c.accepted;
    }
    client.RemoveHTTPHeader(CHTTP::m_HeaderContentEncoding);
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(server.Url("/bytes/102400"), out, false));
    EXPECT_TRUE(HvaTest::Bytes(out) == payload);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(client.Disconnect());
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(Https, PeerDetailsAfterTheHandshake)
{
    auto serverContext = m_Pki.NewServerContext();
    auto clientContext = m_Pki.NewClientContext(true);
    HvaTest::CTestHttpServer server(serverContext.get());
    CHTTPClient client(clientContext.get());
    wxMemoryOutputStream out;
    ASSERT_TRUE(client.Get(server.Url("/hello"), out, false));
    EXPECT_EQ(HvaTest::Bytes(out), "/hello");
    CSSLCert* peer = client.GetPeerCertificate();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->GetFingerprint(), CSSLCert::New(m_Pki.ServerCert())->GetFingerprint());
    CSSLCert::Delete(peer);
    ASSERT_NE(client.GetCipher(), nullptr);
}

TEST_F(Https, AnHttpsRequestNeverTravelsOverAPlainConnection)
{
    auto clientContext = m_Pki.NewClientContext(false);
    HvaTest::CTestHttpServer plain(nullptr);
    CHTTPClient client(clientContext.get());
    wxMemoryOutputStream out;
    std::string port = std::to_string(plain.Port());
    ASSERT_TRUE(client.Get("http://127.0.0.1:" + port + "/clear", out, false));
    EXPECT_FALSE(client.Get("https://127.0.0.1:" + port + "/secret", out, false));
    EXPECT_EQ(plain.Connections(), 2);
    for (const auto& request : plain.Requests())
        EXPECT_EQ(request.url.find("/secret"), std::string::npos);
}

TEST_F(Https, ARefusedServerGetsNoRequest)
{
    auto serverContext = m_Pki.NewServerContext();
    auto clientContext = m_Pki.NewClientContext(false);
    HvaTest::CTestHttpServer server(serverContext.get());
    CHTTPClient client(clientContext.get());
    client.SetPeerCheck(CHTTPClient::ExpectCertificate(CSSLCert::New(m_Pki.SelfSignedCert())));
    wxMemoryOutputStream out;
    EXPECT_FALSE(client.Get(server.Url("/secret"), out, false));
    EXPECT_TRUE(m_Log.Contains("the server's certificate was refused: subject '/O=Halvane Test/CN=localhost'"));
    EXPECT_FALSE(client.IsConnected());

    client.SetPeerCheck(CHTTPClient::ExpectCertificate(CSSLCert::New(m_Pki.ServerCert())));
    ASSERT_TRUE(client.Get(server.Url("/allowed"), out, false));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "/allowed");
}

TEST_F(Https, VerificationOfTheServerFollowsTheContext)
{
    auto goodContext = m_Pki.NewServerContext();
    auto expiredContext = m_Pki.NewServerContext(true);
    auto clientContext = m_Pki.NewClientContext(true);
    HvaTest::CTestHttpServer good(goodContext.get());
    HvaTest::CTestHttpServer expired(expiredContext.get());
    CHTTPClient client(clientContext.get());
    wxMemoryOutputStream out;
    EXPECT_TRUE(client.Get(good.Url("/"), out, true));
    EXPECT_FALSE(client.Get(expired.Url("/"), out, true));
    EXPECT_TRUE(m_Log.Contains("SSLVerifyCallback() - verify error 10: certificate has expired"));
    EXPECT_TRUE(m_Log.Contains("- BIO_do_handshake() failed, OpenSSL"));
    EXPECT_TRUE(expired.Requests().empty());
}

TEST_F(Https, ServerCertificateAndKeyCanBeGivenPerConnection)
{
    HvaTest::CContextPtr bareContext(CSSLContext::New(TLS_server_method()));
    auto clientContext = m_Pki.NewClientContext(true);
    HvaTest::CLoopbackListener listener;
    bool served = false;
    std::thread serving([&] {
        CHTTPServer http(bareContext.get());
        served = http.Accept(listener.Accept(10000)) &&
                 http.AcceptSSL(CSSLCert::New(m_Pki.ServerCert()), m_Pki.ServerKey(), CSSLCert::New(m_Pki.CaCert()),
                                nullptr) &&
                 http.ReadCommand() && http.ReadHeaders() && http.Respond(200, "OK");
        http.Disconnect();
    });
    CHTTPClient client(clientContext.get());
    wxMemoryOutputStream out;
    EXPECT_TRUE(client.Get("https://127.0.0.1:" + std::to_string(listener.Port()) + "/", out, true));
    serving.join();
    EXPECT_TRUE(served);
}

// A peer that closes during the handshake is gone. One that closes before it
// sent a byte only checked the port: that is a trace, not an error.
TEST_F(Https, PeerClosingBeforeTheHandshakeIsReportedAsGone)
{
    HvaTest::CTraceMasks masks({"HTTP"});
    const struct {
        std::string sent;
        const char* logged;
        bool traced;  // else an error
    } cases[] = {
        {"", "- the peer closed the connection before the handshake began.", true},
        // The start of a TLS record that holds a ClientHello.
        {std::string("\x16\x03\x01\x00\x50\x01", 6), "- BIO_do_handshake() failed - peer closed connection.",
         false},
    };
    auto serverContext = m_Pki.NewServerContext();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        m_Log.Clear();
        HvaTest::CLoopbackListener listener;
        int client = HvaTest::ConnectLoopback(listener.Port());
        ASSERT_GE(client, 0);
        ASSERT_EQ(send(client, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
        close(client);
        CHTTPServer http(serverContext.get());
        ASSERT_TRUE(http.Accept(listener.Accept(5000)));
        bool gone = false;
        EXPECT_FALSE(http.AcceptSSL(nullptr, nullptr, nullptr, &gone));
        EXPECT_TRUE(gone);
        EXPECT_FALSE(http.IsConnected());
        size_t found = 0;
        for (const HvaTest::CLogRecord& record : m_Log.Records()) {
            if (record.text.Contains("CHTTPServer::AcceptSSL(127.0.0.1:") && record.text.Contains(c.logged)) {
                EXPECT_EQ(record.text.StartsWith(wxS("[HTTP] ")), c.traced) << record.text;
                EXPECT_EQ(record.level == wxLOG_Error, !c.traced) << record.text;
                ++found;
            }
        }
        EXPECT_EQ(found, 1u);
    }
}

TEST_F(Https, HandshakeFailureOfAPlainClientIsLogged)
{
    auto serverContext = m_Pki.NewServerContext();
    HvaTest::CLoopbackListener listener;
    CHTTPClient plainClient(nullptr);
    std::thread client([&] {
        wxMemoryOutputStream out;
        plainClient.Get("http://127.0.0.1:" + std::to_string(listener.Port()) + "/", out, false);
    });
    CHTTPServer http(serverContext.get());
    ASSERT_TRUE(http.Accept(listener.Accept(5000)));
    bool gone = true;
    EXPECT_FALSE(http.AcceptSSL(nullptr, nullptr, nullptr, &gone));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(m_Log.Contains("- BIO_do_handshake() failed, OpenSSL"));
    http.Disconnect();
    client.join();
}

// The one test of this program that waits for a real time-out: half the
// smallest socket time-out, 30 seconds.
TEST_F(Https, SilentClientTimesOutTheHandshake)
{
    auto serverContext = m_Pki.NewServerContext();
    HvaTest::CLoopbackListener listener;
    int client = HvaTest::ConnectLoopback(listener.Port());
    ASSERT_GE(client, 0);
    CHTTPServer http(serverContext.get());
    http.SetSocketTimeout(0);
    ASSERT_TRUE(http.Accept(listener.Accept(5000)));
    bool gone = false;
    EXPECT_FALSE(http.AcceptSSL(nullptr, nullptr, nullptr, &gone));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(m_Log.Contains("- timed out while awaiting data from peer."));
    close(client);
}

TEST_F(Https, TraceMasksAreSampledWhenTheContextIsMade)
{
    auto quietServer = m_Pki.NewServerContext();
    auto quietClient = m_Pki.NewClientContext(false);
    EXPECT_EQ(SSL_CTX_get_info_callback(quietServer->Get()), nullptr);
    HvaTest::CTraceMasks masks({"SSL", "SSLMsg"});
    {
        HvaTest::CTestHttpServer server(quietServer.get());
        CHTTPClient client(quietClient.get());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Get(server.Url("/"), out, true));
    }
    wxLog::FlushActive();
    EXPECT_EQ(m_Log.Count("[SSLMsg]"), 0u);
    EXPECT_EQ(m_Log.Count("SSLContextInfoCallback"), 0u);

    auto tracedServer = m_Pki.NewServerContext();
    auto tracedClient = m_Pki.NewClientContext(true);
    EXPECT_NE(SSL_CTX_get_info_callback(tracedClient->Get()), nullptr);
    SSL_CTX_set_max_proto_version(tracedClient->Get(), TLS1_2_VERSION);
    {
        HvaTest::CTestHttpServer server(tracedServer.get());
        CHTTPClient client(tracedClient.get());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Get(server.Url("/"), out, true));
    }
    wxLog::FlushActive();
    EXPECT_TRUE(m_Log.Contains("[SSLMsg] >>> TLS 1.2 Handshake [length ")) << "client hello";
    EXPECT_TRUE(m_Log.Contains(", ClientHello [01 "));
    EXPECT_TRUE(m_Log.Contains("[SSLMsg] <<< TLS 1.2 Handshake [length "));
    EXPECT_TRUE(m_Log.Contains(", Certificate ["));
    EXPECT_TRUE(m_Log.Contains(" ...]"));
    EXPECT_TRUE(m_Log.Contains("Alert [length 0002], warning close_notify ["));
    EXPECT_TRUE(m_Log.Contains("[SSL] SSLContextInfoCallback() - SSL_connect:"));
    EXPECT_TRUE(m_Log.Contains("[SSL] SSLContextInfoCallback() - SSL_accept:"));
    EXPECT_TRUE(m_Log.Contains("[SSL] SSLVerifyCallback() - depth is 1 /O=Halvane Test/CN=Halvane Test CA"));
    EXPECT_TRUE(m_Log.Contains("[SSL] SSLVerifyCallback() - verify return: 1"));
    EXPECT_EQ(m_Log.Count("[SSLMsg] >>> DTLS"), 0u);

    m_Log.Clear();
    auto modernClient = m_Pki.NewClientContext(false);
    {
        HvaTest::CTestHttpServer server(tracedServer.get());
        CHTTPClient client(modernClient.get());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Get(server.Url("/"), out, true));
    }
    wxLog::FlushActive();
    EXPECT_TRUE(m_Log.Contains("[SSLMsg] <<< TLS 1.3 Handshake [length "));
}

TEST_F(Https, OrderlyShutdownEndsTheServerQuietly)
{
    auto serverContext = m_Pki.NewServerContext();
    auto clientContext = m_Pki.NewClientContext(true);
    {
        HvaTest::CTestHttpServer server(serverContext.get());
        CHTTPClient client(clientContext.get());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Get(server.Url("/"), out, false));
        EXPECT_TRUE(client.Disconnect());
        EXPECT_TRUE(client.Disconnect());
    }
    wxLog::FlushActive();
    for (const auto& record : m_Log.Records())
        EXPECT_GT(record.level, wxLOG_Warning) << record.text;
}

TEST_F(Https, HandshakeIsTracedWithItsCipher)
{
    auto serverContext = m_Pki.NewServerContext();
    auto clientContext = m_Pki.NewClientContext(true);
    HvaTest::CTraceMasks masks({"HTTP"});
    {
        HvaTest::CTestHttpServer server(serverContext.get());
        CHTTPClient client(clientContext.get());
        wxMemoryOutputStream out;
        ASSERT_TRUE(client.Get(server.Url("/"), out, true));
    }
    wxLog::FlushActive();
    EXPECT_TRUE(m_Log.Contains("[HTTP] AcceptSSL(127.0.0.1:"));
    EXPECT_TRUE(m_Log.Contains("[HTTP] Handshake completed: TLS_AES_256_GCM_SHA384"));
}
