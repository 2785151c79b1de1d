// A module that links log4x, as each add-on module does: it exports only its
// probes, and reports the library's own failures nowhere.
#include "zelk/ZelkClientAgent/log4x/log4x.h"

extern "C" void log4x_diagnostic(const char*, ...) {}

#define PROBE extern "C" __attribute__((visibility("default")))

PROBE int ProbeInit()
{
    return log4x_init();
}

PROBE int ProbeDeinit()
{
    return log4x_deinit();
}

// The current domain after opening the name.
PROBE int ProbeOpenDomain(const char* name)
{
    return log4x_open_domain(name) == LOG4X_OK ? log4x_current_domain() : -1;
}

// The handle of a new debugger-output appender.
PROBE unsigned int ProbeOpenAppender(const char* name)
{
    log4x_handle handle = 0;
    if (log4x_register_appender_type(__ods_app_query) != LOG4X_OK ||
        log4x_open_appender(name, "outputdebugstring", nullptr, 0, &handle, nullptr) != LOG4X_OK)
        return 0;
    return handle;
}
