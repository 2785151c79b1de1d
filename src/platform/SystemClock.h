// The wall clock (GetLocalTime, GetSystemTime and the C run-time's time), which tests stand
// still at a chosen time. The fixed time is kept in the environment variable
// HVA_FIXED_CLOCK, so every module's copy of the platform layer, and the
// programs a test starts afterwards, read the same clock.
#pragma once

#include <ctime>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Seconds since 1970 (UTC).
std::time_t CurrentTime();
// The current time broken down in the local time zone (TZ).
void GetLocalTime(SYSTEMTIME& time);
// The current time broken down in UTC.
void GetSystemTime(SYSTEMTIME& time);

// The environment variable that holds the fixed time (seconds since 1970).
constexpr const char* FIXED_CLOCK_VARIABLE = "HVA_FIXED_CLOCK";

// Stands the clock of this process, and of the programs it starts from now
// on, still at the time; ReleaseClock lets it run again. Call them while no
// other thread reads the environment.
void FixClock(std::time_t time);
void ReleaseClock();

} // namespace ZorPlatform
