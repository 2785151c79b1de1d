/*
 * Takes and gives back the machine-wide named update mutex on one worker thread, whichever thread
 * asked for it. A caller goes through RunOnWorker, which holds m_lock and, on the first request
 * after a successful Start, creates the two request events registered with the worker thread and
 * the done event. It then sets the request's event and blocks on the done event. On the worker
 * thread, CUpdateLockClient::Execute runs the subclass's Carry (acquire or release), writes the
 * result through the request and sets the done event. Start must succeed first, or every request
 * returns its failure. The mutex is opened by the first acquire and stays open.
 */
#include "UpdateLockWorker.h"

#include "platform/Environment.h"
#include "platform/Events.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectBroker.h"
#include "platform/Waits.h"

using namespace ZorPlatform;

namespace {

constexpr const char* UPDATE_MUTEX_NAME = "Tressamo Download Process";
constexpr unsigned DEFAULT_WAIT_MS = 10000;

// Opened by the first acquire and kept; touched on the worker thread only.
CNamedMutex g_updateMutex;
bool g_updateMutexOpen = false;

HRESULT AcquireUpdateMutex()
{
    // A failed Open leaves the flag false, so the next acquire tries to open the mutex again.
    if (!g_updateMutexOpen) {
        if (const DWORD error = g_updateMutex.Open(UPDATE_MUTEX_NAME); error != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(error);
        g_updateMutexOpen = true;
    }
    // The wait is bounded by UpdateLockWaitMs. WAIT_TIMEOUT becomes E_ABORT, which the JNI side
    // reports as another update session holding the lock. Any other unexpected value becomes
    // E_FAIL.
    switch (g_updateMutex.Acquire(UpdateLockWaitMs())) {
    case WAIT_OBJECT_0:
        return S_OK;
    case WAIT_TIMEOUT:
        return E_ABORT;
    case WAIT_ABANDONED:
        // Reported as a failure, the Java side never releases it: kept, it
        // would stop every other updater of the machine for good.
        g_updateMutex.Release();
        return E_FAIL;
    default:
        return E_FAIL;
    }
}

HRESULT ReleaseUpdateMutex()
{
    // A release before any successful open fails with E_POINTER and touches no handle. After an
    // open, any error Release reports is returned as an HRESULT.
    if (!g_updateMutexOpen)
        return E_POINTER;
    const DWORD error = g_updateMutex.Release();
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

} // namespace

unsigned UpdateLockWaitMs()
{
    // DEFAULT_WAIT_MS, 10000, is passed as the default for the HVA_UPDATE_LOCK_WAIT_MS setting.
    return MillisecondsSetting("HVA_UPDATE_LOCK_WAIT_MS", DEFAULT_WAIT_MS);
}

// Runs on the worker thread when a request event is signalled. The parameter is the worker pointer
// given to AddHandle in CreateRequestEvents.
HRESULT CUpdateLockClient::Execute(std::uintptr_t parameter, HANDLE /*object*/)
{
    auto* worker = reinterpret_cast<CUpdateLockWorker*>(parameter);
    CLockRequest* request = worker->m_request;
    HRESULT result = E_INVALIDARG;
    // Without a request or a result slot nothing is carried out, yet the done event is still set,
    // so the caller in RunOnWorker does not wait forever.
    if (request && request->result) {
        result = Carry();
        *request->result = result;
    }
    SetEvent(worker->m_doneEvent);
    return result;
}

HRESULT CUpdateLockClient::CloseHandle(HANDLE object)
{
    // The request events are closed here, through their clients, not by the worker's destructor.
    const DWORD error = ::ZorPlatform::CloseHandle(object);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT CWorkerThreadClient_AcquireTRESSAUpdateLock::Carry()
{
    return AcquireUpdateMutex();
}

HRESULT CWorkerThreadClient_ReleaseTRESSAUpdateLock::Carry()
{
    return ReleaseUpdateMutex();
}

CUpdateLockWorker::~CUpdateLockWorker()
{
    // Events are removed from the thread before it is shut down, and each slot is cleared.
    for (HANDLE& event : m_requestEvents) {
        if (event)
            m_thread.RemoveHandle(event);
        event = nullptr;
    }
    m_thread.Shutdown();
    if (m_doneEvent)
        ::ZorPlatform::CloseHandle(m_doneEvent);
    m_threadResult = E_FAIL;
}

HRESULT CUpdateLockWorker::Start()
{
    // Until this succeeds, EnsureWorker creates no events and every request returns this failure.
    m_threadResult = m_thread.Initialize();
    return m_threadResult;
}

HRESULT CUpdateLockWorker::RunOnWorker(std::size_t index, CLockRequest& request)
{
    // One request is in flight at a time: m_request and the done event are shared by both request
    // kinds.
    std::lock_guard<std::mutex> guard(m_lock);
    if (const HRESULT ready = EnsureWorker(); ready < 0)
        return ready;
    if (index >= REQUEST_KINDS || !m_requestEvents[index] || !m_doneEvent)
        return E_POINTER;
    // The order matters. m_request is set and the done event reset before the request event is
    // set, so Execute sees this request and a leftover done signal cannot end this wait.
    m_request = &request;
    ResetEvent(m_doneEvent);
    SetEvent(m_requestEvents[index]);
    // There is no time-out here; the wait is bounded by the mutex wait in AcquireUpdateMutex. S_OK
    // is returned even when the lock call failed, since that failure travels in the request's
    // result.
    WaitForSingleObject(m_doneEvent, INFINITE);
    ResetEvent(m_doneEvent);
    m_request = nullptr;
    return S_OK;
}

HRESULT CUpdateLockWorker::EnsureWorker()
{
    // The events are made once, and a set ACQUIRE slot marks them made. A creation failure is kept
    // in m_eventsResult and returned.
    if (m_threadResult >= 0 && !m_requestEvents[ACQUIRE])
        m_eventsResult = CreateRequestEvents();
    if (!m_doneEvent)
        m_doneEvent = CreateEvent(true, false, nullptr);
    return m_threadResult < 0 ? m_threadResult : m_eventsResult;
}

HRESULT CUpdateLockWorker::CreateRequestEvents()
{
    // The array follows the index constants: ACQUIRE, 0, uses the acquire client and RELEASE, 1,
    // the release client.
    CUpdateLockClient* clients[REQUEST_KINDS] = {&m_acquireClient, &m_releaseClient};
    for (std::size_t index = 0; index < REQUEST_KINDS; ++index) {
        HANDLE event = CreateEvent(false, false, nullptr);
        if (!event)
            return HRESULT_FROM_WIN32(GetLastError());
        // Every event carries this worker as its parameter. An event the thread refuses is closed
        // here, because no client will close it.
        if (const HRESULT added = m_thread.AddHandle(event, clients[index], reinterpret_cast<std::uintptr_t>(this));
            added < 0) {
            ::ZorPlatform::CloseHandle(event);
            return added;
        }
        m_requestEvents[index] = event;
    }
    return S_OK;
}
