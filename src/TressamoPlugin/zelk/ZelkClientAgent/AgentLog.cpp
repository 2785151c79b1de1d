#include "zelk/ZelkClientAgent/AgentLog.h"

#include <cstdarg>

#include "platform/WinPrintf.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/common/DebugLog.h"

namespace {

constexpr int DIAGNOSTIC_SIZE = 1024;

} // namespace

// log4x's own failures go to the debug log.
extern "C" void log4x_diagnostic(const char* format, ...)
{
    char text[DIAGNOSTIC_SIZE];
    va_list args;
    va_start(args, format);
    ZorPlatform::_vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    WriteDebugLogA(4, "AgentLog", __LINE__, "%s", text);
}

void AgentLog(int level, const char16_t* format, ...)
{
    // The module opens one domain, its own; it stays the current one.
    const int domain = log4x_current_domain();
    if (domain == 0 || log4x_is_level_enabled(level) != 1)
        return;
    va_list args;
    va_start(args, format);
    log4x_vprint_w(domain, level, nullptr, format, args);
    va_end(args);
}
