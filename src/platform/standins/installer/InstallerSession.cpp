/*
 * Carries out one installation or removal and writes its verbose log. An installation takes the
 * "_MSIExecute" mutex and sets the in-progress key. It then reads the package, stops the service,
 * stages and renames the files, registers the product and starts the service again. A removal
 * deletes the recorded files and unregisters the product. Run writes the banners and the final
 * result lines around either path, then releases the mutex. Failure logs a text with the code and
 * its system message and returns that code, so each failing step can return its result directly.
 */
#include "platform/standins/installer/InstallerSession.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/InstallerDatabase.h"
#include "platform/InstallerProducts.h"
#include "platform/Registry.h"
#include "platform/SystemMessages.h"

namespace ZorPlatform {

namespace {

// Only permission bits pass, 0 to 0777 (511). Setuid, setgid and sticky bits make the package
// invalid.
constexpr std::int64_t PERMISSION_BITS = 0777;

bool IsFileName(const std::string& name)
{
    // The name must be a single entry of the target folder. A NUL is refused because c_str would
    // cut the name at it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsFolder(const std::string& path)
{
    struct stat status {};
    // Only an absolute path to an existing directory counts; stat follows a symbolic link to one.
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A file written whole beside its target, to be renamed over it.
int StageFile(const std::string& folder, const CPackageFile& file, std::string& temporary)
{
    // The hidden temporary lies in the target folder itself, so the later rename stays within one
    // file system; mkstemp fills in the X's and creates the file exclusively.
    std::string pattern = folder + "/." + file.name + ".msi-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return errno;
    // The name is returned as soon as the file exists, even if writing fails, so the caller can
    // remove it.
    temporary = pattern;
    int error = 0;
    if (::fchmod(descriptor, file.mode) != 0 || !WriteAll(descriptor, file.data))
        error = errno;
    else
        error = FlushFileBuffers(descriptor);
    // A failed close is reported only when nothing failed before it, so the first error wins.
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    return error;
}

// Win32 codes in decimal, HRESULTs in hexadecimal, as the system shows them.
std::string CodeText(DWORD code)
{
    // Example: 1603 is shown as "1603", and 0x80070005 as "0x80070005".
    if (code <= 0xFFFF)
        return std::to_string(code);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// "yyyymmdd" of the local date, as the installer keeps "InstallDate".
std::string InstallDateToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[16];
    // Eight digits and the NUL fit the buffer.
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

void RemoveFiles(const std::vector<std::string>& paths, size_t from)
{
    // Removal errors are ignored; this only cleans up.
    for (size_t i = from; i < paths.size(); ++i)
        ::unlink(paths[i].c_str());
}

} // namespace

DWORD ReadPackageFiles(CMsiDatabase& database, std::vector<CPackageFile>& files)
{
    // The vector is cleared, but a bad row returns with the rows read so far still in it.
    files.clear();
    CMsiView view;
    if (database.OpenView("SELECT `FileName`, `Mode`, `Data` FROM `File`", view) != ERROR_SUCCESS ||
        view.Execute() != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_INVALID;
    CMsiRecord record;
    DWORD fetched;
    while ((fetched = view.Fetch(record)) == ERROR_SUCCESS) {
        CPackageFile file;
        std::int64_t mode = -1;
        // Columns are read by position in the SELECT: 1 name, 2 mode, 3 data.
        if (record.GetString(1, file.name, SIZE_MAX) != ERROR_SUCCESS || !IsFileName(file.name) ||
            !record.GetInteger(2, mode) || mode < 0 || mode > PERMISSION_BITS)
            return ERROR_INSTALL_PACKAGE_INVALID;
        file.mode = static_cast<unsigned>(mode);
        file.data = record.GetBytes(3);
        files.push_back(std::move(file));
    }
    // Only the end of rows means success; any other fetch result makes the package invalid.
    return fetched == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : ERROR_INSTALL_PACKAGE_INVALID;
}

// Only a reference to the command is kept, so the command must outlive the session.
CInstallerSession::CInstallerSession(const CInstallerCommand& command)
    : m_command(command), m_targetFolder(command.Property("TARGETDIR")), m_service(CServiceControl::FromEnvironment())
{
}

DWORD CInstallerSession::Run()
{
    // A log that cannot be opened ends the run before the mutex or any file is touched.
    if (!m_command.logPath.empty() && !m_log.Open(m_command.logPath))
        return ERROR_INSTALL_LOG_FAILURE;
    m_log.Line("=== Verbose logging started: " + LogBannerTime() + " ===");
    LogProperties();
    // A removal runs when the command names a product to remove; otherwise an installation runs.
    const DWORD result = m_command.removeProduct.empty() ? Install() : Remove();
    // The package path stands in for the name when the run failed before the package's properties
    // were read.
    const std::string product = m_productName.empty() ? m_command.package : m_productName;
    const std::string kind = m_command.removeProduct.empty() ? "Installation" : "Removal";
    m_log.Message("Product: " + product + " -- " + kind +
                  (result == ERROR_SUCCESS ? " completed successfully." : " failed."));
    m_log.Message("Windows Installer installed the product. Product Name: " + product +
                  ". Product Version: " + m_productVersion +
                  ". Installation success or error status: " + CodeText(result) + ".");
    m_log.Message("MainEngineThread is returning " + CodeText(result));
    m_mutex.Release();
    m_mutex.Close();
    m_log.Line("=== Logging stopped: " + LogBannerTime() + " ===");
    m_log.Close();
    return result;
}

DWORD CInstallerSession::Install()
{
    // Both a mutex that cannot be opened and one not taken within the wait report
    // ERROR_INSTALL_ALREADY_RUNNING.
    if (m_mutex.Open(INSTALLER_MUTEX_NAME) != ERROR_SUCCESS || !IsTaken(m_mutex.Acquire(InstallerMutexWaitMs())))
        return Failure(ERROR_INSTALL_ALREADY_RUNNING, "The mutex _MSIExecute could not be taken.");
    // The key is set before anything changes and cleared on every path after the mutex is taken.
    MarkInProgress(true);
    std::vector<CPackageFile> files;
    DWORD result = ReadPackage(files);
    if (result == ERROR_SUCCESS) {
        // The service is stopped only after the whole package has been read and checked, so a bad
        // package never stops it.
        if (!m_service.Stop(m_targetFolder, m_log)) {
            result = Failure(ERROR_INSTALL_FAILURE, "The service could not be stopped; nothing was installed.");
        } else {
            result = ReplaceFiles(files);
            if (result == ERROR_SUCCESS)
                result = KeepProduct(files);
            // The service is started again even after a failed replacement; a failed start
            // overrides only a success.
            if (!m_service.Start(m_log) && result == ERROR_SUCCESS)
                result = Failure(ERROR_INSTALL_FAILURE, "The service did not start again.");
        }
    }
    MarkInProgress(false);
    return result;
}

DWORD CInstallerSession::ReadPackage(std::vector<CPackageFile>& files)
{
    if (!IsFolder(m_targetFolder))
        return Failure(ERROR_INSTALL_FAILURE, "TARGETDIR '" + m_targetFolder + "' is no folder.");
    CMsiDatabase database;
    // The package's own open error is returned unchanged.
    if (const DWORD opened = database.OpenPackage(m_command.package); opened != ERROR_SUCCESS)
        return Failure(opened, "The package '" + m_command.package + "' could not be opened.");
    m_log.Message("The package's signature is verified: '" + m_command.package + "'.");
    m_productName = ReadPackageProperty(database, "ProductName");
    m_productVersion = ReadPackageProperty(database, "ProductVersion");
    m_productCode = ReadPackageProperty(database, "ProductCode");
    m_upgradeCode = ReadPackageProperty(database, "UpgradeCode");
    m_log.Message("Product version: '" + m_productVersion + "'.");
    if (const DWORD read = ReadPackageFiles(database, files); read != ERROR_SUCCESS)
        return Failure(read, "The package's File table is not valid.");
    m_log.Message(std::to_string(files.size()) + " file(s) to install into '" + m_targetFolder + "'.");
    return ERROR_SUCCESS;
}

DWORD CInstallerSession::ReplaceFiles(const std::vector<CPackageFile>& files)
{
    // Every file is written before the first replaces its target, so that a
    // package that cannot be written changes nothing.
    std::vector<std::string> staged;
    // All files are staged first, so staged[i] belongs to files[i] in the rename loop below; any
    // staging failure returns before that loop.
    for (const CPackageFile& file : files) {
        std::string temporary;
        const int error = StageFile(m_targetFolder, file, temporary);
        if (!temporary.empty())
            staged.push_back(temporary);
        if (error != 0) {
            RemoveFiles(staged, 0);
            return Failure(ERROR_INSTALL_FAILURE,
                           "The file '" + file.name + "' could not be written: " + std::strerror(error) + ".");
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string target = m_targetFolder + "/" + files[i].name;
        if (const int error = MoveFileReplaceWriteThrough(staged[i], target)) {
            // Targets before i already hold their new content; only the remaining temporaries are
            // removed.
            RemoveFiles(staged, i);
            return Failure(ERROR_INSTALL_FAILURE,
                           "The file '" + target + "' could not be replaced: " + std::strerror(error) + ".");
        }
        m_log.Message("Installed '" + target + "'.");
    }
    return ERROR_SUCCESS;
}

void CInstallerSession::LogProperties()
{
    std::string hidden;
    // Without properties there is nothing to hide. When the package cannot be opened, listRead
    // stays false and every value is masked.
    bool listRead = m_command.properties.empty();
    CMsiDatabase database;
    if (!listRead && database.OpenPackage(m_command.package) == ERROR_SUCCESS) {
        // The list is wrapped in ";" so that a search matches whole names only. Example:
        // "PASSWORD;KEY" becomes ";PASSWORD;KEY;", which contains ";KEY;" but not ";KE;".
        hidden = ";" + ReadPackageProperty(database, "MsiHiddenProperties") + ";";
        listRead = true;
    }
    for (const auto& [name, value] : m_command.properties) {
        const bool shown = listRead && hidden.find(";" + name + ";") == std::string::npos;
        m_log.Message("PROPERTY CHANGE: Adding " + name + " property. Its value is '" +
                      (shown ? value : std::string("**********")) + "'.");
    }
}

DWORD CInstallerSession::KeepProduct(const std::vector<CPackageFile>& files)
{
    // A package without a product code installs its files but is not registered; this still counts
    // as success.
    if (m_productCode.empty())
        return ERROR_SUCCESS;
    CInstalledProduct product;
    product.productCode = m_productCode;
    product.upgradeCode = m_upgradeCode;
    product.productName = m_productName;
    product.productVersion = m_productVersion;
    product.installDate = InstallDateToday();
    for (const CPackageFile& file : files)
        product.files.push_back(m_targetFolder + "/" + file.name);
    if (const DWORD kept = KeepInstalledProduct(product); kept != ERROR_SUCCESS)
        return Failure(ERROR_INSTALL_FAILURE, "The product " + m_productCode + " could not be registered.");
    m_log.Message("Product " + m_productCode + " registered, upgrade code " + m_upgradeCode + ".");
    return ERROR_SUCCESS;
}

DWORD CInstallerSession::Remove()
{
    if (m_mutex.Open(INSTALLER_MUTEX_NAME) != ERROR_SUCCESS || !IsTaken(m_mutex.Acquire(InstallerMutexWaitMs())))
        return Failure(ERROR_INSTALL_ALREADY_RUNNING, "The mutex _MSIExecute could not be taken.");
    CInstalledProduct product;
    if (const DWORD loaded = LoadInstalledProduct(m_command.removeProduct, product); loaded != ERROR_SUCCESS)
        return Failure(loaded, "The product " + m_command.removeProduct + " is not installed.");
    m_productName = product.productName;
    m_productVersion = product.productVersion;
    MarkInProgress(true);
    // Files already gone (ENOENT) pass silently, and other unlink errors are only logged. Only the
    // registry removal decides the result.
    for (const std::string& file : product.files) {
        if (::unlink(file.c_str()) == 0)
            m_log.Message("Removed '" + file + "'.");
        else if (errno != ENOENT)
            m_log.Message("'" + file + "' could not be removed: " + std::strerror(errno) + ".");
    }
    const DWORD removed = RemoveInstalledProduct(product.productCode);
    MarkInProgress(false);
    if (removed != ERROR_SUCCESS)
        return Failure(ERROR_INSTALL_FAILURE, "The product " + product.productCode + " could not be unregistered.");
    m_log.Message("Product " + product.productCode + " removed.");
    return ERROR_SUCCESS;
}

void CInstallerSession::MarkInProgress(bool inProgress)
{
    CRegistryKey key;
    if (inProgress) {
        // The key is created under HKEY_LOCAL_MACHINE; its result is not checked.
        key.Create(HKEY_LOCAL_MACHINE, INSTALLER_IN_PROGRESS_KEY, KEY_WRITE);
    } else if (key.Open(HKEY_LOCAL_MACHINE, u"", KEY_WRITE) == ERROR_SUCCESS) {
        key.DeleteKey(INSTALLER_IN_PROGRESS_KEY);
    }
}

DWORD CInstallerSession::Failure(DWORD code, const std::string& text)
{
    // Example: code 1603 gives "<text> Error 1603: <system message>".
    m_log.Message(text + " Error " + CodeText(code) + ": " + SystemMessageText(code));
    return code;
}

} // namespace ZorPlatform
