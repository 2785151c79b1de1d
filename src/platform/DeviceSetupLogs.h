// The logs of the system's device and software set-up (Windows keeps them as
// the setupapi logs): the installer's logs of the system's own set-up, the
// package manager's log and the kernel's message buffer, in which drivers and
// devices report themselves.
#pragma once

#include <string>
#include <vector>

namespace ZorPlatform {

// The log files, in this order: those of the system's installation (a folder
// of the installer, sorted by name), then the package manager's log. Files
// that are not there are left out.
std::vector<std::string> DeviceSetupLogFiles();

// The kernel's message buffer as text; false (errno set) when it may not be
// read.
bool ReadKernelMessages(std::string& text);

} // namespace ZorPlatform
