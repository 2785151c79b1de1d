// The base of every long-lived worker thread: a wxThread with a cooperative stop
// protocol (exit flag, wake-up condition, timed check) that turns an exception
// escaping the body into a logged agent event instead of a crash.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <wx/thread.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

class ZORRPC_API CRunnable : public wxThread {
public:
    // Lets the library choose the stack size.
    static const unsigned int s_DefaultStack = 0;
    // The library's default priority; start leaves it untouched.
    static const unsigned int s_DefaultPriority = 50;
    // TestDestroy waits without limit.
    static const unsigned long s_WaitForever = 0xFFFFFFFFul;

    ~CRunnable() override;

    // Creates (when asked) and runs the thread. False, with the reason logged,
    // when the thread could not be created or started.
    bool start(unsigned int priority = s_DefaultPriority, bool create = true, unsigned int stackSize = s_DefaultStack);
    // Waits for a joinable thread to end.
    void join();
    // From start until the body has ended.
    bool isRunning() const;

    bool TestDestroy() override;
    // interrupt, then the library's Delete.
    virtual wxThreadError Delete(ExitCode* exitCode = nullptr);
    // The thread's name; derived classes return their class name.
    virtual const char* GetName() = 0;
    // Wakes a TestDestroy wait; a wake-up that comes while the worker is busy is
    // kept for its next wait.
    virtual void Awaken();
    // Breaks a call the worker blocks in; nothing here.
    virtual void interrupt();
    virtual void requestExit();
    // True when the thread is asked to stop; waits up to waitMs for that or for
    // Awaken (s_WaitForever: without limit; 0: no wait).
    virtual bool TestDestroy(unsigned long waitMs);

protected:
    CRunnable();
    CRunnable(bool worker, int idealProcessor, bool detached);

    void OnExit() override;
    ExitCode Entry() override;
    virtual void OnRun() = 0;

    void SetIdealProcessor(int processor);
    bool IsWorker() const { return m_worker; }

private:
    bool StopWanted();
    // Runs OnRun; false when an exception escaped it (logged).
    bool RunBody();
    static void SetThreadName(const char* name);

    const bool m_worker;
    const int m_idealProcessor;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitRequested{false};
    bool m_wakePending = false;  // under m_mutex
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

} // namespace ZorRpc
