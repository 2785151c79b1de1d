// A log capture that handles every message on the thread that logs it, as
// the agent does, and holds the thread that logs a message holding the
// marker there until Release: a worker stopped at a known point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rpc/base/Log.h"
#include "support/LogCapture.h"

namespace HvaTest {

class CPausingLog : public CLogCapture {
public:
    explicit CPausingLog(const wxString& marker = wxString()) : m_marker(marker)
    {
        ZorRpc::SetLogOnCallingThread(true);
    }
    ~CPausingLog() override
    {
        Release();
        ZorRpc::SetLogOnCallingThread(false);
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(m_pauseLock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_reached; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_released = true;
        m_changed.notify_all();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        CLogCapture::DoLogRecord(level, msg, info);
        if (m_marker.empty() || !msg.Contains(m_marker))
            return;
        std::unique_lock<std::mutex> lock(m_pauseLock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }

private:
    const wxString m_marker;
    std::mutex m_pauseLock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

} // namespace HvaTest
