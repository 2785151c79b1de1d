// The inbound, overlapped, message-mode pipe server of the add-on: it opens
// instances of a pipe name and collects everything one client writes, until
// the client closes its end, as UTF-16 text (FetchCmd) or bytes (FetchBytes).
// A reply server lives for one exchange: constructed, Initial, one FetchCmd,
// destroyed; a listening one fetches one client after the other.
//
// The wait for a reply is bounded by the reply time-out (PipeReplyTimeoutMs):
// a client that does not come, or does not finish, within it fails the
// exchange. Only the client's closing of its end completes a reply; any other
// end of the reading fails it.
#pragma once

#include <chrono>
#include <string>

#include "platform/NamedPipes.h"
#include "platform/WinTypes.h"

// The environment variable that sets the reply time-out in milliseconds.
constexpr const char* PIPE_REPLY_TIMEOUT_VARIABLE = "HVA_PIPE_REPLY_TIMEOUT_MS";
constexpr ZorPlatform::DWORD PIPE_REPLY_TIMEOUT_DEFAULT_MS = 120000;
ZorPlatform::DWORD PipeReplyTimeoutMs();

class CPipeServer {
public:
    static constexpr ZorPlatform::DWORD MAX_INSTANCES = 255;
    static constexpr ZorPlatform::DWORD BUFFER_SIZE = 512000;

    CPipeServer();
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // count instances (at most MAX_INSTANCES) of the name; userObject, when
    // set, ends waits and the fetch.
    bool Initial(ZorPlatform::DWORD count, const char16_t* name, ZorPlatform::HANDLE userObject);
    // One instance; without a user object, the thread's own event
    // "PIPE_OBJ_LOCAL_EVENT_<thread id>" becomes it.
    bool Initial(const char16_t* name, ZorPlatform::HANDLE userObject);

    // Waits for the next event and reads at most size bytes into buffer; size
    // returns the bytes read. True also when the user object ended the wait.
    bool Read(void* buffer, ZorPlatform::DWORD& size);
    // Everything one client writes until it closes its end.
    bool FetchCmd(std::u16string& out);
    // The same as raw bytes, for a server that listens for many exchanges:
    // the wait for a client has no bound, and once one is connected it has
    // the reply time-out to finish; a client that does not is dropped.
    bool FetchBytes(std::string& bytes);

    bool ConnectToNewClient(ZorPlatform::DWORD instance);
    bool DisconnectAndReconnect(ZorPlatform::DWORD instance);
    void CloseAll();

private:
    struct CInstance {
        ZorPlatform::OVERLAPPED overlapped;
        ZorPlatform::HANDLE pipe = ZorPlatform::INVALID_HANDLE_VALUE;
        ZorPlatform::DWORD state = STATE_CONNECTING;
        bool pending = false;
    };
    static constexpr ZorPlatform::DWORD STATE_CONNECTING = 0;
    static constexpr ZorPlatform::DWORD STATE_READING = 1;

    // How a read ended.
    enum class ReadEnd { Data, UserObject, ClientClosed, Failed, TimedOut };
    ReadEnd ReadNext(void* buffer, ZorPlatform::DWORD& size);
    ReadEnd ReadInstance(ZorPlatform::DWORD instance, void* buffer, ZorPlatform::DWORD& size);
    // The end of a read that completed (done) or failed (GetLastError).
    ReadEnd Finish(ZorPlatform::DWORD instance, bool done, ZorPlatform::DWORD count, ZorPlatform::DWORD& size);
    // Waits for an instance's operation until the fetch's deadline.
    ReadEnd AwaitInstance(ZorPlatform::DWORD instance, ZorPlatform::DWORD& size);
    // Collects one client's bytes (the fetch's checks and messages around it).
    bool Collect(std::string& bytes);
    ZorPlatform::DWORD RemainingMs() const;
    bool UserObjectSignalled() const;
    ZorPlatform::DWORD EventCount() const;

    ZorPlatform::DWORD m_instanceCount = 0;
    // Entry i is instance i's event; the last one the user object.
    ZorPlatform::HANDLE* m_events = nullptr;
    char16_t m_pipePath[256] = {};
    CInstance m_instances[MAX_INSTANCES];
    ZorPlatform::HANDLE m_userObject = nullptr;
    bool m_ownsUserObject = false;
    // The receive buffer, BUFFER_SIZE bytes, held as the UTF-16 units it collects.
    char16_t* m_buffer = nullptr;
    // When the reply must have ended, while a fetch runs.
    std::chrono::steady_clock::time_point m_deadline;
    bool m_deadlineSet = false;
    // FetchBytes: the deadline is set once a client is there.
    bool m_deadlineFromClient = false;
};
