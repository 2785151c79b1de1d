// The IP helper's route choice: the interface through which the host would
// send to an IPv4 address, as the kernel's routing table chooses it (the
// route query of "ip route get").
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;

// The index of the interface toward the address (network byte order): 0, or
// ERROR_NETWORK_UNREACHABLE without a route, or another Win32 code.
DWORD GetBestInterface(DWORD destination, DWORD& bestIndex);

// The answer of the kernel to a route query: the output interface of the
// route it holds, or the error it reports, as GetBestInterface answers.
DWORD ParseRouteAnswer(const BYTE* bytes, size_t length, DWORD& bestIndex);

} // namespace ZorPlatform
