// What a test that waits on hv_agent learns when the agent is not there to
// do what it waits for: an agent that died, and a port that another process
// listens on. Both fail the wait at once with the account of the agent.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AgentProcessSupport.h"
#include "core/AgentApp.h"

namespace HvaTest {
namespace {

using testing::HasSubstr;

// The saved account goes to the current directory: a temporary one here.
class AgentWait : public testing::Test {
protected:
    AgentWait() : m_previous(std::filesystem::current_path()) { std::filesystem::current_path(m_here.Path()); }
    ~AgentWait() override { std::filesystem::current_path(m_previous); }

    std::string Saved(const CAgentProcess& agent) const
    {
        return m_here.File("hv_agent-" + std::to_string(agent.Pid()) + ".log");
    }

    CTempDir m_here;
    std::filesystem::path m_previous;
};

// A plain TCP socket of the loopback interface, closed with the object.
class CSocket {
public:
    CSocket() : m_descriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~CSocket() { close(m_descriptor); }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool Bind(std::uint16_t port, bool reuseAddress)
    {
        const int reuse = reuseAddress ? 1 : 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
               bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool Listen() { return listen(m_descriptor, 1) == 0; }

private:
    int m_descriptor;
};

TEST_F(AgentWait, AnAgentThatDiesDuringAWaitEndsItWithHowItEndedWhatItSaidAndItsEvents)
{
    CAgentRun agent;
    ASSERT_TRUE(agent.WaitUntilListening());
    ASSERT_TRUE(agent.Process().Signal(SIGKILL));

    const testing::AssertionResult waited =
        agent.WaitFor("a file that never comes", [&] { return std::filesystem::exists(agent.Work("never")); });
    ASSERT_FALSE(waited);
    const std::string message = waited.message();
    EXPECT_THAT(message, HasSubstr("Stopped waiting for a file that never comes: the agent ended.\n"));
    EXPECT_THAT(message, HasSubstr(") was killed by signal 9 (Killed).\n"));
    // Its start events, from its database.
    EXPECT_THAT(message, HasSubstr("Its stored events:\n5005 "));
    EXPECT_THAT(message, HasSubstr("The whole account is saved in " + Saved(agent.Process()) + "."));
    EXPECT_THAT(ReadFileBytes(Saved(agent.Process())), HasSubstr(") was killed by signal 9 (Killed).\n"));
}

TEST_F(AgentWait, AnotherProcessListeningOnTheAgentsPortIsNamedWithTheAgentsEnd)
{
    const std::uint16_t port = FreePort();
    CSocket foreign;
    ASSERT_TRUE(foreign.Bind(port, true));
    ASSERT_TRUE(foreign.Listen());
    CTempDir work;
    CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(port)});

    const testing::AssertionResult waited = agent.WaitUntilListening(port);
    ASSERT_FALSE(waited);
    const std::string message = waited.message();
    EXPECT_THAT(message, HasSubstr("Stopped waiting for hv_agent to listen on port " + std::to_string(port)));
    EXPECT_THAT(message, HasSubstr("port " + std::to_string(port) + " is listened on by pid " + std::to_string(getpid())));
    EXPECT_THAT(message,
                HasSubstr(") exited with status " + std::to_string(ZorAgent::CAgentApp::EXIT_NO_LISTEN_SOCKET) + ".\n"));
    // Its log on standard error says why.
    EXPECT_THAT(message, HasSubstr("bind() to port " + std::to_string(port)));
}

// The port stays the test program's until an agent (with SO_REUSEADDR)
// takes it: a bind without that option is refused.
TEST(ReservedPort, IsKeptFromBindsWithoutReuseAddress)
{
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    CSocket other;
    const bool bound = other.Bind(port, false);
    const int error = errno;
    EXPECT_FALSE(bound);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_FALSE(ListensOn(getpid(), port));
}

} // namespace
} // namespace HvaTest
