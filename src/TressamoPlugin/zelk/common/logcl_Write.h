// The log client's two entries that send a debug-log line to the antivirus
// server's log server as a LOG_WRITE command line (logcl_Command.h). They are
// declared apart from the rest of the log client because the debug log sends
// through them while the pipes and the command protocol, which they use, log
// through the debug log: the debug log reaches them from below, without
// including what lies above it. logcl_Command.cpp defines them.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

bool logcl_WriteLogW(std::int32_t time, ZorPlatform::DWORD processId, ZorPlatform::DWORD threadId, int level,
                     const char16_t* sourceFile, int line, const char16_t* text);
// The narrow form: source file and text are converted from the ANSI code page.
bool logcl_WriteLogA(std::int32_t time, ZorPlatform::DWORD processId, ZorPlatform::DWORD threadId, int level,
                     const char* sourceFile, int line, const char* text);
