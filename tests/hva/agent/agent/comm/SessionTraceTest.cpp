// hv_agent with every trace mask on, the raw HTTP dumps among them, over
// sessions that carry secrets: what the log shows of them, looked at as a
// person reading it would and as the bytes the hex dumps hold.
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "support/TempDir.h"
#include "support/TestPKI.h"
#include "support/TraceDump.h"

namespace HvaTest {
namespace {

const char EVERY_MASK[] = "Trace=* HTTPCleartext SocketData HTTPData\n";
const char PASS_PHRASE[] = "pass-phrase-7Kq2";
const char ANONYMOUS_MARKER[] = "anonymous-body-Xw81";

// The PEM lines between BEGIN and END: what a leaked key would show.
std::vector<std::string> KeyLines(const std::string& pem)
{
    std::vector<std::string> lines;
    std::istringstream text(pem);
    std::string line;
    while (std::getline(text, line)) {
        if (line.size() >= 16 && line.find("-----") == std::string::npos && line.find(':') == std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Pieces of a text long enough that none would appear by chance.
std::vector<std::string> Pieces(const std::string& text, size_t size)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at + size <= text.size(); at += size)
        pieces.push_back(text.substr(at, size));
    return pieces;
}

// curl without a certificate: a peer that has not authenticated.
int AnonymousPost(int port, const std::string& path, const std::string& body, CTempDir& scratch)
{
    WriteFileBytes(scratch.File("anonymous"), body);
    std::string status;
    RunProgram({"curl", "-sk", "-o", scratch.File("answer"), "-w", "%{http_code}", "-H", "Content-Type: text/xml",
                "--data-binary", "@" + scratch.File("anonymous"),
                "https://127.0.0.1:" + std::to_string(port) + "/" + path},
               status);
    return std::atoi(status.c_str());
}

TEST(SessionTrace, EveryMaskOnShowsNoSecretAndNothingOfAnAnonymousBody)
{
    CTempDir scratch;
    // The key of an SSL credential, encrypted under the pass phrase by
    // openssl; the request carries the PEM text in Base64.
    std::string output;
    ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", CTestPKI::Get().ServerKeyFile(), "-aes256", "-passout",
                          std::string("pass:") + PASS_PHRASE, "-out", scratch.File("credential.pem")},
                         output),
              0)
        << output;
    std::string credential;
    ASSERT_EQ(RunProgram({"openssl", "base64", "-A", "-in", scratch.File("credential.pem")}, credential), 0);
    std::vector<std::string> secrets = KeyLines(ReadFileBytes(scratch.File("credential.pem")));
    ASSERT_GE(secrets.size(), 20u);
    for (const std::string& piece : Pieces(credential, 40))
        secrets.push_back(piece);

    CAgentRun run(true, {"--debug"}, EVERY_MASK);
    ASSERT_TRUE(run.WaitUntilListening());
    // Everything the agent logs, read while it talks so that it never waits on a full pipe.
    std::string log;
    std::thread drain([&] { log = run.Process().ReadAll(120000); });

    const std::string status = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";
    std::string answer;
    EXPECT_EQ(run.Local("cmd", answer, "Content-Type: text/xml", status), 200);
    const std::string setCredential =
        "<Message count=\"1\"><Request cmd=\"SetSSLCredential\"><SSLCredential id=\"7\" name=\"web\" "
        "credentialType=\"PEM\" passphrase=\"" + std::string(PASS_PHRASE) + "\" credential=\"" + credential +
        "\"/></Request></Message>";
    EXPECT_EQ(run.Local("cmd", answer, "Content-Type: text/xml", setCredential), 200);
    EXPECT_NE(answer.find("cmd=\"SetSSLCredential\""), std::string::npos) << answer;
    const std::string anonymous = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>" +
                                  std::string(ANONYMOUS_MARKER);
    EXPECT_EQ(AnonymousPost(run.Port(), "cmd", anonymous, scratch), 403);

    ASSERT_TRUE(run.Process().Signal(SIGINT));
    drain.join();
    EXPECT_EQ(run.Process().Wait(), 0);
    const std::string dumped = DumpedBytes(log, "HTTPData");

    // The normal session's request and answer are in the dump, whole.
    EXPECT_NE(dumped.find(status), std::string::npos) << log;
    EXPECT_NE(dumped.find("<AgentStatus "), std::string::npos) << log;
    // The credential's request is there, its values masked.
    EXPECT_NE(dumped.find("<SSLCredential id=\"7\" name=\"web\" credentialType=\"PEM\" passphrase=\"(16 bytes "
                          "masked)\" credential=\"("),
              std::string::npos)
        << log;
    // Of the anonymous body, its length.
    EXPECT_NE(log.find("read body of " + std::to_string(anonymous.size()) +
                       " bytes, not shown: the peer has not authenticated"),
              std::string::npos)
        << log;

    size_t leaks = 0;
    for (const std::string& secret : secrets)
        leaks += log.find(secret) != std::string::npos || dumped.find(secret) != std::string::npos;
    EXPECT_EQ(leaks, 0u);
    EXPECT_EQ(log.find(PASS_PHRASE), std::string::npos);
    EXPECT_EQ(dumped.find(PASS_PHRASE), std::string::npos);
    EXPECT_EQ(log.find(ANONYMOUS_MARKER), std::string::npos);
    EXPECT_EQ(dumped.find(ANONYMOUS_MARKER), std::string::npos);
    std::printf("[trace] %zu log bytes, %zu dumped body bytes; pass phrase found %d times, key pieces %zu of %zu, "
                "anonymous body %d times\n",
                log.size(), dumped.size(), log.find(PASS_PHRASE) != std::string::npos, leaks, secrets.size(),
                log.find(ANONYMOUS_MARKER) != std::string::npos);
}

} // namespace
} // namespace HvaTest
