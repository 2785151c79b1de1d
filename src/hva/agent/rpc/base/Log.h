// The system's log calls: Windows-convention formats (see Format.h) handed to the
// active wxLog target. Messages begin with the class and method name and " - ".
#pragma once

#include <wx/log.h>

#include "rpc/base/Export.h"
#include "rpc/base/Format.h"

namespace ZorRpc {

// wxWidgets queues the messages of worker threads for the main thread. A program
// whose log target must see every message at once, on the thread that logged it
// (the agent turns messages into events), switches that off here.
ZORRPC_API void SetLogOnCallingThread(bool onCallingThread);

// True when a message of this level would reach a log target.
ZORRPC_API bool LogLevelEnabled(wxLogLevel level);

// Hands one finished message to the log dispatcher.
ZORRPC_API void LogText(wxLogLevel level, const wxString& text);

// An error message with a system error code; the dispatcher appends its text.
ZORRPC_API void LogSysText(const wxString& text, long code);

template <typename... Args>
void LogAt(wxLogLevel level, const wchar_t* format, const Args&... args)
{
    if (LogLevelEnabled(level))
        LogText(level, Format(format, args...));
}

template <typename... Args>
void LogError(const wchar_t* format, const Args&... args) { LogAt(wxLOG_Error, format, args...); }

template <typename... Args>
void LogWarning(const wchar_t* format, const Args&... args) { LogAt(wxLOG_Warning, format, args...); }

template <typename... Args>
void LogMessage(const wchar_t* format, const Args&... args) { LogAt(wxLOG_Message, format, args...); }

template <typename... Args>
void LogInfo(const wchar_t* format, const Args&... args) { LogAt(wxLOG_Info, format, args...); }

// Written only when the log is verbose, as wxLogVerbose.
template <typename... Args>
void LogVerbose(const wchar_t* format, const Args&... args)
{
    if (wxLog::GetVerbose())
        LogAt(wxLOG_Info, format, args...);
}

template <typename... Args>
void LogDebug(const wchar_t* format, const Args&... args) { LogAt(wxLOG_Debug, format, args...); }

// A system error with an explicit code (a C error number or a Win32 code).
template <typename... Args>
void LogSysErrorCode(long code, const wchar_t* format, const Args&... args)
{
    if (LogLevelEnabled(wxLOG_Error))
        LogSysText(Format(format, args...), code);
}

// A system error with the calling thread's errno.
template <typename... Args>
void LogSysError(const wchar_t* format, const Args&... args)
{
    long code = wxSysErrorCode();
    LogSysErrorCode(code, format, args...);
}

} // namespace ZorRpc
