// wxWidgets streams over an OpenSSL BIO chain on a non-blocking socket, the
// socket wait that the whole HTTP layer uses, and BIOs that write into the trace
// log.
#pragma once

#include <chrono>
#include <cstdint>

#include <openssl/bio.h>
#include <wx/stream.h>

#include "platform/Sockets.h"
#include "rpc/base/Export.h"

namespace ZorRpc {

// A time by which a whole exchange (a handshake, a request) must be over,
// whatever each wait's own time-out: a peer that sends a byte now and then
// cannot stretch it. Unset, only the waits' own time-outs hold.
class ZORRPC_API CDeadline {
public:
    void Set(long seconds);
    void Clear() { m_set = false; }
    bool IsSet() const { return m_set; }
    bool HasPassed() const;
    // What a wait may take: timeoutSeconds, cut to the time left (rounded up;
    // 0 once passed, which only polls).
    long WaitSeconds(long timeoutSeconds) const;

private:
    std::chrono::steady_clock::time_point m_at;
    bool m_set = false;
};

// Writes into a BIO, waiting for the socket when OpenSSL asks for a retry.
class ZORRPC_API CBioOutputStream : public wxOutputStream {
public:
    // The stream does not own the BIO.
    CBioOutputStream(BIO* bio, long timeoutSeconds);
    ~CBioOutputStream() override;

    wxFileOffset GetLength() const override;
    void Sync() override;
    bool Close() override;

protected:
    wxFileOffset OnSysTell() const override;
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    BIO* m_Bio;
    std::int64_t m_TotalWritten = 0;
    long m_TimeoutSeconds;
};

// Reads at most limit bytes from a BIO (one message body), then reports the end
// of the stream; bytes beyond the limit stay in the BIO for the next message.
class ZORRPC_API CBioInputStream : public wxInputStream {
public:
    // A deadline (may be null; not owned) also bounds every wait.
    CBioInputStream(BIO* bio, std::uint64_t limit, long timeoutSeconds, const CDeadline* deadline = nullptr);
    ~CBioInputStream() override;

    bool CanRead() const override;

protected:
    wxFileOffset OnSysTell() const override;
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    BIO* m_Bio;
    std::int64_t m_ReadSoFar = 0;
    std::uint64_t m_Limit;
    long m_TimeoutSeconds;
    const CDeadline* m_Deadline;
};

// Waits until the socket under the BIO can be read or written. A time-out is
// logged and queued in OpenSSL's error queue, except for a poll (0 seconds).
ZORRPC_API bool BioWaitWithTimeout(BIO* bio, bool waitForRead, bool waitForWrite, long seconds);

// After a BIO call that made no progress: None when OpenSSL asks for no retry,
// otherwise whether the wait in the direction it asks for succeeded.
enum class BioRetry { None, Ready, Failed };
BioRetry BioWaitForRetry(BIO* bio, long seconds);

// The socket of a BIO chain; INVALID_SOCKET when it has none.
ZORRPC_API ZorPlatform::SOCKET BioSocket(BIO* bio);

// A socket BIO (OpenSSL's socket type) whose writes never raise SIGPIPE. With
// closeSocket set it closes the socket when freed.
ZORRPC_API BIO* NewSocketBIO(ZorPlatform::SOCKET socket, bool closeSocket);

// A BIO that turns what is written to it into trace lines under the mask; with
// buffered set a buffering BIO in front passes lines on whole (flush after each).
ZORRPC_API BIO* LogTraceBIO(const wxString& mask, bool buffered);
ZORRPC_API const BIO_METHOD* LogTraceBIOMethod();

// BIO callback that dumps the bytes read from or written to its BIO into the
// BIO stored as that BIO's callback argument (install with BIO_set_callback_ex).
ZORRPC_API long BioDumpCallback(BIO* bio, int operation, const char* buffer, size_t length, int argi, long argl,
                                int result, size_t* processed);

} // namespace ZorRpc
