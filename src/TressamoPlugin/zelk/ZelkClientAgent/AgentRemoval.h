// Removing the agent from a client: its installer products, the client
// plug-in's registration, files and key, the report to the server plug-in,
// and the client folder, deleted by a copy of this module run from a private
// temporary folder. rundll-style entries and the package's custom actions.
#pragma once

#include <cstdint>

#include "platform/InstallerCalls.h"
#include "zelk/ZelkClientAgent/AgentModule.h"

// UninstallZelk's result when the removal stopped (reported with status 10 or 11).
constexpr std::int32_t REMOVAL_STOPPED = -10001;

// Removes the agent's products, the registration (unless a removed product
// had the agent feature, whose own removal unregisters), the plug-in files
// and the add-on's key: 0, or REMOVAL_STOPPED.
std::int32_t UninstallZelk();

// rundll32 entries (window, instance, command line, show flag; the arguments
// are not used).
// The whole removal, ending with the copy started as "UninstallZelkClient".
ZELK_CLIENT_EXPORT void UninstallW(void* window, void* instance, char16_t* commandLine, int show);
// Deletes the client folder: five tries, five seconds apart.
ZELK_CLIENT_EXPORT void UninstallZelkClientW(void* window, void* instance, char16_t* commandLine, int show);

// Custom actions: 0 whatever the add-on manager answered.
ZELK_CLIENT_EXPORT ZorPlatform::UINT UnloadClientPluginMSI(ZorPlatform::MSIHANDLE installer);
ZELK_CLIENT_EXPORT ZorPlatform::UINT UnregisterZELKClientWithVantorMSI(ZorPlatform::MSIHANDLE installer);
