// hv_agent as a real process: start-up in its work directory, the listening
// port, the start and stop events, the settings written back, the service
// shell's reports, and the command-line and settings cases of start-up.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include "AgentProcessSupport.h"
#include "platform/EventLog.h"
#include "support/TempDir.h"

namespace HvaTest {
namespace {

constexpr int START_TIMEOUT_MS = 60000;

bool EndsWith(const std::vector<int>& codes, const std::vector<int>& tail)
{
    return codes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), codes.end() - tail.size());
}

int Mode(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

class AgentStopSignalTest : public testing::TestWithParam<int> {};

TEST_P(AgentStopSignalTest, StartsInItsWorkDirectoryListensAndStopsCleanly)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    WriteFileBytes(work + "/hv_agent.ini",
                  "LastAgentToMgr=1700000000\nLastMgrToAgent=1700000100\nInterfaces=stale\n");
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"--testmode", "--debug", "--workdir", work, "--port", std::to_string(port)});

    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS)) << agent.ReadAll(0);
    EXPECT_EQ(StoredEventCodes(work + "/hv_agent.db"), (std::vector<int>{5005, 5000}));
    const std::string credentials = ReadFileBytes(work + "/hv_agent.crt");
    EXPECT_NE(credentials.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(credentials.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(credentials.find("-----BEGIN Zor PARAMETERS-----"), std::string::npos);
    for (const char* database : {"hv_agent.db", "am.db", "si.db", "lca.db"})
        EXPECT_TRUE(std::filesystem::exists(work + "/" + database)) << database;
    EXPECT_EQ(Mode(work + "/diag"), 0700);

    ASSERT_TRUE(agent.Signal(GetParam()));
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_TRUE(EndsWith(StoredEventCodes(work + "/hv_agent.db"), {5003, 5006}));
    const std::string settings = ReadFileBytes(work + "/hv_agent.ini");
    EXPECT_NE(settings.find("LastAgentToMgr=1700000000"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LastMgrToAgent=1700000100"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LastMgrVersion="), std::string::npos) << settings;
    EXPECT_EQ(settings.find("Interfaces"), std::string::npos) << settings;
    EXPECT_EQ(Mode(work + "/hv_agent.ini"), 0600);
}

INSTANTIATE_TEST_SUITE_P(InterruptServiceStopAndHangUp, AgentStopSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(AgentProcessTest, UnregisterEndsAtOnceWithoutTouchingTheWorkDirectory)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    CAgentProcess agent({"-u", "-w", work});
    EXPECT_EQ(agent.Wait(), 255);
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST(AgentProcessTest, PortOptionKeepsTheLow16Bits)
{
    CTempDir work;
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"-t", "-w", work.Path(), "-p", std::to_string(65536 + port)});
    EXPECT_TRUE(WaitForListener(port, START_TIMEOUT_MS));
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(), 0);
}

TEST(AgentProcessTest, ListenPortSettingIsUsedWithoutThePortOption)
{
    CTempDir work;
    const std::uint16_t port = FreePort();
    WriteFileBytes(work.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    CAgentProcess agent({"-t", "-w", work.Path()});
    EXPECT_TRUE(WaitForListener(port, START_TIMEOUT_MS));
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(), 0);
}

// Out of range, the setting is ignored with a warning and the agent takes its
// default port; when that port is busy here, its failed bind shows it.
TEST(AgentProcessTest, ListenPortOutOfRangeRevertsToTheDefault)
{
    for (const char* value : {"0", "70000"}) {
        CTempDir work;
        WriteFileBytes(work.File("hv_agent.ini"), std::string("ListenPort=") + value + "\n");
        CAgentProcess agent({"-t", "-d", "-w", work.Path()});
        std::string output;
        std::string line;
        while (agent.ReadLine(line, START_TIMEOUT_MS) && line.find("Updating database") != std::string::npos) {
        }
        output += line;
        EXPECT_NE(output.find("ListenPort value out of range (1-65535).  Reverting to default value of 4118"),
                  std::string::npos)
            << value << ": " << output;
        const bool listening = WaitForListener(4118, 10000);
        agent.Signal(SIGINT);
        EXPECT_EQ(agent.Wait(), 0);
        output += agent.ReadAll(1000);
        EXPECT_TRUE(listening || output.find("bind() to port 4118") != std::string::npos) << output;
    }
}

TEST(AgentProcessTest, ListenSocketFailureStopsTheAgentWithEvent3005)
{
    CTempDir first;
    CTempDir second;
    const std::uint16_t port = FreePort();
    CAgentProcess holder({"-t", "-w", first.Path(), "-p", std::to_string(port)});
    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS));

    CAgentProcess agent({"-t", "-w", second.Path(), "-p", std::to_string(port)});
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_TRUE(EndsWith(StoredEventCodes(second.File("hv_agent.db")), {5003, 5006}));
    std::vector<ZorPlatform::CEventLogRecord> records;
    ASSERT_EQ(ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, 1, records), ZorPlatform::ERROR_SUCCESS);
    const bool reported = std::any_of(records.begin(), records.end(), [](const ZorPlatform::CEventLogRecord& r) {
        return r.eventId == (0xC0000000u | 3005) && !r.strings.empty() &&
               r.strings[0].find("bind() to port") != std::string::npos;
    });
    EXPECT_TRUE(reported);
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Wait(), 0);
}

// A stored configuration that cannot be loaded stops the agent before it listens.
TEST(AgentProcessTest, AStoredConfigurationThatCannotBeLoadedStopsTheAgent)
{
    CTempDir work;
    WriteFileBytes(work.File("hv_agent.config"), "not a signed configuration");
    CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(FreePort())});
    const std::string output = agent.ReadAll(START_TIMEOUT_MS);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_NE(output.find("Unable to load signed security profile"), std::string::npos) << output;
    EXPECT_EQ(StoredEventCodes(work.File("hv_agent.db")), (std::vector<int>{5005, 5000, 5003, 5006}));
}

// A datagram socket standing in for systemd's notification socket.
class CNotifySocket {
public:
    explicit CNotifySocket(const std::string& path) : m_descriptor(socket(AF_UNIX, SOCK_DGRAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~CNotifySocket() { close(m_descriptor); }
    std::string Receive(int timeoutMs)
    {
        pollfd entry{m_descriptor, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return {};
        char buffer[256];
        const ssize_t got = recv(m_descriptor, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int m_descriptor;
};

// Without arguments the agent is the service: its work directory is its own
// folder, it reports running to the service record and to systemd, and
// SIGTERM is the service stop.
TEST(AgentProcessTest, WithoutArgumentsRunsAsTheService)
{
    CTempDir bin;
    const std::string program = bin.File("hv_agent");
    std::filesystem::copy_file(CAgentProcess::AgentProgram(), program);
    const std::uint16_t port = FreePort();
    WriteFileBytes(bin.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    CNotifySocket notify(bin.File("notify"));
    setenv("NOTIFY_SOCKET", bin.File("notify").c_str(), 1);
    CAgentProcess agent({}, program);
    unsetenv("NOTIFY_SOCKET");

    EXPECT_EQ(notify.Receive(START_TIMEOUT_MS), "READY=1");
    const std::string statusFile = std::string(std::getenv("HVA_PLATFORM_ROOT")) + "/services/hv_agent/status";
    EXPECT_NE(ReadFileBytes(statusFile).find("State=4\n"), std::string::npos);
    EXPECT_TRUE(WaitForListener(port, START_TIMEOUT_MS));

    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(notify.Receive(START_TIMEOUT_MS), "STOPPING=1");
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_NE(ReadFileBytes(statusFile).find("State=1\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(StoredEventCodes(bin.File("hv_agent.db")), {5003, 5006}));
}

} // namespace
} // namespace HvaTest
