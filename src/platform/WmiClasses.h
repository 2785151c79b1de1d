// The Win32 classes of the WMI stand-in's root\cimv2 (platform/Wmi.h), with
// their instances read from the running system:
//   Win32_OperatingSystem  os-release, uname, /proc/stat (boot), /proc/meminfo
//   Win32_ComputerSystem   the host name, DMI, processors and memory
//   Win32_Process          the process snapshot (platform/ProcessSnapshot.h)
//   Win32_Service          the service manager (platform/Services.h)
//   Win32_LogicalDisk      the volumes (platform/Volumes.h) and statvfs
//   Win32_NetworkAdapter   the interfaces (platform/Adapters.h)
#pragma once

#include <string>
#include <vector>

#include "platform/Wmi.h"

namespace ZorPlatform {

std::vector<CWmiClassDefinition> Win32ClassDefinitions();

// The value of a key of an os-release text (quotes removed); empty when the
// text does not set it.
std::string OsReleaseValue(const std::string& text, const std::string& key);

} // namespace ZorPlatform
