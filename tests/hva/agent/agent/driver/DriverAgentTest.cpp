// hv_agent outside test mode on the simulated driver: the devices it opens,
// the requests of its start, of a configuration that the test manager sends
// and hvc compiles, of the manager's sessions, and of its stop; the install
// of its driver package at start.
#include <algorithm>
#include <csignal>
#include <filesystem>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "DriverInstallerSupport.h"
#include "driver/DriverAccess.h"
#include "platform/FilterDriver.h"
#include "platform/SecurityCenter.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"

namespace {

using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::CTestManager;
using HvaTest::Word;
using DriverInstallerTest::Neighbours;
using DriverInstallerTest::Output;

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
    ASSERT_TRUE(agent.WaitFor("the empty configuration to clear the driver's",
                              [&] { return !driver.Requests(IOCTL_CLR_CONFIG).empty(); }));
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
    ASSERT_TRUE(agent.WaitForContacts(manager, 1));
    ASSERT_TRUE(agent.WaitFor("the manager's configuration to be loaded",
                              [&] { return !driver.Requests(IOCTL_SET_CONFIG).empty(); }));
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

// The Security Center's folder while the object lives, as scripts/run.sh
// makes it: the agent reports its firewall there.
class CSecurityCenterFolder {
public:
    CSecurityCenterFolder() { std::filesystem::create_directories(ZorPlatform::SecurityCenterDirectory()); }
    ~CSecurityCenterFolder() { std::filesystem::remove_all(ZorPlatform::SecurityCenterDirectory()); }
};

// A stop asked for ends the channel reads that wait on the driver: the agent
// ends them itself, which is no error to report.
TEST(DriverAgent, AStopAskedForEndsWithoutAnErrorLine)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    CSecurityCenterFolder securityCenter;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        HvaTest::CAgentRun agent(false, {"--debug"}, "Trace=Cfg\n");
        std::string output;
        std::string line;
        // Both readers wait on their channels once they traced their reads.
        bool logRead = false;
        bool sslRead = false;
        while (!(logRead && sslRead) && agent.Process().ReadLine(line, 60000)) {
            output += line + "\n";
            logRead = logRead || line.find("[Cfg] GetDriverLog()") != std::string::npos;
            sslRead = sslRead || line.find("[Cfg] GetDriverSSLRequest()") != std::string::npos;
        }
        ASSERT_TRUE(logRead && sslRead) << output;
        ASSERT_TRUE(agent.Process().Signal(signal));
        output += agent.Process().ReadAll(60000);
        EXPECT_EQ(0, agent.Process().Wait()) << output;
        EXPECT_EQ(std::string::npos, output.find("Error: ")) << output;
        EXPECT_NE(std::string::npos, output.find("CAgentApp::OnExit() - the agent has stopped.\n")) << output;
    }
}

// The version that the driver answers; "none" when it does not.
std::string RunningVersion()
{
    std::unique_ptr<ZorAgent::DriverHandleSet> device;
    if (ZorAgent::DrvOpen(device) != 0)
        return "none";
    char text[64] = {};
    const ZorPlatform::DWORD result = ZorAgent::DrvIoControl(device.get(), IOCTL_GET_VERSION, nullptr, 0, text,
                                                             sizeof text - 1);
    ZorAgent::DrvClose(std::move(device));
    return result == 0 ? std::string(text) : "none";
}

// The first fields of an event's data.
std::string Fields(const std::string& data, size_t count)
{
    size_t end = 0;
    for (size_t i = 0; i < count && end != std::string::npos; ++i)
        end = data.find('|', end == 0 ? 0 : end + 1);
    return data.substr(0, end);
}

// Runs the agent on its package until it listens, then stops it.
std::string RunUntilListening(const std::string& package, std::vector<std::string>& installEvents)
{
    HvaTest::CAgentRun agent(false, {}, std::string(), package);
    EXPECT_TRUE(agent.WaitUntilListening());
    const std::string running = RunningVersion();
    EXPECT_TRUE(agent.Process().Signal(SIGTERM));
    EXPECT_EQ(0, agent.Process().Wait());
    installEvents.clear();
    for (int code : {1004, 1005, 1006, 1007})
        for (const std::string& data : HvaTest::StoredEventData(agent.Work("hv_agent.db"), code))
            installEvents.push_back(std::to_string(code) + "|" + Fields(data, 2));
    return running;
}

TEST(DriverAgent, KeepsTheDriverAtItsPackagesVersionAtStart)
{
    const std::string links = Output({"ip", "-o", "link"});
    const std::string neighbours = Neighbours();
    CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    EXPECT_EQ("none", RunningVersion());
    std::vector<std::string> events;

    // A first start installs the agent's package; a later release's package
    // upgrades it, and the agent goes on with the new driver.
    EXPECT_EQ("3.1.0.4", RunUntilListening(HVA_OLD_DRIVER_PACKAGE_DIR, events));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("1007|0.0.0.0|3.1.0.4", events[0]);
    EXPECT_EQ("3.2.0.7", RunUntilListening(HVA_DRIVER_PACKAGE_DIR, events));
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("1005|3.1.0.4|3.2.0.7", events[0]);
    EXPECT_EQ("1007|3.1.0.4|3.2.0.7", events[1]);
    // The same package again: nothing to do.
    EXPECT_EQ("3.2.0.7", RunUntilListening(HVA_DRIVER_PACKAGE_DIR, events));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(links, Output({"ip", "-o", "link"}));
    EXPECT_EQ(neighbours, Neighbours());
}

} // namespace
