/*
 * A fixed set of worker threads takes (tag, job) entries from a mutex-guarded deque in push order
 * and hands each to one handler. A manual-reset data event wakes the workers and stays signalled
 * while entries remain; the stop event makes them return. The constructor creates the events,
 * StartWorkers stores the handlers and starts the threads, and push appends entries. stop lets the
 * queue drain for whole seconds, signals stop, waits for the workers and closes their handles,
 * then passes every entry still queued to the discard handler.
 */
#include "zelk/ZelkClientAgent/kipc/CmdQueue.h"

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/Threads.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char* const SOURCE = "CmdQueue";
constexpr int LEVEL_TIMEOUT = 4;
constexpr int LEVEL_DONE = 8;
constexpr DWORD DRAIN_ROUND_MS = 1000;

// A manual-reset event, not signalled even when its name existed already.
HANDLE CreateQueueEvent(const std::string& name, const char* role)
{
    // For example, name "abc" and role "Stop" in process 1234 give "Global\abcStop1234".
    const std::string fullName = "Global\\" + name + role + std::to_string(GetCurrentProcessId());
    // Manual reset and created unsignalled, so a set stop event stays set for every worker and
    // every later push.
    HANDLE event = CreateEvent(true, false, Utf8ToUtf16(fullName).c_str());
    if (event)
        ResetEvent(event);
    return event;
}

} // namespace

CmdQueue::CmdQueue(DWORD workerCount, const std::string& name)
    : m_stopEvent(CreateQueueEvent(name, "Stop")), m_dataEvent(CreateQueueEvent(name, "DataArrive")), m_workerCount(workerCount)
{
    m_workers.reserve(workerCount);
}

CmdQueue::~CmdQueue()
{
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
    if (m_dataEvent)
        CloseHandle(m_dataEvent);
}

void CmdQueue::StartWorkers(Handler handler, Handler discard)
{
    m_handler = std::move(handler);
    m_discard = std::move(discard);
    // A thread that cannot be created is skipped, so m_workers may hold fewer handles than
    // m_workerCount, and stop waits only on those it holds.
    for (DWORD i = 0; i < m_workerCount; ++i) {
        if (HANDLE worker = CreateThread([this] { WorkerLoop(); }, nullptr))
            m_workers.push_back(worker);
    }
}

// The stop event is polled with a zero timeout; any result but a timeout, a failed wait included,
// refuses the job with -2 and leaves it with the caller.
int CmdQueue::push(DWORD tag, void* job)
{
    if (WaitForSingleObject(m_stopEvent, 0) != WAIT_TIMEOUT)
        return -2;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.push_back({tag, job});
    }
    // Signalled after the lock is released; a worker that wakes takes at most one entry per wake.
    SetEvent(m_dataEvent);
    return 0;
}

void CmdQueue::WorkerLoop()
{
    const HANDLE events[] = {m_stopEvent, m_dataEvent};
    // The worker's own copy: a worker that outlives stop's wait must not run
    // a handler its queue has freed.
    const Handler handler = m_handler;
    for (;;) {
        // Any result other than the data event's index ends the worker, so a stop, a failed wait
        // or an abandoned handle all return.
        if (WaitForMultipleObjects(2, events, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        CEntry entry{};
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Another worker may have emptied the deque after the wake, so nothing is taken and
            // the loop waits again.
            if (!m_items.empty()) {
                entry = m_items.front();
                m_items.pop_front();
                taken = true;
            }
            // The event is reset only while the lock shows the deque empty, so a push that follows
            // sets it again and no entry is left without a signal.
            if (m_items.empty())
                ResetEvent(m_dataEvent);
        }
        // The handler runs outside the lock, so pushes and other workers are not blocked while it
        // runs.
        if (taken)
            handler(entry);
    }
}

bool CmdQueue::Empty()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.empty();
}

void CmdQueue::DiscardQueued()
{
    // The entries are swapped out under the lock and discarded outside it, so a discard handler
    // cannot block pushes; pushes are already refused by then.
    std::deque<CEntry> left;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        left.swap(m_items);
    }
    for (CEntry& entry : left) {
        WriteDebugLogA(LEVEL_TIMEOUT, SOURCE, __LINE__, "[CmdQueue][stop] A job still queued is dropped and freed");
        if (m_discard)
            m_discard(entry);
    }
}

int CmdQueue::stop(DWORD milliseconds)
{
    // The number of rounds is milliseconds / 1000, so 10000 gives up to ten one-second waits and
    // 999 gives none. Waiting on the not-yet-set stop event serves as a sleep between checks of
    // Empty.
    for (DWORD round = 0; round < milliseconds / DRAIN_ROUND_MS && !Empty(); ++round)
        WaitForSingleObject(m_stopEvent, DRAIN_ROUND_MS);
    SetEvent(m_stopEvent);
    bool timedOut = false;
    if (!m_workers.empty())
        timedOut = WaitForAllObjects(static_cast<DWORD>(m_workers.size()), m_workers.data(), milliseconds) != WAIT_OBJECT_0;
    // Closing a handle does not end its thread; a worker still running after the wait keeps
    // running on its own.
    for (HANDLE worker : m_workers)
        CloseHandle(worker);
    m_workers.clear();
    // Runs after the workers have ended or the wait gave up, so entries no worker took are freed
    // here.
    DiscardQueued();
    if (timedOut) {
        WriteDebugLogA(LEVEL_TIMEOUT, SOURCE, __LINE__,
                       "[CmdQueue][stop] Time out occurred! Not sure whether all working(producers & consumers) threads are terminated");
        return -1;
    }
    WriteDebugLogA(LEVEL_DONE, SOURCE, __LINE__,
                   "[CmdQueue][stop] all working(producers & consumers) threads are terminated successfully");
    return 0;
}
