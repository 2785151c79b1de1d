// The driver installer's tests: a platform root and an agent of the test's
// own, the simulated network configuration arranged through its state, the
// installer's activity log, and the host's links and neighbours, which no
// install may touch.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/tokenzr.h>

#include "AgentTestSupport.h"
#include "core/ConfigUpdateThread.h"
#include "core/LogGrabber.h"
#include "driver/DriverInstallerThread.h"
#include "driver/DriverInstallerWindows.h"
#include "platform/CompiledConfiguration.h"
#include "platform/NetworkConfiguration.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Sddl.h"
#include "platform/ShellFolders.h"
#include "platform/TerminalSessions.h"
#include "platform/WideText.h"
#include "rpc/base/Log.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/SimulatedDriver.h"

namespace DriverInstallerTest {


using namespace ZorPlatform;
using ZorAgent::CDriverInstallerThread;
using ZorAgent::CDriverInstallerTimings;
using Lines = std::vector<std::string>;

// The two package directories end in a slash, so tests append file names straight onto them, as in
// OLD_PACKAGE + "zorimhva.sys".
inline const std::string PACKAGE = std::string(HVA_DRIVER_PACKAGE_DIR) + "/";
inline const std::string OLD_PACKAGE = std::string(HVA_OLD_DRIVER_PACKAGE_DIR) + "/";
// The name the installer takes the network configuration lock under; tests put it, or some other
// name, into lockHolder to see how a held lock is treated.
constexpr const char* LOCK_CLIENT = CDriverInstallerThread::LOCK_CLIENT;

// Returns the path that SHGetFolderPath writes for the given CSIDL value; InfFolder and
// DriverImage build their paths on it.
inline std::string Folder(int csidl)
{
    std::string path;
    SHGetFolderPath(csidl, path);
    return path;
}
// The trailing slash lets expected log lines add a bare file name, as in InfFolder() + "oem0.inf".
inline std::string InfFolder() { return Folder(CSIDL_WINDOWS) + "/inf/"; }
inline std::string DriverImage() { return Folder(CSIDL_SYSTEM) + "/drivers/zorimhva.sys"; }
inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// ASSERT_EQ inside a void helper returns only from Arrange: a failed change marks the test as
// failed, but the calling test keeps running.
inline void Arrange(const std::function<void(CNetConfigState&)>& change) { ASSERT_EQ(ChangeNetConfigState(change), 0); }

// On a failed read the EXPECT records the failure, and a default-constructed state is returned so
// the caller can still inspect it.
inline CNetConfigState State()
{
    CNetConfigState state;
    EXPECT_EQ(ReadNetConfigState(state), 0);
    return state;
}

// Waits short enough for tests; the rest as the installer has them.
inline CDriverInstallerTimings ShortTimings()
{
    // Only these three waits are shortened; every other field, the per-step limits among them,
    // keeps the value the default constructor gives it.
    CDriverInstallerTimings timings;
    timings.unloadPollMs = 50;
    timings.markedForDeletePauseMs = 10;
    timings.writeLockWaitMs = 200;
    return timings;
}

// Gives an empty string when the ConfigBinary value cannot be read, so a comparison with
// ConfigBinaryPath fails cleanly instead of aborting the test.
inline std::string ConfigBinaryValue()
{
    std::u16string value;
    if (RegGetStringValue(HKEY_LOCAL_MACHINE, CDriverInstallerThread::SERVICE_KEY, u"ConfigBinary", value) !=
        ERROR_SUCCESS)
        return std::string();
    return Utf16ToUtf8(value);
}

// The agent, whose terminating flag the tests set.
class CInstallerApp : public ZorAgent::CAgentApp {
public:
    void SetTerminating(bool terminating) { m_terminating = terminating; }
};

// SetUp makes m_store the app's driver version source, points the login record at an empty file,
// enables the "Inst" trace mask and starts a grabber that collects log output into m_log; TearDown
// undoes these steps in reverse order.
class DriverInstaller : public HvaTest::CAgentAppFixtureOf<CInstallerApp> {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixtureOf<CInstallerApp>::SetUp();
        App().SetDriverVersionSource(&m_store);
        // Reboot notices go to the sessions of a login record of the test's.
        HvaTest::WriteFileBytes(Work().File("utmp"), "");
        // The last argument, 1, overwrites any value the variable already has, so sessions are
        // read from the empty file the test wrote.
        setenv(ZorPlatform::UTMP_FILE_VARIABLE, Work().File("utmp").c_str(), 1);
        ZorRpc::SetLogOnCallingThread(true);
        wxLog::AddTraceMask(wxS("Inst"));
        // From here on, the log text that Activity and Logged read accumulates in m_log.
        m_grabber = std::make_unique<ZorAgent::CLogGrabber>(&m_log, 0, false, false);
    }
    void TearDown() override
    {
        // The grabber goes first, so nothing is written into m_log while the rest of the set-up is
        // being taken down.
        m_grabber.reset();
        wxLog::RemoveTraceMask(wxS("Inst"));
        ZorRpc::SetLogOnCallingThread(false);
        unsetenv(ZorPlatform::UTMP_FILE_VARIABLE);
        App().SetDriverVersionSource(nullptr);
        HvaTest::CAgentAppFixtureOf<CInstallerApp>::TearDown();
    }

    // Constructs the thread without starting it, so tests can either call its methods directly or
    // hand it to Run.
    std::unique_ptr<CDriverInstallerThread> Installer(bool uninstallFirst, bool installNeeded,
                                                      const std::string& package = PACKAGE,
                                                      const CDriverInstallerTimings& timings = ShortTimings())
    {
        return std::make_unique<CDriverInstallerThread>(uninstallFirst, installNeeded, wxString::FromUTF8(package),
                                                        timings);
    }

    // Runs an installer thread to its end.
    std::unique_ptr<CDriverInstallerThread> Run(bool uninstallFirst, bool installNeeded,
                                                const std::string& package = PACKAGE)
    {
        auto installer = Installer(uninstallFirst, installNeeded, package);
        // start followed by join means the returned installer has finished, so Succeeded,
        // IsRebootRequired and GetFailedStep describe the whole run.
        EXPECT_TRUE(installer->start());
        installer->join();
        return installer;
    }

    // The activity log's lines since the last call, without their times.
    Lines Activity()
    {
        // Keeps only the text after a "[hh:mm:ss.d] " stamp; for example "[12:03:04.5]
        // <CopyingInfFiles" gives " <CopyingInfFiles". The leading spaces are kept because they
        // show how deeply a step is nested, and lines without a stamp are dropped.
        static const std::regex printed(R"(\[\d\d:\d\d:\d\d\.\d\] (.*)$)");
        Lines lines;
        wxStringTokenizer tokens(m_log, wxS("\n"));
        while (tokens.HasMoreTokens()) {
            const std::string line = tokens.GetNextToken().ToStdString(wxConvUTF8);
            std::smatch match;
            if (std::regex_search(line, match, printed))
                lines.push_back(match[1]);
        }
        // Clearing the log lets a bare Activity() call throw away earlier output, such as the
        // lines written while a case was being arranged.
        m_log.clear();
        return lines;
    }
    // Searches the raw log, unstamped text included, but only what has come in since the last
    // Activity call.
    bool Logged(const char* text) const { return m_log.Contains(wxString::FromUTF8(text)); }
    // Counts lines that match in full; a line that only contains the text is not counted.
    static size_t Count(const Lines& lines, const std::string& line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::string ConfigBinaryPath() const { return Work().File("config.bin"); }

    HvaTest::CTempPlatformRoot m_root;
    ZorAgent::CConfigUpdateThread m_store{false};
    wxString m_log;
    std::unique_ptr<ZorAgent::CLogGrabber> m_grabber;
};

// A non-zero exit is recorded as a test failure, but whatever output was captured is still
// returned.
inline std::string Output(const std::vector<std::string>& command)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(command, output), 0);
    return output;
}

// The neighbours by address and device; their states change on their own.
inline std::string Neighbours()
{
    std::string listed;
    std::istringstream lines(Output({"ip", "neigh"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, dev, device;
        words >> address >> dev >> device;
        listed += address + " " + device + "\n";
    }
    return listed;
}

} // namespace DriverInstallerTest
