// hv_agent run as a child process with the stand-in script library beside
// it, with its build that lacks the entry, or with none: the script command
// over curl, the test-mode data generator from start to exit, and a script
// that never ends by itself.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

constexpr int WAIT_MS = 60000;
constexpr std::chrono::milliseconds WAIT(WAIT_MS);
const char MISSING_ENTRY[] = "LuaScriptThreadFactory entry point not found in LuaScript library";

// Stops the agent with the interrupt signal; its output up to its end.
std::string StopAgent(CAgentRun& agent)
{
    EXPECT_TRUE(agent.Process().Signal(SIGINT));
    std::string output = agent.Process().ReadAll(WAIT_MS);
    if (!agent.Process().OutputEnded()) {
        ADD_FAILURE() << "the agent does not stop\n" << output;
        agent.Process().Signal(SIGKILL);
    }
    EXPECT_EQ(agent.Process().Wait(), 0) << output;
    return output;
}

struct CScriptRequest {
    const char* pathAndQuery;
    const char* script;
};

struct CScriptAnswer {
    int status;
    const char* statusText;
    const char* body;  // checked when not null
};

struct CLibraryCase {
    const char* name;
    const char* library;  // beside the agent; null: none
    CScriptAnswer answers[2];
    size_t reports;  // of the missing entry
};

const CScriptRequest REQUESTS[] = {
    {"ExecuteScript?k=v&1=a", "print(arg.k, arg[1])"},
    {"ExecuteScript", "print('partial')\nerror('boom')"},
};

TEST(ScriptLibraryAgent, TheScriptCommandRunsOnlyWithTheLibraryAndItsEntry)
{
    const CLibraryCase cases[] = {
        {"no library", nullptr, {{404, "Not implemented", nullptr}, {404, "Not implemented", nullptr}}, 0},
        // The generator's attempt at start, then one for each request.
        {"no entry",
         HVA_SCRIPT_LIBRARY_WITHOUT_FACTORY,
         {{404, "Not implemented", nullptr}, {404, "Not implemented", nullptr}},
         3},
        {"the library",
         HVA_SCRIPT_LIBRARY,
         {{200, "OK", "v\ta\n"}, {500, "Script execution error", "partial\nscript:2: boom"}},
         0},
    };
    for (const CLibraryCase& c : cases) {
        CAgentCopy copy(c.library ? c.library : "");
        CAgentRun agent(true, {"-d"}, "", "", copy.Program());
        ASSERT_TRUE(agent.WaitUntilListening()) << c.name;
        for (size_t i = 0; i < std::size(REQUESTS); ++i) {
            const CScriptAnswer& expected = c.answers[i];
            std::string body;
            EXPECT_EQ(agent.Local(REQUESTS[i].pathAndQuery, body, "", REQUESTS[i].script), expected.status)
                << c.name << " " << REQUESTS[i].script;
            EXPECT_NE(agent.Headers().find(std::to_string(expected.status) + " " + expected.statusText),
                      std::string::npos)
                << c.name << "\n" << agent.Headers();
            if (expected.body) {
                EXPECT_EQ(body, expected.body) << c.name;
            }
        }
        const std::string output = StopAgent(agent);
        EXPECT_EQ(Occurrences(output, MISSING_ENTRY), c.reports) << c.name << "\n" << output;
    }
}

// The generator's module tells through a file in the work directory what it
// heard; it prints too, which nothing reads.
const char TELLING_DATA_GEN[] = "local function note(text)\n"
                                "  local file = io.open(hva.GetInfoString(3) .. '/dataGen.notes', 'a')\n"
                                "  file:write(text, '\\n')\n"
                                "  file:close()\n"
                                "end\n"
                                "dataGen = { main = function()\n"
                                "  note('started')\n"
                                "  print('data')\n"
                                "  while hva.WaitForConfigurationChange() do note('changed') end\n"
                                "end }\n";

TEST(ScriptLibraryAgent, TheGeneratorRunsInTestModeHearsChangesAndEndsWithTheAgent)
{
    CAgentCopy copy(HVA_SCRIPT_LIBRARY);
    WriteFileBytes(copy.File("dataGen.lua"), TELLING_DATA_GEN);
    CAgentRun agent(true, {"-d"}, "Trace=Appl\n", "", copy.Program());
    ASSERT_TRUE(agent.WaitUntilListening());
    const std::string notes = agent.Work("dataGen.notes");
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(notes) == "started\n"; }, WAIT)) << ReadFileBytes(notes);
    // A reset applies an empty configuration, which the broadcast announces.
    std::string body;
    EXPECT_EQ(agent.Local("ResetAgent", body), 200) << body;
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(notes) == "started\nchanged\n"; }, WAIT)) << ReadFileBytes(notes);

    const std::string output = StopAgent(agent);
    // The exit ends the generator after asking the threads to stop and before
    // it shuts the first of them down; the generator printed.
    const size_t generator = output.find("Shutting down TestModeDataGen thread...");
    const size_t warning = output.find("TestModeDataGen script generated output but it went nowhere");
    const size_t listener = output.find("Shutting down CListenThread...");
    ASSERT_NE(generator, std::string::npos) << output;
    ASSERT_NE(warning, std::string::npos) << output;
    ASSERT_NE(listener, std::string::npos) << output;
    EXPECT_LT(generator, warning) << output;
    EXPECT_LT(warning, listener) << output;
    EXPECT_EQ(ReadFileBytes(notes), "started\nchanged\n");
}

// A script that never ends by itself would hold its connection, and with it
// the agent's exit, for ever; it ends at its next line once the agent stops.
TEST(ScriptLibraryAgent, ALoopingScriptDoesNotHoldUpTheAgentsStop)
{
    CAgentCopy copy(HVA_SCRIPT_LIBRARY);
    CAgentRun agent(true, {}, "", "", copy.Program());
    ASSERT_TRUE(agent.WaitUntilListening());
    agent.WriteLocalKeyFiles();
    CTempDir scripts;
    WriteFileBytes(scripts.File("loop.lua"),
                   "io.open(hva.GetInfoString(3) .. '/looping', 'w'):close()\nwhile true do end\n");
    CChildProcess curl({"curl", "-sk", "--cert", agent.LocalCertificateFile(), "--key", agent.LocalKeyFile(),
                        "--data-binary", "@" + scripts.File("loop.lua"),
                        "https://127.0.0.1:" + std::to_string(agent.Port()) + "/ExecuteScript"});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(agent.Work("looping")); }, WAIT));
    StopAgent(agent);
    curl.ReadAll(WAIT_MS);
    EXPECT_TRUE(curl.OutputEnded());
    curl.Wait();
}

} // namespace
} // namespace HvaTest
