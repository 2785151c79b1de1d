// A client machine in the test's platform root, as the agent's package leaves
// it: the built ZelkClientAgent in the client folder, the runner and the
// installer in the system folder, a temporary folder, and the client add-on
// manager stand-in. Entries of the installed module run in processes of
// their own, as the runner and the installer's custom-action server run them;
// the module's pauses move its tick count instead of waiting.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/EnvironmentVariable.h"
#include "support/PlatformRoot.h"
#include "support/TressamoClient.h"

namespace ActivationTest {

extern const std::u16string CLIENT_FOLDER;

// The Linux path of a file of the client folder ("" for the folder).
std::string ClientPath(const std::string& relative = "");

// A report as the add-on manager receives it: the add-on id, the size and the
// message {messageId, status, error, text}.
std::string ReportRecord(int messageId, int status, int error, const std::u16string& text);

// The lines of an installer log (UTF-16LE with a byte-order mark, CR LF).
std::vector<std::string> InstallerLogLines(const std::string& path);

class CClientMachine {
public:
    CClientMachine();

    // The client key's "InstallationFolder" (64-bit view, as the package writes it).
    static void SetInstallationFolder(const std::u16string& folder);
    // A text value of the antivirus client's key (32-bit view).
    static void SetAntivirusValue(const std::u16string& name, const std::u16string& value);
    // Installs a control utility in the client folder: the built hva_control
    // or the test's utility with its knobs.
    static void InstallRealControl();
    static void InstallTestUtility(const std::string& knobs);

    // Runs a rundll-style entry of the installed module and gives what it
    // printed, ending in "<entry> returned <result>".
    static std::string RunEntry(const std::string& entry, const std::string& commandLine = "",
                                const std::vector<std::string>& launcher = {});
    // Runs a custom action of the installed module with its CustomActionData
    // (none when null); its result, and the installer log's lines in log.
    int RunCustomAction(const std::string& entry, const char* customActionData, std::vector<std::string>& log) const;
    // Runs the runner with "<module>,<entry>" as the registered commands do.
    static int RunRundll(const std::u16string& module, const std::string& entry);

    // The module's log so far.
    static std::string AgentLog();
    static size_t Count(const std::string& text, const std::string& part);
    // What the add-on manager received of a command ("6913" register, "6914"
    // unregister, "6915" reports).
    std::vector<std::string> Records(const std::string& command) const { return m_manager->Records(command); }
    HvaTest::CTressamoClient& Manager() { return *m_manager; }

private:
    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CEnvironmentVariable m_sleepsMoveTick;
    std::unique_ptr<HvaTest::CTressamoClient> m_manager;
};

} // namespace ActivationTest
