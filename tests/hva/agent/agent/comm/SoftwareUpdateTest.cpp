// The software update as the manager drives it over real TLS: what the agent
// refuses before any installer runs, what GetInstallResult reports from the
// installer's log and the version file, and a whole update of the agent run
// as its service, which the installer stops, replaces and starts again.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "core/WindowsService.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/SystemMessages.h"
#include "platform/WideText.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/status/Envelope.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/TestPKI.h"
#include "support/WaitUntil.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

constexpr auto SERVICE_WAIT = std::chrono::seconds(120);
const char MANAGER_4_1_289[] = "HVM (4.1.289)";

std::string Package(const std::string& productVersion, const std::vector<CPackageFileSpec>& files = {})
{
    return CTestVendor::Get().Sign(InstallerDatabase(productVersion, files));
}

std::string SystemText(ZorPlatform::DWORD code)
{
    return ZorPlatform::SystemMessageText(code);
}

// The installer's log as it writes it: UTF-16LE with its byte-order mark.
std::string InstallerLogBytes(const std::string& text)
{
    return "\xFF\xFE" + ZorPlatform::Utf16LeBytes(ZorPlatform::Utf8ToUtf16(text));
}

bool KeyExists(const std::u16string& path)
{
    ZorPlatform::CRegistryKey key;
    return key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, path, ZorPlatform::KEY_READ) == ZorPlatform::ERROR_SUCCESS;
}

// A key of HKEY_LOCAL_MACHINE that exists while the object lives.
class CLocalMachineKey {
public:
    explicit CLocalMachineKey(const std::u16string& path) : m_path(path)
    {
        ZorPlatform::CRegistryKey key;
        key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, path, ZorPlatform::KEY_WRITE);
    }
    ~CLocalMachineKey()
    {
        ZorPlatform::CRegistryKey root;
        if (root.Open(ZorPlatform::HKEY_LOCAL_MACHINE, u"", ZorPlatform::KEY_WRITE) == ZorPlatform::ERROR_SUCCESS)
            root.DeleteKey(m_path);
    }

private:
    std::u16string m_path;
};

bool InUse(const std::string& path)
{
    ZorPlatform::DWORD systemError = ZorPlatform::ERROR_SUCCESS;
    const int descriptor = ZorPlatform::OpenFileDenyWrite(path, systemError);
    if (descriptor >= 0)
        ::close(descriptor);
    return systemError == ZorPlatform::ERROR_SHARING_VIOLATION;
}

// The one response of an answered "cmd" batch.
struct CAnswer {
    int code = -1;
    std::wstring message;
    int installStatus = -1;
    std::wstring logText;
};

bool ReadAnswer(const std::string& body, CAnswer& answer)
{
    ZorRpc::CMessageResponse responses;
    if (responses.FromXML(wxString::FromUTF8(body.c_str())) != 0 || responses.GetCount() != 1)
        return false;
    answer.code = (*responses.begin())->m_Code;
    answer.message = (*responses.begin())->m_Message.ToStdWstring();
    const size_t start = body.find("<InstallResult");
    if (start == std::string::npos)
        return true;
    const size_t end = body.find("</Response>", start);
    ZorRpc::CInstallResult result;
    if (end == std::string::npos || result.FromXML(wxString::FromUTF8(body.substr(start, end - start).c_str())) != 0)
        return false;
    answer.installStatus = result.GetInstallStatus();
    // Without the line ends and indentation that the writer puts around the text.
    answer.logText = wxString(result.GetLogText()).Trim(false).Trim(true).ToStdWstring();
    return true;
}

class SoftwareUpdate : public CCommandSessionFixture {
protected:
    void SetUp() override
    {
        CCommandSessionFixture::SetUp();
        CTestVendor::Get().Trust();
        App().LoadCredentials(true);
        m_server = std::make_unique<CSessionServer>();
    }
    void TearDown() override
    {
        m_server.reset();
        CCommandSessionFixture::TearDown();
    }

    std::string Work(const std::string& name) const { return CCommandSessionFixture::Work().File(name); }
    std::string LogFile() { return std::string(App().GetLogFilename().utf8_str()); }
    std::string VersionFile() { return std::string(App().GetVersionFilename().utf8_str()); }
    wxString Url(const wxString& path) const { return m_server->Url(path); }

    // The manager's upload; the status and its text.
    int Upload(const std::string& query, const std::string& package, std::string& text)
    {
        CSessionClient manager(&ManagerIdentity());
        if (!manager.Post(Url(wxS("UpdateAgentSoftware") + wxString::FromUTF8(query.c_str())), package))
            return -1;
        text = manager.StatusText().utf8_str();
        return manager.Status();
    }

    // The manager's GetInstallResult, as a manager that says so in its User-Agent.
    CAnswer AskForInstallResult(const char* userAgent)
    {
        CSessionClient manager(&ManagerIdentity());
        manager.Http().AddHTTPHeader(wxS("User-Agent"), wxString::FromUTF8(userAgent));
        CAnswer answer;
        EXPECT_TRUE(manager.Post(Url(wxS("cmd")), Batch({"<Request cmd=\"GetInstallResult\"/>"})));
        EXPECT_EQ(manager.Status(), 200);
        EXPECT_TRUE(ReadAnswer(manager.Body(), answer)) << manager.Body();
        return answer;
    }

    CTempPlatformRoot m_root;
    std::unique_ptr<CSessionServer> m_server;
};

struct CUploadCase {
    const char* name;
    std::string query;
    std::string package;
    bool testMode;
    int status;
    std::string text;
};

} // namespace

// Every refusal leaves the work directory as it was and starts no installer:
// the checks come before the test-mode refusal, which only packages that pass
// them reach. A command refused before its body is read ends the session, so
// the manager sends no body with those (it would not see the answer).
TEST_F(SoftwareUpdate, RefusedUploadsRunNothingAndLeaveNothingBehind)
{
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    const std::string database = InstallerDatabase("7.5.5915");
    const std::string newer = CTestVendor::Get().Sign(database);
    WriteFileBytes(Work("hv_agent.db"), "the agent's database");
    const std::string NOT_NEWER = "Current agent version is the same or newer";
    const std::string TEST_MODE = "Upgrades not permitted in agent test mode.";
    const std::string TAKEN = std::string(": ") + std::strerror(EEXIST);
    const std::vector<CUploadCase> cases = {
        {"no file argument", "", "", false, 400, "file argument required"},
        {"unsigned", "?file=update.msi", database, false, 400, SystemText(ZorPlatform::TRUST_E_NOSIGNATURE)},
        {"altered", "?file=update.msi", AlterContent(newer), false, 400, SystemText(ZorPlatform::TRUST_E_BAD_DIGEST)},
        {"another signer", "?file=update.msi",
         CTestVendor::SignWith(database, pki.SelfSignedFile(), pki.SelfSignedKeyFile()), false, 400,
         SystemText(ZorPlatform::CERT_E_UNTRUSTEDROOT)},
        {"no ProductVersion", "?file=update.msi", Package(""), false, 400, SystemText(ZorPlatform::ERROR_NO_MORE_ITEMS)},
        {"7.5.5914", "?file=update.msi", Package("7.5.5914"), false, 409, NOT_NEWER},
        {"7.4.9999", "?file=update.msi", Package("7.4.9999"), false, 409, NOT_NEWER},
        {"6.9.9999", "?file=update.msi", Package("6.9.9999"), false, 409, NOT_NEWER},
        {"7.5.5915", "?file=update.msi", newer, true, 500, TEST_MODE},
        {"8.0.0", "?file=update.msi", Package("8.0.0"), true, 500, TEST_MODE},
        {"7.5, not three numbers", "?file=update.msi", Package("7.5"), true, 500, TEST_MODE},
        {"a path up", "?file=../x", "", false, 400, "Invalid file argument"},
        {"a path down", "?file=a/b", "", false, 400, "Invalid file argument"},
        {"the installer log", "?file=hv_agent.log", "", false, 400, "Invalid file argument"},
        {"the agent's database", "?file=hv_agent.db", "", false, 400, Work("hv_agent.db") + TAKEN},
        {"the credentials", "?file=hv_agent.crt", "", false, 400, Work("hv_agent.crt") + TAKEN},
    };
    const auto before = FilesIn(WorkDirectory());
    for (const CUploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        App().SetTestModeFlag(c.testMode);
        std::string text;
        EXPECT_EQ(Upload(c.query, c.package, text), c.status);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(FilesIn(WorkDirectory()), before);
    }
    EXPECT_TRUE(!std::filesystem::exists(ZorPlatform::PlatformPath("installer")) ||
                std::filesystem::is_empty(ZorPlatform::PlatformPath("installer")));
}

// Another installation, announced by its keys or holding the mutex, refuses
// the update with the system's text of 1618.
TEST_F(SoftwareUpdate, AnotherInstallationRefusesTheUpdate)
{
    const std::string busy = SystemText(ZorPlatform::ERROR_INSTALL_ALREADY_RUNNING);
    const std::string package = Package("7.5.5915");
    const auto before = FilesIn(WorkDirectory());
    for (const std::u16string& path : {std::u16string(ZorPlatform::INSTALLER_IN_PROGRESS_KEY),
                                       std::u16string(ZorPlatform::INSTALLER_ROLLBACK_KEY)}) {
        CLocalMachineKey key(path);
        std::string text;
        EXPECT_EQ(Upload("?file=update.msi", package, text), 500);
        EXPECT_EQ(text, busy);
        EXPECT_EQ(FilesIn(WorkDirectory()), before);
    }
    ZorPlatform::CNamedMutex held;
    ASSERT_EQ(held.Open(ZorPlatform::INSTALLER_MUTEX_NAME), ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(held.Acquire(0), ZorPlatform::WAIT_OBJECT_0);
    CEnvironmentVariable wait("HVA_INSTALLER_MUTEX_WAIT_MS", "0");
    std::string text;
    EXPECT_EQ(Upload("?file=update.msi", package, text), 500);
    EXPECT_EQ(text, busy);
    EXPECT_EQ(FilesIn(WorkDirectory()), before);
}

// An installer that cannot be started leaves nothing behind either.
TEST_F(SoftwareUpdate, AnInstallerThatCannotStartIsReported)
{
    App().SetTestModeFlag(false);
    const auto before = FilesIn(WorkDirectory());
    std::string text;
    EXPECT_EQ(Upload("?file=update.msi", Package("7.5.5915"), text), 500);
    EXPECT_EQ(text, std::strerror(ENOENT));
    EXPECT_EQ(FilesIn(WorkDirectory()), before);
}

// The command's 200 MiB hold for the body as it is decoded into the package
// too: a small compressed upload that grows beyond them is cut off there.
TEST_F(SoftwareUpdate, AnUploadThatDecodesBeyondTheLimitIsCutOffAndRemoved)
{
    std::string compressed;
    ASSERT_EQ(RunProgram({"sh", "-c", "head -c 209715201 /dev/zero | gzip -c"}, compressed), 0);
    ASSERT_LT(compressed.size(), 1u << 20);
    const auto before = FilesIn(WorkDirectory());
    CSessionClient manager(&ManagerIdentity());
    manager.Http().AddHTTPHeader(wxS("Content-Encoding"), wxS("gzip"));
    ASSERT_TRUE(manager.Post(Url(wxS("UpdateAgentSoftware?file=update.msi")), compressed));
    EXPECT_EQ(manager.Status(), 500);
    EXPECT_TRUE(manager.StatusText().StartsWith(wxString::FromUTF8(Work("update.msi").c_str()) + wxS(": ")))
        << manager.StatusText();
    EXPECT_EQ(FilesIn(WorkDirectory()), before);
}

struct CResultCase {
    const char* name;
    std::string log;       // UTF-8; none when empty
    const char* version;   // the version file's bytes; none when null
    int installStatus;
    std::wstring textEnd;  // how the result's text ends
};

// The log and the version file become the result; a report with code 0 removes
// the log and then the version file, and the notification ends with the log.
TEST_F(SoftwareUpdate, InstallResultsComeFromTheLogAndTheVersionFile)
{
    const std::string log = "=== Verbose logging started ===\r\nMSI (s) (42): MainEngineThread is returning 0\r\n  \r\n";
    const std::wstring logText = L"=== Verbose logging started ===\nMSI (s) (42): MainEngineThread is returning 0";
    const std::wstring error = L"\n\nError reading " + wxString::FromUTF8(VersionFile().c_str()).ToStdWstring() +
                               L": " + wxString(std::strerror(ENOENT)).ToStdWstring();
    const std::vector<CResultCase> cases = {
        {"an error 1903", "MSI (s): Note: 1: 1903. Scheduling of restart\r\n", "7.5.0.5914", 2, L"restart"},
        {"a scheduled reboot", "Scheduling reboot operation\r\n", "7.5.0.5914", 2, L"operation"},
        {"an older agent started it", log, "7.5.0.5913\n", 0, logText},
        {"an older major", log, "6.9.9.9999\n", 0, logText},
        {"this agent started it", log, "7.5.0.5914\n", 1, logText},
        {"a newer agent started it", log, "7.5.1.0", 1, logText},
        {"no version file", log, nullptr, 0, logText + error},
        {"an empty version file", log, "", 0, logText + L"\n\nWarning: old version file was empty."},
        {"a blank version file", log, " \t\n", 0, logText + L"\n\nWarning: old version file was empty."},
        {"an invalid version file", log, "7.5", 0, logText + L"\n\nWarning: old version file contained invalid data."},
    };
    CSessionClient manager(&ManagerIdentity());
    for (const CResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(LogFile(), InstallerLogBytes(c.log));
        std::filesystem::remove(VersionFile());
        if (c.version)
            WriteFileBytes(VersionFile(), c.version);
        ASSERT_TRUE(manager.Post(Url(wxS("cmd")), Batch({})));
        EXPECT_EQ(manager.Header(wxS("X-HVM-Notifications")), wxS("GetInstallResult"));

        const CAnswer answer = AskForInstallResult(MANAGER_4_1_289);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.installStatus, c.installStatus);
        ASSERT_GE(answer.logText.size(), c.textEnd.size());
        EXPECT_EQ(answer.logText.substr(answer.logText.size() - c.textEnd.size()), c.textEnd);
        EXPECT_FALSE(std::filesystem::exists(LogFile()));
        EXPECT_FALSE(std::filesystem::exists(VersionFile()));
        ASSERT_TRUE(manager.Post(Url(wxS("cmd")), Batch({})));
        EXPECT_FALSE(manager.HasHeader(wxS("X-HVM-Notifications")));
    }

    // Without a log there is no result to report, and the version file stays.
    WriteFileBytes(VersionFile(), "7.5.0.5914\n");
    const CAnswer none = AskForInstallResult(MANAGER_4_1_289);
    EXPECT_EQ(none.code, ENOENT);
    EXPECT_EQ(none.message, wxString(std::strerror(ENOENT)).ToStdWstring());
    EXPECT_TRUE(std::filesystem::exists(VersionFile()));
}

// While the installer runs it holds its log: a manager from 4.1.289 on learns
// that from installStatus 3, an older one from the error; the files stay.
TEST_F(SoftwareUpdate, ALogHeldByARunningInstallerIsInUse)
{
    WriteFileBytes(VersionFile(), "7.5.0.5914\n");
    // The installer opens its log first and then waits for the mutex held here.
    ZorPlatform::CNamedMutex held;
    ASSERT_EQ(held.Open(ZorPlatform::INSTALLER_MUTEX_NAME), ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(held.Acquire(0), ZorPlatform::WAIT_OBJECT_0);
    CChildProcess installer({HVA_INSTALLER_PROGRAM, "/I", Work("missing.msi"), "/q", "/l*v!", LogFile(),
                             "TARGETDIR=" + WorkDirectory()});
    ASSERT_TRUE(WaitUntil([&] { return InUse(LogFile()); }));

    const CAnswer current = AskForInstallResult(MANAGER_4_1_289);
    EXPECT_EQ(current.code, 0);
    EXPECT_EQ(current.installStatus, ZorRpc::CInstallResult::isInstallerRunning);
    for (const char* older : {"HVM (4.1.288)", "curl/7.88.1"}) {
        SCOPED_TRACE(older);
        const CAnswer answer = AskForInstallResult(older);
        EXPECT_EQ(answer.code, EACCES);
        EXPECT_EQ(answer.message, L"Upgrade still in progress");
    }
    EXPECT_TRUE(std::filesystem::exists(LogFile()));
    EXPECT_TRUE(std::filesystem::exists(VersionFile()));

    held.Release();
    EXPECT_EQ(installer.Wait(), 1);
    const CAnswer finished = AskForInstallResult(MANAGER_4_1_289);
    EXPECT_EQ(finished.installStatus, ZorRpc::CInstallResult::isNotNewer);
    EXPECT_NE(finished.logText.find(L"Installation failed."), std::wstring::npos) << finished.logText;
}

namespace {

// The agent run as its service from a copy of its program's folder, which is
// also its work directory, activated with the test manager's certificate.
class CAgentService {
public:
    CAgentService() : m_port(FreePort())
    {
        for (const std::string& program : {CAgentProcess::AgentProgram(), std::string(HVA_INSTALLER_PROGRAM)})
            std::filesystem::copy_file(program, m_bin.File(std::filesystem::path(program).filename().string()));
        WriteFileBytes(m_bin.File("hv_agent.ini"), "ListenPort=" + std::to_string(m_port) + "\n");
        WriteFileBytes(m_bin.File("hv_agent.crt"), AgentIdentity().Credentials());
        WriteFileBytes(m_bin.File("hv_agent_hvm.crt"), ReadFileBytes(ManagerIdentity().certFile));
    }

    std::string File(const std::string& name) const { return m_bin.File(name); }
    std::string Path() const { return m_bin.Path(); }
    wxString Url(const wxString& path) const { return wxString::Format(wxS("https://127.0.0.1:%d/"), m_port) + path; }

    // The process that the service record names while the service runs; 0
    // when it names none.
    static unsigned long RunningProcess()
    {
        ZorPlatform::SERVICE_STATUS_PROCESS status;
        if (ZorPlatform::QueryServiceStatusEx(SERVICE_NAME, status) != ZorPlatform::ERROR_SUCCESS ||
            status.dwCurrentState != ZorPlatform::SERVICE_RUNNING)
            return 0;
        return status.dwProcessId;
    }
    std::uint16_t Port() const { return m_port; }
    // True once the process (not a child of the test) listens on the port.
    bool WaitUntilListening(unsigned long process) const
    {
        return WaitUntil([&] { return ListensOn(static_cast<pid_t>(process), m_port); }, SERVICE_WAIT);
    }

private:
    CTempDir m_bin;
    std::uint16_t m_port;
};

bool ProcessEnded(unsigned long process)
{
    std::string stat = ReadFileBytes("/proc/" + std::to_string(process) + "/stat");
    const size_t name = stat.rfind(')');
    return stat.empty() || (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z');
}

// Stops the agent that the installer started again (it is not this process's
// child) at the end of the test.
class CServiceStopper {
public:
    ~CServiceStopper()
    {
        if (m_process == 0)
            return;
        ::kill(static_cast<pid_t>(m_process), SIGTERM);
        WaitUntil([this] { return ProcessEnded(m_process); }, SERVICE_WAIT);
    }
    void Watch(unsigned long process) { m_process = process; }

private:
    unsigned long m_process = 0;
};

struct CServiceUpdateCase {
    const char* name;
    const char* versionFile;  // written over the agent's own before the report; null for none
    int installStatus;
};

void PrintTo(const CServiceUpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

class SoftwareUpdateOfTheService : public testing::TestWithParam<CServiceUpdateCase> {};

} // namespace

// The whole road: the manager uploads a package of the vendor to the running
// service; the installer stops the agent, replaces the files of its folder
// and starts it again; the new agent tells the manager that a result waits,
// reports it and then forgets it.
TEST_P(SoftwareUpdateOfTheService, TheInstallerReplacesTheAgentWhichReportsTheResult)
{
    const CServiceUpdateCase& c = GetParam();
    CTempPlatformRoot root;
    CEnvironmentVariable notSupervised("NOTIFY_SOCKET", nullptr);
    CTestVendor::Get().Trust();
    CAgentService service;
    CServiceStopper stopper;
    struct stat before {};
    ASSERT_EQ(::stat(service.File("hv_agent").c_str(), &before), 0);

    CAgentProcess agent({}, service.File("hv_agent"));
    ASSERT_TRUE(agent.WaitUntilListening(service.Port()));
    unsigned long first = 0;
    ASSERT_TRUE(agent.WaitFor("the service record to name the running agent",
                              [&] { return (first = CAgentService::RunningProcess()) != 0; }));

    const std::string package =
        Package("7.5.5915", {{"hv_agent", 0755, ReadFileBytes(service.File("hv_agent"))},
                             {"msiexec", 0755, ReadFileBytes(service.File("msiexec"))},
                             {"release.txt", 0644, "7.5.5915\n"}});
    {
        // The manager's connection ends with the upload: the agent's stop
        // waits for the connections it still serves.
        CSessionClient manager(&ManagerIdentity());
        ASSERT_TRUE(manager.Post(service.Url(wxS("UpdateAgentSoftware?file=update.msi")), package));
        EXPECT_EQ(manager.Status(), 200) << manager.StatusText();
        EXPECT_EQ(manager.Body(), "");
    }

    // The installer stops the service, whose agent ends as a stopped service
    // does, and starts it again once the files are replaced.
    EXPECT_EQ(agent.Wait(), 0);
    unsigned long second = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            second = CAgentService::RunningProcess();
            return second != 0 && second != first && !InUse(service.File("hv_agent.log"));
        },
        SERVICE_WAIT));
    stopper.Watch(second);
    EXPECT_EQ(ReadFileBytes("/proc/" + std::to_string(second) + "/cmdline"), service.File("hv_agent") + '\0');
    struct stat after {};
    ASSERT_EQ(::stat(service.File("hv_agent").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFileBytes(service.File("release.txt")), "7.5.5915\n");
    EXPECT_EQ(ReadFileBytes(service.File("hv_agent.version")), "7.5.0.5914\n");
    EXPECT_FALSE(KeyExists(ZorPlatform::INSTALLER_IN_PROGRESS_KEY));
    ASSERT_TRUE(service.WaitUntilListening(second));

    // The new agent announces the result on every answer until it is reported
    // (beside the host's interfaces, which its empty configuration lacks).
    CSessionClient reader(&ManagerIdentity());
    ASSERT_TRUE(reader.Post(service.Url(wxS("cmd")), Batch({})));
    EXPECT_TRUE(reader.Header(wxS("X-HVM-Notifications")).Contains(wxS("GetInstallResult")))
        << reader.Header(wxS("X-HVM-Notifications"));
    if (c.versionFile)
        WriteFileBytes(service.File("hv_agent.version"), c.versionFile);
    ASSERT_TRUE(reader.Post(service.Url(wxS("cmd")), Batch({"<Request cmd=\"GetInstallResult\"/>"})));
    CAnswer answer;
    ASSERT_TRUE(ReadAnswer(reader.Body(), answer)) << reader.Body();
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.installStatus, c.installStatus);
    EXPECT_NE(answer.logText.find(L"Installed '" + wxString::FromUTF8(service.File("hv_agent").c_str()).ToStdWstring()),
              std::wstring::npos)
        << answer.logText;
    EXPECT_NE(answer.logText.find(L"MainEngineThread is returning 0"), std::wstring::npos) << answer.logText;
    EXPECT_FALSE(std::filesystem::exists(service.File("hv_agent.log")));
    EXPECT_FALSE(std::filesystem::exists(service.File("hv_agent.version")));
    // The package stays as uploaded, as the installer's source.
    EXPECT_EQ(ReadFileBytes(service.File("update.msi")), package);
    ASSERT_TRUE(reader.Post(service.Url(wxS("cmd")), Batch({})));
    EXPECT_FALSE(reader.Header(wxS("X-HVM-Notifications")).Contains(wxS("GetInstallResult")));
}

INSTANTIATE_TEST_SUITE_P(VersionFiles, SoftwareUpdateOfTheService,
                         testing::Values(CServiceUpdateCase{"as the agent wrote it", nullptr, 1},
                                         CServiceUpdateCase{"of an older agent", "7.5.0.5913\n", 0}),
                         [](const testing::TestParamInfo<CServiceUpdateCase>& info) {
                             return std::string(info.param.versionFile ? "OlderAgent" : "SameAgent");
                         });
