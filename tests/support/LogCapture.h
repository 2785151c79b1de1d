// Records the log messages of the calling thread (and of the main thread's
// target) while it lives, so tests can check the system's exact texts.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

namespace HvaTest {

struct CLogRecord {
    wxLogLevel level;
    wxString text;
};

class CLogCapture : public wxLog {
public:
    CLogCapture();
    ~CLogCapture() override;

    std::vector<CLogRecord> Records() const;
    std::vector<wxString> Texts() const;
    // Messages whose text contains the given part.
    size_t Count(const wxString& part) const;
    bool Contains(const wxString& part) const { return Count(part) > 0; }
    void Clear();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    mutable std::mutex m_lock;
    std::vector<CLogRecord> m_records;
    wxLog* m_previous;
    wxLog* m_previousThread;
};

// Allows trace masks while it lives.
class CTraceMasks {
public:
    CTraceMasks(std::initializer_list<const char*> masks)
    {
        for (const char* mask : masks)
            wxLog::AddTraceMask(mask);
    }
    ~CTraceMasks() { wxLog::ClearTraceMasks(); }
};

} // namespace HvaTest
