// One installation: the package of the command installed into the target
// folder (TARGETDIR), as the Windows Installer runs it, and recorded as an
// installed product (InstallerProducts.h) when the package has a product
// code; or the removal of such a product with the files it placed. Values of
// the properties that the package's "MsiHiddenProperties" names (";"
// separated) are logged as asterisks, every value when that list cannot be
// read. While it runs it
// holds its log, the "_MSIExecute" mutex and the InstallerInProgress key;
// it verifies the package again, stops the service whose files it replaces,
// replaces each file of the package's File table whole (a file is either the
// old or the new one, even after a crash) and starts the service again.
#pragma once

#include <string>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/WinTypes.h"
#include "platform/standins/installer/InstallerCommand.h"
#include "platform/standins/installer/InstallerLog.h"
#include "platform/standins/installer/ServiceControl.h"

namespace ZorPlatform {

class CMsiDatabase;

// A row of the File table.
struct CPackageFile {
    std::string name;
    unsigned mode = 0;
    std::string data;
};

class CInstallerSession {
public:
    explicit CInstallerSession(const CInstallerCommand& command);

    // The installation's result: ERROR_SUCCESS or the Win32 code of its
    // failure (ERROR_INSTALL_LOG_FAILURE when not even the log can be written).
    DWORD Run();

private:
    DWORD Install();
    DWORD Remove();
    void LogProperties();
    DWORD KeepProduct(const std::vector<CPackageFile>& files);
    DWORD ReadPackage(std::vector<CPackageFile>& files);
    DWORD ReplaceFiles(const std::vector<CPackageFile>& files);
    void MarkInProgress(bool inProgress);
    DWORD Failure(DWORD code, const std::string& text);

    const CInstallerCommand& m_command;
    std::string m_targetFolder;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_productCode;
    std::string m_upgradeCode;
    CInstallerLog m_log;
    CNamedMutex m_mutex;
    CServiceControl m_service;
};

// The rows of a package's File table, each a single file name in the target
// folder with permission bits only; ERROR_INSTALL_PACKAGE_INVALID otherwise.
DWORD ReadPackageFiles(CMsiDatabase& database, std::vector<CPackageFile>& files);

} // namespace ZorPlatform
