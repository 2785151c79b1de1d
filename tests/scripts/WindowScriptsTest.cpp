// scripts/run-window.sh and scripts/stop-window.sh as a person runs them, on
// the test's display (xvfb-run), with their work folder and platform root in
// a temporary folder and on the programs already built: the service and the
// simulated driver that the window leaves running stop, whether the window
// is still open or was closed first, and nothing of them stays behind, not
// even a process that ended but was never reaped.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hva/agent/agent/AgentProcessSupport.h"
#include "platform/Services.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/XScreen.h"

namespace HvaTest {
namespace {

constexpr const char* WINDOW_TITLE = "Quellmark Halvane Agent";
// The service's first start creates its databases and credentials.
constexpr auto START_WAIT = std::chrono::seconds(90);
// stop-window.sh stops both in seconds; a wait that never ends fails here,
// long before the script's own limit.
constexpr int STOP_LIMIT_MS = 30000;
constexpr auto CLOSE_WAIT = std::chrono::seconds(30);

// A process that the scripts started, which this program adopts once its
// parent ends (the test reaps the orphans of its children). Ended at the
// test's end if it still runs then.
class CScriptProcess {
public:
    CScriptProcess(pid_t pid, std::string program) : m_pid(pid), m_program(std::move(program)) {}
    ~CScriptProcess()
    {
        const bool killed = RunsProgram() && kill(m_pid, SIGKILL) == 0;
        waitpid(m_pid, nullptr, killed ? 0 : WNOHANG);
    }
    CScriptProcess(const CScriptProcess&) = delete;
    CScriptProcess& operator=(const CScriptProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Ended and reaped: when its parent is this program, it reaps it now; a
    // zombie of another parent stays.
    bool Gone() const
    {
        waitpid(m_pid, nullptr, WNOHANG);
        return !std::filesystem::exists(ProcFile("stat"));
    }

private:
    std::string ProcFile(const std::string& name) const { return "/proc/" + std::to_string(m_pid) + "/" + name; }
    bool RunsProgram() const
    {
        std::error_code error;
        return std::filesystem::read_symlink(ProcFile("exe"), error) == m_program;
    }

    pid_t m_pid;
    std::string m_program;
};

// The agent's service status as the service manager keeps it; before the
// service has one, the defaults (no process).
ZorPlatform::SERVICE_STATUS_PROCESS AgentStatus()
{
    ZorPlatform::SERVICE_STATUS_PROCESS status;
    ZorPlatform::QueryServiceStatusEx("hv_agent", status);
    return status;
}

// The window's run on a work folder of the test's, its agent on a port of
// the test's: the scripts take the platform root from this process.
class WindowScriptsTest : public testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void SetUp() override
    {
        ASSERT_TRUE(m_screen.IsOk()) << "no display: run under xvfb-run";
        std::filesystem::create_directory(m_work.File("service"));
        WriteFileBytes(m_work.File("service/hv_agent.ini"), "ListenPort=" + std::to_string(m_port) + "\n");
    }

    std::vector<std::string> Script(const std::string& name) const
    {
        return {"env", "WORK_DIR=" + m_work.Path(), "BUILD_DIR=" HVA_BUILD_DIR, "SKIP_BUILD=1",
                HVA_SCRIPTS_DIR "/" + name};
    }

    // The window open on the agent that its service runs, and the driver.
    // What the script started is taken over before a failed start ends the
    // test, so that the test's end stops it.
    void RunWindow()
    {
        m_window = std::make_unique<CChildProcess>(Script("run-window.sh"));
        const bool agentRuns = m_window->WaitWhileRunning(
            [this] {
                const ZorPlatform::SERVICE_STATUS_PROCESS status = AgentStatus();
                return status.dwCurrentState == ZorPlatform::SERVICE_RUNNING &&
                       ListensOn(static_cast<pid_t>(status.dwProcessId), m_port);
            },
            START_WAIT);
        if (const pid_t agent = static_cast<pid_t>(AgentStatus().dwProcessId))
            m_agent = std::make_unique<CScriptProcess>(agent, m_work.File("service/hv_agent"));
        const std::string driver = ReadFileBytes(DriverPidFile());
        if (!driver.empty())
            m_driver = std::make_unique<CScriptProcess>(std::stoi(driver), HVA_BUILD_DIR "/bin/zorimhva_sim");
        ASSERT_TRUE(agentRuns && m_driver) << m_window->ReadAll(0);
        m_windowHandle = m_screen.WaitForWindow(WINDOW_TITLE, START_WAIT);
        ASSERT_NE(m_windowHandle, 0u) << m_window->ReadAll(0);
    }

    std::string DriverPidFile() const { return m_work.File("zorimhva_sim.pid"); }

    CXScreen m_screen;
    CTempDir m_work;
    CPlatformRoot m_platformRoot{m_work.File("platform")};
    std::uint16_t m_port = FreePort();
    std::unique_ptr<CScriptProcess> m_agent;
    std::unique_ptr<CScriptProcess> m_driver;
    // Ends first: a zombie that it left then comes to this program.
    std::unique_ptr<CChildProcess> m_window;
    Window m_windowHandle = 0;
};

TEST_P(WindowScriptsTest, StopWindowStopsTheServiceAndTheDriver)
{
    const bool closeFirst = GetParam();
    ASSERT_NO_FATAL_FAILURE(RunWindow());
    if (closeFirst) {
        m_screen.RequestClose(m_windowHandle);
        ASSERT_TRUE(WaitUntil([&] { return !m_window->Running(); }, CLOSE_WAIT));
        EXPECT_EQ(m_window->Wait(), 0) << m_window->Output();
    }

    std::string output;
    EXPECT_EQ(RunProgram(Script("stop-window.sh"), output, "", STOP_LIMIT_MS), 0) << output;
    EXPECT_TRUE(m_agent->Gone()) << "the agent (" << m_agent->Pid() << ") stays";
    EXPECT_TRUE(m_driver->Gone()) << "the driver (" << m_driver->Pid() << ") stays";
    EXPECT_FALSE(std::filesystem::exists(DriverPidFile()));
}

INSTANTIATE_TEST_SUITE_P(Window, WindowScriptsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ClosedFirst" : "StillOpen";
                         });

} // namespace
} // namespace HvaTest
