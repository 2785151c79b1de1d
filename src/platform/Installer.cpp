/*
 * Reads the installer's settings from the environment and starts the installer program detached
 * from the caller. Environment variables give the mutex wait, a forced result code and the service
 * the installer stops and restarts. StartInstaller passes that service on as a systemd unit when
 * NOTIFY_SOCKET shows the caller is supervised, and as a service name otherwise. Copies of both
 * service variables that were inherited are stripped first, so the child sees only the one set
 * here.
 */
#include "platform/Installer.h"

#include <cstdlib>
#include <string>

#include "platform/Environment.h"
#include "platform/Processes.h"

namespace ZorPlatform {

namespace {

constexpr unsigned DEFAULT_MUTEX_WAIT_MS = 60000;

// As the service shell decides it (Services.h): systemd gave the program its
// notification socket.
bool SupervisedBySystemd()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // The variable must be set and not empty.
    return socket && *socket;
}

bool IsInstallerVariable(const std::string& variable)
{
    for (const char* name : {INSTALLER_SERVICE_VARIABLE, INSTALLER_UNIT_VARIABLE}) {
        const std::string prefix = std::string(name) + "=";
        // The match includes the "=", so a variable whose name only begins with the same text,
        // such as HVA_INSTALLER_SERVICE_X, is kept.
        if (variable.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

unsigned InstallerMutexWaitMs()
{
    // Without the setting, the wait is 60000 ms.
    return MillisecondsSetting("HVA_INSTALLER_MUTEX_WAIT_MS", DEFAULT_MUTEX_WAIT_MS);
}

DWORD RequestedInstallerResult()
{
    const char* value = std::getenv(INSTALLER_RESULT_VARIABLE);
    const std::string code = value ? value : "";
    // Only the exact decimal text matches: "1641" gives 1641, while " 1641", "01641" or an unset
    // variable give ERROR_SUCCESS.
    for (const DWORD result : {ERROR_INSTALL_FAILURE, ERROR_SUCCESS_REBOOT_INITIATED, ERROR_SUCCESS_REBOOT_REQUIRED}) {
        if (code == std::to_string(result))
            return result;
    }
    return ERROR_SUCCESS;
}

std::vector<std::string> EnvironmentWithoutInstallerService()
{
    std::vector<std::string> environment;
    for (const std::string& variable : CurrentEnvironment()) {
        if (!IsInstallerVariable(variable))
            environment.push_back(variable);
    }
    return environment;
}

int StartInstaller(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& serviceName, long& processId)
{
    std::vector<std::string> environment = EnvironmentWithoutInstallerService();
    std::vector<std::string> command;
    if (SupervisedBySystemd()) {
        // systemd-run moves itself into a new scope and then becomes the
        // installer, so the process id is the installer's.
        command = {"systemd-run", "--scope", "--collect", "--quiet", "--description=Installer for " + serviceName, "--"};
        // The unit variable gets the full unit name, "<name>.service".
        environment.push_back(std::string(INSTALLER_UNIT_VARIABLE) + "=" + serviceName + ".service");
    } else {
        environment.push_back(std::string(INSTALLER_SERVICE_VARIABLE) + "=" + serviceName);
    }
    // The program comes after systemd-run's "--", so its own arguments are not read as systemd-run
    // options.
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return StartDetachedProcess(command, environment, processId);
}

} // namespace ZorPlatform
