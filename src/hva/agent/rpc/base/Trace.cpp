/*
 * Gates and writes trace lines: LogTraceIsEnabled is checked before any formatting, so a disabled
 * mask costs no string building.
 */
#include "rpc/base/Trace.h"

#include "rpc/base/Log.h"

namespace ZorRpc {

bool LogTraceIsEnabled(const wxString& mask)
{
    // Most programs run without any trace mask: answer that without a lock.
    if (wxLog::GetTraceMasks().empty())
        return false;
    if (!wxLog::IsEnabled() || wxLog::GetActiveTarget() == nullptr)
        return false;
    // An allowed mask of "*" enables every mask.
    return wxLog::IsAllowedTraceMask(mask) || wxLog::IsAllowedTraceMask(wxS("*"));
}

void LogTraceText(const wxString& mask, const wxString& text)
{
    if (!LogTraceIsEnabled(mask))
        return;
    wxString line;
    // The 3 covers "[" and "] ".
    line.reserve(mask.length() + 3 + text.length());
    line << wxS('[') << mask << wxS("] ") << text;
    // For example, a 5000-character line keeps its first 4095 characters.
    if (line.length() > TRACE_LINE_MAX)
        line.Truncate(TRACE_LINE_MAX);
    LogText(wxLOG_Message, line);
}

void LogTraceV(const wxString& mask, const wchar_t* format, va_list args)
{
    // Checking before FormatList skips the formatting when the mask is disabled.
    if (LogTraceIsEnabled(mask))
        LogTraceText(mask, wxString(FormatList(format, args)));
}

void Indent(wxTextOutputStream& stream, int count, wxChar character)
{
    for (int i = 0; i < count; ++i)
        stream.PutChar(character);
}

} // namespace ZorRpc
