/*
 * Runs one thread that waits on a change event plus every registered handle and calls the matching
 * client's Execute. AddHandle and RemoveHandle edit m_entries under m_lock, then ApplyChange
 * numbers the change, sets the change event and blocks until Run has re-copied the list. Shutdown
 * sets m_stopping, wakes the thread, joins it and closes the event, so Initialize can start it
 * again.
 */
#include "platform/WorkerThread.h"

#include <algorithm>
#include <system_error>

#include "platform/Events.h"
#include "platform/LastError.h"
#include "platform/Waits.h"

namespace ZorPlatform {

CWorkerThread::~CWorkerThread()
{
    Shutdown();
}

HRESULT CWorkerThread::Initialize()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread.joinable())
        return S_FALSE;
    m_changeEvent = CreateEvent(false, false, nullptr);
    if (!m_changeEvent)
        return HRESULT_FROM_WIN32(GetLastError());
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        ::ZorPlatform::CloseHandle(m_changeEvent);
        m_changeEvent = nullptr;
        return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    }
    return S_OK;
}

HRESULT CWorkerThread::AddHandle(HANDLE event, IWorkerThreadClient* client, std::uintptr_t parameter)
{
    if (!event || !client)
        return E_INVALIDARG;
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_thread.joinable())
        return E_FAIL;
    // The change event takes one place of the wait.
    if (m_entries.size() + 1 >= MAXIMUM_WAIT_OBJECTS)
        return E_FAIL;
    m_entries.push_back({event, client, parameter});
    ApplyChange(guard);
    return S_OK;
}

HRESULT CWorkerThread::RemoveHandle(HANDLE event)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const CEntry& entry) { return entry.event == event; });
    if (found == m_entries.end())
        return E_INVALIDARG;
    IWorkerThreadClient* client = found->client;
    m_entries.erase(found);
    if (m_thread.joinable())
        ApplyChange(guard);
    // The client is called without m_lock, so it may call back into the worker without
    // deadlocking.
    guard.unlock();
    return client->CloseHandle(event);
}

HRESULT CWorkerThread::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread.joinable())
            return S_FALSE;
        m_stopping = true;
        SetEvent(m_changeEvent);
    }
    // Joined outside the lock, because Run must take m_lock to see m_stopping.
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    ::ZorPlatform::CloseHandle(m_changeEvent);
    m_changeEvent = nullptr;
    m_stopping = false;
    return S_OK;
}

void CWorkerThread::ApplyChange(std::unique_lock<std::mutex>& guard)
{
    const std::uint64_t change = ++m_changes;
    SetEvent(m_changeEvent);
    // Releases the lock while waiting so Run can take it; one copy by Run can satisfy several
    // pending changes.
    m_applied.wait(guard, [&] { return m_appliedChanges >= change || m_stopping; });
}

void CWorkerThread::Run()
{
    for (;;) {
        std::vector<CEntry> entries;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            // Copied so that clients run without the lock and the handle array stays fixed while
            // it is waited on.
            entries = m_entries;
            m_appliedChanges = m_changes;
        }
        m_applied.notify_all();
        std::vector<HANDLE> handles{m_changeEvent};
        for (const CEntry& entry : entries)
            handles.push_back(entry.event);
        for (;;) {
            const DWORD signalled = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), INFINITE);
            if (signalled == WAIT_OBJECT_0)
                break;
            if (signalled == WAIT_FAILED) {
                // Only a handle closed while in the set fails the wait: the
                // clients can no longer be served.
                std::lock_guard<std::mutex> guard(m_lock);
                m_stopping = true;
                m_applied.notify_all();
                return;
            }
            // Index 0 is the change event, so WAIT_OBJECT_0 + 3 selects entries[2].
            const CEntry& entry = entries[signalled - WAIT_OBJECT_0 - 1];
            entry.client->Execute(entry.parameter, entry.event);
        }
    }
}

} // namespace ZorPlatform
