/*
 * Carries out an installer's steps on the target folder, HKLM in the registry, the service manager
 * and custom-action libraries, logging each change to the installer log. Each step that changes
 * something registers with the shared CRollback an undo and sometimes a commit; Undo runs the
 * undos newest first, Commit runs the commits in the order added, and both then empty the list.
 * Files are staged beside their targets and renamed over them, and old versions are kept as
 * backups until commit. Custom actions run in a separate msi_custom_action process that is fed
 * NUL-closed properties and sends back NUL-closed records. Every failing step logs its text
 * through Failure and returns ERROR_INSTALL_FAILURE without calling Undo itself.
 */
#include "standins/installer/InstallerActions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "standins/installer/InstallerLog.h"
#include "standins/installer/ServiceControl.h"

namespace ZorPlatform {

namespace {

// This is 16 << 20 = 16777216 bytes, the most output RunWithInput reads back from one
// custom-action server.
constexpr std::uint64_t MAX_ACTION_OUTPUT = 16 << 20;

// A file written whole beside its target, to be renamed over it.
int StageFile(const std::string& folder, const CPackageFile& file, std::string& temporary)
{
    // The stage is in the target's own folder so the later rename stays on one file system; for
    // "a.dll" it is "<folder>/.a.dll.msi-" followed by six letters that mkstemp picks.
    std::string pattern = folder + "/." + file.name + ".msi-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return errno;
    // Set as soon as the file exists, so the caller can unlink a partly written stage too.
    temporary = pattern;
    int error = 0;
    // The mode is set before the data goes in, and the data is flushed so it is on disk before any
    // rename makes it the target.
    if (::fchmod(descriptor, file.mode) != 0 || !WriteAll(descriptor, file.data))
        error = errno;
    else
        error = FlushFileBuffers(descriptor);
    // A close error counts only when nothing failed before, so the first error is the one
    // reported.
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    return error;
}

// Entries before from are skipped because those stages have already been renamed onto their
// targets.
void UnlinkFrom(const std::vector<std::string>& paths, size_t from)
{
    for (size_t i = from; i < paths.size(); ++i)
        ::unlink(paths[i].c_str());
}

// A name beside the file for its old version; empty when none can be made.
std::string BackupName(const std::string& path)
{
    // With no slash, npos + 1 wraps to 0, so "b.dll" gives ".b.dll.msi-old-XXXXXX" in the working
    // folder; "/a/b.dll" gives "/a/.b.dll.msi-old-XXXXXX".
    const size_t slash = path.rfind('/');
    std::string pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".msi-old-XXXXXX";
    // Only the unique name is wanted, so the file mkstemp made is closed and unlinked at once,
    // leaving the name free for link or rename.
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return std::string();
    ::close(descriptor);
    ::unlink(pattern.c_str());
    return pattern;
}

std::u16string Wide(const std::string& text)
{
    return Utf8ToUtf16(text);
}

REGSAM View(const CRegistryRow& row)
{
    return row.view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// "#n" is a REG_DWORD, anything else text.
void TypedValue(const std::string& formatted, DWORD& type, std::string& data)
{
    // For example "#42" becomes REG_DWORD 42, while "#4294967296" is over 0xFFFFFFFF and is stored
    // as the text "#4294967296".
    const std::string digits = formatted.size() > 1 && formatted[0] == '#' ? formatted.substr(1) : std::string();
    std::uint64_t number = 0;
    if (ParseDecimal(digits, number) && number <= 0xFFFFFFFFu) {
        type = REG_DWORD;
        data = RegDwordData(static_cast<DWORD>(number));
    } else {
        type = REG_SZ;
        data = RegStringData(Wide(formatted));
    }
}

// Puts the value back as it was: its old data, or none.
void RestoreValue(const CRegistryRow& row, bool had, DWORD type, const std::string& data)
{
    // Create also makes the key again when DeleteEmptyKey has removed it since, so the old value
    // has somewhere to go.
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, Wide(row.key), KEY_READ | KEY_WRITE | View(row)) != ERROR_SUCCESS)
        return;
    if (had)
        key.SetValue(Wide(row.name), type, data);
    else
        key.DeleteValue(Wide(row.name));
}

bool KeyIsEmpty(const CRegistryKey& key)
{
    CRegistryKeyInfo info;
    // A failed query counts as not empty, so the key is kept.
    return key.QueryInfo(info) == ERROR_SUCCESS && info.subKeys == 0 && info.values == 0;
}

void DeleteEmptyKey(const CRegistryRow& row)
{
    // For "Software\\A\\B" the parent opened is "Software\\A" and the key deleted is "B"; with no
    // backslash the parent path is empty and the whole key name is deleted.
    const size_t backslash = row.key.rfind('\\');
    CRegistryKey parent;
    const std::string parentPath = backslash == std::string::npos ? std::string() : row.key.substr(0, backslash);
    if (parent.Open(HKEY_LOCAL_MACHINE, Wide(parentPath), KEY_READ | KEY_WRITE | View(row)) == ERROR_SUCCESS)
        parent.DeleteKey(Wide(row.key.substr(backslash == std::string::npos ? 0 : backslash + 1)));
}

bool ServiceRuns(const std::string& name)
{
    SERVICE_STATUS_PROCESS status;
    // Pending states count as running too; a service whose status cannot be queried counts as not
    // running.
    return QueryServiceStatusEx(name, status) == ERROR_SUCCESS && status.dwCurrentState != SERVICE_STOPPED;
}

// A library file of the action that only its owner reads, gone with it.
class CActionLibrary {
public:
    // The library file goes when the object leaves scope, whether the server ran or the step
    // failed early.
    ~CActionLibrary()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    bool Write(const std::string& bytes)
    {
        const std::string folder = PlatformPath("installer");
        if (MakeOwnerDirectories(folder) != 0)
            return false;
        std::string pattern = folder + "/action-XXXXXX";
        const int descriptor = ::mkstemp(pattern.data());
        if (descriptor < 0)
            return false;
        // The path is kept before writing so that the destructor also removes a file whose write
        // failed.
        m_path = pattern;
        const bool written = ::fchmod(descriptor, 0700) == 0 && WriteAll(descriptor, bytes);
        // The descriptor is closed in every case, and the write counts only when fchmod, the write
        // and close all succeeded.
        return ::close(descriptor) == 0 && written;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string PropertyInput(const InstallerProperties& properties)
{
    // Gives each property as "NAME=value" closed by a NUL, the form the server reads in /pipe
    // mode; {A:"1", B:""} becomes "A=1\0B=\0".
    std::string input;
    for (const auto& [name, value] : properties) {
        input += name + "=" + value;
        input += '\0';
    }
    return input;
}

} // namespace

void CRollback::Add(std::function<void()> undo, std::function<void()> commit)
{
    // Either function may be empty; most callers here pass only an undo.
    m_changes.push_back({std::move(undo), std::move(commit)});
}

void CRollback::Undo()
{
    // Newest first, so later changes are undone before the ones they were built on, for example a
    // started service is stopped before its program's file is put back.
    for (auto change = m_changes.rbegin(); change != m_changes.rend(); ++change) {
        if (change->undo)
            change->undo();
    }
    // Clearing keeps a change from being undone or committed twice.
    m_changes.clear();
}

void CRollback::Commit()
{
    for (const CChange& change : m_changes) {
        if (change.commit)
            change.commit();
    }
    m_changes.clear();
}

std::string CustomActionServerPath()
{
    // The server is looked for beside the running program; with no slash in the path, rfind gives
    // npos, npos + 1 is 0, and the bare name is used.
    const std::string program = GetModuleFileName();
    return program.substr(0, program.rfind('/') + 1) + "msi_custom_action";
}

CInstallerActions::CInstallerActions(const std::string& targetFolder, const InstallerProperties& properties,
                                     CInstallerLog& log, CRollback& rollback)
    : m_targetFolder(targetFolder), m_properties(properties), m_log(log), m_rollback(rollback)
{
}

DWORD CInstallerActions::InstallFiles(const std::vector<CPackageFile>& files)
{
    // Every file is written before the first replaces its target, so that a
    // package that cannot be written changes nothing.
    std::vector<std::string> staged;
    for (const CPackageFile& file : files) {
        std::string temporary;
        const int error = StageFile(m_targetFolder, file, temporary);
        // A stage is recorded even when its write failed, so the cleanup below removes it too.
        if (!temporary.empty())
            staged.push_back(temporary);
        if (error != 0) {
            // No target has been replaced yet, so removing every stage leaves the folder as it
            // was.
            UnlinkFrom(staged, 0);
            return Failure("The file '" + file.name + "' could not be written: " + std::strerror(error) + ".");
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string target = m_targetFolder + "/" + files[i].name;
        // The hard link keeps the old content under the backup name while the rename replaces the
        // target; when there is no old target the link fails, backup is cleared, and undo then
        // deletes the new file.
        std::string backup = BackupName(target);
        if (!backup.empty() && ::link(target.c_str(), backup.c_str()) != 0)
            backup.clear();
        // staged[i] belongs to files[i], since the first loop reaches its end only when every file
        // staged.
        if (const int error = MoveFileReplaceWriteThrough(staged[i], target)) {
            // Stages from i on were never moved; targets replaced earlier stay replaced, with
            // their undos already registered.
            UnlinkFrom(staged, i);
            if (!backup.empty())
                ::unlink(backup.c_str());
            return Failure("The file '" + target + "' could not be replaced: " + std::strerror(error) + ".");
        }
        // Undo renames the backup back over the target; commit deletes the backup.
        m_rollback.Add(
            [target, backup] {
                if (backup.empty())
                    ::unlink(target.c_str());
                else
                    ::rename(backup.c_str(), target.c_str());
            },
            [backup] {
                if (!backup.empty())
                    ::unlink(backup.c_str());
            });
        m_log.Message("Installed '" + target + "'.");
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::RemoveFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const std::string backup = BackupName(path);
        // The file is renamed to its backup rather than deleted, so undo can rename it back and
        // commit deletes it for good.
        if (!backup.empty() && ::rename(path.c_str(), backup.c_str()) == 0) {
            m_rollback.Add([path, backup] { ::rename(backup.c_str(), path.c_str()); },
                           [backup] { ::unlink(backup.c_str()); });
            m_log.Message("Removed '" + path + "'.");
        } else if (errno != ENOENT) {
            m_log.Message("'" + path + "' could not be removed: " + std::strerror(errno) + ".");
        }
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::WriteRegistryValues(const std::vector<CRegistryRow>& rows)
{
    for (const CRegistryRow& row : rows) {
        CRegistryKey key;
        if (const DWORD created = key.Create(HKEY_LOCAL_MACHINE, Wide(row.key), KEY_READ | KEY_WRITE | View(row));
            created != ERROR_SUCCESS)
            return Failure("The key HKLM\\" + row.key + " could not be created: error " + std::to_string(created) + ".");
        DWORD oldType = REG_NONE;
        std::string oldData;
        // The old type and data are read before the overwrite so that undo can restore them, or
        // delete the value when there was none.
        const bool had = key.QueryValue(Wide(row.name), oldType, oldData) == ERROR_SUCCESS;
        DWORD type = REG_SZ;
        std::string data;
        // Formatting comes first, so the typing sees the formatted text: only a result of '#'
        // followed by digits becomes a DWORD.
        TypedValue(FormatInstallerText(row.value, m_properties), type, data);
        if (const DWORD set = key.SetValue(Wide(row.name), type, data); set != ERROR_SUCCESS)
            return Failure("The value '" + row.name + "' of HKLM\\" + row.key + " could not be written: error " +
                           std::to_string(set) + ".");
        m_rollback.Add([row, had, oldType, oldData] { RestoreValue(row, had, oldType, oldData); });
        m_log.Message("Wrote the value '" + row.name + "' of HKLM\\" + row.key + (row.view64 ? " (64-bit)." : "."));
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::RemoveRegistryValues(const std::vector<CRegistryRow>& rows)
{
    for (const CRegistryRow& row : rows) {
        CRegistryKey key;
        DWORD type = REG_NONE;
        std::string data;
        // A row whose key or value is missing changes nothing and registers no undo.
        if (key.Open(HKEY_LOCAL_MACHINE, Wide(row.key), KEY_READ | KEY_WRITE | View(row)) != ERROR_SUCCESS ||
            key.QueryValue(Wide(row.name), type, data) != ERROR_SUCCESS)
            continue;
        if (const DWORD deleted = key.DeleteValue(Wide(row.name)); deleted != ERROR_SUCCESS)
            return Failure("The value '" + row.name + "' of HKLM\\" + row.key + " could not be removed: error " +
                           std::to_string(deleted) + ".");
        m_rollback.Add([row, type, data] { RestoreValue(row, true, type, data); });
        if (KeyIsEmpty(key)) {
            // The key is closed before it is deleted through its parent.
            key.Close();
            DeleteEmptyKey(row);
        }
        m_log.Message("Removed the value '" + row.name + "' of HKLM\\" + row.key + ".");
    }
    return ERROR_SUCCESS;
}

std::string CInstallerActions::ServiceProgram(const CServiceRow& service) const
{
    return m_targetFolder + "/" + service.file;
}

DWORD CInstallerActions::InstallServices(const std::vector<CServiceRow>& services)
{
    for (const CServiceRow& service : services) {
        if (!service.install)
            continue;
        QUERY_SERVICE_CONFIG old;
        // The old configuration is saved so that undo can put it back, or delete the service when
        // none existed.
        const bool had = QueryServiceConfig(service.name, old) == ERROR_SUCCESS;
        QUERY_SERVICE_CONFIG config;
        config.dwStartType = service.startType;
        config.binaryPathName = ServiceProgram(service);
        config.displayName = service.displayName;
        if (const DWORD created = CreateService(service.name, config); created != ERROR_SUCCESS)
            return Failure("The service " + service.name + " could not be installed: error " +
                           std::to_string(created) + ".");
        const std::string name = service.name;
        m_rollback.Add([name, had, old] {
            if (had)
                CreateService(name, old);
            else
                DeleteService(name);
        });
        m_log.Message("Installed the service " + service.name + ", program '" + config.binaryPathName + "'.");
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::StartServices(const std::vector<CServiceRow>& services)
{
    for (const CServiceRow& service : services) {
        // Services already running are skipped, so undo stops only the ones this step started.
        if (!(service.events & SERVICE_EVENT_INSTALL_START) || ServiceRuns(service.name))
            continue;
        if (!StartServiceAndWait(service.name, m_log))
            return Failure("The service " + service.name + " failed to start.");
        const std::string name = service.name;
        CInstallerLog& log = m_log;
        // The log is captured by reference, so the rollback has to run while this log still
        // exists.
        m_rollback.Add([name, &log] { StopServiceAndWait(name, log); });
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::StopServices(const std::vector<CServiceRow>& services)
{
    for (const CServiceRow& service : services) {
        if (!(service.events & SERVICE_EVENT_UNINSTALL_STOP) || !ServiceRuns(service.name))
            continue;
        if (!StopServiceAndWait(service.name, m_log))
            return Failure("The service " + service.name + " could not be stopped.");
        const std::string name = service.name;
        CInstallerLog& log = m_log;
        m_rollback.Add([name, &log] { StartServiceAndWait(name, log); });
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::DeleteServices(const std::vector<CServiceRow>& services)
{
    for (const CServiceRow& service : services) {
        QUERY_SERVICE_CONFIG old;
        // Only existing services marked for deletion at uninstall are removed; their configuration
        // is kept so undo can create them again.
        if (!(service.events & SERVICE_EVENT_UNINSTALL_DELETE) || QueryServiceConfig(service.name, old) != ERROR_SUCCESS)
            continue;
        if (const DWORD deleted = DeleteService(service.name); deleted != ERROR_SUCCESS)
            return Failure("The service " + service.name + " could not be removed: error " +
                           std::to_string(deleted) + ".");
        const std::string name = service.name;
        m_rollback.Add([name, old] { CreateService(name, old); });
        m_log.Message("Removed the service " + service.name + ".");
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::RunCustomAction(const CCustomActionRow& action, const std::string& library,
                                         const std::vector<std::string>& hidden)
{
    InstallerProperties properties;
    // A deferred action sees only CustomActionData, the formatted value of the property named
    // after the action (empty when there is none), and ProductCode; an immediate action sees every
    // property whose name is not in hidden.
    if (action.Deferred()) {
        const auto data = m_properties.find(action.action);
        properties["CustomActionData"] =
            data == m_properties.end() ? std::string() : FormatInstallerText(data->second, m_properties);
        const auto product = m_properties.find("ProductCode");
        if (product != m_properties.end())
            properties["ProductCode"] = product->second;
    } else {
        for (const auto& [name, value] : m_properties) {
            if (std::find(hidden.begin(), hidden.end(), name) == hidden.end())
                properties[name] = value;
        }
    }
    CActionLibrary file;
    if (!file.Write(library))
        return Failure("The library of the action " + action.action + " could not be written.");
    std::string output;
    int exitStatus = -1;
    // The server runs as "/pipe <library> <entry>" with the properties on its standard input, and
    // its output is capped at MAX_ACTION_OUTPUT.
    if (const int error = RunWithInput({CustomActionServerPath(), "/pipe", file.Path(), action.entry},
                                       PropertyInput(properties), MAX_ACTION_OUTPUT, output, exitStatus))
        return Failure("The custom-action server could not be run: " + std::string(std::strerror(error)) + ".");
    std::uint64_t result = 0;
    bool ended = false;
    // Each record is a type byte, its text and a NUL; line records go into this log, the result
    // record is parsed, and bytes after the last NUL are ignored.
    for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string text = output.substr(start + 1, end - start - 1);
        if (output[start] == CUSTOM_ACTION_LINE_RECORD)
            m_log.Line(text);
        else if (output[start] == CUSTOM_ACTION_RESULT_RECORD)
            ended = ParseDecimal(text, result);
    }
    // A nonzero exit or a missing result record means the entry never ran, for example when the
    // library or its entry could not be found.
    if (exitStatus != 0 || !ended)
        return Failure("The action " + action.action + " did not run.");
    // A nonzero result fails the step unless the action is marked to ignore it.
    if (result != ERROR_SUCCESS && !action.IgnoresResult())
        return Failure("The action " + action.action + " returned " + std::to_string(result) + ".");
    return ERROR_SUCCESS;
}

DWORD CInstallerActions::Failure(const std::string& text)
{
    // The text is logged here, so callers only pass the code on.
    m_log.Message(text);
    return ERROR_INSTALL_FAILURE;
}

} // namespace ZorPlatform
