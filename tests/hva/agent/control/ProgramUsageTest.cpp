// The agent and its tools show their usage when asked for it (-h, --help) on
// standard output and end with 0; a wrong option is told, followed by the
// usage, on standard error and ends with the library's -1. hva_config does
// both before it opens a display: without one, and with one alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ControlTestSupport.h"

namespace HvaTest {
namespace {

TEST(ProgramUsage, AskedForOnStandardOutputAndAfterAWrongOptionOnStandardError)
{
    struct CProgram {
        std::string name;
        std::string path;
        std::vector<std::string> withoutDisplay;
        std::vector<std::string> withDisplay;
    };
    const CProgram programs[] = {
        {"hv_agent", HVA_AGENT_PROGRAM, {}, {}},
        {"hva_control", HVA_CONTROL_PROGRAM, {}, {}},
        {"hva_config", HVA_CONFIG_PROGRAM, {"env", "-u", "DISPLAY"}, {"xvfb-run", "-a"}},
    };
    for (const CProgram& program : programs) {
        SCOPED_TRACE(program.name);
        const std::string usage = "Usage: " + program.name + " [";
        for (const char* help : {"--help", "-h"}) {
            const CControlRun run = RunControl({help}, program.path, program.withoutDisplay);
            EXPECT_EQ(run.status, 0) << help << "\n" << Describe(run);
            EXPECT_EQ(run.out.rfind(usage, 0), 0u) << help << "\n" << Describe(run);
            EXPECT_EQ(run.out.back(), '\n') << help;
            EXPECT_EQ(run.err, "") << help;
        }
        for (const std::vector<std::string>& launcher : {program.withoutDisplay, program.withDisplay}) {
            const CControlRun run = RunControl({"--no-such-option"}, program.path, launcher);
            EXPECT_EQ(run.status, 255) << Describe(run);
            EXPECT_EQ(run.err.rfind("Unknown long option 'no-such-option'\n" + usage, 0), 0u) << Describe(run);
            EXPECT_EQ(run.out, "");
        }
    }
}

} // namespace
} // namespace HvaTest
