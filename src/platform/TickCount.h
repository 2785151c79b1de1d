// GetTickCount: milliseconds since the system started, in 32 bits that wrap
// after 49.7 days. Tests move it (the wrap, a pause that has passed) through
// an offset kept in the environment variable HVA_TICK_OFFSET_MS, so programs
// a test starts afterwards see the same moved clock.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace ZorPlatform {

DWORD GetTickCount();

// The environment variable that holds the offset (signed milliseconds).
constexpr const char* TICK_OFFSET_VARIABLE = "HVA_TICK_OFFSET_MS";

// Moves the clock of this process, and of the programs it starts from now
// on, so that GetTickCount gives value now. Call it while no other thread
// reads the environment.
void SetTickCount(DWORD value);
// Moves the clock forward by milliseconds; the same caveat.
void AdvanceTickCount(DWORD milliseconds);
// Stops the clock of this process where it stands, so that a test can say
// exactly when something happened; the two calls above still move it. The
// programs it starts keep a running clock.
void FreezeTickCount(bool frozen);

} // namespace ZorPlatform
