// Random numbers of the crypto API's quality (CryptGenRandom), from the
// kernel's random source.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Fills length bytes; false only when the kernel source fails.
bool CryptGenRandom(DWORD length, BYTE* buffer);

} // namespace ZorPlatform
