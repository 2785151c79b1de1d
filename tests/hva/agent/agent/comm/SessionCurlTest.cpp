// The session as curl sees it: the answers a command-line client gets for
// each kind of request, and the body limits before and after decoding.

#include <gtest/gtest.h>
#include <wx/log.h>

#include "SessionTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// Reads the whole body, after the session has decoded any Content-Encoding, and answers "ran "
// followed by it. The tests find the body in the response text this way.
bool EchoHandler(CConnectionThread&, const wxString&, wxInputStream& body, int&, wxString&, wxOutputStream& response,
                 std::unique_ptr<wxInputStream>&)
{
    wxMemoryOutputStream bytes;
    body.Read(bytes);
    std::string text = "ran " + Bytes(bytes);
    response.Write(text.data(), text.size());
    return true;
}

struct CCurlAnswer {
    // Stays -1 unless RunProgram sets the curl exit status.
    int exitStatus = -1;
    std::string output;  // headers, then the body
    bool Has(const std::string& part) const { return output.find(part) != std::string::npos; }
};

class SessionCurl : public CCommandSessionFixture {
protected:
    void SetUp() override
    {
        CCommandSessionFixture::SetUp();
        RegisterCommand(wxS("Echo"), EchoHandler, CONTENT_TEXT, true, CALLER_AUTHENTICATED, ACTIVATION_ANY, false, true,
                        0, false);
        App().LoadCredentials(false);
    }

    // curl with the agent's own credentials (unless withoutCertificate) and the given arguments.
    CCurlAnswer Curl(const CSessionServer& server, const std::string& path, std::vector<std::string> arguments,
                     bool withoutCertificate = false)
    {
        // -s -S hides progress but still prints errors. -k skips server certificate checks. "-D -"
        // writes the response headers to stdout ahead of the body, so Has can find status lines
        // and headers in one string.
        std::vector<std::string> command = {"curl", "-s", "-S", "-k", "-D", "-"};
        if (!withoutCertificate) {
            // The agent's own client certificate and key make the caller authenticated. Leaving
            // them out gives the 403 case.
            command.insert(command.end(), {"--cert", AgentIdentity().certFile, "--key", AgentIdentity().keyFile});
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back("https://127.0.0.1:" + std::to_string(server.Port()) + "/" + path);
        CCurlAnswer answer;
        answer.exitStatus = RunProgram(command, answer.output);
        return answer;
    }

    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::string path = Work().File(name);
        WriteFileBytes(path, bytes);
        return path;
    }
};

// A one-request batch asking for the agent's status.
const char STATUS_BATCH[] = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";

} // namespace

TEST_F(SessionCurl, AnswersStatusForbiddenNotFoundAndMethodNotAllowed)
{
    CSessionServer server;
    CCurlAnswer status = Curl(server, "cmd", {"-H", "Content-Type: text/xml", "--data-binary", STATUS_BATCH});
    EXPECT_EQ(status.exitStatus, 0) << status.output;
    EXPECT_TRUE(status.Has("HTTP/1.1 200 OK\r\n")) << status.output;
    for (const char* header : {"Content-Type: text/xml; charset=\"UTF-8\"\r\n", "X-HVA-Capabilities: 125\r\n",
                               "X-HVM-Minimum-HVM-Version: 7.0.0\r\n", "X-HVA-ListenPort: 4118\r\n", "X-HVA-Time: ",
                               "Platform: ", "User-Agent: "})
        EXPECT_TRUE(status.Has(header)) << header;
    EXPECT_TRUE(status.Has("<Message count=\"1\">")) << status.output;
    EXPECT_TRUE(status.Has("<AgentStatus ")) << status.output;

    // Without a client certificate the session answers 403 and no message body.
    CCurlAnswer stranger = Curl(server, "cmd", {"--data-binary", STATUS_BATCH}, true);
    EXPECT_TRUE(stranger.Has("HTTP/1.1 403 Forbidden\r\n")) << stranger.output;
    EXPECT_FALSE(stranger.Has("<Message"));

    CCurlAnswer unknown = Curl(server, "nothing/here", {});
    EXPECT_TRUE(unknown.Has("HTTP/1.1 404 Not Found\r\n")) << unknown.output;

    for (const char* method : {"PUT", "DELETE", "HEAD"}) {
        SCOPED_TRACE(method);
        // -m 20 caps each curl run at 20 seconds, so a hang fails the test instead of blocking it.
        CCurlAnswer other = Curl(server, "cmd", {"-X", method, "-m", "20"});
        EXPECT_TRUE(other.Has("HTTP/1.1 405 Method Not Allowed\r\n")) << other.output;
    }
}

TEST_F(SessionCurl, AResponseIsCompressedWhenThePeerAcceptsIt)
{
    CSessionServer server;
    // --compressed makes curl offer gzip or deflate and decode the answer, so the body check sees
    // plain text.
    CCurlAnswer answer = Curl(server, "Echo", {"--compressed", "--data-binary", std::string(2000, 'a')});
    EXPECT_TRUE(answer.Has("HTTP/1.1 200 OK\r\n")) << answer.output;
    EXPECT_TRUE(answer.Has("Content-Encoding: gzip\r\n") || answer.Has("Content-Encoding: deflate\r\n"))
        << answer.output;
    EXPECT_TRUE(answer.Has("ran " + std::string(2000, 'a')));
}

TEST_F(SessionCurl, BodiesWithinTheLimitAreServedAndLargerOnesEndTheSession)
{
    // A body of exactly limit bytes is served. One more byte is refused with 405 and the handler
    // never runs.
    const size_t limit = ZorAgent::CAgentApp::DEFAULT_COMM_SIZE;
    CSessionServer server;
    CLogCapture log;
    std::string full = WriteFile("full", std::string(limit, 'b'));
    CCurlAnswer fits = Curl(server, "Echo", {"--data-binary", "@" + full});
    EXPECT_TRUE(fits.Has("ran " + std::string(limit, 'b'))) << fits.output.substr(0, 400);

    std::string over = WriteFile("over", std::string(limit + 1, 'b'));
    CCurlAnswer large = Curl(server, "Echo", {"--data-binary", "@" + over});
    EXPECT_TRUE(large.Has("HTTP/1.1 405 Content-Length out of range\r\n")) << large.output.substr(0, 400);
    EXPECT_FALSE(large.Has("ran "));

    // Small on the wire, beyond the limit once decoded: no answer at all.
    std::string bomb = WriteFile("bomb.gz", Compress(std::string(limit + 1, 'c'), wxZLIB_GZIP));
    CCurlAnswer inflated = Curl(server, "Echo", {"-H", "Content-Encoding: gzip", "--data-binary", "@" + bomb});
    EXPECT_FALSE(inflated.Has("HTTP/1.1")) << inflated.output;
    std::string small = WriteFile("small.gz", Compress(std::string(limit, 'd'), wxZLIB_GZIP));
    CCurlAnswer decoded = Curl(server, "Echo", {"-H", "Content-Encoding: gzip", "--data-binary", "@" + small});
    EXPECT_TRUE(decoded.Has("ran " + std::string(limit, 'd'))) << decoded.output.substr(0, 400);

    // JoinAll waits for the session threads and FlushActive writes their log lines out before
    // counting. Exactly one of the four requests logs code 4000.
    server.JoinAll();
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("4000|")), 1u);
}

TEST_F(SessionCurl, ABadContentLengthEndsTheSessionWithoutAnswer)
{
    // A sign makes the length no decimal number, as letters do.
    for (const char* length : {"12ab", "-5", "+12", "-18446744073709551615"}) {
        // Each length gets its own server and log capture, so the counts below belong to that
        // value alone.
        CSessionServer server;
        CLogCapture log;
        CCurlAnswer answer = Curl(server, "Echo", {"-H", std::string("Content-Length: ") + length, "--data-binary",
                                                   "123456789012"});
        EXPECT_FALSE(answer.Has("HTTP/1.1")) << length << "\n" << answer.output;
        server.JoinAll();
        wxLog::FlushActive();
        // Every bad length logs 4001 once, and none is taken for an over-limit body (4000).
        EXPECT_EQ(log.Count(wxS("4001|")), 1u) << length;
        EXPECT_EQ(log.Count(wxS("4000|")), 0u) << length;
    }
}

TEST_F(SessionCurl, AnUnknownContentEncodingIsRefusedBeforeTheHandler)
{
    CSessionServer server;
    // Only known encodings are accepted. "br" is refused with 415 before Echo can run.
    CCurlAnswer answer = Curl(server, "Echo", {"-H", "Content-Encoding: br", "--data-binary", "xyz"});
    EXPECT_TRUE(answer.Has("HTTP/1.1 415 Unsupported Media Type\r\n")) << answer.output;
    EXPECT_FALSE(answer.Has("ran "));
}

TEST_F(SessionCurl, TheUpdateCommandHasItsOwnBodyLimitInMebibytes)
{
    App().LoadCredentials(true);
    CSessionServer server;
    // The body is announced, not sent: the session decides on the length alone.
    CCurlAnswer within = Curl(server, "UpdateAgentSoftware", {"-H", "Content-Length: 209715200", "--data-binary", "x",
                                                              "-m", "20"});
    // Within the limit the handler runs, and refuses a command without a file.
    EXPECT_TRUE(within.Has("HTTP/1.1 400 file argument required\r\n")) << within.output;
    CCurlAnswer beyond = Curl(server, "UpdateAgentSoftware", {"-H", "Content-Length: 209715201", "--data-binary", "x",
                                                              "-m", "20"});
    EXPECT_TRUE(beyond.Has("HTTP/1.1 405 Content-Length out of range\r\n")) << beyond.output;
}

TEST_F(SessionCurl, ABodyLeftUnreadEndsTheSessionInsteadOfBeingTakenForARequest)
{
    App().LoadCredentials(true);
    CSessionServer server;
    // The body of the POST below is itself a complete GET request.
    const std::string smuggled = "GET /GetHostInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string request = "POST /UpdateAgentSoftware HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    std::string output;
    // -quiet keeps the connection open after the input ends, so only the agent can end it.
    RunProgram({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-cert",
                AgentIdentity().certFile, "-key", AgentIdentity().keyFile, "-quiet"},
               output, request, 20000);
    // The handler refuses with 400 without reading the body.
    EXPECT_NE(output.find("HTTP/1.1 400 file argument required\r\n"), std::string::npos) << output;
    // A second "HTTP/1.1 " would mean the unread body had been parsed as a new request. None may
    // appear.
    EXPECT_EQ(output.find("HTTP/1.1 ", output.find("HTTP/1.1 ") + 1), std::string::npos) << output;
}
