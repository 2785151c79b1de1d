// Pieces of the main loop in process: the boot-time check and the frame's
// close requests.
#include <filesystem>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "../AgentTestSupport.h"
#include "core/AgentFrame.h"
#include "core/SchemaUpgrade.h"
#include "platform/Services.h"
#include "support/LogCapture.h"

namespace HvaTest {
namespace {

class AgentMainLoopTest : public CAgentAppFixture {
protected:
    void SetUp() override
    {
        CAgentAppFixture::SetUp();
        ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    }
};

TEST_F(AgentMainLoopTest, ABootTimeMovedByFiveSecondsIsEvent3701)
{
    const long long stored = 1700000000000;
    App().CheckLastBootTimeAt(stored);
    EXPECT_EQ(App().GetSetting(wxS("lastBoot")), wxS("1700000000000"));
    struct Case {
        long long boot;
        bool reported;
    };
    for (const Case& c : {Case{stored + 4999, false}, Case{stored - 4999, false}, Case{stored + 5000, true},
                          Case{stored - 5000, true}}) {
        App().SetSetting(wxS("lastBoot"), wxS("1700000000000"));
        CLogCapture log;
        App().CheckLastBootTimeAt(c.boot);
        wxLog::FlushActive();
        const wxString expected = wxString::Format(wxS("3701|%lld|1700000000000"), c.boot);
        EXPECT_EQ(log.Contains(expected), c.reported) << c.boot;
        EXPECT_EQ(App().GetSetting(wxS("lastBoot")),
                  c.reported ? wxString::Format(wxS("%lld"), c.boot) : wxString(wxS("1700000000000")));
    }
}

TEST_F(AgentMainLoopTest, TheHiddenFrameRefusesARefusableClose)
{
    ZorAgent::CAgentFrame frame(true);
    wxLog::AddTraceMask(ZorAgent::AppTraceCategory);
    CLogCapture log;
    EXPECT_FALSE(frame.Close(false));
    wxLog::RemoveTraceMask(ZorAgent::AppTraceCategory);
    EXPECT_FALSE(frame.IsClosed());
    EXPECT_TRUE(log.Contains(wxS("Ignoring the close request for our window.")));
}

TEST_F(AgentMainLoopTest, AForcedCloseOfTheHiddenFrameIsEvent3009UnlessTerminating)
{
    for (bool terminating : {false, true}) {
        if (terminating)
            App().Terminate(false);
        ZorAgent::CAgentFrame frame(true);
        CLogCapture log;
        EXPECT_TRUE(frame.Close(true));
        EXPECT_TRUE(frame.IsClosed());
        EXPECT_EQ(log.Contains(wxS("!3009!The application window is being asked to close and we are unable to veto "
                                   "the request.")),
                  !terminating);
    }
}

TEST_F(AgentMainLoopTest, AShownFrameClosesWithoutAnError)
{
    ZorAgent::CAgentFrame frame(false);
    CLogCapture log;
    EXPECT_TRUE(frame.Close(false));
    EXPECT_TRUE(log.Records().empty());
}

// The compiled configuration goes unless the agent's service is installed to
// start automatically.
TEST_F(AgentMainLoopTest, CompiledConfigurationIsKeptOnlyForAnAutoStartService)
{
    const std::string service(App().Paths().applicationName.utf8_str());
    const std::string compiled = Work().File("config.bin");
    struct Case {
        bool installed;
        ZorPlatform::DWORD startType;
        bool kept;
    };
    for (const Case& c : {Case{false, 0, false}, Case{true, ZorPlatform::SERVICE_DEMAND_START, false},
                          Case{true, ZorPlatform::SERVICE_DISABLED, false},
                          Case{true, ZorPlatform::SERVICE_AUTO_START, true}}) {
        if (c.installed) {
            ASSERT_EQ(ZorPlatform::CreateService(service, c.startType), ZorPlatform::ERROR_SUCCESS);
        }
        WriteFileBytes(compiled, "compiled");
        App().DeleteCompiledConfiguration();
        EXPECT_EQ(std::filesystem::exists(compiled), c.kept) << c.startType;
        std::filesystem::remove_all(ZorPlatform::ServiceRecordDirectory(service));
    }
}

} // namespace
} // namespace HvaTest
