#include "platform/TickCount.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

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
    static std::atomic<std::int64_t> offset{[] {
        const char* text = std::getenv(TICK_OFFSET_VARIABLE);
        return text ? std::strtoll(text, nullptr, 10) : 0LL;
    }()};
    return offset;
}

void StoreOffset(std::int64_t offset)
{
    Offset() = offset;
    setenv(TICK_OFFSET_VARIABLE, std::to_string(offset).c_str(), 1);
}

} // namespace

DWORD GetTickCount()
{
    return static_cast<DWORD>(static_cast<std::uint64_t>(BootMilliseconds() + Offset().load()));
}

void SetTickCount(DWORD value)
{
    StoreOffset(static_cast<std::int64_t>(value) - BootMilliseconds());
}

void AdvanceTickCount(DWORD milliseconds)
{
    StoreOffset(Offset().load() + milliseconds);
}

} // namespace ZorPlatform
