/*
 * Serves inbound, message-mode named pipes with overlapped I/O. Initial creates up to
 * MAX_INSTANCES pipe instances, each with its own event, and puts a user object after them in the
 * event array. ReadNext waits on all these events and reads from whichever instance is signalled.
 * When a client closes or a read fails, it disconnects that instance and re-arms it for the next
 * client. Collect repeats reads into a fixed buffer until the client closes, within m_deadline.
 * FetchCmd starts that deadline up front, while FetchBytes lets the first read start it.
 */
#include "zelk/common/pipe_Server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/Threads.h"
#include "platform/Waits.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"pipe_Server";
constexpr int CREATE_RETRIES = 5;
constexpr auto CREATE_RETRY_PAUSE = std::chrono::milliseconds(100);

} // namespace

DWORD PipeReplyTimeoutMs()
{
    const char* text = std::getenv(PIPE_REPLY_TIMEOUT_VARIABLE);
    // An unset or empty variable gives the default; strtoul reads leading decimal digits, so "abc"
    // gives 0 ms.
    return text && *text ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) : PIPE_REPLY_TIMEOUT_DEFAULT_MS;
}

// A nothrow new leaves m_buffer null on failure, and Collect then fails instead of the constructor
// throwing.
CPipeServer::CPipeServer() : m_buffer(new (std::nothrow) char16_t[BUFFER_SIZE / sizeof(char16_t)])
{
}

CPipeServer::~CPipeServer()
{
    CloseAll();
    // Only an event that this object created in the one-instance Initial is closed here; a
    // caller's object stays with the caller.
    if (m_ownsUserObject && m_userObject)
        CloseHandle(m_userObject);
    delete[] m_events;
    delete[] m_buffer;
}

bool CPipeServer::Initial(DWORD count, const char16_t* name, HANDLE userObject)
{
    // The count is clamped to the instance array, and m_events gets one extra slot after the count
    // events for the user object.
    count = std::min(count, MAX_INSTANCES);
    m_instanceCount = count;
    delete[] m_events;
    m_events = new HANDLE[count + 1]();
    // The path is cut to 255 units and ended by hand, because _snwprintf leaves no NUL when it
    // fills the buffer.
    _snwprintf(m_pipePath, 255, u"\\\\.\\pipe\\%s", name);
    m_pipePath[255] = 0;

    for (DWORD i = 0; i < count; ++i) {
        HANDLE event = CreateEvent(true, true, nullptr);
        if (!event) {
            WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::Initial] CreateEvent failed! err=%d", GetLastError());
            // An early return leaves the instances created so far, and m_instanceCount already
            // counts them, so CloseAll in the destructor closes them.
            return false;
        }
        m_events[i] = event;
        // The same event is both the wait slot in m_events and the overlapped event, so a
        // completed connect or read wakes ReadNext for this instance.
        m_instances[i].overlapped.hEvent = event;
        // The pipe's folder is the owner's alone and both ends check the peer's account.
        for (int retries = 0;; ++retries) {
            m_instances[i].pipe = CreateNamedPipe(m_pipePath, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, count, 1024, 1024, 1000);
            if (m_instances[i].pipe != INVALID_HANDLE_VALUE)
                break;
            DWORD error = GetLastError();
            // ERROR_PIPE_BUSY leads to another attempt after a 100 ms pause, up to six attempts in
            // all; any other error fails at once.
            if (error != ERROR_PIPE_BUSY) {
                WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::Initial] CreateNamedPipe failed! err=%d", error);
                return false;
            }
            if (retries == CREATE_RETRIES) {
                WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::Initial] Retry %d times. Still Failed!", CREATE_RETRIES);
                return false;
            }
            std::this_thread::sleep_for(CREATE_RETRY_PAUSE);
        }
        if (!ConnectToNewClient(i)) {
            WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::Initial] ConnectToNewClient failed! err=%d", GetLastError());
            return false;
        }
        // A pending connect waits for a client, while an immediate one goes straight to reading.
        m_instances[i].state = m_instances[i].pending ? STATE_CONNECTING : STATE_READING;
    }
    m_events[count] = userObject;
    m_userObject = userObject;
    return true;
}

bool CPipeServer::Initial(const char16_t* name, HANDLE userObject)
{
    if (!userObject) {
        char16_t eventName[64];
        // The event name carries the current thread id, so each thread gets its own name.
        _snwprintf(eventName, 64, u"PIPE_OBJ_LOCAL_EVENT_%u", GetCurrentThreadId());
        userObject = CreateEvent(true, false, eventName);
        if (userObject)
            m_ownsUserObject = true;
        else
            WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::Initial] CreateEvent PIPE_OBJ_LOCAL_EVENT Failed! err=%d",
                          GetLastError());
    }
    // A failed CreateEvent still continues, with a null user object, which EventCount then leaves
    // out of the wait.
    return Initial(1, name, userObject);
}

bool CPipeServer::ConnectToNewClient(DWORD instance)
{
    CInstance& record = m_instances[instance];
    if (ConnectNamedPipe(record.pipe, &record.overlapped)) {
        record.pending = true;
        return true;
    }
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        record.pending = true;
        return true;
    // A client that connected before the call, or has already left, brings no completion to signal
    // the event, so the event is set by hand to let ReadNext pick this instance.
    case ERROR_PIPE_CONNECTED:
    case ERROR_NO_DATA:
        SetEvent(record.overlapped.hEvent);
        record.pending = false;
        return true;
    default:
        return false;
    }
}

bool CPipeServer::DisconnectAndReconnect(DWORD instance)
{
    if (!DisconnectNamedPipe(m_instances[instance].pipe))
        return false;
    if (!ConnectToNewClient(instance))
        return false;
    m_instances[instance].state = m_instances[instance].pending ? STATE_CONNECTING : STATE_READING;
    return true;
}

void CPipeServer::CloseAll()
{
    for (DWORD i = 0; i < m_instanceCount; ++i) {
        if (m_instances[i].overlapped.hEvent)
            CloseHandle(m_instances[i].overlapped.hEvent);
        if (m_instances[i].pipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_instances[i].pipe);
        m_instances[i] = CInstance();
    }
    m_instanceCount = 0;
}

DWORD CPipeServer::EventCount() const
{
    // The user object takes part only when there is one.
    return m_instanceCount + (m_userObject ? 1 : 0);
}

DWORD CPipeServer::RemainingMs() const
{
    if (!m_deadlineSet)
        return INFINITE;
    // This is the time left until m_deadline, or 0 once it has passed, so the next wait returns at
    // once with a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

bool CPipeServer::UserObjectSignalled() const
{
    return m_userObject && WaitForSingleObject(m_userObject, 0) == WAIT_OBJECT_0;
}

CPipeServer::ReadEnd CPipeServer::Finish(DWORD instance, bool done, DWORD count, DWORD& size)
{
    m_instances[instance].pending = false;
    // size is set to the count even when the read failed, so callers use it only with Data.
    size = count;
    // The rest of a longer message comes with the next reads.
    if ((done && count > 0) || (!done && GetLastError() == ERROR_MORE_DATA))
        return ReadEnd::Data;
    // The client closed or wrote an empty message (the reply's end), or the
    // read failed: the instance waits for the next client.
    bool clientClosed = done || GetLastError() == ERROR_BROKEN_PIPE;
    // The read's error is kept across DisconnectAndReconnect, which makes platform calls of its
    // own, and is restored for the caller.
    DWORD error = GetLastError();
    if (!DisconnectAndReconnect(instance))
        return ReadEnd::Failed;
    SetLastError(error);
    return clientClosed ? ReadEnd::ClientClosed : ReadEnd::Failed;
}

CPipeServer::ReadEnd CPipeServer::AwaitInstance(DWORD instance, DWORD& size)
{
    CInstance& record = m_instances[instance];
    // The wait is bounded by the time left before the deadline, and is INFINITE when none is set.
    DWORD waited = WaitForSingleObject(record.overlapped.hEvent, RemainingMs());
    if (waited == WAIT_TIMEOUT)
        return ReadEnd::TimedOut;
    if (waited != WAIT_OBJECT_0)
        return ReadEnd::Failed;
    DWORD count = 0;
    // A zero last argument makes GetOverlappedResult return at once instead of waiting.
    BOOL done = GetOverlappedResult(record.pipe, &record.overlapped, &count, 0);
    return Finish(instance, done, count, size);
}

CPipeServer::ReadEnd CPipeServer::ReadInstance(DWORD instance, void* buffer, DWORD& size)
{
    CInstance& record = m_instances[instance];
    // In FetchBytes mode, the deadline starts at the first read that an event wakes, not when the
    // fetch begins.
    if (m_deadlineFromClient && !m_deadlineSet) {
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PipeReplyTimeoutMs());
        m_deadlineSet = true;
    }
    if (record.pending) {
        DWORD count = 0;
        BOOL done = GetOverlappedResult(record.pipe, &record.overlapped, &count, 0);
        // A completed pending read is finished here, while a completed pending connect moves the
        // instance to reading and a read is issued.
        if (record.state == STATE_READING)
            return Finish(instance, done, count, size);
        if (!done)
            return ReadEnd::Failed;
        record.state = STATE_READING;
    }
    DWORD count = 0;
    if (ReadFile(record.pipe, buffer, size, &count, &record.overlapped))
        return Finish(instance, true, count, size);
    DWORD error = GetLastError();
    // ERROR_HANDLE_EOF and ERROR_MORE_DATA are handled like a pending read: the code waits on the
    // instance's event and takes the result from GetOverlappedResult.
    if (error == ERROR_HANDLE_EOF || error == ERROR_MORE_DATA || error == ERROR_IO_PENDING) {
        record.pending = true;
        return AwaitInstance(instance, size);
    }
    return Finish(instance, false, 0, size);
}

CPipeServer::ReadEnd CPipeServer::ReadNext(void* buffer, DWORD& size)
{
    // m_events lists the instance events first and the user object last, so index m_instanceCount
    // is the user object.
    DWORD waited = WaitForMultipleObjects(EventCount(), m_events, RemainingMs());
    if (waited == WAIT_TIMEOUT)
        return ReadEnd::TimedOut;
    // Because the subtraction is unsigned, an abandoned or other out-of-range result gives an
    // index of EventCount or more, which counts as failed.
    if (waited == WAIT_FAILED || waited - WAIT_OBJECT_0 >= EventCount())
        return ReadEnd::Failed;
    DWORD index = waited - WAIT_OBJECT_0;
    if (index == m_instanceCount)
        return ReadEnd::UserObject;
    return ReadInstance(index, buffer, size);
}

bool CPipeServer::Read(void* buffer, DWORD& size)
{
    ReadEnd end = ReadNext(buffer, size);
    // A signalled user object counts as a successful read, with size left untouched.
    return end == ReadEnd::Data || end == ReadEnd::UserObject;
}

bool CPipeServer::Collect(std::string& bytes)
{
    bytes.clear();
    if (!m_buffer) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::FetchCmd] m_buf == NULL");
        return false;
    }
    // The guard clears m_deadlineSet on every return, so the next call starts with no deadline
    // unless it sets one.
    struct CDeadlineReset {
        bool& set;
        ~CDeadlineReset() { set = false; }
    } reset{m_deadlineSet};

    char* buffer = reinterpret_cast<char*>(m_buffer);
    DWORD used = 0;
    ReadEnd end;
    for (;;) {
        // Each read gets the room left in the buffer; a full buffer is moved to bytes and filled
        // again from the start, so long messages arrive in pieces.
        DWORD size = BUFFER_SIZE - used;
        end = ReadNext(buffer + used, size);
        // A signalled user object ends the collection with false, whatever the read gave, and
        // bytes keeps only the full buffers appended so far.
        if (UserObjectSignalled()) {
            WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::FetchCmd] User define object is not signaled!");
            return false;
        }
        // ClientClosed, the only good end, comes when the client closes or sends an empty message;
        // any other result ends the loop as well.
        if (end != ReadEnd::Data)
            break;
        used += size;
        if (used == BUFFER_SIZE) {
            bytes.append(buffer, BUFFER_SIZE);
            used = 0;
        }
    }
    if (end == ReadEnd::TimedOut) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::FetchCmd] No reply within %u ms!", PipeReplyTimeoutMs());
        // ERROR_SEM_TIMEOUT marks the timeout for FetchBytes, which checks for it.
        SetLastError(ERROR_SEM_TIMEOUT);
        return false;
    }
    if (end != ReadEnd::ClientClosed) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[CPipeServer::FetchCmd] Read failed! err=%d", GetLastError());
        return false;
    }
    // The last, partly filled buffer is appended only on a clean end.
    bytes.append(buffer, used);
    return true;
}

bool CPipeServer::FetchCmd(std::u16string& out)
{
    // The deadline starts before the first wait, so a client that never connects also times out.
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PipeReplyTimeoutMs());
    m_deadlineSet = true;
    std::string bytes;
    const bool fetched = Collect(bytes);
    // An odd last byte is no whole unit.
    out.resize(bytes.size() / sizeof(char16_t));
    // Only whole units are copied, so 7 bytes give 3 characters; out is filled even after a
    // failure, with the full buffers gathered before it.
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    return fetched;
}

bool CPipeServer::FetchBytes(std::string& bytes)
{
    // The flag makes ReadInstance start the deadline at the first read, so the wait for a client
    // has no limit.
    m_deadlineFromClient = true;
    const bool fetched = Collect(bytes);
    m_deadlineFromClient = false;
    if (!fetched && GetLastError() == ERROR_SEM_TIMEOUT) {
        // The silent client goes, so that the next one is taken.
        for (DWORD i = 0; i < m_instanceCount; ++i)
            DisconnectAndReconnect(i);
        // The error is set again because the reconnect calls can change the last error.
        SetLastError(ERROR_SEM_TIMEOUT);
    }
    return fetched;
}
