// The device setup class of modems, as the set-up API enables or disables a
// class's devices: here the USB devices with a modem interface (the
// communications class, abstract control model), switched through their
// "authorized" flag in sysfs. The sysfs root is "/sys", or the directory that
// the environment variable HVA_SYSFS_ROOT names.
#pragma once

#include <string>
#include <vector>

namespace ZorPlatform {

// The modem class's GUID, {4D36E96D-E325-11CE-BFC1-08002BE10318}.
constexpr const char* MODEM_CLASS_GUID = "{4D36E96D-E325-11CE-BFC1-08002BE10318}";

// The sysfs folders of the USB devices that have a modem interface.
std::vector<std::string> FindModemDevices();

// Authorizes (enable) or de-authorizes every modem device: 0, or the errno
// value of the last device that refused.
int SetModemDevicesEnabled(bool enable);

} // namespace ZorPlatform
