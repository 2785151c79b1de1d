// The installer program msiexec: what it installs, what it refuses, and how it
// holds its log, its mutex and its in-progress key while it stops and starts
// the service around the files.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/TestPKI.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CPackageFileSpec;
using HvaTest::CTestVendor;

namespace {

// The key exists only while an installation is in progress.
bool InProgressKeyExists()
{
    CRegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, INSTALLER_IN_PROGRESS_KEY, KEY_READ) == ERROR_SUCCESS;
}

// Opens the mutex, tries to take it without waiting, and releases it. The && stops at the first
// failure, so Release runs only after a successful Acquire. Any failure reads as "held".
bool MutexIsFree()
{
    CNamedMutex mutex;
    return mutex.Open(INSTALLER_MUTEX_NAME) == ERROR_SUCCESS && mutex.Acquire(0) == WAIT_OBJECT_0 &&
           mutex.Release() == ERROR_SUCCESS;
}

// Tries an open that denies writers. A sharing violation means the installer still has the log
// open. Other errors, such as a missing file, read as "not in use", and a descriptor that did open
// is closed.
bool LogIsInUse(const std::string& path)
{
    DWORD systemError = ERROR_SUCCESS;
    const int descriptor = OpenFileDenyWrite(path, systemError);
    if (descriptor >= 0)
        ::close(descriptor);
    return systemError == ERROR_SHARING_VIOLATION;
}

class InstallerProgram : public testing::Test {
protected:
    // keep.txt is not in any package, so it shows that files outside the package are left
    // untouched.
    void SetUp() override
    {
        CTestVendor::Get().Trust();
        HvaTest::WriteFileBytes(m_target.File("hv_agent"), "old agent");
        HvaTest::WriteFileBytes(m_target.File("keep.txt"), "kept");
    }

    // Writes the package to m_work and builds the installer's command line. It installs quietly,
    // logs verbosely to LogPath(), suppresses reboot, and points TARGETDIR at m_target.
    std::vector<std::string> Command(const std::string& package)
    {
        HvaTest::WriteFileBytes(m_work.File("update.msi"), package);
        return {HVA_INSTALLER_PROGRAM, "/I",         m_work.File("update.msi"), "/q",
                "/l*v!",               LogPath(),    "ALLUSERS=1",              "REBOOT=ReallySuppress",
                "TARGETDIR=" + m_target.Path()};
    }
    // Returns the installer's exit status; its output is discarded.
    int Install(const std::string& package)
    {
        std::string output;
        return HvaTest::RunProgram(Command(package), output);
    }

    std::string LogPath() const { return m_work.File("hv_agent.log"); }
    // The log as UTF-8; empty unless it is UTF-16LE with its byte-order mark.
    std::string Log() const
    {
        const std::string bytes = HvaTest::ReadFileBytes(LogPath());
        // The log must begin with the bytes FF FE.
        if (bytes.compare(0, 2, "\xFF\xFE") != 0)
            return std::string();
        return Utf16ToUtf8(FromUtf16LeBytes(bytes.substr(2)));
    }
    // Maps each name in the target folder to its content, so one comparison checks what was added,
    // replaced or kept.
    std::map<std::string, std::string> TargetFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_target.Path()))
            files[entry.path().filename().string()] = HvaTest::ReadFileBytes(entry.path().string());
        return files;
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CTempDir m_work;
    HvaTest::CTempDir m_target;
};

// Every package made here has version 7.5.5915 and is signed by the trusted vendor.
std::string Signed(const std::vector<CPackageFileSpec>& files)
{
    return CTestVendor::Get().Sign(HvaTest::InstallerDatabase("7.5.5915", files));
}

// code is the text expected after "MainEngineThread is returning" in the log.
struct CRefusal {
    const char* name;
    std::string package;
    const char* code;
};

} // namespace

TEST_F(InstallerProgram, ReplacesEachFileWholeAndLogsInUtf16)
{
    // The inode from before the installation lets the test see that hv_agent was replaced by a new
    // file and not rewritten in place.
    struct stat before {};
    ASSERT_EQ(::stat(m_target.File("hv_agent").c_str(), &before), 0);
    EXPECT_EQ(Install(Signed({{"hv_agent", 0755, "new agent"}, {"release.txt", 0640, "7.5.5915"}})), 0) << Log();

    EXPECT_EQ(TargetFiles(), (std::map<std::string, std::string>{
                                 {"hv_agent", "new agent"}, {"keep.txt", "kept"}, {"release.txt", "7.5.5915"}}));
    struct stat after {};
    ASSERT_EQ(::stat(m_target.File("hv_agent").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The file mode comes from the package, compared without the file-type bits.
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(m_target.File("release.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    const std::string log = Log();
    // The log starts with the header; 29 is the length of "=== Verbose logging started: ".
    EXPECT_EQ(log.compare(0, 29, "=== Verbose logging started: "), 0) << log;
    // Log lines end in CRLF.
    EXPECT_NE(log.find("PROPERTY CHANGE: Adding TARGETDIR property. Its value is '" + m_target.Path() + "'.\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Product version: '7.5.5915'."), std::string::npos) << log;
    EXPECT_NE(log.find("Installation completed successfully."), std::string::npos) << log;
    EXPECT_NE(log.find("MainEngineThread is returning 0\r\n"), std::string::npos) << log;
    // Once the installer has exited, the key, the mutex and the log are all released.
    EXPECT_FALSE(InProgressKeyExists());
    EXPECT_TRUE(MutexIsFree());
    EXPECT_FALSE(LogIsInUse(LogPath()));
}

TEST_F(InstallerProgram, RefusesWhatItCannotTrustOrPlaceAndChangesNothing)
{
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    const std::string database = HvaTest::InstallerDatabase("7.5.5915", {{"hv_agent", 0755, "new agent"}});
    // Some packages are refused for their signature and others for having no database. The rest
    // are refused for an entry that would leave the folder, go below it, name the folder itself,
    // have no name, or carry set-user-id.
    const std::vector<CRefusal> cases = {
        {"unsigned", database, "0x800B0100"},
        {"altered", HvaTest::AlterContent(CTestVendor::Get().Sign(database)), "0x80096010"},
        {"another signer", CTestVendor::SignWith(database, pki.SelfSignedFile(), pki.SelfSignedKeyFile()),
         "0x800B0109"},
        {"no database", CTestVendor::Get().Sign("signed text"), "1620"},
        {"a path outside the folder", Signed({{"hv_agent", 0755, "new"}, {"../escape", 0644, "x"}}), "1620"},
        {"a path below the folder", Signed({{"hv_agent", 0755, "new"}, {"a/b", 0644, "x"}}), "1620"},
        {"the folder itself", Signed({{".", 0755, "x"}}), "1620"},
        {"no name", Signed({{"", 0644, "x"}}), "1620"},
        {"set-user-id", Signed({{"hv_agent", 04755, "new"}}), "1620"},
    };
    const auto original = TargetFiles();
    for (const CRefusal& c : cases) {
        // Each refusal ends with exit status 1.
        EXPECT_EQ(Install(c.package), 1) << c.name;
        // Nothing changes even when a valid entry such as hv_agent comes before the bad one, so a
        // refusal is all or nothing.
        EXPECT_EQ(TargetFiles(), original) << c.name;
        const std::string log = Log();
        EXPECT_NE(log.find("Installation failed."), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(std::string("MainEngineThread is returning ") + c.code + "\r\n"), std::string::npos)
            << c.name << ": " << log;
        EXPECT_FALSE(InProgressKeyExists()) << c.name;
    }
    // The "../escape" entry was not written beside the target folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_target.Path()).parent_path() / "escape"));
}

TEST_F(InstallerProgram, AnotherInstallationsMutexEndsItWith1618)
{
    // The test process holds the installer mutex while the installer runs.
    CNamedMutex held;
    ASSERT_EQ(held.Open(INSTALLER_MUTEX_NAME), ERROR_SUCCESS);
    ASSERT_EQ(held.Acquire(0), WAIT_OBJECT_0);
    // The variable is set to 0 in the environment the installer inherits, for as long as wait
    // lives.
    HvaTest::CEnvironmentVariable wait("HVA_INSTALLER_MUTEX_WAIT_MS", "0");
    const auto original = TargetFiles();
    // The installer exits with 1, leaves the files unchanged and logs 1618.
    EXPECT_EQ(Install(Signed({{"hv_agent", 0755, "new agent"}})), 1);
    EXPECT_EQ(TargetFiles(), original);
    EXPECT_NE(Log().find("MainEngineThread is returning 1618\r\n"), std::string::npos) << Log();
}

// The callers' tests ask the installer for a result: 1603 fails before any
// file changes, 1641 and 3010 install and then give that code.
TEST_F(InstallerProgram, TheResultVariableFailsOrQualifiesTheInstallation)
{
    const struct {
        const char* value;
        int exitStatus;
        const char* agent;
    } cases[] = {{"1603", 1, "old agent"}, {"1641", 0, "new agent"}, {"3010", 0, "new agent"}, {"42", 0, "new agent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The previous case may have replaced the agent, so each case restores the old one first.
        HvaTest::WriteFileBytes(m_target.File("hv_agent"), "old agent");
        // The variable is set only for this iteration.
        HvaTest::CEnvironmentVariable result(INSTALLER_RESULT_VARIABLE, c.value);
        EXPECT_EQ(Install(Signed({{"hv_agent", 0755, "new agent"}})), c.exitStatus) << Log();
        EXPECT_EQ(HvaTest::ReadFileBytes(m_target.File("hv_agent")), c.agent);
        const std::string code = std::string(c.value) == "42" ? "0" : c.value;
        EXPECT_NE(Log().find("MainEngineThread is returning " + code + "\r\n"), std::string::npos) << Log();
        EXPECT_FALSE(InProgressKeyExists());
    }
}

TEST_F(InstallerProgram, TheCommandLineIsCheckedFirst)
{
    // The commands are rejected for being empty, having no package, having no TARGETDIR, using the
    // unknown option /x, or giving a property name in lower case.
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"/I"},
        {"/I", m_work.File("update.msi")},
        {"/I", m_work.File("update.msi"), "/x", "TARGETDIR=" + m_target.Path()},
        {"/I", m_work.File("update.msi"), "lower=case", "TARGETDIR=" + m_target.Path()},
    };
    // The command is taken by value so the program name can be put in front of it.
    for (std::vector<std::string> command : commands) {
        command.insert(command.begin(), HVA_INSTALLER_PROGRAM);
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(command, output), 1) << output;
        EXPECT_NE(output.find("usage: "), std::string::npos) << output;
    }
}

// Under systemd the unit is stopped before the files change and started after;
// meanwhile the log is in use, the mutex held and the in-progress key there.
TEST_F(InstallerProgram, StopsAndStartsTheSystemdUnitAroundTheFiles)
{
    HvaTest::CTempDir bin;
    const std::string record = bin.File("record");
    const std::string fifo = bin.File("release");
    // The stop call blocks on this FIFO, holding the installer between stop and start until the
    // test writes to it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each call records its arguments and hv_agent's current content. is-active succeeds because
    // the final if exits 0, so the unit counts as active.
    HvaTest::WriteFileBytes(bin.File("systemctl"),
                            "#!/bin/sh\n"
                            "echo \"$* $(cat '" + m_target.File("hv_agent") + "')\" >> '" + record + "'\n"
                            "if [ \"$1\" = stop ]; then read line < '" + fifo + "'; fi\n");
    ASSERT_EQ(::chmod(bin.File("systemctl").c_str(), 0700), 0);
    HvaTest::CEnvironmentVariable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
    HvaTest::CEnvironmentVariable unit(INSTALLER_UNIT_VARIABLE, "hv_agent.service");

    // Runs the installer in the background so the test can look at it while the stop call blocks.
    HvaTest::CChildProcess installer(Command(Signed({{"hv_agent", 0755, "new agent"}})));
    // Once "stop " is recorded, the installer is waiting inside the stop, before any file has
    // changed.
    ASSERT_TRUE(HvaTest::WaitUntil(
        [&] { return HvaTest::ReadFileBytes(record).find("stop ") != std::string::npos; }));
    EXPECT_TRUE(InProgressKeyExists());
    EXPECT_FALSE(MutexIsFree());
    EXPECT_TRUE(LogIsInUse(LogPath()));
    // The line written here lets the blocked read finish, and the installer carries on.
    HvaTest::WriteFileBytes(fifo, "go\n");
    EXPECT_EQ(installer.Wait(), 0) << Log();

    // The record shows the old agent at the stop and the new one at the start, so the files
    // changed between the two.
    EXPECT_EQ(HvaTest::ReadFileBytes(record), "is-active hv_agent.service old agent\n"
                                              "stop hv_agent.service old agent\n"
                                              "start hv_agent.service new agent\n");
    EXPECT_FALSE(InProgressKeyExists());
    EXPECT_TRUE(MutexIsFree());
}

// A unit that is not active is neither stopped nor started.
TEST_F(InstallerProgram, AnInactiveUnitStaysAsItIs)
{
    HvaTest::CTempDir bin;
    const std::string record = bin.File("record");
    // The last command fails only for is-active, so the unit counts as inactive and no stop or
    // start follows.
    HvaTest::WriteFileBytes(bin.File("systemctl"), "#!/bin/sh\necho \"$*\" >> '" + record + "'\n"
                                                   "[ \"$1\" != is-active ]\n");
    ASSERT_EQ(::chmod(bin.File("systemctl").c_str(), 0700), 0);
    HvaTest::CEnvironmentVariable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
    HvaTest::CEnvironmentVariable unit(INSTALLER_UNIT_VARIABLE, "hv_agent.service");
    EXPECT_EQ(Install(Signed({{"hv_agent", 0755, "new agent"}})), 0) << Log();
    EXPECT_EQ(HvaTest::ReadFileBytes(record), "is-active hv_agent.service\n");
    // The file is still replaced while the unit is left alone.
    EXPECT_EQ(HvaTest::ReadFileBytes(m_target.File("hv_agent")), "new agent");
}

// The record's process runs no program of the target folder (a record left
// behind, its id taken by another process): it gets no stop request.
TEST_F(InstallerProgram, AProcessOfAnotherProgramIsLeftAlone)
{
    const std::string name = "svc-installer-test";
    SERVICE_STATUS status;
    status.dwCurrentState = SERVICE_RUNNING;
    // Records the service as running. The log names the test's own process id for it, a process
    // that runs no program of the target folder.
    ASSERT_EQ(SetServiceStatus(name, status), ERROR_SUCCESS);
    HvaTest::CEnvironmentVariable service(INSTALLER_SERVICE_VARIABLE, name);
    EXPECT_EQ(Install(Signed({{"hv_agent", 0755, "new agent"}})), 0) << Log();
    EXPECT_NE(Log().find("Service " + name + ": process " + std::to_string(getpid()) + " runs '"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("no program of the target folder; it is left alone."), std::string::npos) << Log();
    // Leaving the process alone does not stop the installation.
    EXPECT_EQ(HvaTest::ReadFileBytes(m_target.File("hv_agent")), "new agent");
}

namespace {

// expected follows the recorder's format: the arguments, then '|' and the service variable, then
// '|' and the unit variable.
struct CStartCase {
    const char* name;
    const char* notifySocket;  // systemd supervises the caller when set
    std::string expected;      // the arguments and installer variables that the started program sees
};

} // namespace

// The installer starts detached with the arguments, told which service to stop:
// the service record, or under systemd the unit, from a scope of its own
// (systemd-run), so that stopping the unit does not stop the installer. What
// the caller's own environment says of an installer's service is not passed on.
TEST(InstallerStart, TheInstallerIsToldWhichServiceItStopsAndStarts)
{
    HvaTest::CTempDir bin;
    const std::string record = bin.File("record");
    // The recorder writes to a temporary file and renames it. The record therefore appears whole,
    // and waiting for it to exist never sees half a line.
    const std::string recorder = "#!/bin/sh\necho \"$*|$HVA_INSTALLER_SERVICE|$HVA_INSTALLER_UNIT\" > '" + record +
                                 ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n";
    // Both names record their calls. Under systemd the installer is started through systemd-run,
    // whose arguments include the msiexec path.
    for (const char* name : {"msiexec", "systemd-run"}) {
        HvaTest::WriteFileBytes(bin.File(name), recorder);
        ASSERT_EQ(::chmod(bin.File(name).c_str(), 0700), 0);
    }
    HvaTest::CEnvironmentVariable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
    // The caller's own value must not reach the installer; the expected records show hv_agent or
    // nothing in its place.
    HvaTest::CEnvironmentVariable inherited(INSTALLER_SERVICE_VARIABLE, "inherited");
    const std::string arguments = "/I /work/update.msi /q";
    // Without NOTIFY_SOCKET, msiexec runs directly and is given the service name hv_agent. With
    // it, systemd-run starts msiexec in a scope and passes the unit hv_agent.service instead.
    const std::vector<CStartCase> cases = {
        {"a service record", nullptr, arguments + "|hv_agent|"},
        {"a systemd unit", "/run/systemd/notify",
         "--scope --collect --quiet --description=Installer for hv_agent -- " + bin.File("msiexec") + " " + arguments +
             "||hv_agent.service"},
    };
    for (const CStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        HvaTest::CEnvironmentVariable notify("NOTIFY_SOCKET", c.notifySocket);
        long process = 0;
        // A return of 0 means the installer was started, and its process id is set.
        ASSERT_EQ(StartInstaller(bin.File("msiexec"), {"/I", "/work/update.msi", "/q"}, "hv_agent", process), 0);
        EXPECT_GT(process, 0);
        // The installer starts detached, so the test waits for its record.
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return std::filesystem::exists(record); }));
        EXPECT_EQ(HvaTest::ReadFileBytes(record), c.expected + "\n");
    }
    // process starts at 7 so the test can see that a failed start resets it to 0. A missing
    // program gives ENOENT.
    long process = 7;
    EXPECT_EQ(StartInstaller(bin.File("missing"), {}, "hv_agent", process), ENOENT);
    EXPECT_EQ(process, 0);
}
