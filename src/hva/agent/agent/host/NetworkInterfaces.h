// The host's network interfaces as the agent reports them: every adapter but
// the loopback, with its MAC address, DHCP flag and IPv4 addresses; the
// members of a network bridge are listed under the bridge's name and the
// bridge's own virtual adapter is left out.
#pragma once

#include <vector>

#include <wx/string.h>

#include "platform/Adapters.h"
#include "platform/WinTypes.h"
#include "rpc/config/Interfaces.h"

namespace ZorAgent {

// Appends the host's interfaces; false with the code and the text
// "GetAdaptersInfo() failed." set when the adapters cannot be listed.
bool GetInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText);

// The same over a given adapter list (the platform's, or a test's).
void AddInterfaces(ZorRpc::CInterfaces& list, const std::vector<ZorPlatform::CAdapterAddresses>& adapters);

} // namespace ZorAgent
