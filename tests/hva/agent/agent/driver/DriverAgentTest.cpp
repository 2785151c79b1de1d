// hv_agent outside test mode on the simulated driver: the devices it opens,
// the requests of its start, of a configuration that the test manager sends
// and hvc compiles, of the manager's sessions, and of its stop.
#include <algorithm>
#include <csignal>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "platform/FilterDriver.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::CTestManager;
using HvaTest::Word;

constexpr std::chrono::seconds WAIT(60);

// The manager's address as the driver keeps it: 127.0.0.1 in network order.
const std::string MANAGER_ADDRESS = Word(60) + std::string("\x7F\x00\x00\x01", 4);

size_t Count(CSimulatedDriver& driver, std::uint32_t code, const std::string& input)
{
    size_t count = 0;
    for (const CSimulatedDriver::CRequest& request : driver.Requests(code))
        count += request.input == input ? 1 : 0;
    return count;
}

TEST(DriverAgent, RunsOnTheSimulatedDriverFromStartToStop)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    CTestManager manager;
    // The payload compiler is hvc beside the agent.
    HvaTest::CAgentRun agent(false);
    ASSERT_TRUE(agent.WaitUntilListening());

    // Four control handles and both channels; the empty configuration of a
    // first start clears the driver's, which holds none.
    const CSimulatedDriver::CState state = driver.State();
    EXPECT_EQ(4u, state.controlHandles);
    EXPECT_EQ(1u, state.logChannels);
    EXPECT_EQ(1u, state.sslChannels);
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return !driver.Requests(IOCTL_CLR_CONFIG).empty(); }, WAIT));
    EXPECT_EQ(CLR_CONFIG_EMPTY, driver.Requests(IOCTL_CLR_CONFIG)[0].status);
    EXPECT_TRUE(driver.Requests(IOCTL_GET_INTERFACES).size() == 1);

    // Neither a peer without a certificate nor the local utility is named to
    // the driver, which would let its traffic through.
    std::string body;
    HvaTest::RunProgram({"curl", "-sk", "https://127.0.0.1:" + std::to_string(agent.Port()) + "/GetAgentStatus"}, body);
    EXPECT_EQ(200, agent.Local("GetConfiguration", body));
    EXPECT_EQ(0u, Count(driver, IOCTL_SET_VARIABLE, MANAGER_ADDRESS));

    // Activation: the agent's contact names the manager; the configuration
    // it sends is compiled and loaded whole.
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(
                                    "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\"/>"
                                    "</SecurityConfiguration>"));
    EXPECT_EQ(200, agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port()), body)) << body;
    ASSERT_TRUE(manager.WaitForContacts(1, 60000));
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return !driver.Requests(IOCTL_SET_CONFIG).empty(); }, WAIT));
    const std::string compiled = HvaTest::ReadFileBytes(agent.Work("config.bin"));
    EXPECT_FALSE(compiled.empty());
    EXPECT_EQ(compiled, driver.Requests(IOCTL_SET_CONFIG)[0].input);
    EXPECT_EQ(compiled.size(), driver.State().configurationLength);
    EXPECT_EQ(1u, Count(driver, IOCTL_SET_VARIABLE, MANAGER_ADDRESS));

    // A session in which the manager identifies itself names it again; a
    // local utility's does not.
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    EXPECT_EQ(200, agent.Request(pki.SelfSignedFile(), pki.SelfSignedKeyFile(), "GetConfiguration", body));
    EXPECT_EQ(2u, Count(driver, IOCTL_SET_VARIABLE, MANAGER_ADDRESS));
    EXPECT_EQ(200, agent.Local("GetConfiguration", body));
    EXPECT_EQ(2u, Count(driver, IOCTL_SET_VARIABLE, MANAGER_ADDRESS));

    // A stop asked for takes the rules and then the blacklist out of the driver.
    ASSERT_TRUE(agent.Process().Signal(SIGTERM));
    EXPECT_EQ(0, agent.Process().Wait());
    // The location thread's variables may come at any time; the stop's
    // requests are the last of the others.
    std::vector<CSimulatedDriver::CRequest> journal = driver.Journal();
    journal.erase(std::remove_if(journal.begin(), journal.end(),
                                 [](const CSimulatedDriver::CRequest& request) {
                                     return request.code == IOCTL_SET_CONTEXT_VARIABLE ||
                                            request.code == IOCTL_SET_VARIABLE;
                                 }),
                  journal.end());
    ASSERT_GE(journal.size(), 2u);
    const CSimulatedDriver::CRequest& clear = journal[journal.size() - 2];
    const CSimulatedDriver::CRequest& blacklist = journal.back();
    EXPECT_EQ(IOCTL_CLR_CONFIG, clear.code);
    EXPECT_EQ(0u, clear.status);
    EXPECT_EQ("", clear.input);
    EXPECT_EQ(IOCTL_BLACKLIST_ADD, blacklist.code);
    EXPECT_EQ(std::string("\x01\x04\x00\x00", 4) + std::string(20, '\0'), blacklist.input);
    EXPECT_EQ(0u, driver.State().configurationLength);
    for (int code : HvaTest::StoredEventCodes(agent.Work("hv_agent.db")))
        EXPECT_NE(1001, code);
}

} // namespace
