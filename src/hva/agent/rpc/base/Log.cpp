/*
 * Passes finished log messages to wxWidgets in a record stamped with the current UTC time.
 * Normally they go through wxLog's dispatcher. After SetLogOnCallingThread(true), a worker
 * thread's message goes straight to the active target's LogRecord on that same thread, and a
 * system error code carried in the record is turned into text here.
 */
#include "rpc/base/Log.h"

#include <atomic>
#include <ctime>

#include <wx/thread.h>

namespace ZorRpc {

namespace {

wxLogRecordInfo RecordInfo()
{
    wxLogRecordInfo info(nullptr, 0, nullptr, nullptr);
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    // The seconds field is kept in step with the milliseconds: 1500 ms gives 1.
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
    return info;
}

std::atomic<bool> s_logOnCallingThread{false};

void Dispatch(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info)
{
    if (!s_logOnCallingThread || wxThread::IsMain()) {
        wxLog::OnLog(level, text, info);
        return;
    }
    wxLog* target = wxLog::GetActiveTarget();
    if (!target)
        return;
    wxUIntPtr code = 0;
    // OnLog is bypassed on this route, so the suffix it would add is built here.
    if (info.GetNumValue(wxLOG_KEY_SYS_ERROR_CODE, &code)) {
        // The text the dispatcher would have added.
        long error = static_cast<long>(code);
        target->LogRecord(level, text + wxString::Format(wxS(" (error %ld: %s)"), error, wxSysErrorMsgStr(error)), info);
        return;
    }
    target->LogRecord(level, text, info);
}

} // namespace

void SetLogOnCallingThread(bool onCallingThread)
{
    s_logOnCallingThread = onCallingThread;
}

bool LogLevelEnabled(wxLogLevel level)
{
    return wxLog::IsLevelEnabled(level, wxString());
}

void LogText(wxLogLevel level, const wxString& text)
{
    Dispatch(level, text, RecordInfo());
}

void LogSysText(const wxString& text, long code)
{
    wxLogRecordInfo info = RecordInfo();
    info.StoreValue(wxLOG_KEY_SYS_ERROR_CODE, static_cast<wxUIntPtr>(code));
    Dispatch(wxLOG_Error, text, info);
}

} // namespace ZorRpc
