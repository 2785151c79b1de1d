// The install decision and its watchdog, as the configuration store runs
// them, against the simulated driver and network configuration: which
// installed driver and which package lead to what install and events, the
// watchdog's limits on a test clock, an agent that terminates meanwhile, an
// installer that outlives its watchdog, the reboot notice on a terminal, and
// the adapters' bindings and the network's health around an install.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utmp.h>

#include <wx/fileconf.h>

#include "DriverInstallerSupport.h"
#include "driver/DriverInstaller.h"
#include "platform/FilterDriver.h"
#include "platform/SimulatedNetwork.h"
#include "platform/TerminalSessions.h"
#include "support/WaitUntil.h"

namespace {

using namespace DriverInstallerTest;
using ZorAgent::CDriverInstallerWatchdog;
using ZorAgent::InstallProgress;

// Runs the agent's driver install decision through the installer watchdog, the way the
// configuration store runs it, against a simulated driver and a simulated network configuration.
// Each test checks the trace, the numbered events, the running version and the bindings left
// behind. A parameter table pairs an installed driver and a package with their expected outcome. A
// watchdog fixture holds the installer's version request and moves a test clock, so that the stall
// warning and the give-up limit can be exercised. A pseudo-terminal, listed in a written utmp
// file, receives the reboot notice. Further tables seed adapters and network readings to check the
// binding choices and the health checks that follow an install.
constexpr std::chrono::seconds WAIT(120);
constexpr const char* OURS = "3.2.0.7";
constexpr const char* OLD = "3.1.0.4";
constexpr const char* STALL_WARNING = "Installer thread has not made any progress in the last ";

// Counts every occurrence of the text in the log, overlapping ones included, because each search
// restarts one character after the last hit.
size_t CountOfText(const wxString& log, const char* text)
{
    const wxString wanted = wxString::FromUTF8(text);
    size_t count = 0;
    for (size_t at = log.find(wanted); at != wxString::npos; at = log.find(wanted, at + 1))
        ++count;
    return count;
}

// The watchdog's and the health check's waits made short; the install's as
// the tests have them.
CDriverInstallerTimings WatchdogTimings()
{
    // Starts from the fixture's short install timings and cuts the watchdog poll, the health-check
    // pause, the rebind pause and the adapter-cycle pause to 1 ms, with no settle time. Each
    // health attempt makes three checks.
    CDriverInstallerTimings timings = ShortTimings();
    timings.watchdogPollMs = 1;
    timings.healthSettleMs = 0;
    timings.healthCheckPauseMs = 1;
    timings.healthChecksPerAttempt = 3;
    timings.rebindPauseMs = 1;
    timings.adapterCyclePauseMs = 1;
    return timings;
}

// Sets the file version in an image's fixed version information.
void PatchFileVersion(const std::string& image, std::uint32_t high, std::uint32_t low)
{
    std::string bytes = HvaTest::ReadFileBytes(image);
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    // Writes the two 32-bit words found 8 and 12 bytes after the first copy of the signature,
    // which are the high and low halves of the file version. High 0x00030002 with low 0x80000000
    // reads as 3.2.32768.0. An image without the signature fails the test and is left unchanged.
    const size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&bytes[at + 8], &high, 4);
    std::memcpy(&bytes[at + 12], &low, 4);
    HvaTest::WriteFileBytes(image, bytes);
}

// Extends the installer fixture with helpers that place a package as the agent's copy, run the
// install as the configuration store does, and read back the running driver's version.
class DriverInstallDecision : public DriverInstaller {
protected:
    // The agent's copy of the driver package, {work}/zorim.
    std::string OurCopy() const { return Work().File("zorim"); }
    // Copies a whole package directory tree into the agent's copy. Each test calls it at most
    // once, before it runs the install.
    void UsePackage(const std::string& package)
    {
        std::filesystem::copy(package, OurCopy(), std::filesystem::copy_options::recursive);
    }

    // Runs the install as the configuration store does and waits until the
    // installer thread has freed itself.
    bool RunInstall(const CDriverInstallerTimings& timings = WatchdogTimings())
    {
        auto watchdog = std::make_unique<CDriverInstallerWatchdog>(timings);
        // The weak pointer is taken before Run and the watchdog is reset after it. Its expiry
        // therefore shows that every owner of the progress record has let go, so the installer
        // thread cannot outlive the test.
        std::weak_ptr<const InstallProgress> progress = watchdog->Progress();
        const bool answer = watchdog->Run();
        watchdog.reset();
        EXPECT_TRUE(HvaTest::WaitUntil([&] { return progress.expired(); }, WAIT));
        return answer;
    }

    std::string RunningVersion()
    {
        ZorAgent::DriverVersion version{};
        // An agent without a running driver reads as none, which the PackageMissing case expects.
        if (!ZorAgent::GetRunningDriverVersion(version))
            return "none";
        return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
               "." + std::to_string(version[3]);
    }
};

// What is in place before the decision: nothing, the old package, our package, or our package with
// the simulated driver set to unload after 1 ms.
enum class Installed { Nothing, Old, Ours, OursNotRunning };
// What the agent's copy holds: our package, the old one, no copy at all, our package with an image
// lacking version information, or our package patched to 3.2.32768.0.
enum class Package { Ours, Old, Missing, WithoutVersion, HighBuild };

struct DecisionCase {
    const char* name;
    Installed installed;
    Package package;
    // The ForceDriverInstall setting written before the run.
    bool forced;
    // The trace that gives the decision.
    const char* trace;
    // The 1005 event's data; empty when none.
    std::string upgradeEvent;
    // The 1007 event's leading data; empty when nothing is installed.
    std::string installedEvent;
    // Whether the installed driver is uninstalled before the new one goes in.
    bool removedFirst;
    // The running driver's version afterwards.
    std::string runningAfter;
};

// Lets gtest show a case by its name rather than by its bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class InstallDecision : public DriverInstallDecision, public testing::WithParamInterface<DecisionCase> {};

TEST_P(InstallDecision, InstallsWhatTheInstalledDriverAndThePackageCallFor)
{
    const DecisionCase& c = GetParam();
    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    // Installed::Old and both Ours cases install a package through the fixture's Run before the
    // decision; Nothing leaves the simulated driver as it starts.
    if (c.installed == Installed::Old)
        Run(false, true, OLD_PACKAGE);
    else if (c.installed != Installed::Nothing)
        Run(false, true, PACKAGE);
    if (c.installed == Installed::OursNotRunning)
        Arrange([](CNetConfigState& state) { state.unloadAtMs = 1; });
    switch (c.package) {
    case Package::Ours:
        UsePackage(PACKAGE);
        break;
    case Package::Old:
        UsePackage(OLD_PACKAGE);
        break;
    case Package::Missing:
        break;
    case Package::WithoutVersion:
        UsePackage(PACKAGE);
        // Replaces the image with bytes that hold no version signature, so the package's version
        // cannot be read and the installed old driver stays as it is.
        HvaTest::WriteFileBytes(OurCopy() + "/zorimhva.sys", "MZ but no image");
        break;
    case Package::HighBuild:
        UsePackage(PACKAGE);
        // Gives 3.2.32768.0, a part that would turn negative as a signed 16-bit value; the case
        // expects it to count as newer than 3.2.0.7.
        PatchFileVersion(OurCopy() + "/zorimhva.sys", 0x00030002, 0x80000000);
        break;
    }
    // The agent's settings, as the library's settings object holds them.
    wxFileConfig settings(wxS("hv_agent"), wxEmptyString, wxString::FromUTF8(Work().File("hv_agent.ini")),
                          wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    settings.Write(wxS("ForceDriverInstall"), c.forced);
    // The installer reads ForceDriverInstall from the global settings object. The global is
    // cleared right after the run because settings is a local that ends with the test.
    wxConfigBase::Set(&settings);
    Activity();

    EXPECT_TRUE(RunInstall());
    wxConfigBase::Set(nullptr);
    EXPECT_TRUE(Logged(c.trace)) << m_log;
    // The upgrade event 1005 appears exactly when the case gives its data, and the install event
    // 1007 appears exactly when an install happens.
    EXPECT_EQ(Logged("1005|"), !c.upgradeEvent.empty());
    if (!c.upgradeEvent.empty()) {
        EXPECT_TRUE(Logged(("1005|" + c.upgradeEvent).c_str()));
    }
    const bool installs = !c.installedEvent.empty();
    EXPECT_EQ(Logged("1007|"), installs) << m_log;
    if (installs) {
        EXPECT_TRUE(Logged(("1007|" + c.installedEvent + "|").c_str())) << m_log;
    }
    // The activity log is only captured around an install.
    EXPECT_EQ(Logged(">ThreadRunning"), installs);
    EXPECT_EQ(Logged("UninstallDriver running."), c.removedFirst);
    // No case in the table ends in event 1004 or 1006.
    EXPECT_FALSE(Logged("1004|"));
    EXPECT_FALSE(Logged("1006|"));
    EXPECT_EQ(RunningVersion(), c.runningAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallDecision,
    testing::Values(
        DecisionCase{"SameVersionRunning", Installed::Ours, Package::Ours, false,
                     "Running driver is the correct version.", "", "", false, OURS},
        DecisionCase{"OlderInstalled", Installed::Old, Package::Ours, false, "Installed driver is 3.1.0.4, our copy is 3.2.0.7",
                     "3.1.0.4|3.2.0.7", "3.1.0.4|3.2.0.7", true, OURS},
        DecisionCase{"NewerInstalled", Installed::Ours, Package::Old, false,
                     "Installed driver is newer than our version - leaving it in place", "", "", false, OURS},
        DecisionCase{"NewerInstalledForced", Installed::Ours, Package::Old, true,
                     "Installed driver is newer than our version", "", "3.2.0.7|3.1.0.4", true, OLD},
        DecisionCase{"InstalledNotRunning", Installed::OursNotRunning, Package::Ours, false,
                     "Driver is not running - probably a result of a partial install that required a reboot.", "",
                     "3.2.0.7|3.2.0.7", false, OURS},
        DecisionCase{"NothingInstalled", Installed::Nothing, Package::Ours, false,
                     "No installed driver - installing current driver version.", "", "0.0.0.0|3.2.0.7", false, OURS},
        DecisionCase{"PackageMissing", Installed::Nothing, Package::Missing, false,
                     "Driver binary doesn't exist - skipping driver install/upgrade.", "", "", false, "none"},
        DecisionCase{"PackageWithoutVersion", Installed::Old, Package::WithoutVersion, false,
                     "Unable to install or upgrade the driver.", "", "", false, OLD},
        DecisionCase{"VersionPartAbove32767", Installed::Ours, Package::HighBuild, false,
                     "our copy is 3.2.32768.0", "3.2.0.7|3.2.32768.0", "3.2.0.7|3.2.32768.0", true,
                     "3.2.32768.0"}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST_F(DriverInstallDecision, TestModeTouchesNothing)
{
    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    Run(false, true, OLD_PACKAGE);
    UsePackage(PACKAGE);
    // In test mode the install checks no version and writes no event, so the old driver stays
    // running.
    App().SetTestMode(true);
    Activity();
    EXPECT_TRUE(RunInstall());
    EXPECT_FALSE(Logged("Checking version of"));
    EXPECT_FALSE(Logged("1005|"));
    EXPECT_FALSE(Logged("1007|"));
    EXPECT_EQ(RunningVersion(), OLD);
}

// A watchdog over an installer whose version request the simulated driver
// holds, on a clock of the test's; the warnings that it has logged are
// counted on its own thread, between two readings of the clock.
class Watchdog : public DriverInstallDecision {
protected:
    void SetUp() override
    {
        DriverInstallDecision::SetUp();
        UsePackage(PACKAGE);
        m_timings = WatchdogTimings();
        // Each tick on the watchdog's thread after the clock leaves START recounts the stall
        // warnings, so a test reads what the watchdog had logged by its last reading of the clock.
        // Before the thread's id is stored the clock is still at START, so no tick is counted.
        m_timings.tick = [this] {
            // Once the clock moves the installer waits and only the
            // watchdog logs.
            if (std::this_thread::get_id() == m_watchdogThread && m_clock != START) {
                m_warnings = CountOf(STALL_WARNING);
                ++m_watchdogTicks;
            }
            return m_clock.load();
        };
    }

    size_t CountOf(const char* text) const { return CountOfText(m_log, text); }

    // Starts the watchdog on a thread of its own; it returns once the
    // installer waits in its version request.
    void Start(HvaTest::CSimulatedDriver& driver)
    {
        // Holding the version request stops the installer there, so its progress stands still
        // while the watchdog keeps polling.
        driver.Hold(ZorPlatform::FilterDriver::IOCTL_GET_VERSION, true);
        m_watchdog = std::make_unique<CDriverInstallerWatchdog>(m_timings);
        m_progress = m_watchdog->Progress();
        // The promise hands back the watchdog thread's id before the clock first moves, so the
        // tick can tell that thread from the installer's.
        std::promise<std::thread::id> started;
        m_answer = std::async(std::launch::async, [this, &started] {
            started.set_value(std::this_thread::get_id());
            return m_watchdog->Run();
        });
        m_watchdogThread = started.get_future().get();
        // Returns only once the installer is waiting in the held request, so every stall starts
        // from a known point.
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return driver.State().heldRequests == 1; }, WAIT));
    }

    // Moves the clock to the installer's last progress and the stall, and
    // lets the watchdog read it twice.
    void StallFor(std::uint32_t milliseconds)
    {
        // Two further ticks ensure the watchdog has made at least one full check against the new
        // clock. A watchdog that has answered ticks no more, so an answer also ends the wait.
        m_clock = START + milliseconds;
        const unsigned seen = m_watchdogTicks;
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return m_watchdogTicks >= seen + 2 || Answered(); }, WAIT));
    }

    // Checks, without waiting, whether Run has returned.
    bool Answered() const { return m_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Lets the installer go on and waits until it has freed itself.
    void Release(HvaTest::CSimulatedDriver& driver)
    {
        driver.Hold(ZorPlatform::FilterDriver::IOCTL_GET_VERSION, false);
        EXPECT_TRUE(HvaTest::WaitUntil([&] { return m_progress.expired(); }, WAIT));
    }

    // START is 4096 below the wrap, so START + 60000 wraps to 55904. The expected counts hold only
    // if elapsed time is taken by unsigned subtraction.
    static constexpr std::uint32_t START = 0xFFFFF000u;  // the clock wraps during the stall
    CDriverInstallerTimings m_timings;
    std::atomic<std::uint32_t> m_clock{START};
    std::atomic<std::thread::id> m_watchdogThread{};
    std::atomic<unsigned> m_watchdogTicks{0};
    std::atomic<size_t> m_warnings{0};
    std::unique_ptr<CDriverInstallerWatchdog> m_watchdog;
    std::weak_ptr<const InstallProgress> m_progress;
    std::future<bool> m_answer;
};

TEST_F(Watchdog, WarnsOncePerStallAndGivesUpOnlyPastItsLimitWhileTheInstallerLivesOn)
{
    HvaTest::CSimulatedDriver driver({"--version", OURS});
    ASSERT_TRUE(driver.Ready());
    Start(driver);
    // A stall of exactly 60000 ms gives no warning and one of 60001 ms gives one, so the limit is
    // strictly more than 60 s. Stalls up to 600000 ms add no second warning and leave Run waiting.
    StallFor(60000);
    EXPECT_EQ(m_warnings.load(), 0u);
    StallFor(60001);
    EXPECT_EQ(m_warnings.load(), 1u);
    StallFor(300000);
    StallFor(600000);
    EXPECT_EQ(m_warnings.load(), 1u);
    EXPECT_FALSE(Answered());
    // One millisecond past 600000 the watchdog gives up. Run returns true and event 1004 is logged
    // once.
    StallFor(600001);
    ASSERT_TRUE(m_answer.get());
    EXPECT_EQ(CountOf(STALL_WARNING), 1u);
    EXPECT_EQ(CountOf("Installer thread has not made any progress in the last 60 seconds."), 1u);
    EXPECT_EQ(CountOf("1004!1004|OverallInstall|Not available on this platform."), 1u);

    // The caller deletes the watchdog at once; the installer, given up on,
    // still has its progress record when it goes on.
    m_watchdog.reset();
    // The installer, still held, keeps its own reference to the progress record after the watchdog
    // is gone.
    EXPECT_FALSE(m_progress.expired());
    Release(driver);
    EXPECT_TRUE(Logged("Running driver is the correct version."));
}

TEST_F(Watchdog, AnswersATerminatingAgentAtOnce)
{
    HvaTest::CSimulatedDriver driver({"--version", OURS});
    ASSERT_TRUE(driver.Ready());
    Start(driver);
    // Set while the installer is still held. The clock never moves, so no warning is counted
    // either.
    App().SetTerminating(true);
    // Still not done: the answer is the succeeded flag as it stands.
    EXPECT_FALSE(m_answer.get());
    m_watchdog.reset();
    Release(driver);
    EXPECT_EQ(m_warnings.load(), 0u);
}

// A pseudo-terminal whose reading side the test holds.
class CPseudoTerminal {
public:
    CPseudoTerminal() : m_master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // If opening, granting or unlocking fails, m_line stays empty, which the tests assert
        // against. Otherwise it holds the path of the terminal's other side without its /dev/
        // prefix, the form a utmp line takes.
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_line = std::string(ptsname(m_master)).substr(std::strlen("/dev/"));
    }
    ~CPseudoTerminal()
    {
        if (m_master >= 0)
            close(m_master);
    }
    // "pts/N"
    const std::string& Line() const { return m_line; }
    // What was written to the terminal until the text came.
    std::string ReadUntil(const std::string& text)
    {
        std::string got;
        char buffer[512];
        pollfd readable{m_master, POLLIN, 0};
        // Each wait lasts at most 60 s. Reading stops once the text has come, on a timeout, or at
        // end of input or an error, and returns what arrived so far.
        while (got.find(text) == std::string::npos && poll(&readable, 1, 60000) == 1) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int m_master;
    std::string m_line;
};

utmp Login(short type, const std::string& line, const std::string& user)
{
    // A utmp record for this process. The line and user are copied into fixed-size fields and cut
    // at their size.
    utmp record{};
    record.ut_type = type;
    record.ut_pid = getpid();
    std::strncpy(record.ut_line, line.c_str(), sizeof record.ut_line);
    std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
    return record;
}

TEST_F(DriverInstallDecision, TheRebootNoticeReachesTheTerminalOfEveryLoggedInSession)
{
    CPseudoTerminal terminal;
    ASSERT_FALSE(terminal.Line().empty());
    const std::string stray = Work().File("stray");
    HvaTest::WriteFileBytes(stray, "");
    // A logged-in session, one that has ended, a line that leads out of /dev
    // and one whose terminal is gone.
    const utmp records[] = {
        Login(USER_PROCESS, terminal.Line(), "alice"),
        Login(DEAD_PROCESS, terminal.Line(), "bob"),
        Login(USER_PROCESS, "../.." + stray, "mallory"),
        Login(USER_PROCESS, "pts/999999", "carol"),
    };
    const std::string utmpFile = Work().File("utmp");
    HvaTest::WriteFileBytes(utmpFile, std::string(reinterpret_cast<const char*>(records), sizeof records));
    // Points the session lookup at the written file for this one call, then removes the variable
    // so later tests see no stale setting.
    setenv(ZorPlatform::UTMP_FILE_VARIABLE, utmpFile.c_str(), 1);
    ZorAgent::CDriverInstallerWindows::SendRebootRequiredNotice();
    unsetenv(ZorPlatform::UTMP_FILE_VARIABLE);

    // The terminal's own line discipline may add carriage returns.
    std::string written = terminal.ReadUntil("driver update.");
    written.erase(std::remove(written.begin(), written.end(), '\r'), written.end());
    const std::string title = App().GetProductName().ToStdString(wxConvUTF8);
    // The notice is a bell, the product name, a blank line, then the text.
    EXPECT_NE(written.find("\a" + title + "\n\nA reboot is required due to a driver update."), std::string::npos)
        << written;
    EXPECT_TRUE(Logged(("Sent reboot-required message to session '" + terminal.Line() + "'").c_str())) << m_log;
    // Only the live session is notified. The log holds exactly two WTSSendMessage() lines, and the
    // stray file stays empty, so nothing was written through the line that leads out of /dev.
    EXPECT_EQ(CountOfText(m_log, "Sent reboot-required message"), 1u);
    EXPECT_EQ(CountOfText(m_log, "WTSSendMessage() to "), 2u);
    EXPECT_TRUE(HvaTest::ReadFileBytes(stray).empty());
}

// ---- Bindings and the network's health ----------------------------------------

const std::string TEAM_MAC("\x00\x1B\x21\x0A\x0B\x0C", 6);

CNetAdapterRecord Adapter(const std::string& name, DWORD characteristics, const std::string& mac, int mediaState)
{
    // The index counts up across all calls in the test program, starting at 11, so each adapter
    // gets its own. Packets start as a single reading of 100, which never grows.
    static DWORD index = 10;
    CNetAdapterRecord adapter;
    adapter.bindName = "{" + name + "}";
    adapter.componentId = "PCI\\VEN_" + name;
    adapter.pnpId = adapter.componentId + "\\0001";
    adapter.characteristics = characteristics;
    adapter.mac = mac;
    adapter.mediaState = mediaState;
    adapter.packets = {100};
    adapter.index = ++index;
    adapter.displayName = name;
    return adapter;
}

// The adapters, with TCP/IP bound to those named.
void SeedAdapters(const std::vector<CNetAdapterRecord>& adapters, const std::vector<std::string>& withTcpip)
{
    // Adds the TCP/IP protocol component and an enabled TCP/IP binding for each named adapter;
    // adapters that are not named get no TCP/IP binding.
    Arrange([&](CNetConfigState& state) {
        state.components.push_back({"ms_tcpip", "NetTrans"});
        state.adapters = adapters;
        for (const std::string& name : withTcpip)
            state.bindings.push_back({"ms_tcpip", "{" + name + "}", true});
    });
}

// The driver's binding to each adapter: 1 enabled, 0 disabled, '-' none.
std::string DriverBindings(const std::vector<std::string>& names)
{
    std::string states;
    const CNetConfigState state = State();
    for (const std::string& name : names) {
        char bound = '-';
        // If an adapter has more than one zorimhva binding, the last one found decides its
        // character.
        for (const CNetBindingRecord& binding : state.bindings)
            if (binding.component == "zorimhva" && binding.adapter == "{" + name + "}")
                bound = binding.enabled ? '1' : '0';
        states += bound;
    }
    return states;
}

TEST_F(DriverInstallDecision, AFreshInstallUnbindsTheAdaptersThatDoNotSuitTheDriver)
{
    // A team of two physical adapters under a virtual one with their MAC, an
    // adapter without TCP/IP, a dial-up adapter without it, a plain one.
    SeedAdapters({Adapter("Team", NCF_VIRTUAL, TEAM_MAC, 1), Adapter("Nic1", NCF_PHYSICAL, TEAM_MAC, 1),
                  Adapter("Nic2", NCF_PHYSICAL, TEAM_MAC, 1),
                  Adapter("NoIp", NCF_PHYSICAL, std::string("\x00\x1B\x21\x01\x02\x03", 6), 1),
                  Adapter("DialUp", NCF_VIRTUAL, std::string("\x00\x00\x20\x52\x41\x53", 6), 1),
                  Adapter("Plain", NCF_PHYSICAL, std::string("\x00\x1B\x21\x04\x05\x06", 6), 1)},
                 {"Team", "Nic1", "Nic2", "Plain"});
    UsePackage(PACKAGE);
    EXPECT_TRUE(RunInstall());
    EXPECT_TRUE(Logged("1007|0.0.0.0|3.2.0.7|"));
    const std::vector<std::string> names = {"Team", "Nic1", "Nic2", "NoIp", "DialUp", "Plain"};
    // 100011 means the virtual team adapter keeps the driver, while its two physical members with
    // the same MAC and the adapter without TCP/IP lose it. The dial-up adapter keeps it although
    // it has no TCP/IP, and so does the plain one.
    EXPECT_EQ(DriverBindings(names), "100011");
    EXPECT_TRUE(Logged("Adapter 'NoIp' is not bound to TCPIP - marking it to be unbound from ZorIMHVA"));
    EXPECT_TRUE(Logged("Adapter 'Team' has the same MAC (001B210A0B0C) as adapter 'Nic1'"));
    EXPECT_TRUE(Logged("Marking physical adapter 'Nic1' with duplicate MAC 001B210A0B0C to be unbound from ZorIMHVA"));
    EXPECT_TRUE(Logged("Marking physical adapter 'Nic2' with duplicate MAC 001B210A0B0C to be unbound from ZorIMHVA"));
    EXPECT_TRUE(Logged("Disabling binding from 'Nic1' -> zorimhva"));
    EXPECT_TRUE(Logged("No need to change the bindings of adapter 'Plain'"));
    EXPECT_FALSE(Logged("'DialUp' to be unbound"));
    // No adapter was connected before: the network is not checked.
    EXPECT_TRUE(Logged("All of the adapters were offline before we started the install/upgrade."));
    EXPECT_FALSE(Logged("presumably IP is working"));
}

TEST_F(DriverInstallDecision, AnUpgradeRestoresTheRecordedBindings)
{
    SeedAdapters({Adapter("Eth0", NCF_PHYSICAL, std::string("\x00\x1B\x21\x00\x00\x01", 6), 0),
                  Adapter("Eth1", NCF_PHYSICAL, std::string("\x00\x1B\x21\x00\x00\x02", 6), 0)},
                 {"Eth0", "Eth1"});
    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    Run(false, true, OLD_PACKAGE);
    // Somebody took the driver off Eth1; the routes grow after the install.
    Arrange([](CNetConfigState& state) {
        for (CNetBindingRecord& binding : state.bindings)
            binding.enabled = !(binding.component == "zorimhva" && binding.adapter == "{Eth1}");
        state.ipStatistics = {{4, 2}, {5, 2}};
    });
    UsePackage(PACKAGE);
    Activity();
    EXPECT_TRUE(RunInstall());
    EXPECT_TRUE(Logged("1007|3.1.0.4|3.2.0.7|"));
    // The upgrade restores Eth1's disabled binding instead of leaving it enabled, giving 10. The
    // second statistics reading lets the routes check pass.
    EXPECT_EQ(DriverBindings({"Eth0", "Eth1"}), "10");
    EXPECT_TRUE(Logged("Restoring network bindings."));
    EXPECT_TRUE(Logged("Original bindings of adapter 'Eth1' are ms_tcpip=1 zorimhva=0"));
    EXPECT_TRUE(Logged("Disabling binding from 'Eth1' -> zorimhva"));
    EXPECT_TRUE(Logged("Routing table size has increased - presumably IP is working."));
}

TEST_F(DriverInstallDecision, AWrongVersionStillLoadedIsUnboundAndReboundThenNeedsAReboot)
{
    SeedAdapters({Adapter("Eth0", NCF_PHYSICAL, std::string("\x00\x1B\x21\x00\x00\x01", 6), 1)}, {"Eth0"});
    Run(false, true, OLD_PACKAGE);
    Activity();
    // A driver that keeps answering an old version.
    HvaTest::CSimulatedDriver driver({"--version", "1.0.0.0"});
    ASSERT_TRUE(driver.Ready());
    UsePackage(PACKAGE);
    CDriverInstallerTimings timings = WatchdogTimings();
    timings.unloadPolls = 2;
    EXPECT_TRUE(RunInstall(timings));
    EXPECT_TRUE(Logged("1005|1.0.0.0|3.2.0.7"));
    EXPECT_TRUE(Logged("Installation succeeded but the wrong driver version is still loaded."));
    const size_t disabled = m_log.find(wxS("Disabling binding from 'Eth0' -> zorimhva"));
    ASSERT_NE(disabled, wxString::npos) << m_log;
    // The search for the enable starts at the disable's position, so it passes only if the rebind
    // follows the unbind.
    EXPECT_NE(m_log.find(wxS("Enabling binding from 'Eth0' -> zorimhva"), disabled), wxString::npos);
    EXPECT_TRUE(Logged("Rebinding didn't help - driver 1.0.0.0 is still loaded. Setting the reboot-required flag."));
    EXPECT_TRUE(Logged("1006|"));
    EXPECT_TRUE(Logged("1007|1.0.0.0|3.2.0.7|"));
    // After the rebind Eth0 is bound again. The reboot-required event 1006 is logged along with
    // the install event.
    EXPECT_EQ(DriverBindings({"Eth0"}), "1");
}

enum class Health { Routes, Addresses, Adapters, NetworkAlive, Broken };

struct HealthCase {
    const char* name;
    Health health;
    const char* trace;
};

void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class NetworkHealth : public DriverInstallDecision, public testing::WithParamInterface<HealthCase> {};

TEST_P(NetworkHealth, PassesByAnyOfItsTestsElseRebindsThenCyclesTheAdaptersAndSendsTheNotice)
{
    const HealthCase& c = GetParam();
    // The gateway, the neighbour and Eth0's address, in network order, all on one subnet.
    const std::uint32_t gateway = htonl(0xC0000201), neighbour = htonl(0xC0000205);
    CNetAdapterRecord eth0 = Adapter("Eth0", NCF_PHYSICAL, std::string("\x00\x1B\x21\x00\x00\x01", 6), 0);
    eth0.address = htonl(0xC000020A);
    eth0.gateway = gateway;
    // The Adapters case gives Eth0 a second, larger packet reading, so its traffic grows.
    if (c.health == Health::Adapters)
        eth0.packets = {100, 150};
    SeedAdapters({eth0}, {"Eth0"});
    Arrange([&](CNetConfigState& state) {
        // Routes and Addresses each append one more statistics reading, and NetworkAlive sets the
        // LAN answer. Broken adds nothing that could pass.
        state.ipStatistics = {{4, 2}};
        if (c.health == Health::Routes)
            state.ipStatistics.push_back({5, 2});
        if (c.health == Health::Addresses)
            state.ipStatistics.push_back({4, 3});
        state.networkAlive = c.health == Health::NetworkAlive ? NETWORK_ALIVE_LAN : 0;
        // A static entry for the gateway and a dynamic one for the neighbour. After the install
        // only the static entry is left.
        state.arp = {{gateway, std::string("\x00\x05\x05\x05\x05\x05", 6), MIB_IPNET_TYPE_STATIC, 11},
                     {neighbour, std::string("\x00\x06\x06\x06\x06\x06", 6), MIB_IPNET_TYPE_DYNAMIC, 11}};
    });
    CPseudoTerminal terminal;
    ASSERT_FALSE(terminal.Line().empty());
    const utmp session = Login(USER_PROCESS, terminal.Line(), "alice");
    // One live session on the pseudo-terminal, so the notice from the Broken case can be read
    // there.
    HvaTest::WriteFileBytes(Work().File("utmp"), std::string(reinterpret_cast<const char*>(&session), sizeof session));
    UsePackage(PACKAGE);

    EXPECT_TRUE(RunInstall());
    EXPECT_TRUE(Logged(c.trace)) << m_log;
    const CNetConfigState state = State();
    // The dynamic neighbour is gone; the gateway was asked for.
    ASSERT_EQ(state.arp.size(), 1u);
    EXPECT_EQ(state.arp[0].address, gateway);
    const bool broken = c.health == Health::Broken;
    // Routes and Addresses pass without any ARP request, while the other three cases each send
    // one.
    EXPECT_EQ(!state.arpRequests.empty(), c.health != Health::Routes && c.health != Health::Addresses);
    EXPECT_EQ(Logged("Network doesn't appear healthy - unbinding & rebinding zorimhva"), broken);
    const std::vector<std::string> cycled = {"disable PCI\\VEN_Eth0\\0001", "enable PCI\\VEN_Eth0\\0001"};
    // Only the broken network cycles Eth0 by its PnP id, disable then enable, and sends the
    // notice.
    EXPECT_EQ(state.deviceChanges, broken ? cycled : std::vector<std::string>());
    EXPECT_EQ(Logged(("Sent reboot-required message to session '" + terminal.Line() + "'").c_str()), broken);
    if (broken) {
        EXPECT_NE(terminal.ReadUntil("driver update.").find("A reboot is required due to a driver update."),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, NetworkHealth,
    testing::Values(HealthCase{"Routes", Health::Routes, "Routing table size has increased - presumably IP is working."},
                    HealthCase{"Addresses", Health::Addresses,
                               "IP address count has increased - presumably IP is working."},
                    HealthCase{"Adapters", Health::Adapters,
                               "Adapters all seem to be healthy and have IP info - presumably IP is working."},
                    HealthCase{"NetworkAlive", Health::NetworkAlive,
                               "IsNetworkAlive() API gives us the thumbs up for LAN and/or WAN"},
                    HealthCase{"Broken", Health::Broken,
                               "Network still doesn't appear healthy - enabling & disabling adapters bound to "
                               "zorimhva"}),
    [](const testing::TestParamInfo<HealthCase>& info) { return std::string(info.param.name); });

} // namespace
