// A worker thread as ATL's CWorkerThread gives one: the thread waits on a set
// of event handles and, for the one signalled, calls the client registered
// with it. Clients run on that one thread, one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class IWorkerThreadClient {
public:
    virtual ~IWorkerThreadClient() = default;
    // On the worker thread, when the handle was signalled.
    virtual HRESULT Execute(std::uintptr_t parameter, HANDLE object) = 0;
    // When the handle is removed from the worker: closes it.
    virtual HRESULT CloseHandle(HANDLE object) = 0;
};

class CWorkerThread {
public:
    CWorkerThread() = default;
    // Shuts the thread down.
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the thread: S_OK, S_FALSE when it runs already, or the HRESULT
    // of the failure.
    HRESULT Initialize();
    // The client is called with the parameter whenever the event is set;
    // E_INVALIDARG for a null handle or client, E_FAIL before Initialize or
    // when MAXIMUM_WAIT_OBJECTS handles are in the set. Not to be called by
    // a client on the worker thread.
    HRESULT AddHandle(HANDLE event, IWorkerThreadClient* client, std::uintptr_t parameter);
    // Takes the handle out of the set (once the thread no longer waits on
    // it) and calls its client's CloseHandle; E_INVALIDARG when it is not in
    // the set.
    HRESULT RemoveHandle(HANDLE event);
    // Ends the thread after the client call in progress; S_FALSE when it was
    // not running.
    HRESULT Shutdown();

private:
    struct CEntry {
        HANDLE event;
        IWorkerThreadClient* client;
        std::uintptr_t parameter;
    };
    void Run();
    // Under m_lock: has the thread take up the new set and waits until it did.
    void ApplyChange(std::unique_lock<std::mutex>& guard);

    std::mutex m_lock;
    std::condition_variable m_applied;
    std::vector<CEntry> m_entries;
    std::uint64_t m_changes = 0;
    std::uint64_t m_appliedChanges = 0;
    bool m_stopping = false;
    // Set when the set changes or the thread is to end: always the first
    // handle waited on.
    HANDLE m_changeEvent = nullptr;
    std::thread m_thread;
};

} // namespace ZorPlatform
