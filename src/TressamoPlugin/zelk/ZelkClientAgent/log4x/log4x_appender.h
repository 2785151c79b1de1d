// Appender types and instances: the context that the types' open, close, get
// and set functions receive, and the release of an instance. Internal to
// log4x.
#pragma once

#include "zelk/ZelkClientAgent/log4x/log4x_module.h"

namespace Log4x {

struct CAppenderContext {
    log4x_app* app;
    const log4x_apptype* type;
};

// The element query of a CAppenderContext.
int ContextQuery(void* context, int id, void** out);

// Closes the instance through its type (a failure changes nothing) and frees it.
void DestroyAppender(CModule& module, log4x_app* app);
void DestroyType(log4x_apptype* type);

} // namespace Log4x
