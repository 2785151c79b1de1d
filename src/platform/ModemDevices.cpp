/*
 * Finds USB devices under sysfs whose interfaces include a communications-class interface with the
 * modem subclass, and switches them by writing their "authorized" flag. The device folders are
 * listed, each device's interface folders are matched by name prefix, and their class files are
 * compared with the wanted codes.
 */
#include "platform/ModemDevices.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <dirent.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// The communications class and its abstract control model: a modem.
constexpr const char* COMMUNICATIONS_CLASS = "02";
constexpr const char* MODEM_SUBCLASS = "02";

std::string SysfsRoot()
{
    const char* root = std::getenv("HVA_SYSFS_ROOT");
    // An empty HVA_SYSFS_ROOT counts as unset.
    return root && *root ? root : "/sys";
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    // A folder that cannot be opened gives no names, so no devices are found rather than an error.
    if (!directory)
        return names;
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(directory);
    return names;
}

// A device's interfaces are named after it: "<device>:<configuration>.<interface>".
bool HasModemInterface(const std::string& folder, const std::string& device)
{
    for (const std::string& name : Entries(folder)) {
        // The prefix includes the colon, so device "1-2" matches "1-2:1.0" but not "1-2.1:1.0".
        if (name.compare(0, device.size() + 1, device + ":") != 0)
            continue;
        const std::string interface = folder + "/" + name;
        if (ReadFirstLine(interface + "/bInterfaceClass") == COMMUNICATIONS_CLASS &&
            ReadFirstLine(interface + "/bInterfaceSubClass") == MODEM_SUBCLASS)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> FindModemDevices()
{
    const std::string folder = SysfsRoot() + "/bus/usb/devices";
    std::vector<std::string> devices;
    for (const std::string& name : Entries(folder)) {
        // Names with a colon are interfaces, not devices.
        if (name.find(':') == std::string::npos && HasModemInterface(folder, name))
            devices.push_back(folder + "/" + name);
    }
    return devices;
}

int SetModemDevicesEnabled(bool enable)
{
    int result = 0;
    for (const std::string& device : FindModemDevices()) {
        std::ofstream flag(device + "/authorized");
        flag << (enable ? "1" : "0") << '\n';
        flag.flush();
        if (!flag)
            result = errno ? errno : EIO;
    }
    return result;
}

} // namespace ZorPlatform
