// Captures the log messages of one thread (or of all) into a text while they
// still reach the agent's log. Grabbers whose lifetimes overlap (an
// activation while the driver installer runs) each capture their own thread's
// messages; destroying one never re-installs a grabber that is gone, and the
// agent's log target is active again once the last one is destroyed.
#pragma once

#include <wx/log.h>
#include <wx/string.h>
#include <wx/thread.h>

namespace ZorAgent {

class CLogGrabber : public wxLog {
public:
    // text: receives the captured lines (emptied here; owned by the caller).
    // threadId: the thread whose messages are captured; 0 captures every thread's.
    // passThrough: forward every captured message; otherwise only fatal
    // errors, errors and warnings go on. replaceBars: "|" becomes "!" in the text.
    CLogGrabber(wxString* text, wxThreadIdType threadId, bool passThrough, bool replaceBars);
    ~CLogGrabber() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;
    void DoLogText(const wxString& msg) override;

private:
    bool Watches(wxThreadIdType thread) const { return m_threadId == 0 || m_threadId == thread; }
    // Captures the message; true when it may go on to the agent's log.
    bool Capture(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info);

    const bool m_passThrough;
    const bool m_replaceBars;
    wxString* const m_text;
    const wxThreadIdType m_threadId;
};

} // namespace ZorAgent
