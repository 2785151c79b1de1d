// The road of a manager's configuration outside test mode: hv_agent writes it
// as the enciphered rule file, hvc (the program beside the agent) compiles it,
// SET_CONFIG loads it into the simulated driver, whose variables then answer
// with the written settings. On the way, an assignment the host cannot carry
// and rule files that do not compile. A wrapper around hvc keeps a copy of
// each rule file, and spoils it when a test asks, before hvc runs.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "AgentProcessSupport.h"
#include "platform/Devices.h"
#include "rpc/base/Helpers.h"
#include "platform/FilterDriver.h"
#include "support/RuleFileCipher.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"

namespace {

using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::CTestManager;

std::string Base64(const std::string& text) { return std::string(ZorRpc::toBase64StringASCII(text, false)); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Rule code of the manager that must never be seen in the clear.
const std::string FILTER_CODE = "<drop when=\"secret filter code\"/>";
const std::string CONTEXT_CODE = "secret context code";
const std::string ENGINE_CODE = "secret engine code";

// A configuration with a packet filter, a payload filter on the interfaces
// that interfaceAssignment names, its connection type and a rule context.
std::string Configuration(const std::string& agentAttributes, const std::string& packetSettings,
                          const std::string& interfaceAssignment = "all=\"true\"")
{
    return "<SecurityConfiguration><AgentConfiguration " + agentAttributes + "><PacketFilterSetting " +
           packetSettings + "/></AgentConfiguration>"
           "<Interfaces><Interface id=\"7\" name=\"absent\" mac=\"02:00:00:00:00:77\" typeId=\"3\"/></Interfaces>"
           "<ConnectionTypes><ConnectionType id=\"40\" name=\"web\" protocol=\"6\" engine=\"" + Base64(ENGINE_CODE) +
           "\"><AddressInfo ports=\"80\" portType=\"1\"/></ConnectionType></ConnectionTypes>"
           "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"guard\" connectionTypeId=\"40\" rules=\"" +
           Base64(FILTER_CODE) + "\"/></PayloadFilter2s>"
           "<RuleContexts><RuleContext id=\"1\" name=\"office\" ruleCode=\"" + Base64(CONTEXT_CODE) +
           "\"/></RuleContexts>"
           "<PacketFilters><PacketFilter id=\"5\" name=\"allow web\" filterAction=\"1\"><SourceInfo/><DestInfo "
           "ports=\"80\" portType=\"1\"/><Flags/></PacketFilter></PacketFilters>"
           "<HostFilters><PacketFilterAssignments><PacketFilterAssignment packetFilterId=\"5\" all=\"true\"/>"
           "</PacketFilterAssignments><PayloadFilter2Assignments><PayloadFilter2Assignment payloadFilter2Id=\"1\" " +
           interfaceAssignment + "/></PayloadFilter2Assignments></HostFilters></SecurityConfiguration>";
}

// A variable as the driver answers GET_VARIABLE on a handle of the test's own.
DWORD DriverVariable(DWORD id)
{
    DEVICE device = INVALID_DEVICE;
    EXPECT_EQ(ERROR_SUCCESS, OpenDevice(CONTROL_DEVICE, device));
    BYTE record[VARIABLE_RECORD_SIZE] = {};
    WriteLE32(record, id);
    DWORD returned = 0;
    EXPECT_EQ(ERROR_SUCCESS, DeviceIoControl(device, IOCTL_GET_VARIABLE, record, sizeof record, record,
                                             sizeof record, returned));
    CloseDevice(device);
    return ReadLE32(record + 4);
}

// The agent run on hvc through the wrapper, and the manager that activates it.
class ConfigurationRoad : public testing::Test {
protected:
    ConfigurationRoad()
    {
        const std::string agentProgram = HvaTest::CAgentProcess::AgentProgram();
        const std::string hvc = agentProgram.substr(0, agentProgram.rfind('/')) + "/hvc";
        HvaTest::WriteFileBytes(
            Wrapper(),
            "#!/bin/sh\n"
            "n=$(ls '" + m_tools.Path() + "' | grep -c '^rules\\.')\n"
            "cp \"$2\" '" + m_tools.Path() + "/rules.'$n\n"
            "case \"$(cat '" + m_tools.File("fault") + "' 2>/dev/null)\" in\n"
            "cut) truncate -s -16 \"$2\" ;;\n"
            "flip) python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, \"rb\").read()); "
            "b[len(b) // 2] ^= 1; open(p, \"wb\").write(b)' \"$2\" ;;\n"
            "replace) cp '" + m_tools.File("replacement") + "' \"$2\" ;;\n"
            "esac\n"
            "exec '" + hvc + "' \"$@\"\n");
        chmod(Wrapper().c_str(), 0700);
    }

    std::string Wrapper() const { return m_tools.File("hvc-wrapper"); }
    // The copy of the rule file of the compiler's run (0 the first).
    std::string RuleFileCopy(int run) const { return HvaTest::ReadFileBytes(m_tools.File("rules." + std::to_string(run))); }
    void SetFault(const std::string& fault) { HvaTest::WriteFileBytes(m_tools.File("fault"), fault); }

    // Activates the agent; its first contact takes the configuration and
    // then asks for the agent's status.
    void Activate(HvaTest::CAgentRun& agent, const std::string& configuration)
    {
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(configuration));
        m_manager.QueueRequest("cmd", "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>");
        std::string body;
        ASSERT_TRUE(agent.WaitUntilListening());
        ASSERT_EQ(200, agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(m_manager.Port()), body))
            << body;
        ASSERT_TRUE(agent.WaitForContacts(m_manager, 1));
        // The contacts are a copy: keep it while its exchanges are read.
        const std::vector<CTestManager::CContact> contacts = m_manager.Contacts();
        const std::vector<CTestManager::CExchange>& exchanges = contacts[0].exchanges;
        ASSERT_EQ(4u, exchanges.size());
        m_configurationAnswer = exchanges[2].body;
        m_statusAnswer = exchanges[3].body;
    }
    size_t Count(const std::string& databaseFile, int code)
    {
        size_t count = 0;
        for (int stored : HvaTest::StoredEventCodes(databaseFile))
            count += stored == code ? 1 : 0;
        return count;
    }
    // Waits until the agent has stored exactly this many events of the code.
    testing::AssertionResult WaitForEvents(HvaTest::CAgentRun& agent, int code, size_t count)
    {
        return agent.WaitFor(std::to_string(count) + " events " + std::to_string(code),
                             [&] { return Count(agent.Work("hv_agent.db"), code) == count; });
    }

    CSimulatedDriver m_driver;
    CTestManager m_manager;
    HvaTest::CTempDir m_tools;
    std::string m_configurationAnswer;
    std::string m_statusAnswer;
};

TEST_F(ConfigurationRoad, TheManagersConfigurationReachesTheDriversVariables)
{
    ASSERT_TRUE(m_driver.Ready());
    // The settings file's logsPerSec wins over the manager's.
    HvaTest::CAgentRun agent(false, {"-c", Wrapper()}, "PacketFilterSettings=logsPerSec=\"250\"\n");
    Activate(agent, Configuration("heartbeat=\"0\"", "timeoutEstab=\"600000000\" logsPerSec=\"100\" blockIPV6=\"true\""));
    EXPECT_TRUE(Has(m_configurationAnswer, "<Response code=\"0\" cmd=\"SetSecurityConfiguration\"")) << m_configurationAnswer;
    EXPECT_TRUE(Has(m_statusAnswer, "driverState=\"3\"")) << m_statusAnswer;

    // The rule file was enciphered, and is gone.
    const std::string ruleFile = RuleFileCopy(0);
    ASSERT_FALSE(ruleFile.empty());
    for (const std::string& clear : {std::string("<fset>"), FILTER_CODE, CONTEXT_CODE, ENGINE_CODE})
        EXPECT_FALSE(Has(ruleFile, clear)) << clear;
    const std::string document = HvaTest::DecipherRuleText(ruleFile);
    EXPECT_EQ(0u, document.find("<fset>\r\n"));
    for (const std::string& part : std::vector<std::string>{
             " <SystemSetting name=\"timeoutEstab\" value=\"60000\" />\r\n",
          " <SystemSetting name=\"logsPerSec\" value=\"250\" />\r\n", " <context  name=\"office\" id=\"1\"",
          " <conType name=\"web\"", " <PayloadFilter ctype=\"1\" id=\"1\" name=\"guard\">\r\n  " + FILTER_CODE})
        EXPECT_TRUE(Has(document, part)) << part << "\n" << document;
    struct stat status {};
    EXPECT_NE(0, stat(agent.Work("config.zorc").c_str(), &status));

    // The compiled file, loaded whole, is the owner's and hides the code.
    const std::string compiled = HvaTest::ReadFileBytes(agent.Work("config.bin"));
    ASSERT_EQ(1u, m_driver.Requests(IOCTL_SET_CONFIG).size());
    EXPECT_EQ(compiled, m_driver.Requests(IOCTL_SET_CONFIG)[0].input);
    ASSERT_EQ(0, stat(agent.Work("config.bin").c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    for (const std::string& clear : {FILTER_CODE, CONTEXT_CODE, ENGINE_CODE})
        EXPECT_FALSE(Has(compiled, clear)) << clear;

    // The driver answers with the written values.
    EXPECT_EQ(60000u, DriverVariable(7));
    EXPECT_EQ(250u, DriverVariable(28));
    EXPECT_EQ(1u, DriverVariable(20));
    // One change event for the start's empty configuration, one for the manager's.
    ASSERT_TRUE(WaitForEvents(agent, 2000, 2));
    EXPECT_EQ(0u, Count(agent.Work("hv_agent.db"), 2085));
}

TEST_F(ConfigurationRoad, APayloadAssignmentToAnInterfaceTheHostLacksLeavesThePacketPart)
{
    ASSERT_TRUE(m_driver.Ready());
    HvaTest::CAgentRun agent(false, {"-c", Wrapper()});
    ASSERT_TRUE(agent.WaitUntilListening());
    // The start's empty configuration is a change.
    ASSERT_TRUE(WaitForEvents(agent, 2000, 1));
    Activate(agent, Configuration("heartbeat=\"0\"", "logsPerSec=\"70\"", "interfaceId=\"7\""));
    EXPECT_FALSE(Has(m_configurationAnswer, "code=\"0\"")) << m_configurationAnswer;
    ASSERT_TRUE(WaitForEvents(agent, 2022, 1));
    EXPECT_EQ(std::vector<std::string>{"guard|${payloadFilter}|absent|0|0"},
              HvaTest::StoredEventData(agent.Work("hv_agent.db"), 2022));

    const std::string document = HvaTest::DecipherRuleText(RuleFileCopy(0));
    for (const char* part : {" <SystemSetting name=\"logsPerSec\" value=\"70\" />\r\n", " <PacketEngine>\r\n  <PacketFilter"})
        EXPECT_TRUE(Has(document, part)) << part << "\n" << document;
    for (const char* part : {"<conType", "<PayloadFilter ", "<sslConfig"})
        EXPECT_FALSE(Has(document, part)) << part << "\n" << document;
    // What was written is compiled and loaded all the same.
    ASSERT_EQ(1u, m_driver.Requests(IOCTL_SET_CONFIG).size());
    EXPECT_EQ(70u, DriverVariable(28));
    EXPECT_EQ(1u, Count(agent.Work("hv_agent.db"), 2000));
}

TEST_F(ConfigurationRoad, ARuleFileThatDoesNotCompileLeavesTheDriversConfiguration)
{
    ASSERT_TRUE(m_driver.Ready());
    HvaTest::CAgentRun agent(false, {"-c", Wrapper()});
    const std::string managerUrl = "hvmUrl=\"hvm://127.0.0.1:" + std::to_string(m_manager.Port()) + "/\"";
    // A heartbeat every second brings each further configuration.
    Activate(agent, Configuration("heartbeat=\"1\" " + managerUrl, "logsPerSec=\"100\""));
    ASSERT_EQ(1u, m_driver.Requests(IOCTL_SET_CONFIG).size());
    const std::string loaded = m_driver.Requests(IOCTL_SET_CONFIG)[0].input;
    ASSERT_EQ(100u, DriverVariable(28));

    HvaTest::WriteFileBytes(m_tools.File("replacement"),
                            HvaTest::EncipherRuleText("<fset>\r\n <PacketEngine>\r\n  <PayloadFilter ctype=\"1\" id=\"1\" name=\"x\">" +
                                       FILTER_CODE + "</PayloadFilter>\r\n </PacketEngine>\r\n</fset>\r\n"));
    struct Case {
        const char* fault;
        const char* report;
    };
    const Case cases[] = {
        {"cut", "cannot be deciphered: it is truncated or was changed"},
        {"flip", "cannot be deciphered: it is truncated or was changed"},
        {"replace", "config.zorc: line 3, column 3, element \"PacketEngine\": an element that does not belong here"},
    };
    int logsPerSec = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SetFault(c.fault);
        const size_t failures = Count(agent.Work("hv_agent.db"), 2085);
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(Configuration(
                                          "heartbeat=\"1\" " + managerUrl,
                                          "logsPerSec=\"" + std::to_string(++logsPerSec) + "\"")));
        ASSERT_TRUE(WaitForEvents(agent, 2085, failures + 1));
        const std::string event = HvaTest::StoredEventData(agent.Work("hv_agent.db"), 2085).back();
        EXPECT_TRUE(Has(event, "hvc: ")) << event;
        EXPECT_TRUE(Has(event, c.report)) << event;
        for (const std::string& clear : {FILTER_CODE, CONTEXT_CODE, ENGINE_CODE, std::string("secret")})
            EXPECT_FALSE(Has(event, clear)) << event;
        // The driver keeps the configuration it had.
        EXPECT_EQ(1u, m_driver.Requests(IOCTL_SET_CONFIG).size());
        EXPECT_EQ(loaded.size(), m_driver.State().configurationLength);
        EXPECT_EQ(100u, DriverVariable(28));
        for (const std::string& clear : {FILTER_CODE, CONTEXT_CODE, ENGINE_CODE})
            EXPECT_FALSE(Has(HvaTest::ReadFileBytes(agent.Work("config.bin")), clear)) << clear;
    }
}

} // namespace
