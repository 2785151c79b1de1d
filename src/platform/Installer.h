// The Windows Installer as the agent's software update uses it: the state that
// says an installation runs (the "_MSIExecute" mutex, NamedMutex.h, and
// registry keys), the certificate store of the publishers whose packages it
// installs, and the start of the installer program of ours (msiexec,
// src/platform/standins/installer). Packages and their databases:
// InstallerDatabase.h.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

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
