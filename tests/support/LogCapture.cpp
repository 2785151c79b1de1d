#include "support/LogCapture.h"

#include <wx/thread.h>

namespace HvaTest {

CLogCapture::CLogCapture()
{
    // What worker threads logged before belongs to the previous target.
    if (wxThread::IsMain())
        wxLog::FlushActive();
    m_previous = wxLog::SetActiveTarget(this);
    // wxLog keeps thread targets for worker threads only (it asserts on the main one).
    m_previousThread = wxThread::IsMain() ? nullptr : wxLog::SetThreadActiveTarget(this);
}

CLogCapture::~CLogCapture()
{
    if (!wxThread::IsMain())
        wxLog::SetThreadActiveTarget(m_previousThread);
    wxLog::SetActiveTarget(m_previous);
}

std::vector<CLogRecord> CLogCapture::Records() const
{
    // Worker threads without a target of their own leave their records for
    // the main thread to pass on.
    if (wxThread::IsMain())
        wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

std::vector<wxString> CLogCapture::Texts() const
{
    std::vector<wxString> texts;
    for (const CLogRecord& r : Records())
        texts.push_back(r.text);
    return texts;
}

size_t CLogCapture::Count(const wxString& part) const
{
    size_t n = 0;
    for (const CLogRecord& r : Records())
        n += r.text.Contains(part) ? 1 : 0;
    return n;
}

void CLogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.clear();
}

void CLogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.push_back({level, msg});
}

} // namespace HvaTest
