/*
 * Runs a derived class's OnRun on a wxThread, catching and logging any exception so the thread
 * ends with an exit code instead of taking the program down. The body polls TestDestroy(waitMs) to
 * sleep until a timeout, an Awaken or a stop request. requestExit and Delete are the two stop
 * routes. m_running together with IsAlive gives isRunning its answer from start until OnExit.
 */
#include "rpc/base/Runnable.h"

#include <chrono>
#include <exception>

#include <pthread.h>

#include <openssl/crypto.h>
#include <wx/wxsqlite3.h>

#include "platform/Threads.h"
#include "rpc/base/Log.h"

namespace ZorRpc {

CRunnable::CRunnable() : CRunnable(false, -1, false) {}

CRunnable::CRunnable(bool worker, int idealProcessor, bool detached)
    : wxThread(detached ? wxTHREAD_DETACHED : wxTHREAD_JOINABLE),
      m_worker(worker),
      m_idealProcessor(idealProcessor)
{
}

CRunnable::~CRunnable() = default;

bool CRunnable::start(unsigned int priority, bool create, unsigned int stackSize)
{
    // Cleared so that a thread started again does not stop at its first check.
    m_exitRequested = false;
    try {
        if (create && Create(stackSize) != wxTHREAD_NO_ERROR) {
            LogError(L"CRunnable::start() - cannot create thread '%.128hs'.", GetName());
            return false;
        }
        if (priority != s_DefaultPriority)
            SetPriority(priority);
        SetIdealProcessor(m_idealProcessor);
        // Set before Run so isRunning is already true while the new thread starts; cleared again
        // if Run fails.
        m_running = true;
        if (Run() != wxTHREAD_NO_ERROR) {
            m_running = false;
            LogError(L"CRunnable::start() - cannot run thread '%.128hs'.", GetName());
            return false;
        }
        return true;
    } catch (...) {
        OnExit();
        LogError(L"CRunnable::start() - thread '%.128hs' failed to start.", GetName());
        return false;
    }
}

void CRunnable::join()
{
    if (IsDetached())
        return;
    Wait();
}

bool CRunnable::isRunning() const
{
    return m_running || const_cast<CRunnable*>(this)->IsAlive();
}

bool CRunnable::TestDestroy()
{
    return wxThread::TestDestroy();
}

wxThreadError CRunnable::Delete(ExitCode* exitCode)
{
    // interrupt first breaks any blocking call, so the worker can reach a stop check while the
    // library's Delete waits for it.
    interrupt();
    return wxThread::Delete(exitCode);
}

void CRunnable::Awaken()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakePending = true;
    m_condition.notify_one();
}

void CRunnable::interrupt() {}

void CRunnable::requestExit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so a waiter cannot miss it between its check and its wait.
        m_exitRequested = true;
    }
    Awaken();
}

bool CRunnable::StopWanted()
{
    return wxThread::TestDestroy() || m_exitRequested;
}

bool CRunnable::TestDestroy(unsigned long waitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (StopWanted())
        return true;
    // A wake-up left pending by an Awaken during busy work skips the wait once: after such an
    // Awaken, TestDestroy(1000) returns at once and clears the pending flag.
    if (waitMs != 0 && !m_wakePending) {
        if (waitMs == s_WaitForever)
            m_condition.wait(lock);
        else
            m_condition.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
    m_wakePending = false;
    return StopWanted();
}

void CRunnable::OnExit()
{
    m_running = false;
}

void CRunnable::SetIdealProcessor(int processor)
{
    // Negative means no preference; the default constructor passes -1.
    if (processor < 0)
        return;
    if (!ZorPlatform::SetThreadIdealProcessor(processor))
        LogSysError(L"SetThreadIdealProcessor() failed.");
}

void CRunnable::SetThreadName(const char* name)
{
    if (name && *name)
        ZorPlatform::SetCurrentThreadName(name);
}

bool CRunnable::RunBody()
{
    const char* name = GetName();
    try {
        OnRun();
        return true;
    } catch (const wxSQLite3Exception& e) {
        LogError(L"!3010!3010|Thread '%.128hs': %.2048s", name, e.GetMessage());
        return false;
    } catch (const std::exception& e) {
        LogError(L"!5001!5001|Thread '%.128hs': %.2048hs", name, e.what());
        return false;
    } catch (const char* text) {
        LogError(L"5001|Thread '%.128hs': %.2048hs", name, text);
        return false;
    } catch (unsigned int value) {
        LogError(L"5001|Thread '%.128hs': %#x", name, value);
        return false;
    } catch (...) {
        LogError(L"5001|Thread '%.128hs': unknown exception", name);
        return false;
    }
}

wxThread::ExitCode CRunnable::Entry()
{
    SetThreadName(GetName());
    bool returned = RunBody();
    // OpenSSL keeps an error queue per thread.
    OPENSSL_thread_stop();
    // Any escaped exception gives exit code -1; a normal end gives null.
    return returned ? nullptr : reinterpret_cast<ExitCode>(static_cast<intptr_t>(-1));
}

} // namespace ZorRpc
