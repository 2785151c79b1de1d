// The log client: LOG_WRITE command lines to the antivirus server's log
// server, one pipe connection per line. The line is a host command line
// (util_brix_cmdHandler.h) of eight TAB-separated tokens: "LOG_WRITE", the
// time (seconds since 1970, signed 32-bit), the process id, the thread id,
// the level, the source file, the source line and the log line; it travels as
// UTF-16 with its terminating NUL.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

constexpr const char16_t* LOG_SERVER_PIPE_NAME = u"Log_ServerNamePipe";

bool logcl_WriteLogW(std::int32_t time, ZorPlatform::DWORD processId, ZorPlatform::DWORD threadId, int level,
                     const char16_t* sourceFile, int line, const char16_t* text);
// The narrow form: source file and text are converted from the ANSI code page.
bool logcl_WriteLogA(std::int32_t time, ZorPlatform::DWORD processId, ZorPlatform::DWORD threadId, int level,
                     const char* sourceFile, int line, const char* text);
// Sends one command line; its own failures go to the trace library only.
bool logcl_SendToLogServer(const char16_t* commandLine);
