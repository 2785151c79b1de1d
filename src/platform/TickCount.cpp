/*
 * Derives the tick count from CLOCK_BOOTTIME, which keeps counting through suspend, plus an offset
 * read once from the environment and written back there on every change. While the clock is
 * frozen, the stored boot-time value stands in for it, so SetTickCount and AdvanceTickCount still
 * shift the offset.
 */
#include "platform/TickCount.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace ZorPlatform {

namespace {

std::int64_t BootMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::atomic<std::int64_t>& Offset()
{
    // Read once, on first use; a missing variable, or text that strtoll cannot parse, gives 0.
    static std::atomic<std::int64_t> offset{[] {
        const char* text = std::getenv(TICK_OFFSET_VARIABLE);
        return text ? std::strtoll(text, nullptr, 10) : 0LL;
    }()};
    return offset;
}

// The stopped clock's value; -1 while it runs.
std::atomic<std::int64_t> g_frozenAt{-1};

void StoreOffset(std::int64_t offset)
{
    Offset() = offset;
    setenv(TICK_OFFSET_VARIABLE, std::to_string(offset).c_str(), 1);
}

} // namespace

DWORD GetTickCount()
{
    const std::int64_t frozenAt = g_frozenAt.load();
    const std::int64_t now = frozenAt >= 0 ? frozenAt : BootMilliseconds();
    // The 64-bit sum is cut to 32 bits, so it wraps, negative sums too: boot time 1000 with offset
    // -2000 gives 4294966296.
    return static_cast<DWORD>(static_cast<std::uint64_t>(now + Offset().load()));
}

void SetTickCount(DWORD value)
{
    const std::int64_t frozenAt = g_frozenAt.load();
    // The offset is chosen so that the current reading, frozen or running, plus it equals value
    // exactly.
    StoreOffset(static_cast<std::int64_t>(value) - (frozenAt >= 0 ? frozenAt : BootMilliseconds()));
}

void AdvanceTickCount(DWORD milliseconds)
{
    StoreOffset(Offset().load() + milliseconds);
}

void FreezeTickCount(bool frozen)
{
    const std::int64_t now = BootMilliseconds();
    const std::int64_t frozenAt = g_frozenAt.exchange(frozen ? now : -1);
    // The clock goes on from the value it stopped at, either way.
    if (frozenAt >= 0)
        StoreOffset(Offset().load() + frozenAt - now);
}

void Sleep(DWORD milliseconds)
{
    const char* movesTick = std::getenv(SLEEP_MOVES_TICK_VARIABLE);
    if (movesTick && std::string(movesTick) == "1")
        AdvanceTickCount(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace ZorPlatform
