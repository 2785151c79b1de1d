// hva_control against hv_agent itself, run as a child process in test mode
// with its own work directory: the tool uses the agent's credentials file as
// the agent keeps it, and the test manager takes the activation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../agent/AgentProcessSupport.h"
#include "ControlTestSupport.h"
#include "support/TestManager.h"

namespace HvaTest {
namespace {

// The agent answers even an empty body with a content length, which the tool
// follows with a line end.
const char SENDING[] = "Sending the command to the agent on the local machine...\n\n\n";

class CAgentUnderControl {
public:
    explicit CAgentUnderControl(const std::string& program = CAgentProcess::AgentProgram())
        : m_port(FreePort()), m_agent({"-t", "-p", std::to_string(m_port), "-w", m_work.Path()}, program)
    {
    }
    testing::AssertionResult WaitUntilListening() { return m_agent.WaitUntilListening(m_port); }
    testing::AssertionResult WaitForContacts(const CTestManager& manager, size_t count)
    {
        return m_agent.WaitForContacts(manager, count);
    }
    const std::string& WorkDirectory() const { return m_work.Path(); }
    // The tool with the agent's own credentials file and URL, without a display.
    CControlRun Control(const std::vector<std::string>& arguments, const std::string& program = ControlProgram())
    {
        std::vector<std::string> all = {"-c", m_work.File("hv_agent.crt"), "-g",
                                        "https://127.0.0.1:" + std::to_string(m_port) + "/"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunControl(all, program, {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    }

private:
    CTempDir m_work;
    std::uint16_t m_port;
    CAgentProcess m_agent;
};

TEST(AgentControlWithAgent, ResetsActivatesAndReportsWhatTheAgentRefuses)
{
    CTestManager manager;
    CAgentUnderControl agent;
    ASSERT_TRUE(agent.WaitUntilListening());

    CControlRun run = agent.Control({"-r"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, std::string(SENDING) + "Agent reset successfully.\n") << Describe(run);

    run = agent.Control({"-a", "hvm://127.0.0.1:" + std::to_string(manager.Port()) + "/", "k:v"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(Has(run.out, "Command session completed.")) << Describe(run);
    ASSERT_TRUE(agent.WaitForContacts(manager, 1));
    CTestManager::CContact activation = manager.Contacts()[0];
    EXPECT_TRUE(activation.activation);
    ASSERT_FALSE(activation.exchanges.empty());
    EXPECT_EQ(activation.exchanges[0].headers["x-hva-userdata-k"], "v");
    EXPECT_TRUE(manager.IsActivated());

    // From here the tool trusts the manager certificate beside the credentials.
    run = agent.Control({"-a", "hvm://127.0.0.1:" + std::to_string(manager.Port()) + "/"});
    EXPECT_EQ(run.status, 2) << Describe(run);
    EXPECT_EQ(run.out, std::string(SENDING) + "Forbidden - reset agent first.\n") << Describe(run);

    // A diagnostic package is started, and its file named.
    run = agent.Control({"-d"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(Has(run.out, "A diagnostic package is being generated.")) << Describe(run);
    EXPECT_TRUE(Has(run.out, ".zip\n")) << Describe(run);
    // Integrity scans are started.
    for (const char* command : {"--scanForChanges", "--buildBaseline"}) {
        run = agent.Control({command});
        EXPECT_EQ(run.status, 0) << command << "\n" << Describe(run);
        EXPECT_TRUE(Has(run.out, "process started")) << Describe(run);
    }

    CControlCopy withLibrary(true);
    CTempDir scripts;
    WriteFileBytes(scripts.File("hello.lua"), "print('hello')\n");
    run = agent.Control({"-e", scripts.File("hello.lua"), "who:me"}, withLibrary.Program());
    EXPECT_EQ(run.status, 2) << Describe(run);
    EXPECT_EQ(run.out, "\nNot implemented\n") << Describe(run);
    CControlCopy withoutLibrary(false);
    run = agent.Control({"-e", scripts.File("hello.lua")}, withoutLibrary.Program());
    EXPECT_EQ(run.status, 255) << Describe(run);
    EXPECT_TRUE(Has(run.err, "Unknown option 'e'")) << Describe(run);

    // Reset leaves the agent on its default credentials, which the tool reads anew.
    run = agent.Control({"--reset"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    run = agent.Control({"-r"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, std::string(SENDING) + "Agent reset successfully.\n") << Describe(run);
}

// With the script library beside both programs the agent runs the script
// that the tool sends, with the tool's arguments as its parameters, and the
// tool prints what the script printed.
TEST(AgentControlWithAgent, RunsAScriptWithTheLibraryBesideBothPrograms)
{
    CAgentCopy agentCopy(HVA_SCRIPT_LIBRARY);
    CAgentUnderControl agent(agentCopy.Program());
    ASSERT_TRUE(agent.WaitUntilListening());
    CControlCopy control(true);
    CTempDir scripts;
    const std::string script = scripts.File("x.lua");
    WriteFileBytes(script, "print('script', arg[0])\n"
                           "print('parameters', arg[1], arg[2], arg.k)\n"
                           "print('work directory', hva.GetInfoString(3))\n"
                           "print('main database', hva.GetInfoString(19))\n"
                           "print('type 4', '[' .. hva.GetInfoString(4) .. ']')\n"
                           "hva.VisitSecurityConfiguration(function(xml) print('configuration', xml ~= nil) end)\n");
    CControlRun run = agent.Control({"-e", script, "a", "b", "k:v"}, control.Program());
    EXPECT_EQ(run.status, 0) << Describe(run);
    // The tool ends the answer with a line end of its own.
    EXPECT_EQ(run.out, "script\t" + script + "\n" +
                           "parameters\ta\tb\tv\n"
                           "work directory\t" + agent.WorkDirectory() + "\n" +
                           "main database\t" + agent.WorkDirectory() + "/hv_agent.db\n" +
                           "type 4\t[]\n"
                           "configuration\ttrue\n\n")
        << Describe(run);

    // A script that fails: the tool reports the agent's refusal with the
    // script's error.
    WriteFileBytes(script, "error('boom')\n");
    run = agent.Control({"-e", script}, control.Program());
    EXPECT_EQ(run.status, 2) << Describe(run);
    EXPECT_TRUE(Has(run.out, "script:1: boom")) << Describe(run);
}

} // namespace
} // namespace HvaTest
