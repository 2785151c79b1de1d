// A module that links the add-on library, as each add-on module does: it
// exports only its probes.
#include "zelk/common/DebugLog.h"

extern "C" __attribute__((visibility("default"))) void ProbeWriteDebugLog()
{
    WriteDebugLog(68, u"probe", 1, u"from a module");
}

extern "C" __attribute__((visibility("default"))) bool ProbeDebugLogSendEnabled()
{
    return DebugLogState().sendEnabled;
}
