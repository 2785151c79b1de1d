/*
 * Gives the wall-clock time, or a fixed time when one has been set. The fixed time lives in a
 * function-local atomic that starts from the environment variable on first use. FixClock and
 * ReleaseClock write both the atomic and the variable, so this module and the programs started
 * afterwards agree. CurrentTime returns seconds, and GetLocalTime and GetSystemTime break the same
 * instant down through localtime_r or gmtime_r.
 */
#include "platform/SystemClock.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

namespace ZorPlatform {

namespace {

// Marks "no fixed time", so a fixed time equal to LLONG_MIN would read as a running clock.
constexpr long long RUNNING = LLONG_MIN;

// RUNNING, or the fixed time; read from the environment once per module.
std::atomic<long long>& FixedTime()
{
    static std::atomic<long long> fixed{[] {
        const char* text = std::getenv(FIXED_CLOCK_VARIABLE);
        // strtoll turns a non-numeric value into 0, which stands the clock at the epoch.
        return text ? std::strtoll(text, nullptr, 10) : RUNNING;
    }()};
    return fixed;
}

} // namespace

std::time_t CurrentTime()
{
    const long long fixed = FixedTime().load(std::memory_order_relaxed);
    if (fixed != RUNNING)
        return static_cast<std::time_t>(fixed);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

namespace {

// The clock's time broken down by the conversion (localtime_r or gmtime_r).
void BreakDownNow(SYSTEMTIME& time, std::tm* (*convert)(const std::time_t*, std::tm*))
{
    const long long fixed = FixedTime().load(std::memory_order_relaxed);
    timespec now{};
    if (fixed != RUNNING)
        now.tv_sec = static_cast<std::time_t>(fixed);
    else
        clock_gettime(CLOCK_REALTIME, &now);
    std::tm broken{};
    convert(&now.tv_sec, &broken);
    time.wYear = static_cast<WORD>(broken.tm_year + 1900);
    time.wMonth = static_cast<WORD>(broken.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(broken.tm_wday);
    time.wDay = static_cast<WORD>(broken.tm_mday);
    time.wHour = static_cast<WORD>(broken.tm_hour);
    time.wMinute = static_cast<WORD>(broken.tm_min);
    time.wSecond = static_cast<WORD>(broken.tm_sec);
    // With a fixed time tv_nsec stays 0, so the milliseconds read 0.
    time.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

} // namespace

void GetLocalTime(SYSTEMTIME& time)
{
    BreakDownNow(time, localtime_r);
}

void GetSystemTime(SYSTEMTIME& time)
{
    BreakDownNow(time, gmtime_r);
}

void FixClock(std::time_t time)
{
    FixedTime() = static_cast<long long>(time);
    setenv(FIXED_CLOCK_VARIABLE, std::to_string(static_cast<long long>(time)).c_str(), 1);
}

void ReleaseClock()
{
    FixedTime() = RUNNING;
    unsetenv(FIXED_CLOCK_VARIABLE);
}

} // namespace ZorPlatform
