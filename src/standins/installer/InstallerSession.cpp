/*
 * Runs one installation or removal from start to end. Run opens the log, lists the command's
 * properties, does the requested work, and writes the result lines before releasing the installer
 * mutex. Install reads and verifies the package, stops the service, and builds CStep entries from
 * the built-in actions and the package's custom actions. RunSequence orders these by sequence
 * number and runs them against one CRollback; Remove does the same from the installed product's
 * saved database. m_properties, m_targetFolder and the product fields are filled while reading and
 * shared by every step, and Failure logs each error and returns its code.
 */
#include "standins/installer/InstallerSession.h"

#include <algorithm>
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
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

// These sequence numbers place the built-in actions among the package's custom actions.
// Installation runs from 4000 to 6600, while removal runs from 1900 to 3500 and then unregisters
// at 6600.
constexpr long long INSTALL_FILES = 4000;
constexpr long long WRITE_REGISTRY_VALUES = 5000;
constexpr long long INSTALL_SERVICES = 5800;
constexpr long long START_SERVICES = 5900;
constexpr long long STOP_SERVICES = 1900;
constexpr long long DELETE_SERVICES = 2000;
constexpr long long REMOVE_REGISTRY_VALUES = 2600;
constexpr long long REMOVE_FILES = 3500;
constexpr long long REGISTER_PRODUCT = 6600;

bool IsFolder(const std::string& path)
{
    struct stat status {};
    // Only an absolute path to an existing folder qualifies, and stat follows links. A relative
    // path is refused before stat.
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Win32 codes in decimal, HRESULTs in hexadecimal, as the system shows them.
std::string CodeText(DWORD code)
{
    // For example, 1603 shows as "1603" and 70000 as "0x00011170".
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
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> items;
    // Empty items are dropped: "a;;b;" gives a and b, and an empty list gives nothing. start goes
    // one past the end to leave the loop.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// A Linux path as it is, a Windows one mapped into the sandbox.
DWORD LinuxPath(const std::string& path, std::string& linuxPath)
{
    if (!path.empty() && path[0] == '/') {
        linuxPath = path;
        return ERROR_SUCCESS;
    }
    return MapWindowsPath(Utf8ToUtf16(path), linuxPath);
}

} // namespace

bool IsInstallerSuccess(DWORD result)
{
    // Restart results count as success, so the summary says completed and main exits with 0.
    return result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_INITIATED || result == ERROR_SUCCESS_REBOOT_REQUIRED;
}

CInstallerSession::CInstallerSession(const CInstallerCommand& command)
    : m_command(command), m_service(CServiceControl::FromEnvironment())
{
}

DWORD CInstallerSession::Run()
{
    // Without a log path nothing is opened, and every later Line and Message writes nothing. A log
    // that cannot be opened stops the run before anything is changed.
    if (!m_command.logPath.empty() && !m_log.Open(m_command.logPath))
        return ERROR_INSTALL_LOG_FAILURE;
    m_log.Line("=== Verbose logging started: " + LogBannerTime() + " ===");
    LogProperties();
    const DWORD result = RunAsRequested();
    // Uses the package path when ProductName was never read, for example when the package failed
    // to open.
    const std::string product = m_productName.empty() ? m_command.package : m_productName;
    const std::string kind = m_command.removeProduct.empty() ? "Installation" : "Removal";
    m_log.Message("Product: " + product + " -- " + kind +
                  (IsInstallerSuccess(result) ? " completed successfully." : " failed."));
    m_log.Message("Windows Installer installed the product. Product Name: " + product +
                  ". Product Version: " + m_productVersion +
                  ". Installation success or error status: " + CodeText(result) + ".");
    m_log.Message("MainEngineThread is returning " + CodeText(result));
    // The mutex is released only after the result lines are written.
    m_mutex.Release();
    m_mutex.Close();
    m_log.Line("=== Logging stopped: " + LogBannerTime() + " ===");
    m_log.Close();
    return result;
}

DWORD CInstallerSession::RunAsRequested()
{
    // A requested ERROR_INSTALL_FAILURE fails before the mutex or any file is touched. Any other
    // requested code only replaces a success: a requested 3010 turns success into 3010, while a
    // real failure keeps its own code.
    const DWORD requested = RequestedInstallerResult();
    if (requested == ERROR_INSTALL_FAILURE)
        return Failure(requested, std::string(INSTALLER_RESULT_VARIABLE) + " fails it; nothing was changed.");
    const DWORD result = m_command.removeProduct.empty() ? Install() : Remove();
    if (result != ERROR_SUCCESS || requested == ERROR_SUCCESS)
        return result;
    m_log.Message(std::string(INSTALLER_RESULT_VARIABLE) + " gives the result " + CodeText(requested) + ".");
    return requested;
}

DWORD CInstallerSession::Install()
{
    // Waits up to InstallerMutexWaitMs for the mutex. If it cannot be taken, the result is
    // ERROR_INSTALL_ALREADY_RUNNING, before anything is marked in progress.
    if (m_mutex.Open(INSTALLER_MUTEX_NAME) != ERROR_SUCCESS || !IsTaken(m_mutex.Acquire(InstallerMutexWaitMs())))
        return Failure(ERROR_INSTALL_ALREADY_RUNNING, "The mutex _MSIExecute could not be taken.");
    MarkInProgress(true);
    CMsiDatabase database;
    CPackageTables tables;
    DWORD result = ReadPackage(database, tables);
    if (result == ERROR_SUCCESS) {
        // ReadPackage has set m_targetFolder (SetTarget), so the service of that folder is stopped
        // before any file is written.
        if (!m_service.Stop(m_targetFolder, m_log)) {
            result = Failure(ERROR_INSTALL_FAILURE, "The service could not be stopped; nothing was installed.");
        } else {
            result = InstallPackage(database, tables);
            // The service is started again whatever the installation returned. A failed start only
            // replaces a success, so the installation's own error is kept.
            if (!m_service.Start(m_log) && result == ERROR_SUCCESS)
                result = Failure(ERROR_INSTALL_FAILURE, "The service did not start again.");
        }
    }
    // The in-progress mark is cleared on every path once it was set.
    MarkInProgress(false);
    return result;
}

DWORD CInstallerSession::InstallPackage(CMsiDatabase& database, const CPackageTables& tables)
{
    CRollback rollback;
    CInstallerActions actions(m_targetFolder, m_properties, m_log, rollback);
    // The lambdas hold references to tables, database, actions and rollback, which all stay alive
    // until RunSequence returns.
    std::vector<CStep> steps = {
        {INSTALL_FILES, "InstallFiles", [&] { return actions.InstallFiles(tables.files); }},
        {WRITE_REGISTRY_VALUES, "WriteRegistryValues", [&] { return actions.WriteRegistryValues(tables.registry); }},
        {INSTALL_SERVICES, "InstallServices", [&] { return actions.InstallServices(tables.services); }},
        {START_SERVICES, "StartServices", [&] { return actions.StartServices(tables.services); }},
        {REGISTER_PRODUCT, "RegisterProduct", [&] { return KeepProduct(tables, database, rollback); }},
    };
    // Custom actions join the built-in steps under their own sequence numbers, and action refers
    // into tables.customActions.
    for (const CCustomActionRow& action : tables.customActions) {
        steps.push_back({action.sequence, action.action,
                         [this, &action, &database, &actions] { return RunCustomAction(action, database, actions); }});
    }
    return RunSequence(std::move(steps), rollback);
}

DWORD CInstallerSession::RunSequence(std::vector<CStep> steps, CRollback& rollback)
{
    // stable_sort keeps insertion order among equal numbers. So a custom action at 4000 runs after
    // InstallFiles, and one at 5850 runs between InstallServices and StartServices.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const CStep& a, const CStep& b) { return a.sequence < b.sequence; });
    for (const CStep& step : steps) {
        // The first failing step stops the sequence. Every change that earlier steps left in
        // rollback is undone, and that step's code is returned.
        if (const DWORD result = step.run(); result != ERROR_SUCCESS) {
            m_log.Message("Action " + step.name + " failed; rolling back.");
            rollback.Undo();
            return result;
        }
    }
    // The kept copies are dropped only when every step succeeded.
    rollback.Commit();
    return ERROR_SUCCESS;
}

DWORD CInstallerSession::RunCustomAction(const CCustomActionRow& action, CMsiDatabase& database,
                                         CInstallerActions& actions)
{
    bool runs = false;
    // An invalid condition fails the whole sequence. A false condition skips the action and counts
    // as success.
    if (!EvaluateInstallerCondition(action.condition, m_properties, runs))
        return Failure(ERROR_INSTALL_FAILURE, "The condition of " + action.action + " is not valid: " + action.condition);
    if (!runs) {
        m_log.Message("Skipping action: " + action.action + " (condition is false)");
        return ERROR_SUCCESS;
    }
    std::string library;
    if (!ReadPackageBinary(database, action.binary, library))
        return Failure(ERROR_INSTALL_FAILURE, "The library " + action.binary + " of " + action.action + " is missing.");
    // The hidden list comes from the merged properties, so a command-line MsiHiddenProperties
    // overrides the package's.
    const auto hidden = m_properties.find("MsiHiddenProperties");
    return actions.RunCustomAction(action, library,
                                   SplitList(hidden == m_properties.end() ? std::string() : hidden->second));
}

DWORD CInstallerSession::SetTarget()
{
    // TARGETDIR is not empty here, because parsing an installation required it (HasTarget).
    std::string target = m_command.Property("TARGETDIR");
    if (LinuxPath(target, m_targetFolder) != ERROR_SUCCESS)
        return Failure(ERROR_INSTALL_FAILURE, "TARGETDIR '" + target + "' is no folder.");
    // Trailing slashes are trimmed but the root "/" is kept: "/opt/x//" becomes "/opt/x".
    while (m_targetFolder.size() > 1 && m_targetFolder.back() == '/')
        m_targetFolder.pop_back();
    if (!IsFolder(m_targetFolder))
        return Failure(ERROR_INSTALL_FAILURE, "TARGETDIR '" + target + "' is no folder.");
    // As the installer has it: a folder ends with its separator.
    const char separator = target[0] == '/' ? '/' : '\\';
    // The property keeps the form it was given: "C:\App" becomes "C:\App\" and "/opt/app" becomes
    // "/opt/app/". m_targetFolder, by contrast, has no trailing slash.
    if (target.back() != separator)
        target += separator;
    m_properties["TARGETDIR"] = target;
    return ERROR_SUCCESS;
}

DWORD CInstallerSession::ApplyTransforms(CMsiDatabase& database)
{
    // Only the command's TRANSFORMS is read, and transforms are applied in the listed order. The
    // first one that cannot be mapped or applied fails with ERROR_INSTALL_TRANSFORM_FAILURE.
    for (const std::string& transform : SplitList(m_command.Property("TRANSFORMS"))) {
        std::string path;
        DWORD applied = LinuxPath(transform, path);
        if (applied == ERROR_SUCCESS)
            applied = database.ApplyTransform(path);
        if (applied != ERROR_SUCCESS)
            return Failure(ERROR_INSTALL_TRANSFORM_FAILURE, "The transform '" + transform + "' could not be applied.");
        m_log.Message("Applied the transform '" + transform + "'.");
    }
    return ERROR_SUCCESS;
}

DWORD CInstallerSession::ReadPackage(CMsiDatabase& database, CPackageTables& tables)
{
    if (const DWORD opened = database.OpenPackage(m_command.package, true); opened != ERROR_SUCCESS)
        return Failure(opened, "The package '" + m_command.package + "' could not be opened.");
    // This line is logged only after the open, with its true argument, has succeeded.
    m_log.Message("The package's signature is verified: '" + m_command.package + "'.");
    // Transforms are applied before the Property table and the other tables are read, so both are
    // read in their transformed form.
    if (const DWORD transformed = ApplyTransforms(database); transformed != ERROR_SUCCESS)
        return transformed;
    if (ReadPackageProperties(database, m_properties) != ERROR_SUCCESS)
        return Failure(ERROR_INSTALL_PACKAGE_INVALID, "The package's Property table is not valid.");
    // Command-line and piped properties override the package's. A name given twice keeps its last
    // value here.
    for (const auto& [name, value] : m_command.properties)
        m_properties[name] = value;
    // operator[] inserts an empty value for any of these four names that the package lacks.
    m_productName = m_properties["ProductName"];
    m_productVersion = m_properties["ProductVersion"];
    m_productCode = m_properties["ProductCode"];
    m_upgradeCode = m_properties["UpgradeCode"];
    m_log.Message("Product version: '" + m_productVersion + "'.");
    if (const DWORD read = ReadPackageTables(database, tables); read != ERROR_SUCCESS)
        return Failure(read, "The package's tables are not valid.");
    CInstalledProduct installed;
    // Installed becomes "1" when this product code is already registered, so conditions can tell a
    // reinstallation apart.
    if (!m_productCode.empty() && LoadInstalledProduct(m_productCode, installed) == ERROR_SUCCESS)
        m_properties["Installed"] = "1";
    // SetTarget runs after the merge and replaces TARGETDIR in m_properties with its
    // separator-ended form.
    if (const DWORD target = SetTarget(); target != ERROR_SUCCESS)
        return target;
    m_log.Message(std::to_string(tables.files.size()) + " file(s) to install into '" + m_targetFolder + "'.");
    return ERROR_SUCCESS;
}

void CInstallerSession::LogProperties()
{
    std::string hidden;
    // With no properties there is nothing to mask. Otherwise the package is opened a second time,
    // only to read its hidden list.
    bool listRead = m_command.properties.empty();
    CMsiDatabase database;
    if (!listRead && database.OpenPackage(m_command.package) == ERROR_SUCCESS) {
        // The list is wrapped in ';' so that only whole names match: in ";A;PASSWORD;" PASSWORD is
        // found and PASS is not.
        hidden = ";" + ReadPackageProperty(database, "MsiHiddenProperties") + ";";
        listRead = true;
    }
    for (const auto& [name, value] : m_command.properties) {
        // When the hidden list could not be read, such as when the package does not open, every
        // value is logged as asterisks.
        const bool shown = listRead && hidden.find(";" + name + ";") == std::string::npos;
        m_log.Message("PROPERTY CHANGE: Adding " + name + " property. Its value is '" +
                      (shown ? value : std::string("**********")) + "'.");
    }
}

DWORD CInstallerSession::KeepProduct(const CPackageTables& tables, CMsiDatabase& database, CRollback& rollback)
{
    // Without a ProductCode nothing is registered, and the step succeeds.
    if (m_productCode.empty())
        return ERROR_SUCCESS;
    CInstalledProduct product;
    product.productCode = m_productCode;
    product.upgradeCode = m_upgradeCode;
    product.productName = m_productName;
    product.productVersion = m_productVersion;
    product.installDate = InstallDateToday();
    // This TARGETDIR ends with its separator (SetTarget), unlike m_targetFolder.
    product.installLocation = m_properties["TARGETDIR"];
    for (const CPackageFile& file : tables.files)
        product.files.push_back(m_targetFolder + "/" + file.name);
    // installLevel is 1 unless ParseDecimal reads a value from INSTALLLEVEL.
    std::uint64_t installLevel = 1;
    ParseDecimal(m_properties["INSTALLLEVEL"], installLevel);
    for (const CFeatureRow& feature : tables.features) {
        // A feature is local when its level is from 1 up to the install level. With INSTALLLEVEL
        // 3, level 2 is local, while levels 5 and 0 are absent.
        const bool local = feature.level > 0 && static_cast<std::uint64_t>(feature.level) <= installLevel;
        (local ? product.features : product.absentFeatures).push_back(feature.name);
    }
    CInstalledProduct previous;
    // The previous record is read before it is overwritten, for the undo below.
    const bool hadPrevious = LoadInstalledProduct(m_productCode, previous) == ERROR_SUCCESS;
    const std::string saved = InstalledPackagePath(m_productCode);
    const std::string staged = saved + ".new";
    ::unlink(staged.c_str());
    // The database copy is written beside its final place and renamed over it only after the
    // record is kept. Any failure removes the staged copy.
    if (MakeOwnerDirectories(saved.substr(0, saved.rfind('/'))) != 0 || database.SaveCopy(staged) != ERROR_SUCCESS || KeepInstalledProduct(product) != ERROR_SUCCESS ||
        MoveFileReplaceWriteThrough(staged, saved) != 0) {
        ::unlink(staged.c_str());
        return Failure(ERROR_INSTALL_FAILURE, "The product " + m_productCode + " could not be registered.");
    }
    // The undo puts back the previous record, or removes the record when none existed before.
    rollback.Add([previous, hadPrevious, code = m_productCode] {
        if (hadPrevious)
            KeepInstalledProduct(previous);
        else
            RemoveInstalledProduct(code);
    });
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
    // A product that an older installer kept has no database: its files are all it has.
    CMsiDatabase database;
    CPackageTables tables;
    const std::string saved = InstalledPackagePath(product.productCode);
    // Without a saved copy the tables stay empty, so only RemoveFiles and UnregisterProduct have
    // work. A copy that exists but cannot be read fails before anything is changed.
    if (::access(saved.c_str(), F_OK) == 0 &&
        (database.OpenSavedCopy(saved) != ERROR_SUCCESS || ReadPackageProperties(database, m_properties) != ERROR_SUCCESS ||
         ReadPackageTables(database, tables) != ERROR_SUCCESS))
        return Failure(ERROR_INSTALL_PACKAGE_INVALID, "The database of " + product.productCode + " cannot be read.");
    // These are set before the command properties, which may override them. TARGETDIR comes from
    // the recorded install location.
    m_properties["REMOVE"] = "ALL";
    m_properties["Installed"] = "1";
    m_properties["TARGETDIR"] = product.installLocation;
    for (const auto& [name, value] : m_command.properties)
        m_properties[name] = value;
    MarkInProgress(true);
    const DWORD result = RemoveProduct(database, tables, product);
    MarkInProgress(false);
    return result;
}

DWORD CInstallerSession::RemoveProduct(CMsiDatabase& database, const CPackageTables& tables,
                                       const CInstalledProduct& product)
{
    CRollback rollback;
    CInstallerActions actions(m_targetFolder, m_properties, m_log, rollback);
    // Services are stopped and deleted first, then registry values and files are removed, and the
    // product is unregistered last at 6600. Custom actions fall between these by their numbers.
    std::vector<CStep> steps = {
        {STOP_SERVICES, "StopServices", [&] { return actions.StopServices(tables.services); }},
        {DELETE_SERVICES, "DeleteServices", [&] { return actions.DeleteServices(tables.services); }},
        {REMOVE_REGISTRY_VALUES, "RemoveRegistryValues", [&] { return actions.RemoveRegistryValues(tables.registry); }},
        {REMOVE_FILES, "RemoveFiles", [&] { return actions.RemoveFiles(product.files); }},
        {REGISTER_PRODUCT, "UnregisterProduct",
         [&] {
             // If unregistering fails, rollback undoes the earlier removal steps. On success, the
             // undo keeps the full product record again.
             if (RemoveInstalledProduct(product.productCode) != ERROR_SUCCESS)
                 return Failure(ERROR_INSTALL_FAILURE, "The product " + product.productCode + " could not be unregistered.");
             rollback.Add([product] { KeepInstalledProduct(product); });
             m_log.Message("Product " + product.productCode + " removed.");
             return ERROR_SUCCESS;
         }},
    };
    for (const CCustomActionRow& action : tables.customActions) {
        steps.push_back({action.sequence, action.action,
                         [this, &action, &database, &actions] { return RunCustomAction(action, database, actions); }});
    }
    return RunSequence(std::move(steps), rollback);
}

void CInstallerSession::MarkInProgress(bool inProgress)
{
    CRegistryKey key;
    if (inProgress) {
        // The results of Create, Open and DeleteKey are not checked, so the mark never fails the
        // run.
        key.Create(HKEY_LOCAL_MACHINE, INSTALLER_IN_PROGRESS_KEY, KEY_WRITE);
    } else if (key.Open(HKEY_LOCAL_MACHINE, u"", KEY_WRITE) == ERROR_SUCCESS) {
        key.DeleteKey(INSTALLER_IN_PROGRESS_KEY);
    }
}

DWORD CInstallerSession::Failure(DWORD code, const std::string& text)
{
    // Logs the text, the code as CodeText shows it and the system's message for that code. It then
    // returns the code so callers can return Failure(...) directly.
    m_log.Message(text + " Error " + CodeText(code) + ": " + SystemMessageText(code));
    return code;
}

} // namespace ZorPlatform
