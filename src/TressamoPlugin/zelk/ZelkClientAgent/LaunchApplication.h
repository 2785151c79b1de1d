// Programs that the client deployment agent starts: the control utility that
// activates the agent, and the runner of its own copy at removal.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

// The setting (milliseconds) for how long a waited-for program may run.
constexpr const char* LAUNCH_WAIT_SETTING = "HVA_ZELK_LAUNCH_WAIT_MS";
// Ten minutes.
constexpr unsigned LAUNCH_WAIT_MS = 600000;

// Starts the program (a Windows path) with the arguments as its argument
// vector, the caller's standard input, output and error, and a process group
// of its own. Without wait: 0 once it runs. With wait: its exit code, or
// WAIT_TIMEOUT (258) when the setting's time passes first, after its process
// group was ended. A program that cannot be started: the system error.
ZorPlatform::DWORD LaunchApplication(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                     bool wait);
