// The agent's firewall report to the Security Center stand-in: registration
// on the first report, no call for an unchanged state, a registration lost
// to the outside registered again, the legacy path without the stand-in,
// and a real hv_agent that unregisters with -u and reports off as it stops.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include "../AgentProcessSupport.h"
#include "host/SecurityCenter.h"
#include "platform/SecurityCenter.h"
#include "support/LogCapture.h"
#include "support/SimulatedDriver.h"

using namespace ZorAgent;
using namespace ZorPlatform;

namespace HvaTest {
namespace {

const wxString PROGRAM_FOLDER = wxS("/opt/Quellmark/Halvane Agent");
const wxString VENDOR = wxS("Quellmark Inc.");
constexpr const wchar_t* STATUS_UPDATE_FAILED = L"3005|VistaSP1+ firewall status update|";

// The Security Center's folder present while the object lives.
class CSecurityCenter {
public:
    CSecurityCenter() { mkdir(SecurityCenterDirectory().c_str(), 0700); }
    ~CSecurityCenter()
    {
        unlink(WscFirewallRecordFile().c_str());
        rmdir(SecurityCenterDirectory().c_str());
    }
};

bool Recorded(CWscFirewallRecord& record)
{
    return ReadWscFirewallRecord(record) == ERROR_SUCCESS;
}

void Seed(bool on)
{
    std::unique_ptr<CWscFWStatus> status;
    ASSERT_EQ(CreateWscFWStatus(status), S_OK);
    ASSERT_EQ(status->Register(u"/elsewhere/hva_config", u"Earlier", 0, 1), S_OK);
    ASSERT_EQ(status->UpdateStatus(on ? 0 : 1), S_OK);
}

} // namespace

TEST(SecurityCenter, TheFirstReportRegistersAndReportsEvenTheInitialState)
{
    CSecurityCenter center;
    CTraceMasks masks({"Appl"});
    CLogCapture log;
    CFirewallStatusReporter reporter;
    reporter.Report(false, PROGRAM_FOLDER, VENDOR);
    CWscFirewallRecord record;
    ASSERT_TRUE(Recorded(record));
    EXPECT_EQ(record.displayName, "Quellmark Halvane 7");
    EXPECT_EQ(record.path, "/opt/Quellmark/Halvane Agent/hva_config");
    EXPECT_FALSE(record.on);
    EXPECT_EQ(log.Count(wxS("Setting firewall status to OFF")), 1u);

    // An unchanged state makes no call, so a lost registration goes unseen.
    unlink(WscFirewallRecordFile().c_str());
    reporter.Report(false, PROGRAM_FOLDER, VENDOR);
    EXPECT_FALSE(Recorded(record));
    EXPECT_EQ(log.Count(wxS("Setting firewall status")), 1u);
    EXPECT_EQ(log.Count(wxS("3005|")), 0u);

    // A change finds it gone: logged once, registered again at the next call.
    reporter.Report(true, PROGRAM_FOLDER, VENDOR);
    EXPECT_EQ(log.Count(STATUS_UPDATE_FAILED), 1u);
    EXPECT_FALSE(Recorded(record));
    reporter.Report(true, PROGRAM_FOLDER, VENDOR);
    ASSERT_TRUE(Recorded(record));
    EXPECT_TRUE(record.on);
    EXPECT_EQ(record.displayName, "Quellmark Halvane 7");
    EXPECT_EQ(log.Count(STATUS_UPDATE_FAILED), 1u);
    EXPECT_EQ(log.Count(wxS("Setting firewall status to ON")), 2u);

    reporter.Report(false, PROGRAM_FOLDER, VENDOR);
    ASSERT_TRUE(Recorded(record));
    EXPECT_FALSE(record.on);
}

TEST(SecurityCenter, WithoutItTheLegacyPathAnswers)
{
    ASSERT_NE(access(SecurityCenterDirectory().c_str(), F_OK), 0);
    CLogCapture log;
    CFirewallStatusReporter reporter;
    reporter.Report(true, PROGRAM_FOLDER, VENDOR);
    // Registration and report both find no class; the legacy report answers
    // S_FALSE, which is no failure, and the state counts as reported.
    EXPECT_EQ(log.Count(wxS("CoCreateInstance(CLSID_WscIsv)")), 2u);
    EXPECT_EQ(log.Count(wxS("Pre-VistaSP1 firewall status update")), 0u);
    EXPECT_EQ(log.Count(wxS("3005|")), 0u);
    reporter.Report(true, PROGRAM_FOLDER, VENDOR);
    EXPECT_EQ(log.Count(wxS("CoCreateInstance(CLSID_WscIsv)")), 2u);

    EXPECT_EQ(RegisterWscFirewall(wxS("Quellmark Halvane 7"), PROGRAM_FOLDER), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(UpdateWscFirewallStatus(true), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(UnregisterWscFirewall(), REGDB_E_CLASSNOTREG);
}

TEST(SecurityCenter, UnregisteringWhatIsNotRegisteredFails)
{
    CSecurityCenter center;
    CLogCapture log;
    EXPECT_EQ(UnregisterWscFirewall(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(log.Count(wxS("IWscFWStatus::Unregister()")), 1u);
    EXPECT_EQ(UpdateWscFirewallStatus(false), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(log.Count(wxS("IWscFWStatus::UpdateStatus(1)")), 1u);
}

TEST(SecurityCenter, TheAgentUnregistersWithItsSwitch)
{
    CSecurityCenter center;
    Seed(true);
    CTempDir work;
    CAgentProcess agent({"-u", "-w", work.Path()});
    agent.ReadAll(60000);
    agent.Wait();
    CWscFirewallRecord record;
    EXPECT_FALSE(Recorded(record));
    // It ends before it touches its work: no database, no settings.
    EXPECT_NE(access(work.File("hv_agent.db").c_str(), F_OK), 0);
}

TEST(SecurityCenter, AStoppingAgentReportsItsFirewallOff)
{
    CSecurityCenter center;
    Seed(true);
    // With its driver the agent's firewall stays on while it runs (its
    // interface watcher reports that at each pass).
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    CAgentRun run(false);
    ASSERT_TRUE(run.WaitUntilListening());
    CWscFirewallRecord record;
    ASSERT_TRUE(Recorded(record));
    EXPECT_TRUE(record.on);
    ASSERT_TRUE(run.Process().Signal(SIGINT));
    run.Process().ReadAll(60000);
    run.Process().Wait();
    ASSERT_TRUE(Recorded(record));
    EXPECT_FALSE(record.on);
    EXPECT_EQ(record.displayName, "Quellmark Halvane 7");
    EXPECT_EQ(record.path, std::string(wxFileName(wxString::FromUTF8(CAgentProcess::AgentProgram())).GetPath().utf8_str()) +
                               "/hva_config");
}

} // namespace HvaTest
