// The actions of an installation or removal, each of which leaves what it
// undoes and what it finishes to the rollback: a failure later in the
// sequence puts back what the earlier ones changed (files, registry values,
// services), success drops the kept copies.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "standins/installer/InstallerConditions.h"
#include "standins/installer/PackageTables.h"

namespace ZorPlatform {

class CInstallerLog;

class CRollback {
public:
    void Add(std::function<void()> undo, std::function<void()> commit = nullptr);
    // Undoes every change, the last first.
    void Undo();
    // Keeps every change.
    void Commit();

private:
    struct CChange {
        std::function<void()> undo;
        std::function<void()> commit;
    };
    std::vector<CChange> m_changes;
};

class CInstallerActions {
public:
    // targetFolder: the Linux folder of TARGETDIR.
    CInstallerActions(const std::string& targetFolder, const InstallerProperties& properties, CInstallerLog& log,
                      CRollback& rollback);

    // Each file written whole beside its target and then renamed over it (a
    // file is either the old or the new one, even after a crash).
    DWORD InstallFiles(const std::vector<CPackageFile>& files);
    DWORD RemoveFiles(const std::vector<std::string>& paths);
    DWORD WriteRegistryValues(const std::vector<CRegistryRow>& rows);
    // A key left empty goes with its last value.
    DWORD RemoveRegistryValues(const std::vector<CRegistryRow>& rows);
    // The services of the ServiceInstall table, their programs in the target
    // folder.
    DWORD InstallServices(const std::vector<CServiceRow>& services);
    // Those whose events ask for it.
    DWORD StartServices(const std::vector<CServiceRow>& services);
    DWORD StopServices(const std::vector<CServiceRow>& services);
    DWORD DeleteServices(const std::vector<CServiceRow>& services);
    // The action's entry in the custom-action server, its library written
    // from the bytes to an owner-only file: a deferred action sees its
    // CustomActionData (the formatted property of its name) and ProductCode,
    // an immediate one the properties that are not hidden. ERROR_SUCCESS, or
    // ERROR_INSTALL_FAILURE when it returned anything else (unless its result
    // is ignored) or could not run.
    DWORD RunCustomAction(const CCustomActionRow& action, const std::string& library,
                          const std::vector<std::string>& hidden);

private:
    DWORD Failure(const std::string& text);
    std::string ServiceProgram(const CServiceRow& service) const;

    std::string m_targetFolder;
    const InstallerProperties& m_properties;
    CInstallerLog& m_log;
    CRollback& m_rollback;
};

// The custom-action server: the program msi_custom_action beside the
// installer program.
std::string CustomActionServerPath();

} // namespace ZorPlatform
