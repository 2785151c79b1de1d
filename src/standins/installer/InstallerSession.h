// One installation: the package of the command, with the transforms of its
// TRANSFORMS property applied in order before anything else, installed into
// the target folder (TARGETDIR, a Linux folder or a Windows one of the
// sandbox, created when missing) as the Windows Installer runs it, and
// recorded as an installed product (InstallerProducts.h) with its database
// when the package has a product code; or the removal of such a product.
// Values of the properties that the package's "MsiHiddenProperties" names
// (";" separated) are logged as asterisks, every value when that list cannot
// be read. While it runs it holds its log, the "_MSIExecute" mutex and the
// InstallerInProgress key; it verifies the package again, stops the service
// whose files it replaces (ServiceControl.h) and starts it again after.
//
// The sequence (InstallerActions.h) runs the package's custom actions by
// their sequence numbers among the standard actions: on install
// InstallFiles 4000, WriteRegistryValues 5000, InstallServices 5800,
// StartServices 5900 and RegisterProduct 6600; on removal (REMOVE="ALL",
// Installed="1") StopServices 1900, DeleteServices 2000, RemoveRegistryValues
// 2600, RemoveFiles 3500 and UnregisterProduct 6600. A failing action fails
// the whole with 1603 and rolls back what the earlier ones did.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/WinTypes.h"
#include "standins/installer/InstallerActions.h"
#include "standins/installer/InstallerCommand.h"
#include "standins/installer/InstallerConditions.h"
#include "standins/installer/InstallerLog.h"
#include "standins/installer/PackageTables.h"
#include "standins/installer/ServiceControl.h"

namespace ZorPlatform {

class CMsiDatabase;
struct CInstalledProduct;

class CInstallerSession {
public:
    explicit CInstallerSession(const CInstallerCommand& command);

    // The installation's result: ERROR_SUCCESS (or the code that
    // HVA_INSTALLER_RESULT asks for, Installer.h) or the Win32 code of its
    // failure (ERROR_INSTALL_LOG_FAILURE when not even the log can be
    // written).
    DWORD Run();

private:
    struct CStep {
        long long sequence;
        std::string name;
        std::function<DWORD()> run;
    };

    DWORD RunAsRequested();
    DWORD Install();
    DWORD Remove();
    DWORD InstallPackage(CMsiDatabase& database, const CPackageTables& tables);
    DWORD RemoveProduct(CMsiDatabase& database, const CPackageTables& tables, const CInstalledProduct& product);
    DWORD RunSequence(std::vector<CStep> steps, CRollback& rollback);
    DWORD RunCustomAction(const CCustomActionRow& action, CMsiDatabase& database, CInstallerActions& actions);
    void LogProperties();
    DWORD SetTarget();
    DWORD ApplyTransforms(CMsiDatabase& database);
    DWORD KeepProduct(const CPackageTables& tables, CMsiDatabase& database, CRollback& rollback);
    DWORD ReadPackage(CMsiDatabase& database, CPackageTables& tables);
    void MarkInProgress(bool inProgress);
    DWORD Failure(DWORD code, const std::string& text);

    const CInstallerCommand& m_command;
    std::string m_targetFolder;
    InstallerProperties m_properties;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_productCode;
    std::string m_upgradeCode;
    CInstallerLog m_log;
    CNamedMutex m_mutex;
    CServiceControl m_service;
};

// Success, also with a restart initiated (1641) or required (3010).
bool IsInstallerSuccess(DWORD result);

} // namespace ZorPlatform
