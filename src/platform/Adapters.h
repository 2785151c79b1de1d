// Network adapters, as the IP helper's adapter list gives them: the physical
// adapters of the machine (those backed by a device), in interface order.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CAdapterInfo {
    std::string name;
    // The driver that serves the adapter; empty when the system does not say.
    std::string description;
    std::vector<BYTE> address;
};

// 0, or the errno value when the interface list cannot be read.
int GetAdaptersInfo(std::vector<CAdapterInfo>& adapters);

} // namespace ZorPlatform
