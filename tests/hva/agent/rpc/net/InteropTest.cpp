// The transport against real peers: curl and openssl's own client and server.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "rpc/net/HTTPClient.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

using namespace ZorRpc;
using HvaTest::CTestPKI;

namespace {

// Each test has the shared PKI, a fresh server context built from it, and a temporary directory
// for output files. m_Pki is declared first because m_ServerContext is initialized from it.
class Interop : public testing::Test {
protected:
    const CTestPKI& m_Pki = CTestPKI::Get();
    HvaTest::CContextPtr m_ServerContext{m_Pki.NewServerContext()};
    HvaTest::CTempDir m_Files;
};

} // namespace

TEST_F(Interop, CurlFetchesWithAndWithoutCompression)
{
    // 100 * 1024 is 102400, the count named in the URL path, and the body must equal this pattern.
    const std::string payload = HvaTest::PatternBytes(100 * 1024);
    for (bool compressed : {false, true}) {
        HvaTest::CTestHttpServer server(m_ServerContext.get());
        std::vector<std::string> command = {"curl", "-sS", "--cacert", m_Pki.CaFile(), "-D", m_Files.File("headers"),
                                            "-o", m_Files.File("body"), server.Url("/bytes/102400")};
        // --compressed goes right after the program name, so curl sends Accept-Encoding and
        // decodes the answer. The answer must then carry deflate, and must carry no
        // Content-Encoding when uncompressed.
        if (compressed)
            command.insert(command.begin() + 1, "--compressed");
        std::string output;
        ASSERT_EQ(HvaTest::RunProgram(command, output), 0) << output;
        EXPECT_TRUE(HvaTest::ReadFileBytes(m_Files.File("body")) == payload) << compressed;
        std::string headers = HvaTest::ReadFileBytes(m_Files.File("headers"));
        EXPECT_EQ(headers.find("HTTP/1.1 200 OK\r\n"), 0u) << headers;
        EXPECT_EQ(headers.find("Content-Encoding: deflate\r\n") != std::string::npos, compressed) << headers;
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].headers.count("accept-encoding") == 1, compressed);
    }
}

TEST_F(Interop, CurlPostsCodedBodiesOverOneConnection)
{
    const std::string payload = HvaTest::PatternBytes(64 * 1024);
    // The body is gzipped on disk and sent with Content-Encoding: gzip to two URLs.
    // Server.Connections() == 1 shows curl reused one connection, so the server must read each
    // coded body exactly. Each echo returns the decoded payload.
    HvaTest::WriteFileBytes(m_Files.File("body.gz"), HvaTest::Compress(payload, wxZLIB_GZIP));
    HvaTest::CTestHttpServer server(m_ServerContext.get());
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({"curl", "-sS", "--cacert", m_Pki.CaFile(), "-H", "Content-Encoding: gzip",
                                   "--data-binary", "@" + m_Files.File("body.gz"), "-o", m_Files.File("one"), "-o",
                                   m_Files.File("two"), server.Url("/echo/1"), server.Url("/echo/2")},
                                  output),
              0)
        << output;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(server.Connections(), 1);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_TRUE(request.body == payload);
    }
    EXPECT_TRUE(HvaTest::ReadFileBytes(m_Files.File("one")) == payload);
    EXPECT_TRUE(HvaTest::ReadFileBytes(m_Files.File("two")) == payload);
}

TEST_F(Interop, OpensslClientIsAnswered)
{
    HvaTest::CTestHttpServer server(m_ServerContext.get());
    std::string output;
    // -verify_return_error makes the handshake fail if the certificate does not verify for
    // 127.0.0.1. The request is fed on stdin, and Connection: close lets s_client exit after the
    // answer.
    int status = HvaTest::RunProgram({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
                                      "-CAfile", m_Pki.CaFile(), "-verify_return_error", "-verify_ip", "127.0.0.1",
                                      "-quiet"},
                                     output, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status, 0) << output;
    // The answer to /hello is the 6-byte path itself.
    EXPECT_NE(output.find("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/hello"), std::string::npos) << output;
}

TEST_F(Interop, ClientTalksToOpensslServer)
{
    HvaTest::CChildProcess openssl({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", m_Pki.ServerCertFile(),
                                    "-key", m_Pki.ServerKeyFile(), "-www", "-naccept", "1"});
    std::string line;
    std::string port;
    while (port.empty() && openssl.ReadLine(line, 10000)) {
        if (line.compare(0, 17, "ACCEPT 127.0.0.1:") == 0)
            port = line.substr(17);
    }
    ASSERT_FALSE(port.empty()) << line;

    auto clientContext = m_Pki.NewClientContext(true);
    CHTTPClient client(clientContext.get());
    // The client accepts only the expected server certificate. The status string "ok" and the
    // content type come from the -www page, and the header name is looked up in lower case.
    client.SetPeerCheck(CHTTPClient::ExpectCertificate(CSSLCert::New(m_Pki.ServerCert())));
    wxMemoryOutputStream out;
    EXPECT_TRUE(client.Get("https://127.0.0.1:" + port + "/", out, true));
    EXPECT_EQ(client.GetReceivedStatus(), 200);
    EXPECT_EQ(client.GetReceivedStatusString(), "ok");
    wxString type;
    EXPECT_TRUE(client.GetReceivedHeader("content-type", type));
    EXPECT_EQ(type, "text/html");
    EXPECT_EQ(openssl.Wait(), 0);
}
