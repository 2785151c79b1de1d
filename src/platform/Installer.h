// The Windows Installer as the agent's software update uses it: the state that
// says an installation runs (the "_MSIExecute" mutex, NamedMutex.h, and
// registry keys), the certificate store of the publishers whose packages it
// installs, and the start of the installer program of ours (msiexec,
// src/standins/installer). Packages and their databases:
// InstallerDatabase.h.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The installer's results beside the system's own codes (WinTypes.h): a
// transform that cannot be applied, and success with a restart initiated or
// still required.
constexpr DWORD ERROR_INSTALL_TRANSFORM_FAILURE = 1624;
constexpr DWORD ERROR_SUCCESS_REBOOT_INITIATED = 1641;
constexpr DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

// The mutex that an installation holds while it runs.
constexpr char INSTALLER_MUTEX_NAME[] = "_MSIExecute";
// Keys under HKEY_LOCAL_MACHINE: the first exists while an installation runs,
// the second while a rollback of one is pending.
constexpr char16_t INSTALLER_IN_PROGRESS_KEY[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\InstallerInProgress";
constexpr char16_t INSTALLER_ROLLBACK_KEY[] = u"Software\\Policies\\Microsoft\\Windows\\Installer\\Rollback";
// The local-machine certificate store (CertificateStores.h) of the
// certificates that may sign packages, set when the system is installed.
constexpr char INSTALLER_TRUST_STORE[] = "TrustedPublisher";

// How long an installation waits for the mutex before it gives up: 60 s, or
// the milliseconds of the setting HVA_INSTALLER_MUTEX_WAIT_MS (environment).
unsigned InstallerMutexWaitMs();

// The installer learns from its environment which service it stops before it
// replaces files and starts again after: a service record of Services.h
// (HVA_INSTALLER_SERVICE, the service's name) or a systemd unit
// (HVA_INSTALLER_UNIT, the unit's name).
constexpr char INSTALLER_SERVICE_VARIABLE[] = "HVA_INSTALLER_SERVICE";
constexpr char INSTALLER_UNIT_VARIABLE[] = "HVA_INSTALLER_UNIT";

// The result that the installer program gives whatever the package (for
// the tests of its callers): HVA_INSTALLER_RESULT=1603 fails an installation
// or removal before anything changes; 1641 or 3010 let it run and give that
// code when it succeeded. Unset or another value: the installation's own.
constexpr char INSTALLER_RESULT_VARIABLE[] = "HVA_INSTALLER_RESULT";
// The code the variable asks for; ERROR_SUCCESS when it asks for none.
DWORD RequestedInstallerResult();

// The calling process's environment without the two variables above.
std::vector<std::string> EnvironmentWithoutInstallerService();

// Starts the installer program with the arguments, detached from the caller
// (StartDetachedProcess), for the caller's service: when systemd supervises
// the caller, in a transient systemd unit of its own, so that stopping the
// service does not stop the installer, and with the service's unit
// ("<name>.service"); otherwise with the service's record. 0 and the process
// id, or the errno value of the failure.
int StartInstaller(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& serviceName, long& processId);

} // namespace ZorPlatform
