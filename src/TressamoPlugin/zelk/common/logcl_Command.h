// The log client: LOG_WRITE command lines to the antivirus server's log
// server, one pipe connection per line. The line is a host command line
// (util_brix_cmdHandler.h) of eight TAB-separated tokens: "LOG_WRITE", the
// time (seconds since 1970, signed 32-bit), the process id, the thread id,
// the level, the source file, the source line and the log line; it travels as
// UTF-16 with its terminating NUL. The write entries are in logcl_Write.h.
#pragma once

#include "zelk/common/logcl_Write.h"

constexpr const char16_t* LOG_SERVER_PIPE_NAME = u"Log_ServerNamePipe";

// Sends one command line; its own failures go to the trace library only.
bool logcl_SendToLogServer(const char16_t* commandLine);
