// The antivirus server's update lock, the named mutex "Tressamo Download
// Process", taken and given back on one worker thread of the library: the
// mutex is then owned by that thread whichever Java thread asked, so a lock
// taken on one request thread can be released on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/WorkerThread.h"

class CUpdateLockWorker;

// One lock call: where the worker writes its result, which the caller set to
// E_FAIL beforehand.
struct CLockRequest {
    ZorPlatform::HRESULT* result = nullptr;
};

// A client of the worker thread for one request event; its parameter is the
// worker.
class CUpdateLockClient : public ZorPlatform::IWorkerThreadClient {
public:
    // Checks the request, carries it out, writes its result and tells the
    // waiting caller.
    ZorPlatform::HRESULT Execute(std::uintptr_t parameter, ZorPlatform::HANDLE object) override;
    ZorPlatform::HRESULT CloseHandle(ZorPlatform::HANDLE object) override;

private:
    virtual ZorPlatform::HRESULT Carry() = 0;
};

class CWorkerThreadClient_AcquireTRESSAUpdateLock : public CUpdateLockClient {
    ZorPlatform::HRESULT Carry() override;
};

class CWorkerThreadClient_ReleaseTRESSAUpdateLock : public CUpdateLockClient {
    ZorPlatform::HRESULT Carry() override;
};

class CUpdateLockWorker {
public:
    static constexpr std::size_t ACQUIRE = 0;
    static constexpr std::size_t RELEASE = 1;

    CUpdateLockWorker() = default;
    // Removes the request events (their clients close them) and ends the
    // thread.
    ~CUpdateLockWorker();
    CUpdateLockWorker(const CUpdateLockWorker&) = delete;
    CUpdateLockWorker& operator=(const CUpdateLockWorker&) = delete;

    // Starts the worker thread: its result.
    ZorPlatform::HRESULT Start();
    // Has the worker carry out the request of the index and waits until it
    // did: S_OK; the failure to set the worker up; E_POINTER for an index
    // without an event.
    ZorPlatform::HRESULT RunOnWorker(std::size_t index, CLockRequest& request);

private:
    friend class CUpdateLockClient;
    static constexpr std::size_t REQUEST_KINDS = 2;

    // Under m_lock.
    ZorPlatform::HRESULT EnsureWorker();
    ZorPlatform::HRESULT CreateRequestEvents();

    // Serialises the callers.
    std::mutex m_lock;
    CLockRequest* m_request = nullptr;
    ZorPlatform::HANDLE m_requestEvents[REQUEST_KINDS] = {};
    ZorPlatform::HANDLE m_doneEvent = nullptr;
    ZorPlatform::HRESULT m_eventsResult = ZorPlatform::E_FAIL;
    ZorPlatform::HRESULT m_threadResult = ZorPlatform::E_FAIL;
    CWorkerThreadClient_AcquireTRESSAUpdateLock m_acquireClient;
    CWorkerThreadClient_ReleaseTRESSAUpdateLock m_releaseClient;
    ZorPlatform::CWorkerThread m_thread;
};

// The time a request waits for another holder of the lock.
unsigned UpdateLockWaitMs();
