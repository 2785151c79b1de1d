/*
 * Two custom OpenSSL BIO types, one that sends and receives over a platform socket and one that
 * turns written text into trace log entries, plus the socket waits and wxWidgets stream adapters
 * built over a BIO chain. When a non-blocking send or receive would block, the socket BIO sets
 * OpenSSL's retry flags. BioWaitForRetry reads those flags and waits on the socket through
 * BioWaitWithTimeout, and the output and input streams loop over BIO_write or BIO_read and that
 * wait until bytes move, the wait fails or it times out. CDeadline shortens each input wait to the
 * time left. Each method table is built on first use, kept in a function-local static and freed at
 * exit.
 */
#include "rpc/net/BioStream.h"

#include <cerrno>
#include <memory>

#include <openssl/err.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

using ZorPlatform::INVALID_SOCKET;
using ZorPlatform::SOCKET;

namespace ZorRpc {

namespace {

// Trace mask for the byte counts that the streams log around each write, read and flush.
const wchar_t* const TRACE_BIO = L"Bio";

// ---- socket BIO -----------------------------------------------------------

SOCKET SocketOf(BIO* bio)
{
    // The socket lives in the BIO's data pointer as an integer cast through intptr_t, and counts
    // only once BIO_C_SET_FD has set the init flag.
    return BIO_get_init(bio) ? static_cast<SOCKET>(reinterpret_cast<intptr_t>(BIO_get_data(bio))) : INVALID_SOCKET;
}

// Retry flags are cleared first so that flags from an earlier call cannot send the caller into a
// wait. A failed send becomes a retry only when the platform calls the error retryable; any other
// failure reaches the caller as a hard error.
int SocketBioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    long count = ZorPlatform::SocketSend(SocketOf(bio), data, static_cast<size_t>(size));
    if (count <= 0 && ZorPlatform::SocketErrorIsRetry(ZorPlatform::SocketLastError()))
        BIO_set_retry_write(bio);
    return static_cast<int>(count);
}

// A receive of 0 bytes is an orderly close, so the EOF flag is set and BIO_CTRL_EOF reports it. A
// negative count asks for a read retry only when the error is retryable.
int SocketBioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    long count = ZorPlatform::SocketReceive(SocketOf(bio), buffer, static_cast<size_t>(size));
    if (count == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    else if (count < 0 && ZorPlatform::SocketErrorIsRetry(ZorPlatform::SocketLastError()))
        BIO_set_retry_read(bio);
    return static_cast<int>(count);
}

int SocketBioPuts(BIO* bio, const char* text) { return SocketBioWrite(bio, text, static_cast<int>(strlen(text))); }

// The socket is closed only when one was set and the BIO's shutdown flag (BIO_CLOSE) says the BIO
// owns it. Init is reset either way, so SocketOf then gives INVALID_SOCKET.
void CloseSocketOf(BIO* bio)
{
    if (BIO_get_init(bio) && BIO_get_shutdown(bio))
        ZorPlatform::CloseSocket(SocketOf(bio));
    BIO_set_init(bio, 0);
}

// Answers the commands that BIO_set_fd, BIO_get_fd, BIO_get_close, BIO_set_close and BIO_eof send.
// DUP and FLUSH succeed with nothing to do, because writes go straight to the socket. Any other
// command gets 0.
long SocketBioCtrl(BIO* bio, int command, long number, void* pointer)
{
    switch (command) {
    case BIO_C_SET_FD:
        // An owned socket set earlier is closed before it is replaced, so setting a second socket
        // does not leave the first one open.
        CloseSocketOf(bio);
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
        BIO_set_shutdown(bio, static_cast<int>(number));
        BIO_set_init(bio, 1);
        return 1;
    case BIO_C_GET_FD:
        // With no socket this returns -1, which makes BioSocket give INVALID_SOCKET.
        if (!BIO_get_init(bio))
            return -1;
        if (pointer)
            *static_cast<int*>(pointer) = SocketOf(bio);
        return SocketOf(bio);
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

// Without a create function OpenSSL would mark the BIO initialised before it
// has a socket.
int SocketBioCreate(BIO* bio)
{
    BIO_set_init(bio, 0);
    return 1;
}

int SocketBioDestroy(BIO* bio)
{
    CloseSocketOf(bio);
    return 1;
}

// No gets or read-ahead method is set. Callers that need lines or buffering push a filter BIO in
// front of this one.
BIO_METHOD* MakeSocketMethod()
{
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOCKET, "ZorRpc::Socket");
    BIO_meth_set_write(method, SocketBioWrite);
    BIO_meth_set_read(method, SocketBioRead);
    BIO_meth_set_puts(method, SocketBioPuts);
    BIO_meth_set_ctrl(method, SocketBioCtrl);
    BIO_meth_set_create(method, SocketBioCreate);
    BIO_meth_set_destroy(method, SocketBioDestroy);
    return method;
}

// ---- trace BIO ------------------------------------------------------------

wxString* MaskOf(BIO* bio) { return static_cast<wxString*>(BIO_get_data(bio)); }

// Everything is taken, so that a buffering BIO in front never keeps a line end
// or a short remainder for the next line.
int TraceBioWrite(BIO* bio, const char* data, int size)
{
    // Writes shorter than 2 bytes, such as a lone line end left by a buffer flush, and writes made
    // before a mask is set are reported as consumed but not logged. A negative size is answered
    // with 0.
    const wxString* mask = MaskOf(bio);
    if (size < 2 || !mask)
        return size < 0 ? 0 : size;
    // The trailing newline is cut from the logged text. For example, "abc\n" (size 4) logs "abc"
    // and returns 4.
    int length = data[size - 1] == '\n' ? size - 1 : size;
    LogTrace(*mask, L"%.*hs", length, data);
    return size;
}

int TraceBioPuts(BIO* bio, const char* text) { return TraceBioWrite(bio, text, static_cast<int>(strlen(text))); }

// Only BIO_CTRL_SET is handled. It replaces the mask with a heap copy of the wide string given as
// the pointer, or clears it when the pointer is null. The BIO owns that copy until the next SET or
// until it is destroyed.
long TraceBioCtrl(BIO* bio, int command, long, void* pointer)
{
    if (command != BIO_CTRL_SET)
        return 0;
    delete MaskOf(bio);
    BIO_set_data(bio, pointer ? new wxString(static_cast<const wchar_t*>(pointer)) : nullptr);
    return 1;
}

int TraceBioCreate(BIO* bio)
{
    // Init is set at once because a trace BIO needs no socket to accept writes.
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 1);
    return 1;
}

int TraceBioDestroy(BIO* bio)
{
    delete MaskOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* MakeTraceMethod()
{
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_MEM, "ZorRpc::LogTrace");
    BIO_meth_set_write(method, TraceBioWrite);
    BIO_meth_set_puts(method, TraceBioPuts);
    BIO_meth_set_ctrl(method, TraceBioCtrl);
    BIO_meth_set_create(method, TraceBioCreate);
    BIO_meth_set_destroy(method, TraceBioDestroy);
    return method;
}

// After a BIO call that made no progress: true to try again once the socket is
// ready; false when the wait failed, or, after logging, when OpenSSL asked for
// no retry.
template <typename LogFailure>
bool WaitToRetry(BIO* bio, long seconds, LogFailure logFailure)
{
    switch (BioWaitForRetry(bio, seconds)) {
    case BioRetry::Ready:
        return true;
    // OpenSSL asked for no retry, so the call failed for good and the caller's message is logged.
    case BioRetry::None:
        logFailure();
        return false;
    // The wait itself reports its failures (a select error or a time-out), so nothing more is
    // logged here.
    case BioRetry::Failed:
        break;
    }
    return false;
}

void RecordTimeout()
{
    // Puts a system-library error with the platform's time-out code and the errno text into
    // OpenSSL's error queue, so a later OpenSSLError() call names the time-out.
    wxString message = ErrnoToString(ETIMEDOUT);
    ERR_raise_data(ERR_LIB_SYS, ZorPlatform::WSAETIMEDOUT, "%s", static_cast<const char*>(message.utf8_str()));
}

} // namespace

// ---- waits ----------------------------------------------------------------

void CDeadline::Set(long seconds)
{
    // The deadline is counted on the monotonic clock, so changes to the wall clock do not move it.
    m_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    m_set = true;
}

bool CDeadline::HasPassed() const
{
    return m_set && std::chrono::steady_clock::now() >= m_at;
}

long CDeadline::WaitSeconds(long timeoutSeconds) const
{
    if (!m_set)
        return timeoutSeconds;
    // The time left is rounded up to whole seconds and capped by timeoutSeconds. For example, 2.3
    // s left with a 60 s time-out gives 3, and 90 s left gives 60. Once the deadline has passed
    // the answer is 0, which makes the wait a poll.
    const auto left = m_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const long seconds = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count());
    return seconds < timeoutSeconds ? seconds : timeoutSeconds;
}

SOCKET BioSocket(BIO* bio)
{
    // BIO_get_fd is sent to the head of the chain, and the filter BIOs in front (SSL, buffer) pass
    // it down to the socket BIO.
    int socket = INVALID_SOCKET;
    if (!bio || BIO_get_fd(bio, &socket) < 0)
        return INVALID_SOCKET;
    return socket;
}

bool BioWaitWithTimeout(BIO* bio, bool waitForRead, bool waitForWrite, long seconds)
{
    if (!waitForRead && !waitForWrite)
        return false;
    SOCKET socket = BioSocket(bio);
    if (socket == INVALID_SOCKET)
        return false;
    // Bytes already held by a filter BIO in the chain satisfy a read wait at once. When a write is
    // wanted too, only the write is waited for.
    if (waitForRead && BIO_pending(bio) > 0) {
        if (!waitForWrite)
            return true;
        waitForRead = false;
    }
    // The platform wait takes milliseconds.
    switch (ZorPlatform::WaitForSocket(socket, waitForRead, waitForWrite, seconds * 1000)) {
    case ZorPlatform::SocketWaitResult::Ready:
        return true;
    case ZorPlatform::SocketWaitResult::Failed:
        LogSysErrorCode(ZorPlatform::SocketLastError(), L"BioWaitWithTimeout() - Error on select");
        return false;
    case ZorPlatform::SocketWaitResult::TimedOut:
        break;
    }
    // A 0-second wait is a poll, so timing out there is an expected answer and is neither logged
    // nor queued.
    if (seconds != 0) {
        LogError(L"BioWaitWithTimeout() - Error on select: operation timed out.");
        RecordTimeout();
    }
    return false;
}

BioRetry BioWaitForRetry(BIO* bio, long seconds)
{
    // The retry flags left by the last BIO call choose the direction. No retry flag, or a retry
    // that asks for neither read nor write, gives None.
    if (!BIO_should_retry(bio))
        return BioRetry::None;
    bool read = BIO_should_read(bio) != 0;
    bool write = BIO_should_write(bio) != 0;
    if (!read && !write)
        return BioRetry::None;
    return BioWaitWithTimeout(bio, read, write, seconds) ? BioRetry::Ready : BioRetry::Failed;
}

BIO* NewSocketBIO(SOCKET socket, bool closeSocket)
{
    // The method table is created on the first call and shared by every socket BIO. The unique_ptr
    // frees it when statics are destroyed.
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method(MakeSocketMethod(), BIO_meth_free);
    BIO* bio = BIO_new(method.get());
    // BIO_set_fd reaches SocketBioCtrl's BIO_C_SET_FD case, which stores the socket and its
    // ownership flag. If BIO_new fails, null is returned and the socket is left alone.
    if (bio)
        BIO_set_fd(bio, socket, closeSocket ? BIO_CLOSE : BIO_NOCLOSE);
    return bio;
}

// ---- output stream --------------------------------------------------------

CBioOutputStream::CBioOutputStream(BIO* bio, long timeoutSeconds) : m_Bio(bio), m_TimeoutSeconds(timeoutSeconds) {}

// The destructor only forgets the BIO, which the caller still owns.
CBioOutputStream::~CBioOutputStream() { m_Bio = nullptr; }

wxFileOffset CBioOutputStream::GetLength() const { return m_TotalWritten; }

wxFileOffset CBioOutputStream::OnSysTell() const { return m_TotalWritten; }

size_t CBioOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    // A null BIO becomes a write error, so the IsOk check below stops the call.
    if (!m_Bio)
        m_lasterror = wxSTREAM_WRITE_ERROR;
    if (!IsOk() || size == 0)
        return 0;
    for (;;) {
        LogTrace(TRACE_BIO, L"Trying to write %Iu bytes...", size);
        // BIO_write takes an int, so a larger buffer is written in part, and the returned count
        // lets a caller such as WriteAll send the rest.
        int count = BIO_write(m_Bio, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        LogTrace(TRACE_BIO, L"BIO_write returned %d", count);
        if (count > 0) {
            m_TotalWritten += count;
            return static_cast<size_t>(count);
        }
        // When no bytes moved, the wait goes in the direction OpenSSL asked for and the same write
        // is tried again. A call that asked for no retry is logged with the OpenSSL error and
        // fails.
        if (!WaitToRetry(m_Bio, m_TimeoutSeconds, [&] {
                LogError(L"CBioOutputStream::OnSysWrite() - BIO_write() returned %ld on a write of %ld bytes: %.128s",
                         count, static_cast<long>(size), OpenSSLError());
            })) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
    }
}

void CBioOutputStream::Sync()
{
    if (!m_Bio)
        m_lasterror = wxSTREAM_WRITE_ERROR;
    if (!IsOk())
        return;
    for (;;) {
        LogTrace(TRACE_BIO, L"Trying to flush output...");
        // BIO_flush answers 1 once every buffered byte is out. Any other answer waits and tries
        // again, because an SSL or buffering BIO may push only part of its data before the socket
        // blocks.
        int result = static_cast<int>(BIO_flush(m_Bio));
        LogTrace(TRACE_BIO, L"BIO_flush returned %d", result);
        if (result == 1)
            return;
        if (!WaitToRetry(m_Bio, m_TimeoutSeconds,
                         [] { LogError(L"CBioOutputStream::Sync() - BIO_flush() %.128s", OpenSSLError()); })) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return;
        }
    }
}

bool CBioOutputStream::Close()
{
    // The outcome of the flush is left in GetLastError rather than in the return value.
    Sync();
    return true;
}

// ---- input stream ---------------------------------------------------------

CBioInputStream::CBioInputStream(BIO* bio, std::uint64_t limit, long timeoutSeconds, const CDeadline* deadline)
    : m_Bio(bio), m_Limit(limit), m_TimeoutSeconds(timeoutSeconds), m_Deadline(deadline)
{
}

CBioInputStream::~CBioInputStream() { m_Bio = nullptr; }

wxFileOffset CBioInputStream::OnSysTell() const { return m_ReadSoFar; }

bool CBioInputStream::CanRead() const
{
    // Reading stops at the limit even when more bytes have arrived. Bytes held in the chain count
    // as readable; otherwise the socket is polled with a zero wait.
    SOCKET socket = BioSocket(m_Bio);
    if (socket == INVALID_SOCKET || static_cast<std::uint64_t>(m_ReadSoFar) >= m_Limit)
        return false;
    if (BIO_pending(m_Bio) > 0)
        return true;
    switch (ZorPlatform::WaitForSocket(socket, true, false, 0)) {
    case ZorPlatform::SocketWaitResult::Ready:
        return true;
    case ZorPlatform::SocketWaitResult::Failed:
        LogSysErrorCode(ZorPlatform::SocketLastError(), L"BioWaitWithTimeout() - Error on select");
        return false;
    case ZorPlatform::SocketWaitResult::TimedOut:
        break;
    }
    return false;
}

size_t CBioInputStream::OnSysRead(void* buffer, size_t size)
{
    if (!m_Bio)
        m_lasterror = wxSTREAM_READ_ERROR;
    if (!IsOk() || size == 0)
        return 0;
    // due is what remains of the body. At zero the stream reports EOF without touching the BIO, so
    // bytes of the next message stay queued.
    std::uint64_t due = m_Limit - static_cast<std::uint64_t>(m_ReadSoFar);
    if (due == 0) {
        LogTrace(TRACE_BIO, L"Read %I64u bytes - setting EOF", m_ReadSoFar);
        m_lasterror = wxSTREAM_EOF;
        return 0;
    }
    // The request is capped by the caller's size, the bytes due and INT_MAX. For example, with a
    // limit of 5000 and 4096 already read, a 2048-byte request asks for 904.
    size_t wanted = static_cast<size_t>(std::min<std::uint64_t>({size, due, INT_MAX}));
    for (;;) {
        LogTrace(TRACE_BIO, L"Trying to read %Iu bytes...", wanted);
        int count = BIO_read(m_Bio, buffer, static_cast<int>(wanted));
        LogTrace(TRACE_BIO, L"BIO_read returned %d", count);
        if (count == 0) {
            LogTrace(TRACE_BIO, L"Peer closed socket - setting EOF");
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        if (count > 0) {
            m_ReadSoFar += count;
            // Reaching the limit sets EOF right after the last bytes, so the next Read ends
            // without another BIO call. This read's count is still returned.
            if (static_cast<std::uint64_t>(m_ReadSoFar) >= m_Limit) {
                LogTrace(TRACE_BIO, L"Read %I64u bytes - setting EOF", m_ReadSoFar);
                m_lasterror = wxSTREAM_EOF;
            }
            return static_cast<size_t>(count);
        }
        // The wait uses the stream's time-out, shortened to the time left before the deadline, so
        // a peer that sends a byte now and then cannot outlast it. Once the deadline has passed
        // the wait only polls, and a poll that finds nothing fails the read.
        const long wait = m_Deadline ? m_Deadline->WaitSeconds(m_TimeoutSeconds) : m_TimeoutSeconds;
        if (!WaitToRetry(m_Bio, wait, [] {
                LogError(L"CBioInputStream::Read() - BIO_read() returned an error: %.256s", OpenSSLError());
            })) {
            m_lasterror = wxSTREAM_READ_ERROR;
            return 0;
        }
    }
}

// ---- trace BIOs -----------------------------------------------------------

const BIO_METHOD* LogTraceBIOMethod()
{
    // One method table is shared by every trace BIO.
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method(MakeTraceMethod(), BIO_meth_free);
    return method.get();
}

BIO* LogTraceBIO(const wxString& mask, bool buffered)
{
    BIO* trace = BIO_new(LogTraceBIOMethod());
    if (!trace)
        return nullptr;
    // The mask is handed over as a wide string pointer, and TraceBioCtrl copies it. If that fails,
    // the new BIO is freed.
    if (BIO_ctrl(trace, BIO_CTRL_SET, 0, const_cast<wchar_t*>(mask.wc_str())) != 1) {
        BIO_free(trace);
        return nullptr;
    }
    if (!buffered)
        return trace;
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!buffer) {
        BIO_free(trace);
        return nullptr;
    }
    // The buffer BIO becomes the head of the chain, so BIO_free_all on the returned BIO frees
    // both.
    return BIO_push(buffer, trace);
}

long BioDumpCallback(BIO* bio, int operation, const char* buffer, size_t length, int, long, int result,
                     size_t* processed)
{
    BIO* out = reinterpret_cast<BIO*>(BIO_get_callback_arg(bio));
    // Only the return from a read or a write is dumped. The call before an operation, and every
    // other operation, passes result through unchanged.
    bool read = operation == (BIO_CB_READ | BIO_CB_RETURN);
    bool write = operation == (BIO_CB_WRITE | BIO_CB_RETURN);
    if (!out || (!read && !write))
        return result;
    // On success the count is the number of bytes actually moved; otherwise it is the result code.
    // For example, a read that answers 1 with processed set to 300 dumps 300 bytes.
    long count = result > 0 && processed ? static_cast<long>(*processed) : result;
    BIO_printf(out, "%s %p [%p] (%d bytes => %ld (0x%lX))\n", read ? "read from" : "write to", static_cast<void*>(bio),
               static_cast<const void*>(buffer), static_cast<int>(length), count, static_cast<unsigned long>(count));
    // Failures and EOF print only the summary line.
    if (count > 0)
        BIO_dump_indent(out, buffer, static_cast<int>(count), 2);
    return result;
}

} // namespace ZorRpc
