// After the agent's package is installed: registering the client plug-in and
// reporting it, waiting until the agent listens on its port, and activating
// the agent with the antivirus server as its manager through the control
// utility. Custom actions of the agent's package and rundll-style entries.
#pragma once

#include <cstdint>

#include "platform/InstallerCalls.h"
#include "zelk/ZelkClientAgent/AgentModule.h"

// The agent's listen port, fixed: the agent's settings are not read.
constexpr std::uint16_t AGENT_LISTEN_PORT = 4118;

// Results of ActivateW.
enum : int {
    ACTIVATION_DONE = 0,
    ACTIVATION_NO_UTILITY = 100,
    ACTIVATION_NO_SERVER = 200,
    ACTIVATION_NO_CERTIFICATE = 300,
    ACTIVATION_ALREADY_DONE = 1000,
};

// The installer's failure result.
constexpr ZorPlatform::UINT INSTALL_FAILURE = 1603;

// Registers the client plug-in (client folder, agent version, plug-in
// version) and reports the outcome as message 1: 1 when registered, 0 when
// not (reported with status 8).
int RegisterAndReport(const char16_t* clientFolder, const char16_t* agentVersion, const char16_t* pluginVersion);

// Custom actions: the CustomActionData "<plug-in version>;<agent
// version>;<client folder>" registered and reported, 1603 when it is missing
// or malformed, else 0.
ZELK_CLIENT_EXPORT ZorPlatform::UINT RegisterAndReportMSI(ZorPlatform::MSIHANDLE installer);
// 0 once something listens on port 4118 of the machine, 1603 when nothing
// does within 120 tries 10 seconds apart or the TCP table cannot be read.
ZELK_CLIENT_EXPORT ZorPlatform::UINT WaitForAgentInitMSI(ZorPlatform::MSIHANDLE installer);
// Runs ActivateW with standard output and error in a temporary file and
// logs what it printed: 0, or 1603 when no temporary file can be made.
ZELK_CLIENT_EXPORT ZorPlatform::UINT ActivateMSI(ZorPlatform::MSIHANDLE installer);

// rundll32 entries (window, instance, command line, show flag).
// The command line as CustomActionData: RegisterAndReportMSI's results.
ZELK_CLIENT_EXPORT ZorPlatform::UINT RegisterAndReportMSIW(void* window, void* instance, char16_t* commandLine, int show);
ZELK_CLIENT_EXPORT ZorPlatform::UINT WaitForAgentInitMSIW(void* window, void* instance, char16_t* commandLine, int show);
ZELK_CLIENT_EXPORT ZorPlatform::UINT ActivateMSIW(void* window, void* instance, char16_t* commandLine, int show);
// The activation: hva_control "-a" "hvm://<Server>/" "ZelkGUID:<GUID>" with
// the antivirus client's values; the ACTIVATION_ results, else the utility's
// exit code or the system error of starting it.
ZELK_CLIENT_EXPORT int ActivateW(void* window, void* instance, char16_t* commandLine, int show);
