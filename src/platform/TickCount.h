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

// The environment variable that makes Sleep move the clock instead of
// waiting: "1" in tests, so that long pauses of retry loops show on the tick
// count at once.
constexpr const char* SLEEP_MOVES_TICK_VARIABLE = "HVA_SLEEP_MOVES_TICK";

// Sleep: the calling thread waits the milliseconds; with the variable above
// set to "1" the clock of this process moves forward by them instead (the
// caveat of AdvanceTickCount applies).
void Sleep(DWORD milliseconds);

} // namespace ZorPlatform
