// Trace output grouped by masks ("HTTP", "SSL", "Bio", ...). A line is written,
// as "[mask] text", only when wxLog allows the mask or "*".
#pragma once

#include <cstdarg>

#include <wx/log.h>
#include <wx/txtstrm.h>

#include "rpc/base/Export.h"
#include "rpc/base/Format.h"

namespace ZorRpc {

// Room for a whole trace line, the bracketed mask included; longer lines are cut.
constexpr size_t TRACE_LINE_MAX = 4095;

ZORRPC_API bool LogTraceIsEnabled(const wxString& mask);

// Writes "[mask] " and the text as a message-level entry, when enabled.
ZORRPC_API void LogTraceText(const wxString& mask, const wxString& text);

ZORRPC_API void LogTraceV(const wxString& mask, const wchar_t* format, va_list args);

template <typename... Args>
void LogTrace(const wxString& mask, const wchar_t* format, const Args&... args)
{
    if (LogTraceIsEnabled(mask))
        LogTraceText(mask, Format(format, args...));
}

// Writes the character count times (indentation of written documents).
ZORRPC_API void Indent(wxTextOutputStream& stream, int count, wxChar character);

} // namespace ZorRpc
