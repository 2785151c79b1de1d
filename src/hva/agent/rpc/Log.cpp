/*
 * Passes text to wxLog with a record that carries the current UTC time and no source location;
 * LogSysText also attaches a system error code and always logs at error level.
 */
#include "rpc/Log.h"

#include <ctime>

namespace ZorRpc {

namespace {

// The record names no file, line, function or component; where the 3.0 compatibility field exists
// it also gets whole seconds, e.g. 1500 ms gives 1.
wxLogRecordInfo RecordInfo()
{
    wxLogRecordInfo info(nullptr, 0, nullptr, nullptr);
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
    return info;
}

} // namespace

// Checks the level as wxLog sets it for an empty component.
bool LogLevelEnabled(wxLogLevel level)
{
    return wxLog::IsLevelEnabled(level, wxString());
}

void LogText(wxLogLevel level, const wxString& text)
{
    wxLog::OnLog(level, text, RecordInfo());
}

void LogSysText(const wxString& text, long code)
{
    wxLogRecordInfo info = RecordInfo();
    info.StoreValue(wxLOG_KEY_SYS_ERROR_CODE, static_cast<wxUIntPtr>(code));
    wxLog::OnLog(wxLOG_Error, text, info);
}

} // namespace ZorRpc
