#include "core/LogGrabber.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ZorAgent {

namespace {

// The live grabbers, oldest first, and the target that was active before the
// first of them: every message that the grabbers let pass goes there.
struct CGrabbers {
    std::mutex lock;
    std::vector<CLogGrabber*> live;
    wxLog* agentLog = nullptr;
};

CGrabbers& Grabbers()
{
    static CGrabbers grabbers;
    return grabbers;
}

} // namespace

CLogGrabber::CLogGrabber(wxString* text, wxThreadIdType threadId, bool passThrough, bool replaceBars)
    : m_passThrough(passThrough), m_replaceBars(replaceBars), m_text(text), m_threadId(threadId)
{
    m_text->clear();
    CGrabbers& grabbers = Grabbers();
    std::lock_guard<std::mutex> lock(grabbers.lock);
    if (grabbers.live.empty())
        grabbers.agentLog = wxLog::GetActiveTarget();
    grabbers.live.push_back(this);
    wxLog::SetActiveTarget(this);
}

CLogGrabber::~CLogGrabber()
{
    CGrabbers& grabbers = Grabbers();
    std::lock_guard<std::mutex> lock(grabbers.lock);
    grabbers.live.erase(std::find(grabbers.live.begin(), grabbers.live.end(), this));
    if (wxLog::GetActiveTarget() == this)
        wxLog::SetActiveTarget(grabbers.live.empty() ? grabbers.agentLog : grabbers.live.back());
    if (grabbers.live.empty())
        grabbers.agentLog = nullptr;
}

void CLogGrabber::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxThreadIdType thread = wxThread::GetCurrentId();
    bool forward = true;
    wxLog* agentLog = nullptr;
    {
        CGrabbers& grabbers = Grabbers();
        std::lock_guard<std::mutex> lock(grabbers.lock);
        for (CLogGrabber* grabber : grabbers.live) {
            if (grabber->Watches(thread) && !grabber->Capture(level, msg, info))
                forward = false;
        }
        agentLog = grabbers.agentLog;
    }
    // Outside the lock: the agent's log may log again while it handles this.
    if (forward && agentLog)
        agentLog->LogRecord(level, msg, info);
}

bool CLogGrabber::Capture(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    // The framework's formatting (time stamp, "Error: " and "Warning: "),
    // which ends in DoLogText.
    wxLog::DoLogRecord(level, msg, info);
    return m_passThrough || level <= wxLOG_Warning;
}

void CLogGrabber::DoLogTextAtLevel(wxLogLevel, const wxString& msg)
{
    // Debug and trace lines too are captured, not sent to the debugger.
    DoLogText(msg);
}

void CLogGrabber::DoLogText(const wxString& msg)
{
    if (!m_text->empty())
        *m_text << wxS('\n');
    if (m_replaceBars) {
        wxString line = msg;
        line.Replace(wxS("|"), wxS("!"));
        *m_text << line;
    } else {
        *m_text << msg;
    }
}

} // namespace ZorAgent
