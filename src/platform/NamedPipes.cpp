#include "platform/NamedPipes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/KernelObjects.h"
#include "platform/LastError.h"
#include "platform/NamedObjects.h"
#include "platform/Waits.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// The conversation that connects a client, one byte per packet: the client
// asks to open (or to wait for a free instance), the server answers, and a
// welcomed client acknowledges, so that a client which gave up before the
// welcome never counts as one that connected and wrote nothing.
constexpr char HELLO_OPEN = 'O';
constexpr char HELLO_WAIT = 'Q';
constexpr char ANSWER_WELCOME = 'W';
constexpr char ANSWER_BUSY = 'B';
constexpr char ANSWER_DENIED = 'D';
constexpr char ANSWER_FREE = 'F';
constexpr char CLIENT_ACK = 'A';
// A message travels as packets that each start with one of these.
constexpr char PACKET_MORE = 'M';
constexpr char PACKET_END = 'E';
// Well below the default socket send buffer, which bounds a packet.
constexpr size_t PACKET_PAYLOAD = 65536 - 64;

// How long a client waits for an instance to take it before ERROR_PIPE_BUSY:
// the pipes' default time-out.
constexpr int OPEN_ANSWER_WAIT_MS = 1000;
// Clients in the middle of connecting, and clients waiting for a free
// instance, that one name keeps at the most.
constexpr size_t PENDING_CLIENT_LIMIT = 64;

constexpr char16_t PIPE_PREFIX[] = u"\\\\.\\pipe\\";

bool PipeNameOf(const char16_t* path, std::u16string& name)
{
    if (!path)
        return false;
    std::u16string_view text(path);
    constexpr size_t prefixLength = sizeof PIPE_PREFIX / sizeof PIPE_PREFIX[0] - 1;
    if (text.size() <= prefixLength || UpperCaseName(text.substr(0, prefixLength)) != UpperCaseName(PIPE_PREFIX))
        return false;
    name = UpperCaseName(text.substr(prefixLength));
    return true;
}

bool SocketAddressOf(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerAllowed(int descriptor)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

void SendControl(int descriptor, char code)
{
    ssize_t ignored = send(descriptor, &code, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

HANDLE FailHandle(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

BOOL Succeed()
{
    SetLastError(ERROR_SUCCESS);
    return 1;
}

class CPipeInstance;

// The serving side of one name in this process: its socket, the lock file
// that keeps other processes from serving the name at the same time, its
// instances, and the clients in the middle of connecting.
class CPipeListener {
public:
    CPipeListener(std::u16string name, std::string socketPath, DWORD maxInstances)
        : m_name(std::move(name)), m_socketPath(std::move(socketPath)), m_lockPath(m_socketPath + "~lock"),
          m_maxInstances(maxInstances)
    {
    }
    ~CPipeListener();

    // ERROR_SUCCESS, or the error that keeps this process from serving the name.
    DWORD Open();
    bool IsFull() const { return m_instances.size() >= m_maxInstances; }
    void Add(CPipeInstance* instance);
    void Remove(CPipeInstance* instance);

    // Takes waiting clients and moves the connecting ones on.
    void Progress();
    void AddPollDescriptors(std::vector<pollfd>& descriptors) const;
    // An instance has no client any more: clients waiting for one may try.
    void InstanceFreed();
    void DropHandshakesOf(CPipeInstance* instance);

private:
    struct CHandshake {
        int descriptor;
        // A client of an account that is refused hears so once it has spoken:
        // closing with its hello unread would reset the connection instead.
        bool refused;
        CPipeInstance* reserved;  // set once welcomed, until the acknowledgement
    };

    DWORD TakeLock();
    void AcceptWaiting();
    // False when the handshake is over (its descriptor closed or handed on).
    bool Advance(CHandshake& handshake);
    void Abandon(CHandshake& handshake);
    CPipeInstance* FreeInstance() const;

    std::u16string m_name;
    std::string m_socketPath;
    std::string m_lockPath;
    DWORD m_maxInstances;
    int m_listen = -1;
    std::unique_ptr<CLockedFile> m_lock;
    std::vector<CPipeInstance*> m_instances;
    std::vector<CHandshake> m_handshakes;
    std::vector<int> m_waitingClients;
};

// Serving pipes of this process by name (compared without case).
std::map<std::u16string, std::weak_ptr<CPipeListener>>& Listeners()
{
    static auto* listeners = new std::map<std::u16string, std::weak_ptr<CPipeListener>>;
    return *listeners;
}

// One server instance. Every member is used under the kernel lock.
class CPipeInstance : public CKernelObject, public Kernel::CIoSource {
public:
    enum class State { Listening, Reserved, Connected, ClientGone };
    enum class Operation { None, Connect, Read };

    explicit CPipeInstance(std::shared_ptr<CPipeListener> listener) : m_listener(std::move(listener)) {}

    State GetState() const { return m_state; }
    bool IsFree() const { return m_state == State::Listening; }
    bool AwaitsClient() const { return m_operation == Operation::Connect; }
    bool Runs(const OVERLAPPED* overlapped) const { return m_operation != Operation::None && m_overlapped == overlapped; }
    bool Busy() const { return m_operation != Operation::None; }
    const std::shared_ptr<CEvent>& OperationEvent() const { return m_event; }

    void Reserve() { m_state = State::Reserved; }
    void Unreserve()
    {
        m_state = State::Listening;
        m_listener->InstanceFreed();
    }
    // The client acknowledged its welcome: it is this instance's now.
    void Attach(int descriptor)
    {
        m_descriptor = descriptor;
        m_state = State::Connected;
        if (m_operation == Operation::Connect)
            Complete(ERROR_SUCCESS, 0);
    }

    void StartConnect(OVERLAPPED* overlapped, std::shared_ptr<CEvent> event)
    {
        Start(Operation::Connect, overlapped, std::move(event));
    }
    void StartRead(OVERLAPPED* overlapped, std::shared_ptr<CEvent> event, void* buffer, DWORD size)
    {
        m_buffer = static_cast<char*>(buffer);
        m_size = size;
        m_filled = 0;
        Start(Operation::Read, overlapped, std::move(event));
        ContinueRead();
    }

    void Disconnect()
    {
        if (m_operation != Operation::None)
            Complete(ERROR_PIPE_NOT_CONNECTED, 0);
        DropClient();
        m_listener->InstanceFreed();
    }

    void OnLastHandleClosed() override
    {
        Kernel::Guard guard(Kernel::Lock());
        if (m_operation != Operation::None)
            Complete(ERROR_OPERATION_ABORTED, 0);
        DropClient();
        Kernel::UnregisterIoSource(this);
        m_listener->Remove(this);
        m_listener.reset();
    }

    bool CompletesAny(const std::vector<CEvent*>& events) const override
    {
        return m_operation != Operation::None && std::find(events.begin(), events.end(), m_event.get()) != events.end();
    }

    void Progress() override
    {
        m_listener->Progress();
        if (m_operation == Operation::Read)
            ContinueRead();
    }

    void AddPollDescriptors(std::vector<pollfd>& descriptors) const override
    {
        m_listener->AddPollDescriptors(descriptors);
        if (m_operation == Operation::Read && m_descriptor >= 0)
            descriptors.push_back(pollfd{m_descriptor, POLLIN, 0});
    }

private:
    void Start(Operation operation, OVERLAPPED* overlapped, std::shared_ptr<CEvent> event)
    {
        m_operation = operation;
        m_overlapped = overlapped;
        m_event = std::move(event);
        m_event->Reset();
        overlapped->Internal = STATUS_PENDING;
        overlapped->InternalHigh = 0;
    }

    void Complete(DWORD status, DWORD bytes)
    {
        m_overlapped->Internal = status;
        m_overlapped->InternalHigh = bytes;
        m_operation = Operation::None;
        m_overlapped = nullptr;
        m_buffer = nullptr;
        m_event->Set();
        m_event.reset();
    }

    void DropClient()
    {
        if (m_state == State::Reserved)
            m_listener->DropHandshakesOf(this);
        if (m_descriptor >= 0)
            close(m_descriptor);
        m_descriptor = -1;
        m_restBegin = m_restEnd = 0;
        m_messageOpen = false;
        m_state = State::Listening;
    }

    // A client that goes between messages has closed its end; one that goes
    // within a message has died writing it, and the message is lost.
    void ClientGone()
    {
        m_state = State::ClientGone;
        m_restBegin = m_restEnd = 0;
        Complete(m_messageOpen ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE, 0);
        m_messageOpen = false;
    }

    // Moves the read on: the rest of a packet that did not fit the last read
    // first, then the packets that have arrived, until the message ends, the
    // buffer is full, or nothing more has arrived (the read then stays pending).
    void ContinueRead()
    {
        while (m_operation == Operation::Read) {
            if (m_restBegin < m_restEnd) {
                size_t take = std::min<size_t>(m_size - m_filled, m_restEnd - m_restBegin);
                memcpy(m_buffer + m_filled, m_overflow.data() + m_restBegin, take);
                m_filled += static_cast<DWORD>(take);
                m_restBegin += take;
                if (m_restBegin < m_restEnd)
                    return Complete(ERROR_MORE_DATA, m_filled);
                if (EndOfPacket(m_restEndsMessage))
                    return;
                continue;
            }
            if (m_overflow.empty())
                m_overflow.resize(PACKET_PAYLOAD);
            char header = 0;
            iovec parts[3] = {{&header, 1}, {m_buffer + m_filled, m_size - m_filled}, {m_overflow.data(), m_overflow.size()}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 3;
            ssize_t received = recvmsg(m_descriptor, &message, MSG_DONTWAIT);
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (received < 0 && errno == EINTR)
                continue;
            if (received <= 0 || (message.msg_flags & MSG_TRUNC) || (header != PACKET_MORE && header != PACKET_END))
                return ClientGone();
            auto payload = static_cast<size_t>(received - 1);
            size_t inBuffer = std::min<size_t>(payload, m_size - m_filled);
            m_filled += static_cast<DWORD>(inBuffer);
            m_restBegin = 0;
            m_restEnd = payload - inBuffer;
            m_restEndsMessage = header == PACKET_END;
            m_messageOpen = !m_restEndsMessage;
            if (m_restEnd > 0)
                return Complete(ERROR_MORE_DATA, m_filled);
            if (EndOfPacket(m_restEndsMessage))
                return;
        }
    }

    // After a packet was delivered whole: true when the read is complete.
    bool EndOfPacket(bool endsMessage)
    {
        if (endsMessage) {
            Complete(ERROR_SUCCESS, m_filled);
            return true;
        }
        if (m_filled == m_size) {
            Complete(ERROR_MORE_DATA, m_filled);
            return true;
        }
        return false;
    }

    std::shared_ptr<CPipeListener> m_listener;
    State m_state = State::Listening;
    int m_descriptor = -1;

    Operation m_operation = Operation::None;
    OVERLAPPED* m_overlapped = nullptr;
    std::shared_ptr<CEvent> m_event;
    char* m_buffer = nullptr;
    DWORD m_size = 0;
    DWORD m_filled = 0;

    // The part of the last packet that the read it arrived for had no room for.
    std::vector<char> m_overflow;
    size_t m_restBegin = 0;
    size_t m_restEnd = 0;
    bool m_restEndsMessage = false;
    // A packet of a message has arrived and its last one has not.
    bool m_messageOpen = false;
};

// A client end. The descriptor is closed with the object, so a write that
// runs while another thread closes the handle keeps a valid descriptor.
class CPipeClientEnd : public CKernelObject {
public:
    explicit CPipeClientEnd(int descriptor) : m_descriptor(descriptor) {}
    ~CPipeClientEnd() override { close(m_descriptor); }
    int Descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

CPipeListener::~CPipeListener()
{
    for (const CHandshake& handshake : m_handshakes)
        close(handshake.descriptor);
    for (int client : m_waitingClients)
        close(client);
    if (m_listen >= 0) {
        close(m_listen);
        unlink(m_socketPath.c_str());
    }
    // Removed while still locked; a process that opened the old file finds
    // it replaced when it checks after locking.
    if (m_lock)
        unlink(m_lockPath.c_str());
    auto& listeners = Listeners();
    auto found = listeners.find(m_name);
    if (found != listeners.end() && found->second.expired())
        listeners.erase(found);
}

DWORD CPipeListener::TakeLock()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto lock = std::make_unique<CLockedFile>(m_lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, LOCK_EX | LOCK_NB);
        if (lock->Fd() < 0)
            return errno == EWOULDBLOCK ? ERROR_PIPE_BUSY : Win32ErrorFromErrno(errno);
        struct stat locked{}, named{};
        if (fstat(lock->Fd(), &locked) == 0 && stat(m_lockPath.c_str(), &named) == 0 && locked.st_ino == named.st_ino &&
            locked.st_dev == named.st_dev) {
            m_lock = std::move(lock);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_PIPE_BUSY;
}

DWORD CPipeListener::Open()
{
    if (int error = MakeOwnerDirectories(NamedPipeFolder()))
        return Win32ErrorFromErrno(error);
    sockaddr_un address;
    if (!SocketAddressOf(m_socketPath, address))
        return ERROR_FILENAME_EXCED_RANGE;
    if (DWORD error = TakeLock())
        return error;
    // A socket left by a process that ended without removing it.
    unlink(m_socketPath.c_str());
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return Win32ErrorFromErrno(errno);
    if (bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        DWORD error = Win32ErrorFromErrno(errno);
        close(m_listen);
        m_listen = -1;
        return error;
    }
    if (chmod(m_socketPath.c_str(), 0600) != 0 || listen(m_listen, SOMAXCONN) != 0)
        return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

void CPipeListener::Add(CPipeInstance* instance)
{
    m_instances.push_back(instance);
    InstanceFreed();
}

void CPipeListener::Remove(CPipeInstance* instance)
{
    m_instances.erase(std::remove(m_instances.begin(), m_instances.end(), instance), m_instances.end());
}

CPipeInstance* CPipeListener::FreeInstance() const
{
    CPipeInstance* found = nullptr;
    for (CPipeInstance* instance : m_instances) {
        if (!instance->IsFree())
            continue;
        if (instance->AwaitsClient())
            return instance;
        if (!found)
            found = instance;
    }
    return found;
}

void CPipeListener::InstanceFreed()
{
    if (!FreeInstance())
        return;
    for (int client : m_waitingClients) {
        SendControl(client, ANSWER_FREE);
        close(client);
    }
    m_waitingClients.clear();
}

void CPipeListener::DropHandshakesOf(CPipeInstance* instance)
{
    for (size_t i = 0; i < m_handshakes.size();) {
        if (m_handshakes[i].reserved == instance) {
            close(m_handshakes[i].descriptor);
            m_handshakes.erase(m_handshakes.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void CPipeListener::AcceptWaiting()
{
    for (;;) {
        int client = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (m_handshakes.size() >= PENDING_CLIENT_LIMIT)
            close(client);
        else
            m_handshakes.push_back(CHandshake{client, !PeerAllowed(client), nullptr});
    }
}

void CPipeListener::Abandon(CHandshake& handshake)
{
    close(handshake.descriptor);
    if (handshake.reserved)
        handshake.reserved->Unreserve();
}

bool CPipeListener::Advance(CHandshake& handshake)
{
    char code = 0;
    ssize_t received = recv(handshake.descriptor, &code, 1, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (received == 1 && handshake.refused) {
        SendControl(handshake.descriptor, ANSWER_DENIED);
        close(handshake.descriptor);
        return false;
    }
    if (received == 1 && handshake.reserved && code == CLIENT_ACK) {
        handshake.reserved->Attach(handshake.descriptor);
        return false;
    }
    if (received == 1 && !handshake.reserved && code == HELLO_OPEN) {
        CPipeInstance* instance = FreeInstance();
        if (!instance) {
            SendControl(handshake.descriptor, ANSWER_BUSY);
            close(handshake.descriptor);
            return false;
        }
        instance->Reserve();
        handshake.reserved = instance;
        SendControl(handshake.descriptor, ANSWER_WELCOME);
        return true;
    }
    if (received == 1 && !handshake.reserved && code == HELLO_WAIT) {
        if (FreeInstance()) {
            SendControl(handshake.descriptor, ANSWER_FREE);
            close(handshake.descriptor);
        } else if (m_waitingClients.size() < PENDING_CLIENT_LIMIT) {
            m_waitingClients.push_back(handshake.descriptor);
        } else {
            close(handshake.descriptor);
        }
        return false;
    }
    Abandon(handshake);
    return false;
}

void CPipeListener::Progress()
{
    AcceptWaiting();
    // An advance may free an instance, which changes no other handshake's place.
    for (size_t i = 0; i < m_handshakes.size();) {
        CHandshake handshake = m_handshakes[i];
        if (Advance(handshake)) {
            m_handshakes[i] = handshake;
            ++i;
        } else {
            m_handshakes.erase(m_handshakes.begin() + static_cast<long>(i));
        }
    }
}

void CPipeListener::AddPollDescriptors(std::vector<pollfd>& descriptors) const
{
    descriptors.push_back(pollfd{m_listen, POLLIN, 0});
    for (const CHandshake& handshake : m_handshakes)
        descriptors.push_back(pollfd{handshake.descriptor, POLLIN, 0});
}

// The Win32 error of a failed connect: no socket, or none that listens,
// is a name nobody serves.
DWORD ConnectError(int error)
{
    switch (error) {
    case EAGAIN: return ERROR_PIPE_BUSY;
    case ENOENT: case ENOTDIR: case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    default: return Win32ErrorFromErrno(error);
    }
}

// A connected socket to the server of the name, whose account is allowed;
// -1 with the error in GetLastError.
int ConnectToServer(const char16_t* path)
{
    std::string socketPath = NamedPipeSocketPath(path);
    if (socketPath.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    sockaddr_un address;
    if (!SocketAddressOf(socketPath, address)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    int descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return -1;
    }
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(descriptor);
        SetLastError(ConnectError(error));
        return -1;
    }
    if (!PeerAllowed(descriptor)) {
        close(descriptor);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return descriptor;
}

// The server's one-byte answer; 0 when it closed, -1 when none came in time.
int AwaitAnswer(int descriptor, DWORD milliseconds)
{
    pollfd ready{descriptor, POLLIN, 0};
    int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
    int polled;
    do {
        polled = poll(&ready, 1, timeout);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0)
        return -1;
    char code = 0;
    return recv(descriptor, &code, 1, 0) == 1 ? code : 0;
}

// The Win32 error of an answer that is no welcome or free notice.
DWORD ErrorOfAnswer(int answer, DWORD timeoutError)
{
    switch (answer) {
    case -1: return timeoutError;
    case ANSWER_BUSY: return ERROR_PIPE_BUSY;
    case ANSWER_DENIED: return ERROR_ACCESS_DENIED;
    default: return ERROR_FILE_NOT_FOUND;
    }
}

// The blocking form of an operation: waits for it, started with a local
// OVERLAPPED and an event of its own, then gives its result.
BOOL AwaitOperation(Kernel::Guard& guard, OVERLAPPED& overlapped, const std::shared_ptr<CEvent>& event)
{
    while (overlapped.Internal == STATUS_PENDING)
        if (Kernel::WaitForEvents(guard, {event}, INFINITE) == Kernel::WAIT_FOR_EVENTS_FAILED)
            return 0;
    return overlapped.Internal == ERROR_SUCCESS ? Succeed() : Fail(static_cast<DWORD>(overlapped.Internal));
}

// The event an operation signals: the OVERLAPPED's, or one of its own.
std::shared_ptr<CEvent> OperationEvent(const OVERLAPPED* overlapped)
{
    if (overlapped && overlapped->hEvent)
        return Kernel::FindHandleOf<CEvent>(overlapped->hEvent);
    auto own = std::make_shared<CEvent>();
    return own->IsValid() ? own : nullptr;
}

// Starts an operation (start(operation, event)) with the OVERLAPPED, or for
// the blocking form with one of its own, and gives its outcome: FALSE with
// ERROR_IO_PENDING while an OVERLAPPED one runs, otherwise its result.
template <typename Start>
BOOL RunOperation(Kernel::Guard& guard, OVERLAPPED* overlapped, DWORD* bytes, Start start)
{
    auto event = OperationEvent(overlapped);
    if (!event)
        return Fail(overlapped ? ERROR_INVALID_HANDLE : ERROR_NO_SYSTEM_RESOURCES);
    OVERLAPPED local;
    OVERLAPPED* operation = overlapped ? overlapped : &local;
    start(operation, event);
    if (overlapped && overlapped->Internal == STATUS_PENDING)
        return Fail(ERROR_IO_PENDING);
    BOOL result = AwaitOperation(guard, *operation, event);
    if (bytes)
        *bytes = static_cast<DWORD>(operation->InternalHigh);
    return result;
}

std::shared_ptr<CPipeInstance> FindInstance(HANDLE pipe)
{
    auto instance = Kernel::FindHandleOf<CPipeInstance>(pipe);
    if (!instance)
        SetLastError(Kernel::FindHandleOf<CPipeClientEnd>(pipe) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return instance;
}

} // namespace

std::string NamedPipeFolder()
{
    return PlatformPath("pipes");
}

std::string NamedPipeSocketPath(const char16_t* name)
{
    std::u16string pipeName;
    if (!PipeNameOf(name, pipeName))
        return std::string();
    return NamedPipeFolder() + "/" + EncodedObjectName(pipeName);
}

HANDLE CreateNamedPipe(const char16_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                       DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut)
{
    std::u16string pipeName;
    if (!PipeNameOf(name, pipeName))
        return FailHandle(ERROR_INVALID_NAME);
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES)
        return FailHandle(ERROR_INVALID_PARAMETER);
    Kernel::Guard guard(Kernel::Lock());
    std::shared_ptr<CPipeListener> listener = Listeners()[pipeName].lock();
    if (!listener) {
        listener = std::make_shared<CPipeListener>(pipeName, NamedPipeSocketPath(name), maxInstances);
        if (DWORD error = listener->Open())
            return FailHandle(error);
        Listeners()[pipeName] = listener;
    }
    if (listener->IsFull())
        return FailHandle(ERROR_PIPE_BUSY);
    auto instance = std::make_shared<CPipeInstance>(listener);
    Kernel::RegisterIoSource(instance.get());
    listener->Add(instance.get());
    SetLastError(ERROR_SUCCESS);
    return CreateHandle(instance, 0);
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped)
{
    Kernel::Guard guard(Kernel::Lock());
    auto instance = FindInstance(pipe);
    if (!instance)
        return 0;
    instance->Progress();
    switch (instance->GetState()) {
    case CPipeInstance::State::Connected: return Fail(ERROR_PIPE_CONNECTED);
    case CPipeInstance::State::ClientGone: return Fail(ERROR_NO_DATA);
    default: break;
    }
    if (instance->Busy())
        return Fail(ERROR_INVALID_PARAMETER);
    return RunOperation(guard, overlapped, nullptr, [&](OVERLAPPED* operation, std::shared_ptr<CEvent> event) {
        instance->StartConnect(operation, std::move(event));
        instance->Progress();
    });
}

BOOL DisconnectNamedPipe(HANDLE pipe)
{
    Kernel::Guard guard(Kernel::Lock());
    auto instance = FindInstance(pipe);
    if (!instance)
        return 0;
    instance->Disconnect();
    return Succeed();
}

BOOL ReadFile(HANDLE pipe, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped)
{
    Kernel::Guard guard(Kernel::Lock());
    auto instance = FindInstance(pipe);
    if (!instance)
        return 0;
    switch (instance->GetState()) {
    case CPipeInstance::State::Connected: break;
    case CPipeInstance::State::ClientGone: return Fail(ERROR_BROKEN_PIPE);
    default: return Fail(ERROR_PIPE_LISTENING);
    }
    if (instance->Busy() || (!buffer && size > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    return RunOperation(guard, overlapped, bytesRead, [&](OVERLAPPED* operation, std::shared_ptr<CEvent> event) {
        instance->StartRead(operation, std::move(event), buffer, size);
    });
}

BOOL GetOverlappedResult(HANDLE pipe, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait)
{
    Kernel::Guard guard(Kernel::Lock());
    auto instance = FindInstance(pipe);
    if (!instance)
        return 0;
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    while (overlapped->Internal == STATUS_PENDING) {
        if (!instance->Runs(overlapped))
            return Fail(ERROR_INVALID_PARAMETER);
        instance->Progress();
        if (overlapped->Internal != STATUS_PENDING)
            break;
        if (!wait)
            return Fail(ERROR_IO_INCOMPLETE);
        std::shared_ptr<CEvent> event = instance->OperationEvent();
        if (Kernel::WaitForEvents(guard, {event}, INFINITE) == Kernel::WAIT_FOR_EVENTS_FAILED)
            return 0;
    }
    if (bytes)
        *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == ERROR_SUCCESS ? Succeed() : Fail(static_cast<DWORD>(overlapped->Internal));
}

HANDLE CreateFile(const char16_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition)
{
    // The pipes are inbound: a client end only writes.
    if (desiredAccess & GENERIC_READ)
        return FailHandle(ERROR_ACCESS_DENIED);
    if (creationDisposition != OPEN_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    int descriptor = ConnectToServer(name);
    if (descriptor < 0)
        return INVALID_HANDLE_VALUE;
    SendControl(descriptor, HELLO_OPEN);
    int answer = AwaitAnswer(descriptor, OPEN_ANSWER_WAIT_MS);
    if (answer != ANSWER_WELCOME) {
        close(descriptor);
        return FailHandle(ErrorOfAnswer(answer, ERROR_PIPE_BUSY));
    }
    SendControl(descriptor, CLIENT_ACK);
    // Writes block while the server's side is full, as a pipe's do.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    SetLastError(ERROR_SUCCESS);
    return CreateHandle(std::make_shared<CPipeClientEnd>(descriptor), 0);
}

BOOL WaitNamedPipe(const char16_t* name, DWORD milliseconds)
{
    int descriptor = ConnectToServer(name);
    if (descriptor < 0)
        return 0;
    SendControl(descriptor, HELLO_WAIT);
    int answer = AwaitAnswer(descriptor, milliseconds == NMPWAIT_USE_DEFAULT_WAIT ? OPEN_ANSWER_WAIT_MS : milliseconds);
    close(descriptor);
    return answer == ANSWER_FREE ? Succeed() : Fail(ErrorOfAnswer(answer, ERROR_SEM_TIMEOUT));
}

BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* maxCollectionCount,
                             const DWORD* collectDataTimeout)
{
    if (!Kernel::FindHandleOf<CPipeClientEnd>(pipe))
        return Fail(ERROR_INVALID_HANDLE);
    if (mode && *mode != PIPE_READMODE_MESSAGE)
        return Fail(ERROR_INVALID_PARAMETER);
    return Succeed();
}

namespace {

// Sends count bytes as packets of a message; the last one ends the message
// unless the message is to go on.
BOOL WritePackets(HANDLE pipe, const void* data, DWORD count, DWORD* bytesWritten, OVERLAPPED* overlapped, bool endsMessage)
{
    std::shared_ptr<CPipeClientEnd> end = Kernel::FindHandleOf<CPipeClientEnd>(pipe);
    if (!end)
        return Fail(Kernel::FindHandleOf<CPipeInstance>(pipe) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    if (overlapped || (!data && count > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if (bytesWritten)
        *bytesWritten = 0;
    const char* bytes = static_cast<const char*>(data);
    DWORD sent = 0;
    // At least one packet: an empty message is one too.
    for (;;) {
        size_t piece = std::min<size_t>(count - sent, PACKET_PAYLOAD);
        char header = sent + piece == count && endsMessage ? PACKET_END : PACKET_MORE;
        iovec parts[2] = {{&header, 1}, {const_cast<char*>(bytes) + sent, piece}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        if (sendmsg(end->Descriptor(), &message, MSG_NOSIGNAL) < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            return Fail(error == EPIPE || error == ECONNRESET || error == ENOTCONN ? ERROR_NO_DATA : Win32ErrorFromErrno(error));
        }
        sent += static_cast<DWORD>(piece);
        if (bytesWritten)
            *bytesWritten = sent;
        if (sent == count)
            break;
    }
    return Succeed();
}

} // namespace

BOOL WriteFile(HANDLE pipe, const void* data, DWORD count, DWORD* bytesWritten, OVERLAPPED* overlapped)
{
    return WritePackets(pipe, data, count, bytesWritten, overlapped, true);
}

BOOL WriteMessageStart(HANDLE pipe, const void* data, DWORD count)
{
    return WritePackets(pipe, data, count, nullptr, nullptr, false);
}

} // namespace ZorPlatform
