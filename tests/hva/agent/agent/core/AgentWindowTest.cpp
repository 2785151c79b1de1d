// hv_agent started from a console on the test's display (xvfb-run), driven
// from outside as a person would: its window found by its title, its buttons
// found on the screen and clicked through XTEST, its effects read from its
// log (--debug), the simulated driver's records and screenshots, which stay
// under build/screenshots/AgentWindow.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "platform/FilterDriver.h"
#include "support/RuleFileCipher.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/WaitUntil.h"
#include "support/XScreen.h"

namespace HvaTest {
namespace {

constexpr auto WAIT = std::chrono::seconds(90);
const std::string SCREENSHOTS = std::string(HVA_SCREENSHOT_DIR) + "/AgentWindow/";

// The agent's window on the display, and its log read as it comes.
class CAgentWindow {
public:
    CAgentWindow(CXScreen& screen, bool testMode, const std::vector<std::string>& options = {})
        : m_screen(screen), m_run(testMode, Options(options))
    {
    }

    CAgentRun& Run() { return m_run; }
    std::string Title() const { return "Quellmark Halvane Agent on port " + std::to_string(m_run.Port()); }
    // The window once it shows the buttons expected.
    bool WaitForButtons(size_t count)
    {
        return Await([&] {
            m_window = m_screen.FindWindow(Title());
            m_buttons = m_window ? m_screen.FindButtons(m_window) : std::vector<wxRect>();
            return m_buttons.size() == count;
        });
    }
    Window Handle() const { return m_window; }
    const std::vector<wxRect>& Buttons() const { return m_buttons; }
    // The button's picture as the screen shows it now.
    wxImage ButtonImage(size_t index)
    {
        wxRect area = m_buttons[index];
        area.Offset(m_screen.Area(m_window).GetPosition());
        return m_screen.Capture(area);
    }
    void Click(size_t index)
    {
        const wxRect area = m_buttons[index];
        m_screen.Click(m_screen.Area(m_window).GetPosition() + area.GetPosition() + wxPoint(area.width / 2, area.height / 2));
        // Away from the buttons, so that none shows the pointer over it.
        m_screen.MovePointer(m_screen.Area(m_window).GetBottomRight() + wxPoint(50, 50));
    }
    // Waits for the condition while the log is read.
    bool Await(const std::function<bool()>& condition)
    {
        return WaitUntil(
            [&] {
                ReadLog();
                return condition();
            },
            WAIT);
    }
    bool AwaitLog(const std::string& part)
    {
        return Await([&] { return m_log.find(part) != std::string::npos; });
    }
    const std::string& Log()
    {
        ReadLog();
        return m_log;
    }
    // The exit status once the agent ended, its log read to the end.
    int WaitForExit()
    {
        m_log += m_run.Process().ReadAll(static_cast<int>(std::chrono::milliseconds(WAIT).count()));
        return m_run.Process().Wait();
    }

private:
    static std::vector<std::string> Options(std::vector<std::string> options)
    {
        options.push_back("--debug");
        return options;
    }
    void ReadLog()
    {
        std::string line;
        while (m_run.Process().ReadLine(line, 0))
            m_log += line + "\n";
    }

    CXScreen& m_screen;
    CAgentRun m_run;
    Window m_window = 0;
    std::vector<wxRect> m_buttons;
    std::string m_log;
};

class AgentWindowTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_screen.IsOk()) << "no display: run under xvfb-run"; }

    CXScreen m_screen;
};

// Each mode's window with its buttons, and closing it as a person does,
// which stops the agent without an error.
TEST_F(AgentWindowTest, EachModeShowsItsButtonsAndClosingTheWindowStopsTheAgent)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Outside test mode this machine lacks what the agent reports on (the
    // Security Center, the driver's log): only the close is checked there.
    struct Case {
        bool testMode;
        size_t buttons;
        const char* screenshot;
        bool cleanLog;
    };
    for (const Case& c : {Case{true, 2, "test-mode", true}, Case{false, 4, "console", false}}) {
        SCOPED_TRACE(c.screenshot);
        CAgentWindow agent(m_screen, c.testMode);
        ASSERT_TRUE(agent.WaitForButtons(c.buttons)) << agent.Log();
        ASSERT_TRUE(agent.Run().WaitUntilListening()) << agent.Log();
        // Two a row.
        EXPECT_EQ(agent.Buttons()[0].y, agent.Buttons()[1].y);
        EXPECT_LT(agent.Buttons()[0].x, agent.Buttons()[1].x);
        EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + c.screenshot + ".png"));

        m_screen.RequestClose(agent.Handle());
        EXPECT_EQ(agent.WaitForExit(), 0);
        const std::string& log = agent.Log();
        EXPECT_NE(log.find("CAgentApp::OnExit() - the agent has stopped."), std::string::npos) << log;
        if (c.cleanLog) {
            EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("3009"), std::string::npos) << log;
        EXPECT_EQ(m_screen.FindWindow(agent.Title()), 0u);
    }
}

// "Send Config To Driver" sends the configuration again (without one from a
// manager, that clears the driver's); "Clear Driver Config" clears the
// driver's rules and then its blacklist.
TEST_F(AgentWindowTest, TheDriverButtonsReachTheDriver)
{
    using namespace ZorPlatform::FilterDriver;
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    const auto requests = [&] {
        std::vector<std::string> names;
        for (const CSimulatedDriver::CRequest& request : driver.Journal()) {
            if (request.code == IOCTL_SET_CONFIG)
                names.push_back("SET_CONFIG");
            else if (request.code == IOCTL_CLR_CONFIG)
                names.push_back("CLR_CONFIG");
            else if (request.code == IOCTL_BLACKLIST_ADD && !request.input.empty() &&
                     static_cast<ZorPlatform::BYTE>(request.input[0]) == BLACKLIST_REMOVE_ALL)
                names.push_back("CLR_BLACKLIST");
        }
        return names;
    };
    CAgentWindow agent(m_screen, false);
    ASSERT_TRUE(agent.WaitForButtons(4)) << agent.Log();
    // The start's configuration has reached the driver.
    ASSERT_TRUE(agent.Await([&] { return !requests().empty(); })) << agent.Log();
    std::vector<std::string> expected = requests();

    agent.Click(0);
    expected.push_back(expected.back());
    EXPECT_TRUE(agent.Await([&] { return requests() == expected; })) << testing::PrintToString(requests());

    agent.Click(1);
    expected.insert(expected.end(), {"CLR_CONFIG", "CLR_BLACKLIST"});
    EXPECT_TRUE(agent.Await([&] { return requests() == expected; })) << testing::PrintToString(requests());
    m_screen.RequestClose(agent.Handle());
    EXPECT_EQ(agent.WaitForExit(), 0);
}

} // namespace
} // namespace HvaTest
