// The agent service's probe and its control under a progress dialog, with
// small services of the platform's service manager standing in for the agent.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/progdlg.h>

#include "ConfigWindowSupport.h"
#include "platform/Services.h"
#include "support/TempDir.h"

namespace HvaTest {
namespace {

using ZorAgent::ControlAgentService;
using ZorAgent::ProbeAgentService;

// The dialog of a service action, which logs each update and presses Cancel
// once the value reaches cancelAt.
class CRecordingProgress : public wxProgressDialog {
public:
    CRecordingProgress(std::vector<std::string>& log, int cancelAt = -1)
        : wxProgressDialog(wxS("Working..."), wxEmptyString, 100, nullptr,
                           wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME),
          m_log(log),
          m_cancelAt(cancelAt)
    {
    }
    bool Update(int value, const wxString& message = wxEmptyString, bool* skip = nullptr) override
    {
        m_log.push_back(std::to_string(value) + (message.empty() ? "" : " " + Narrow(message)));
        if (m_cancelAt >= 0 && value >= m_cancelAt) {
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            ProcessWindowEvent(cancel);
        }
        return wxProgressDialog::Update(value, message, skip);
    }

private:
    std::vector<std::string>& m_log;
    int m_cancelAt;
};

ZorPlatform::DWORD ProcessOf(const std::string& name)
{
    ZorPlatform::SERVICE_STATUS_PROCESS status;
    return ZorPlatform::QueryServiceStatusEx(name, status) == ZorPlatform::ERROR_SUCCESS ? status.dwProcessId : 0;
}

// The messages of the log, in order, without the plain value updates.
std::vector<std::string> Messages(const std::vector<std::string>& log)
{
    std::vector<std::string> messages;
    for (const std::string& entry : log) {
        const size_t blank = entry.find(' ');
        if (blank != std::string::npos)
            messages.push_back(entry.substr(blank + 1));
    }
    return messages;
}

TEST(AgentServiceControl, TheProbeFindsTheServiceWithoutRegardToCase)
{
    CConfigWindow window({});
    CTestService running("HV_Probe_Run");
    ASSERT_TRUE(running.Start());
    CTestService stopped("hv_probe_stopped");
    // A record that says running for a process that is gone.
    CTestService stale("hv_probe_stale", "exit");
    ASSERT_EQ(ZorPlatform::StartService(stale.Name()), ZorPlatform::ERROR_SUCCESS);
    ASSERT_TRUE(stale.WaitForState(ZorPlatform::SERVICE_STOPPED));
    struct Case {
        const char* name;
        int state;
    };
    const Case cases[] = {
        {"hv_probe_run", ZorAgent::assRunning},     {"HV_PROBE_RUN", ZorAgent::assRunning},
        {"HV_probe_Stopped", ZorAgent::assStopped}, {"hv_probe_stale", ZorAgent::assStopped},
        {"hv_probe_none", ZorAgent::assNotInstalled},
    };
    for (const Case& c : cases) {
        int state = -1;
        EXPECT_TRUE(ProbeAgentService(wxString::FromUTF8(c.name), state)) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
    }
}

TEST(AgentServiceControl, StoppingStopsTheRunningDependentsFirst)
{
    CConfigWindow window({});
    CTestService main("hv_main", "run", {}, "Main Service");
    CTestService first("hv_dep_a", "run", {"hv_main"}, "Dependent A");
    CTestService second("hv_dep_b", "run", {"HV_MAIN"}, "Dependent B");
    CTestService idle("hv_dep_idle", "run", {"hv_main"}, "Idle Dependent");
    for (CTestService* service : {&main, &first, &second})
        ASSERT_TRUE(service->Start()) << service->Name();

    std::vector<std::string> log;
    CRecordingProgress dialog(log);
    EXPECT_TRUE(ControlAgentService(dialog, false, wxS("HV_MAIN")));
    EXPECT_EQ(Messages(log), (std::vector<std::string>{"Stopping Dependent A", "Stopping Dependent B",
                                                       "Stopping Main Service    "}));
    for (CTestService* service : {&main, &first, &second, &idle})
        EXPECT_EQ(service->State(), ZorPlatform::SERVICE_STOPPED) << service->Name();
    EXPECT_EQ(log.back(), "100");

    log.clear();
    CRecordingProgress again(log);
    EXPECT_TRUE(ControlAgentService(again, true, wxS("hv_main")));
    EXPECT_EQ(Messages(log), std::vector<std::string>{"Starting Main Service    "});
    EXPECT_EQ(main.State(), ZorPlatform::SERVICE_RUNNING);
}

// A start whose service stops at once is reported only after the progress
// passed 65, with the text of the service's exit code.
TEST(AgentServiceControl, AServiceThatStopsAtOnceIsAnErrorOnlyPast65)
{
    CConfigWindow window({});
    CTestService crashing("hv_crash", "exit", {}, "Crashing Service");
    std::vector<std::string> log;
    CDialogAnswers answers({}, [&](const CDialogAnswers::CBox& box) { log.push_back("box " + box.caption); });
    CRecordingProgress dialog(log);
    EXPECT_FALSE(ControlAgentService(dialog, true, wxS("hv_crash")));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].message,
              "Starting Crashing Service     failed:\n\nThe process terminated unexpectedly.");
    EXPECT_EQ(answers.Boxes()[0].style, wxOK | wxCENTRE | wxICON_ERROR);
    const auto box = std::find(log.begin(), log.end(), "box Error");
    ASSERT_NE(box, log.end());
    ASSERT_NE(box, log.begin());
    // A service that has not yet stopped by the poll at 66 (a loaded machine) is seen at the next one.
    EXPECT_GT(std::stoi(*(box - 1)), 65) << "the box follows a poll past 65";
    EXPECT_EQ(std::count(log.begin(), box, "62") + std::count(log.begin(), box, "64"), 2);
}

TEST(AgentServiceControl, CancelEndsTheActionWithFalse)
{
    CConfigWindow window({});
    CTestService pending("hv_pending", "pending", {}, "Pending Service");
    std::vector<std::string> log;
    CRecordingProgress dialog(log, 70);
    EXPECT_FALSE(ControlAgentService(dialog, true, wxS("hv_pending")));
    EXPECT_EQ(pending.State(), ZorPlatform::SERVICE_START_PENDING);
    EXPECT_EQ(log.back(), "100");

    // A service the manager does not know.
    log.clear();
    CRecordingProgress unknown(log);
    EXPECT_FALSE(ControlAgentService(unknown, true, wxS("hv_unknown")));
    EXPECT_EQ(log, (std::vector<std::string>{"0", "5"}));
}

// The local deactivation stops the service, removes the stored
// configuration, the credentials and the manager certificate (a missing one
// is no error), and starts the service again. A service that cannot be
// stopped keeps its files, and the user is told.
TEST(AgentServiceControl, TheLocalDeactivationRemovesTheAgentsFilesAroundARestart)
{
    CTempDir folder;
    const std::string credentials = WriteAgentCredentials(folder, "hv_deact.crt");
    WriteFileBytes(folder.File("hv_deact.config"), "stored configuration");
    CTestService service("hv_deact", "run", {}, "Deactivated Service");
    ASSERT_TRUE(service.Start());
    const ZorPlatform::DWORD firstProcess = ProcessOf(service.Name());
    {
        CConfigWindow window({"-a", "hv_deact", "-c", credentials});
        ASSERT_TRUE(window.Init());
        CDialogAnswers answers;
        window.App().DeactivateLocally();
        EXPECT_TRUE(answers.Boxes().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(credentials));
    EXPECT_FALSE(std::filesystem::exists(folder.File("hv_deact.config")));
    EXPECT_EQ(service.State(), ZorPlatform::SERVICE_RUNNING);
    EXPECT_NE(ProcessOf(service.Name()), firstProcess) << "the service was started again";

    WriteAgentCredentials(folder, "hv_deact.crt");
    CConfigWindow window({"-a", "hv_none", "-c", credentials});
    ASSERT_TRUE(window.Init());
    CDialogAnswers answers;
    window.App().DeactivateLocally();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].caption, "Error");
    EXPECT_EQ(answers.Boxes()[0].message,
              "The agent service hv_none could not be stopped, so the agent was not deactivated.");
    EXPECT_TRUE(std::filesystem::exists(credentials));
}

} // namespace
} // namespace HvaTest
