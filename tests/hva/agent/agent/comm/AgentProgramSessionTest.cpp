// The command session of hv_agent itself: the program runs as a child process
// with credentials of the test, and curl talks to it as the local utility.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "support/ChildProcess.h"

namespace HvaTest {
namespace {

constexpr int START_TIMEOUT_MS = 60000;
const char STATUS_BATCH[] = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";

std::string Curl(std::uint16_t port, const std::string& path, std::vector<std::string> arguments,
                 bool withCertificate)
{
    std::vector<std::string> command = {"curl", "-s", "-S", "-k", "-D", "-", "-m", "30"};
    if (withCertificate)
        command.insert(command.end(), {"--cert", AgentIdentity().certFile, "--key", AgentIdentity().keyFile});
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("https://127.0.0.1:" + std::to_string(port) + "/" + path);
    std::string output;
    RunProgram(command, output);
    return output;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(AgentProgramSession, TheLocalUtilityGetsTheStatusAndOthersAreTurnedAway)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    // The agent starts with these credentials (and protects the key on disk).
    WriteFileBytes(work + "/hv_agent.crt", AgentIdentity().Credentials());
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"--testmode", "--debug", "--workdir", work, "--port", std::to_string(port)});
    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS)) << agent.ReadAll(0);

    std::string status = Curl(port, "cmd", {"-H", "Content-Type: text/xml", "--data-binary", STATUS_BATCH}, true);
    EXPECT_TRUE(Has(status, "HTTP/1.1 200 OK\r\n")) << status;
    for (const std::string& header : std::vector<std::string>{
             "Content-Type: text/xml; charset=\"UTF-8\"\r\n", "X-HVA-Capabilities: 125\r\n",
          "X-HVM-Minimum-HVM-Version: 7.0.0\r\n", "X-HVA-ListenPort: " + std::to_string(port) + "\r\n",
             "X-HVA-Time: ", "Platform: ", "User-Agent: "})
        EXPECT_TRUE(Has(status, header)) << header << "\n" << status;
    EXPECT_TRUE(Has(status, "<Message count=\"1\">")) << status;
    EXPECT_TRUE(Has(status, "<Response code=\"0\" cmd=\"GetAgentStatus\">")) << status;
    EXPECT_TRUE(Has(status, "<AgentStatus ")) << status;

    std::string stranger = Curl(port, "cmd", {"--data-binary", STATUS_BATCH}, false);
    EXPECT_TRUE(Has(stranger, "HTTP/1.1 403 Forbidden\r\n")) << stranger;
    std::string unknown = Curl(port, "NoSuchCommand", {}, true);
    EXPECT_TRUE(Has(unknown, "HTTP/1.1 404 Not Found\r\n")) << unknown;
    std::string put = Curl(port, "cmd", {"-X", "PUT"}, true);
    EXPECT_TRUE(Has(put, "HTTP/1.1 405 Method Not Allowed\r\n")) << put;

    ASSERT_TRUE(agent.Signal(SIGINT));
    EXPECT_EQ(agent.Wait(), 0);
}

} // namespace
} // namespace HvaTest
