/*
 * Updates the agent in place from an HTTP request and later reports how the update went.
 * UpdateAgentSoftware streams the request body into a newly created package file in the work
 * directory and writes this agent's version into the version file. CheckInstallerPackage then
 * refuses the package while an installation is under way or when it is not newer. Otherwise the
 * installer is started with heartbeats suspended. GetInstallResult reads the installer's log and,
 * unless the log asks for a restart, compares the version file with this agent's version.
 * CUpdateFiles names what RemoveAll deletes when a later step fails.
 */
#include "comm/SoftwareUpdate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <wx/file.h>
#include <wx/wfstream.h>

#include "comm/ConnectionThread.h"
#include "comm/ListenThread.h"
#include "comm/QueryString.h"
#include "core/AgentApp.h"
#include "core/WindowsService.h"
#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/InstallerDatabase.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SystemMessages.h"
#include "platform/WideText.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Trace.h"
#include "rpc/net/HTTPServer.h"
#include "rpc/status/Diagnostics.h"

namespace ZorAgent {

namespace {

const wchar_t TRACE[] = L"Cmd";
// The version of this agent, as the version file keeps it for the agent that
// the installer starts.
const char VERSION_FILE_LINE[] = "7.5.0.5914\n";
// Must hold the same four numbers as VERSION_FILE_LINE; CompareVersionFile compares the file's
// numbers against these.
const int AGENT_VERSION[4] = {7, 5, 0, 5914};
// The capacity passed to GetString for the ProductVersion text.
constexpr size_t PRODUCT_VERSION_CAPACITY = 128;
const char PRODUCT_VERSION_QUERY[] = "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'";
// A manager from this version on knows installStatus 3.
constexpr unsigned RUNNING_STATUS_MANAGER[3] = {4, 1, 289};

std::string Narrow(const wxString& text)
{
    // UTF-8 bytes for the C and platform file calls that take narrow paths.
    return std::string(text.utf8_str());
}

wxString SystemMessage(ZorPlatform::DWORD code)
{
    return wxString::FromUTF8(ZorPlatform::SystemMessageText(code));
}

wxString PathError(const wxString& path, int error)
{
    return ZorRpc::Format(L"%.128s: %.128s", path, ZorRpc::ErrnoToString(error));
}

// The package, the installer log and the version file of one update. The
// package is removed only once this command has created it: a name that was
// taken is never touched.
class CUpdateFiles {
public:
    explicit CUpdateFiles(const CAgentApp& app) : m_log(app.GetLogFilename()), m_version(app.GetVersionFilename()) {}
    void PackageCreated(const wxString& path) { m_package = path; }
    // Every non-empty path is removed and errors are ignored; the package path stays empty until
    // PackageCreated, so a package this command did not create is never removed.
    void RemoveAll() const
    {
        for (const wxString* path : {&m_package, &m_log, &m_version}) {
            if (!path->empty())
                std::remove(Narrow(*path).c_str());
        }
    }

private:
    wxString m_package;
    wxString m_log;
    wxString m_version;
};

// A single new name in the work directory, none of the update's own files.
bool IsPackageName(const wxString& name, const CAgentApp& app)
{
    // Example: "agent.msi" passes. ".", "..", "a/b", "a\\b" and a name with a NUL are refused, as
    // is any name that, joined to the work directory, gives the log or version file's path.
    const wxString work = app.GetWorkDirectory() + wxS("/");
    return !name.empty() && name != wxS(".") && name != wxS("..") && name.find_first_of(wxS("/\\")) == wxString::npos &&
           name.find(wxUniChar(0)) == wxString::npos && work + name != app.GetLogFilename() &&
           work + name != app.GetVersionFilename();
}

// Reads the request body into the new package file and flushes it to disk;
// the C error of a failure, else 0. status and statusText as the read left them.
int ReceivePackage(CConnectionThread& connection, int descriptor, int& status, wxString& statusText)
{
    // wxFile takes over the descriptor, which Close below closes.
    wxFile file(descriptor);
    int error = 0;
    {
        // The stream lives only in this scope and ends before the descriptor is flushed and
        // closed.
        wxFileOutputStream out(file);
        // errno is reset so that a failed read which sets none reports EIO rather than an older
        // error.
        errno = 0;
        ZorRpc::CHTTPServer* http = connection.GetHTTP();
        if (!http || !http->ReadContent(out, status, statusText))
            error = errno != 0 ? errno : EIO;
    }
    // The file is flushed only after a complete read; a close failure counts only when nothing
    // failed before it.
    if (error == 0)
        error = ZorPlatform::FlushFileBuffers(descriptor);
    if (!file.Close() && error == 0)
        error = EIO;
    return error;
}

bool KeyExists(const std::u16string& path)
{
    ZorPlatform::CRegistryKey key;
    // Any failure to open the key, not only its absence, counts as no key.
    return key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, path, ZorPlatform::KEY_READ) == ZorPlatform::ERROR_SUCCESS;
}

// The package's ProductVersion; the first installer error, else ERROR_SUCCESS.
ZorPlatform::DWORD ReadProductVersion(const wxString& package, wxString& version)
{
    ZorPlatform::CMsiDatabase database;
    ZorPlatform::CMsiView view;
    ZorPlatform::CMsiRecord record;
    std::string text;
    // Each step runs only after the one before it succeeded; version is set even on failure, from
    // whatever text was read.
    ZorPlatform::DWORD error = database.OpenPackage(Narrow(package));
    if (error == ZorPlatform::ERROR_SUCCESS)
        error = database.OpenView(PRODUCT_VERSION_QUERY, view);
    if (error == ZorPlatform::ERROR_SUCCESS)
        error = view.Execute();
    if (error == ZorPlatform::ERROR_SUCCESS)
        error = view.Fetch(record);
    if (error == ZorPlatform::ERROR_SUCCESS)
        error = record.GetString(1, text, PRODUCT_VERSION_CAPACITY);
    version = wxString::FromUTF8(text);
    return error;
}

// "%d.%d.%d" not above 7.5.5914; a version in another form passes.
bool IsNotNewer(const wxString& version)
{
    int major = 0;
    int minor = 0;
    int build = 0;
    // Example: "7.5.5914" and "7.4.9999" are not newer, while "7.5.5915" and "8.0.0" are; "7.6"
    // scans only 2 fields and passes as newer.
    if (std::sscanf(Narrow(version).c_str(), "%d.%d.%d", &major, &minor, &build) != 3)
        return false;
    return major < 7 || (major == 7 && minor < 5) || (major == 7 && minor == 5 && build <= 5914);
}

// --- GetInstallResult --------------------------------------------------------

// The log's text after its byte-order mark, with "\n" line ends and no
// trailing white space. Takes over the descriptor.
wxString ReadInstallerLog(int descriptor)
{
    wxFile file(descriptor);
    std::string bytes;
    ZorPlatform::ReadToEnd(file.fd(), bytes);
    // The first two bytes are taken as the UTF-16LE byte-order mark; a log shorter than that reads
    // as empty.
    const std::string units = bytes.size() >= 2 ? bytes.substr(2) : std::string();
    wxString text = ZorRpc::FromUtf16(ZorPlatform::FromUtf16LeBytes(units));
    text.Replace(wxS("\r\n"), wxS("\n"));
    // Trim with no argument cuts white space from the right.
    text.Trim();
    return text;
}

bool RequestsRestart(const wxString& log)
{
    // Any one of the three phrases in the log marks a restart.
    return log.Contains(wxS("Scheduling reboot operation")) || log.Contains(wxS("initiated a system restart")) ||
           log.Contains(wxS(" 1903. "));
}

// Compares the version file with this agent's version; what cannot be read
// goes into the text as a warning and leaves the status at 0.
void CompareVersionFile(const wxString& path, ZorRpc::CInstallResult& result)
{
    std::FILE* file = std::fopen(Narrow(path).c_str(), "rb");
    if (!file) {
        // errno is saved before the string calls below can change it.
        const int error = errno;
        result.GetLogText() += wxS("\n\nError reading ") + path + wxS(": ") + ZorRpc::ErrnoToString(error);
        return;
    }
    // The zeroed buffer stays a string even if fgets reads nothing; only the first line, at most
    // 255 bytes, is read.
    char buffer[256] = {};
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    wxString line = read ? wxString::FromUTF8(buffer) : wxString();
    line.Trim();
    if (line.empty()) {
        result.GetLogText() += wxS("\n\nWarning: old version file was empty.");
        return;
    }
    int version[4] = {};
    // All four numbers are needed; "7.5.0" alone counts as invalid data.
    if (std::sscanf(buffer, "%d.%d.%d.%d", &version[0], &version[1], &version[2], &version[3]) != 4) {
        result.GetLogText() += wxS("\n\nWarning: old version file contained invalid data.");
        return;
    }
    // Example: a file holding 7.4.9.9999 is older than 7.5.0.5914, so the result is isUpdated;
    // 7.5.0.5914 itself or any later version gives isNotNewer.
    const bool older = std::lexicographical_compare(version, version + 4, AGENT_VERSION, AGENT_VERSION + 4);
    result.SetInstallStatus(older ? ZorRpc::CInstallResult::isUpdated : ZorRpc::CInstallResult::isNotNewer);
}

} // namespace

// Returns false only for a query that does not parse or for a standard exception; every other
// outcome returns true with the answer in status and statusText. The body is read through the
// connection's HTTP server, not the passed stream.
bool UpdateAgentSoftware(CConnectionThread& connection, const wxString& query, wxInputStream&, int& status,
                         wxString& statusText, wxOutputStream&, std::unique_ptr<wxInputStream>&)
{
    ZorRpc::LogTrace(TRACE, L"UpdateAgentSoftware()");
    ZorRpc::MapStringToString parameters;
    if (!ParseQueryString(query, parameters))
        return false;
    auto file = parameters.find(wxS("file"));
    if (file == parameters.end()) {
        status = 400;
        statusText = wxS("file argument required");
        return true;
    }
    CAgentApp& app = GetAgentApp();
    CUpdateFiles files(app);
    try {
        // The package takes a new name of its own: a name that is taken (a
        // database, the credentials) is neither written nor removed.
        if (!IsPackageName(file->second, app)) {
            status = 400;
            statusText = wxS("Invalid file argument");
            return true;
        }
        const wxString package = app.GetWorkDirectory() + wxS("/") + file->second;
        // Creation fails when the name exists; that case answers 400 and removes nothing, since
        // this update has written no file yet.
        const int descriptor = ZorPlatform::CreateNewFile(Narrow(package));
        if (descriptor < 0 && errno == EEXIST) {
            status = 400;
            statusText = PathError(package, EEXIST);
            return true;
        }
        // Another creation failure keeps its errno and leaves the package unset, so only the log
        // and version file are removed below.
        int error = descriptor < 0 ? errno : 0;
        wxString errorPath = package;
        if (descriptor >= 0) {
            files.PackageCreated(package);
            error = ReceivePackage(connection, descriptor, status, statusText);
            // The version file is written only once the whole package has arrived with status 200.
            if (error == 0 && status == 200) {
                errorPath = app.GetVersionFilename();
                error = ZorPlatform::WriteFileFlushed(Narrow(errorPath), VERSION_FILE_LINE);
            }
        }
        // An error while the read still reports 200 becomes 500 naming the failing path; a read
        // that set another status keeps it.
        if (error != 0 && status == 200) {
            status = 500;
            statusText = PathError(errorPath, error);
        }
        if (error != 0 || status != 200) {
            files.RemoveAll();
            return true;
        }
        // The package is checked only once it is complete on disk, since its installer database is
        // read from the file.
        if (!CheckInstallerPackage(package, status, statusText)) {
            files.RemoveAll();
            return true;
        }
        // Test mode refuses only after the package has passed every check.
        if (app.IsTestMode()) {
            status = 500;
            statusText = wxS("Upgrades not permitted in agent test mode.");
            files.RemoveAll();
            return true;
        }
        // The installer runs from an argument vector, never through a shell:
        // the command text is for the trace only.
        const wxString log = app.GetLogFilename();
        const wxString binaries = app.GetBinaryDirectory();
        ZorRpc::LogTrace(TRACE, L"UpdateAgentSoftware() - running '%.256s'",
                         ZorRpc::Format(L"msiexec.exe /I \"%.256s\" /q /l*v! \"%.256s\" ALLUSERS=1 "
                                        L"REBOOT=ReallySuppress TARGETDIR=\"%.256s\"",
                                        package, log, binaries));
        const std::vector<std::string> arguments = {
            "/I",          Narrow(package), "/q", "/l*v!", Narrow(log), "ALLUSERS=1", "REBOOT=ReallySuppress",
            "TARGETDIR=" + Narrow(binaries)};
        CListenThread* listener = app.GetListenThread();
        // Heartbeats stay suspended once the installer starts; they are resumed here only when the
        // launch fails.
        if (listener)
            listener->SuspendHeartbeats(true);
        long processId = 0;
        const int launchError =
            ZorPlatform::StartInstaller(Narrow(app.Paths().installerProgram), arguments, SERVICE_NAME, processId);
        ZorRpc::LogTrace(TRACE, L"UpdateAgentSoftware() - PID executing command is %ld", processId);
        // A positive process ID counts as success, and the package, log and version file stay for
        // the installer and for GetInstallResult.
        if (processId > 0)
            return true;
        status = 500;
        statusText = ZorRpc::ErrnoToString(launchError);
        files.RemoveAll();
        if (listener)
            listener->SuspendHeartbeats(false);
        return true;
    } catch (const std::exception&) {
        // A standard exception from any step removes what this update wrote.
        files.RemoveAll();
        return false;
    }
}

bool CheckInstallerPackage(const wxString& package, int& status, wxString& statusText)
{
    // The checks run in this order: registry marks of an installation in progress or in rollback,
    // then the installer mutex, then the package's version.
    if (KeyExists(ZorPlatform::INSTALLER_IN_PROGRESS_KEY) || KeyExists(ZorPlatform::INSTALLER_ROLLBACK_KEY)) {
        status = 500;
        statusText = SystemMessage(ZorPlatform::ERROR_INSTALL_ALREADY_RUNNING);
        return false;
    }
    ZorPlatform::CNamedMutex mutex;
    if (mutex.Open(ZorPlatform::INSTALLER_MUTEX_NAME) != ZorPlatform::ERROR_SUCCESS) {
        status = 500;
        statusText = wxS("Failed to create/open MSI mutex");
        return false;
    }
    // Taken only to see that no installation holds it; free, it is taken at once.
    if (!ZorPlatform::IsTaken(mutex.Acquire(ZorPlatform::InstallerMutexWaitMs()))) {
        status = 500;
        statusText = SystemMessage(ZorPlatform::ERROR_INSTALL_ALREADY_RUNNING);
        return false;
    }
    mutex.Release();
    wxString version;
    // A package whose installer database cannot be read answers 400 with the system text for its
    // error.
    if (const ZorPlatform::DWORD error = ReadProductVersion(package, version); error != ZorPlatform::ERROR_SUCCESS) {
        status = 400;
        statusText = SystemMessage(error);
        return false;
    }
    // A package whose version is not above this agent's answers 409.
    if (IsNotNewer(version)) {
        status = 409;
        statusText = wxS("Current agent version is the same or newer");
        return false;
    }
    return true;
}

ZorRpc::CInstallResult* GetInstallResult(CConnectionThread&, int& code, wxString& message)
{
    ZorRpc::LogTrace(TRACE, L"GetInstallResult()");
    // The result is returned even on failure, with code and message then set; the caller takes
    // ownership of it.
    auto result = std::make_unique<ZorRpc::CInstallResult>();
    CAgentApp& app = GetAgentApp();
    ZorPlatform::DWORD systemError = ZorPlatform::ERROR_SUCCESS;
    // The open denies others write access, so it fails with a sharing violation while a writer
    // still holds the log open.
    const int descriptor = ZorPlatform::OpenFileDenyWrite(Narrow(app.GetLogFilename()), systemError);
    if (descriptor < 0) {
        const int error = errno;
        // The installer holds its log while it runs.
        if (error == EACCES && systemError == ZorPlatform::ERROR_SHARING_VIOLATION) {
            // A manager at 4.1.289 or later gets the running status with no error; an older one
            // gets the errno as code and a progress message.
            if (app.IsHVMVersionAtLeast(RUNNING_STATUS_MANAGER[0], RUNNING_STATUS_MANAGER[1],
                                        RUNNING_STATUS_MANAGER[2])) {
                result->SetInstallStatus(ZorRpc::CInstallResult::isInstallerRunning);
            } else {
                code = error;
                message = wxS("Upgrade still in progress");
            }
        } else {
            code = error;
            message = ZorRpc::ErrnoToString(error);
        }
        return result.release();
    }
    result->SetLogText(ReadInstallerLog(descriptor));
    // A requested restart takes precedence, and the version file is then not read.
    if (RequestsRestart(result->GetLogText()))
        result->SetInstallStatus(ZorRpc::CInstallResult::isRestartNeeded);
    else
        CompareVersionFile(app.GetVersionFilename(), *result);
    return result.release();
}

} // namespace ZorAgent
