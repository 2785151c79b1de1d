#include "platform/ObjectBroker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DynamicLibraries.h"
#include "platform/Environment.h"
#include "platform/LocalSockets.h"
#include "platform/Processes.h"
#include "platform/ProxyStubs.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// How long an activation waits for a started server to open its endpoint,
// and how often it looks.
constexpr auto SERVER_START_WAIT = std::chrono::seconds(30);
constexpr auto SERVER_START_POLL = std::chrono::milliseconds(20);
constexpr int LISTEN_BACKLOG = 16;

// The broker's folders are this user's and writable by nobody else; the
// endpoint folder can be passed through by everyone, since each endpoint
// admits its clients itself (by their user), while the lock folder is private.
constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t TRAVERSABLE_FOLDER = 0711;
// Anyone may connect; the server checks who did.
constexpr mode_t ENDPOINT_MODE = 0666;

bool OwnFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    // The umask cuts mkdir's mode, and an earlier server may have made the folder owner-only.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           ((status.st_mode & 07777) == mode || ::chmod(path.c_str(), mode) == 0);
}

bool BrokerFolder(const std::string& relative, mode_t mode, std::string& path)
{
    path = PlatformPath("com/" + relative);
    return OwnFolder(PlatformPath("com"), TRAVERSABLE_FOLDER) && OwnFolder(path, mode);
}

std::string EndpointPath(const CLSID& clsid)
{
    return PlatformPath("com/endpoints/" + Utf16ToUtf8(GuidText(clsid)));
}

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(CFd&& other) noexcept : m_fd(other.Release()) {}
    CFd& operator=(CFd&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// ---- Libraries of proxy/stub factories and in-process classes ----

// A library stays loaded: its factories and objects serve the process to its
// end. It is loaded without the lock held, so that its initialisation may
// register factories; a second load of it only counts up.
HMODULE LoadKeptLibrary(const std::string& path)
{
    static std::mutex lock;
    static std::map<std::string, HMODULE> libraries;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto loaded = libraries.find(path);
        if (loaded != libraries.end())
            return loaded->second;
    }
    HMODULE library = LoadLibraryA(path.c_str());
    std::lock_guard<std::mutex> guard(lock);
    if (library)
        libraries.emplace(path, library);
    return library;
}

// ---- Proxy/stub factories ----

class CProxyStubRegistry {
public:
    void Register(const IID& iid, const IProxyStubFactory& factory)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_builtIn[iid] = &factory;
    }

    const IProxyStubFactory* Find(const IID& iid)
    {
        if (const IProxyStubFactory* builtIn = BuiltIn(iid))
            return builtIn;
        std::u16string proxyStubClass, library;
        if (RegGetStringValue(HKEY_CLASSES_ROOT, u"Interface\\" + GuidText(iid) + u"\\ProxyStubClsid32", u"",
                              proxyStubClass) != ERROR_SUCCESS ||
            RegGetStringValue(HKEY_CLASSES_ROOT, u"CLSID\\" + proxyStubClass + u"\\InprocServer32", u"",
                              library) != ERROR_SUCCESS)
            return nullptr;
        const auto lookup = reinterpret_cast<ProxyStubLookup>(
            GetProcAddress(LoadKeptLibrary(Utf16ToUtf8(library)), PROXY_STUB_SYMBOL));
        return lookup ? lookup(iid) : nullptr;
    }

private:
    const IProxyStubFactory* BuiltIn(const IID& iid)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_builtIn.find(iid);
        return found == m_builtIn.end() ? nullptr : found->second;
    }

    std::mutex m_lock;
    std::map<IID, const IProxyStubFactory*> m_builtIn;
};

CProxyStubRegistry& ProxyStubs()
{
    static CProxyStubRegistry registry;
    return registry;
}

// The server side of an object of an ObjectFactory class: a stub for each
// interface asked for, made by the interface's factory on first use.
class CObjectStubs : public IStubObject {
public:
    explicit CObjectStubs(std::shared_ptr<IUnknown> object) : m_object(std::move(object)) {}

    const std::shared_ptr<IUnknown>& Object() const { return m_object; }

    bool HasInterface(const IID& iid) const override { return Stub(iid) != nullptr; }

    HRESULT Invoke(const IID& iid, ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        IInterfaceStub* stub = Stub(iid);
        return stub ? stub->Invoke(slot, in, out) : E_NOINTERFACE;
    }

private:
    IInterfaceStub* Stub(const IID& iid) const
    {
        std::unique_ptr<IInterfaceStub>& stub = m_stubs[iid];
        const IProxyStubFactory* factory = nullptr;
        if (!stub && CoGetProxyStubFactory(iid, factory) == S_OK)
            stub = factory->CreateStub(m_object);
        return stub.get();
    }

    std::shared_ptr<IUnknown> m_object;
    mutable std::map<IID, std::unique_ptr<IInterfaceStub>> m_stubs;
};

std::shared_ptr<IUnknown> Identity(const std::shared_ptr<IStubObject>& object)
{
    const auto stubs = std::dynamic_pointer_cast<CObjectStubs>(object);
    return stubs ? stubs->Object() : nullptr;
}

// The object and interface of an interface pointer value: as the sender's
// CInterfaceReference gives them, else the plain object as IUnknown or
// IDispatch.
CInterfaceReference InterfaceOf(const VARIANT& value)
{
    if (const auto* reference = dynamic_cast<const CInterfaceReference*>(value.punkVal.get()))
        return *reference;
    return CInterfaceReference(value.punkVal, value.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
}

bool IsInterfaceValue(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
}

std::uint64_t ReferenceId(const VARIANT& value)
{
    const auto* reference = dynamic_cast<const CInterfaceReference*>(value.punkVal.get());
    return reference ? reference->id : 0;
}

// ---- The server's apartment ----

struct CClassEntry {
    CLSID clsid{};
    ClassFactory factory;
    CFd listener;
    std::string path;
    std::set<uid_t> admitted;
};

struct CServedObject {
    std::shared_ptr<IStubObject> object;
    // The object itself, for objects of an ObjectFactory class: how it is
    // found again when a method hands it out, and what a stub receives when a
    // client hands it back.
    std::shared_ptr<IUnknown> identity;
    ULONG references = 0;
};

// A client's connection. Its socket never blocks: requests are assembled
// from what has arrived and replies go out as the client takes them, so a
// client that stops halfway through a frame holds up nobody but itself.
struct CConnection {
    CFd socket;
    DWORD cookie = 0;
    // The references this client holds, by object.
    std::map<std::uint64_t, ULONG> references;
    // Received bytes not yet a whole request.
    std::string received;
    // The reply still being sent, and how much of it has gone.
    std::string sending;
    size_t sent = 0;
};

struct CApartment {
    bool initialized = false;
    std::thread::id owner;
    CFd quitEvent;
    std::mutex quitLock;
    bool quitPosted = false;
    int exitCode = 0;
    DWORD nextCookie = 1;
    std::map<DWORD, CClassEntry> classes;
    std::uint64_t nextObject = 1;
    std::map<std::uint64_t, CServedObject> objects;
    std::vector<std::unique_ptr<CConnection>> connections;
};

CApartment& Apartment()
{
    static CApartment apartment;
    return apartment;
}

// The calling thread's apartment: its kind and how many successful
// initialisations are still to be undone.
struct CThreadApartment {
    DWORD kind = COINIT_MULTITHREADED;
    ULONG entries = 0;
};

CThreadApartment& ThreadApartment()
{
    thread_local CThreadApartment apartment;
    return apartment;
}

std::set<uid_t> AdmittedUsers(const CLSID& clsid)
{
    std::set<uid_t> admitted{0, ::geteuid()};
    std::u16string appId;
    if (RegGetStringValue(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid), u"AppID", appId) != ERROR_SUCCESS)
        return admitted;
    CRegistryKey key;
    DWORD type = 0;
    std::string data;
    if (key.Open(HKEY_CLASSES_ROOT, u"AppID\\" + appId, KEY_QUERY_VALUE) != ERROR_SUCCESS ||
        key.QueryValue(u"AccessPermission", type, data) != ERROR_SUCCESS || type != REG_MULTI_SZ)
        return admitted;
    admitted.clear();
    for (const std::u16string& name : RegMultiStringFromData(data)) {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        if (::getpwnam_r(Utf16ToUtf8(name).c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found)
            admitted.insert(found->pw_uid);
    }
    return admitted;
}

uid_t PeerUser(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

// Sends what the socket takes now; false when the connection failed.
bool Flush(CConnection& connection)
{
    while (connection.sent < connection.sending.size()) {
        const ssize_t count = ::send(connection.socket.Get(), connection.sending.data() + connection.sent,
                                     connection.sending.size() - connection.sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        connection.sent += static_cast<size_t>(count);
    }
    connection.sending.clear();
    connection.sent = 0;
    return true;
}

bool SendReply(CConnection& connection, const CCallReply& reply)
{
    std::string body;
    if (!EncodeReply(reply, body)) {
        CCallReply failed;
        failed.result = DISP_E_BADVARTYPE;
        EncodeReply(failed, body);
    }
    return MakeCallFrame(body, connection.sending) && Flush(connection);
}

// Takes in what has arrived; false when the client closed or the socket failed.
bool Receive(CConnection& connection)
{
    char buffer[64 * 1024];
    ssize_t count;
    while ((count = ::recv(connection.socket.Get(), buffer, sizeof buffer, 0)) < 0 && errno == EINTR)
        ;
    if (count > 0)
        connection.received.append(buffer, static_cast<size_t>(count));
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void Accept(CApartment& apartment, DWORD cookie, CClassEntry& entry)
{
    auto connection = std::make_unique<CConnection>();
    connection->socket = CFd(::accept4(entry.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    connection->cookie = cookie;
    if (connection->socket.Get() < 0)
        return;
    CCallReply hello;
    if (!entry.admitted.count(PeerUser(connection->socket.Get()))) {
        hello.result = E_ACCESSDENIED;
        SendReply(*connection, hello);
        return;
    }
    if (SendReply(*connection, hello))
        apartment.connections.push_back(std::move(connection));
}

void AddReference(CApartment& apartment, CConnection& connection, std::uint64_t object)
{
    ++apartment.objects[object].references;
    ++connection.references[object];
}

ULONG DropReferences(CApartment& apartment, CConnection& connection, std::uint64_t object, ULONG count)
{
    connection.references[object] -= count;
    if (connection.references[object] == 0)
        connection.references.erase(object);
    // The object may call back into the apartment while it is destroyed, so
    // it goes after the tables are consistent.
    std::shared_ptr<IStubObject> last;
    CServedObject& served = apartment.objects[object];
    served.references -= count;
    const ULONG remaining = served.references;
    if (remaining == 0) {
        last = std::move(served.object);
        apartment.objects.erase(object);
    }
    return remaining;
}

HRESULT NewReference(CApartment& apartment, CConnection& connection, std::uint64_t object, CCallReply& reply)
{
    AddReference(apartment, connection, object);
    VARIANT id;
    id.vt = VT_UI8;
    id.ullVal = object;
    reply.outArguments.push_back(id);
    return S_OK;
}

// A new object, without references yet.
std::uint64_t Enter(CApartment& apartment, std::shared_ptr<IStubObject> object)
{
    const std::uint64_t id = apartment.nextObject++;
    CServedObject& served = apartment.objects[id];
    served.identity = Identity(object);
    served.object = std::move(object);
    return id;
}

// The id of an object the apartment serves, entered when it is new; 0 when
// it lacks the interface.
std::uint64_t ServedId(CApartment& apartment, const std::shared_ptr<IUnknown>& object, const IID& iid)
{
    // Any interface of an object is the same object: compared as the whole object.
    const void* self = dynamic_cast<const void*>(object.get());
    const auto found = std::find_if(apartment.objects.begin(), apartment.objects.end(), [&](const auto& served) {
        return dynamic_cast<const void*>(served.second.identity.get()) == self;
    });
    if (found != apartment.objects.end())
        return found->second.object->HasInterface(iid) ? found->first : 0;
    auto stubs = std::make_shared<CObjectStubs>(object);
    return stubs->HasInterface(iid) ? Enter(apartment, std::move(stubs)) : 0;
}

bool HasInterface(const IStubObject& object, const IID& iid)
{
    return iid == IID_IUnknown || object.HasInterface(iid);
}

HRESULT Create(CApartment& apartment, CConnection& connection, const CCallRequest& request, CCallReply& reply)
{
    auto entry = apartment.classes.find(connection.cookie);
    if (entry == apartment.classes.end())
        return CO_E_OBJNOTCONNECTED;
    std::shared_ptr<IStubObject> object = entry->second.factory();
    if (!object)
        return E_OUTOFMEMORY;
    if (!HasInterface(*object, request.iid))
        return E_NOINTERFACE;
    return NewReference(apartment, connection, Enter(apartment, std::move(object)), reply);
}

// Objects the client handed in reach the stub as themselves; only objects
// this connection holds references on are found, others arrive as null.
void ObjectsIn(CApartment& apartment, const CConnection& connection, std::vector<VARIANT>& arguments)
{
    for (VARIANT& value : arguments) {
        if (!IsInterfaceValue(value))
            continue;
        const std::uint64_t id = ReferenceId(value);
        value.punkVal = connection.references.count(id) ? apartment.objects[id].identity : nullptr;
    }
}

// Objects the stub hands out are entered in the connection's references and
// travel as their ids; E_NOINTERFACE when one lacks the declared interface.
HRESULT ReferencesOut(CApartment& apartment, CConnection& connection, std::vector<VARIANT>& values)
{
    std::vector<std::uint64_t> added;
    HRESULT result = S_OK;
    for (VARIANT& value : values) {
        if (!IsInterfaceValue(value))
            continue;
        CInterfaceReference reference = InterfaceOf(value);
        if (reference.object) {
            reference.id = ServedId(apartment, reference.object, reference.iid);
            if (!reference.id) {
                result = E_NOINTERFACE;
                break;
            }
            AddReference(apartment, connection, reference.id);
            added.push_back(reference.id);
        }
        value.punkVal = std::make_shared<CInterfaceReference>(nullptr, reference.iid, reference.id);
    }
    if (result < 0)
        for (std::uint64_t id : added)
            DropReferences(apartment, connection, id, 1);
    return result;
}

HRESULT Invoke(CApartment& apartment, CConnection& connection, IStubObject& object, const CCallRequest& request,
               CCallReply& reply)
{
    if (request.slot < FIRST_METHOD_SLOT || !HasInterface(object, request.iid))
        return E_NOINTERFACE;
    std::vector<VARIANT> in = request.arguments;
    ObjectsIn(apartment, connection, in);
    // A failing method may still fill its out arguments: they travel with its result.
    const HRESULT result = object.Invoke(request.iid, request.slot, in, reply.outArguments);
    const HRESULT handedOut = ReferencesOut(apartment, connection, reply.outArguments);
    if (handedOut < 0)
        reply.outArguments.clear();
    return handedOut < 0 ? handedOut : result;
}

HRESULT Serve(CApartment& apartment, CConnection& connection, const CCallRequest& request, CCallReply& reply)
{
    if (request.kind == CallKind::Create)
        return Create(apartment, connection, request, reply);
    if (!connection.references.count(request.object))
        return CO_E_OBJNOTCONNECTED;
    // Held for the call, so a Release inside it cannot destroy the object under it.
    const std::shared_ptr<IStubObject> object = apartment.objects[request.object].object;
    VARIANT count;
    count.vt = VT_UI4;
    switch (request.kind) {
    case CallKind::AddRef:
        AddReference(apartment, connection, request.object);
        count.ulVal = apartment.objects[request.object].references;
        reply.outArguments.push_back(count);
        return S_OK;
    case CallKind::Release:
        count.ulVal = DropReferences(apartment, connection, request.object, 1);
        reply.outArguments.push_back(count);
        return S_OK;
    case CallKind::QueryInterface:
        if (!HasInterface(*object, request.iid))
            return E_NOINTERFACE;
        return NewReference(apartment, connection, request.object, reply);
    default:
        return Invoke(apartment, connection, *object, request, reply);
    }
}

// Serves the requests the connection has received whole, one at a time:
// the next waits until the client has taken the reply before it. False when
// the connection is to be closed.
bool ServeReceived(CApartment& apartment, CConnection& connection)
{
    std::string body;
    while (connection.sending.empty()) {
        const FrameState state = TakeCallFrame(connection.received, body);
        if (state == FrameState::Incomplete)
            return true;
        CCallRequest request;
        if (state == FrameState::TooLong || !DecodeRequest(body, request))
            return false;
        CCallReply reply;
        reply.result = Serve(apartment, connection, request, reply);
        if (reply.result < 0 && request.kind != CallKind::Call)
            reply.outArguments.clear();
        if (!SendReply(connection, reply))
            return false;
    }
    return true;
}

// A closed connection gives up every reference its client held.
void CloseConnection(CApartment& apartment, CConnection& connection)
{
    while (!connection.references.empty()) {
        const auto held = *connection.references.begin();
        DropReferences(apartment, connection, held.first, held.second);
    }
    connection.socket.Close();
}

bool TakeQuit(CApartment& apartment)
{
    std::lock_guard<std::mutex> lock(apartment.quitLock);
    if (!apartment.quitPosted)
        return false;
    apartment.quitPosted = false;
    std::uint64_t count = 0;
    (void)!::read(apartment.quitEvent.Get(), &count, sizeof count);
    return true;
}

// ---- The client's side ----

// The program of a LocalServer32 command: the quoted path, or the text up
// to its first space.
std::string ServerProgram(const std::u16string& command)
{
    if (!command.empty() && command[0] == u'"') {
        const size_t end = command.find(u'"', 1);
        return Utf16ToUtf8(command.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1));
    }
    return Utf16ToUtf8(command.substr(0, command.find(u' ')));
}

// S_OK with the connected socket; S_FALSE when nobody listens.
HRESULT Connect(const CLSID& clsid, CFd& socket)
{
    sockaddr_un address{};
    if (!LocalSocketAddress(EndpointPath(clsid), address))
        return CO_E_SERVER_EXEC_FAILURE;
    socket = CFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return E_OUTOFMEMORY;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : S_FALSE;
    std::string body;
    CCallReply hello;
    if (!ReadCallFrame(socket.Get(), body) || !DecodeReply(body, hello))
        return S_FALSE;
    return hello.result;
}

// Starts the server under the class's lock, so that concurrent activations
// start one, and waits for its endpoint.
HRESULT StartAndConnect(const CLSID& clsid, const std::string& program, CFd& socket)
{
    std::string locks;
    if (!BrokerFolder("locks", PRIVATE_FOLDER, locks))
        return CO_E_SERVER_EXEC_FAILURE;
    CFd lock(::open((locks + "/" + Utf16ToUtf8(GuidText(clsid))).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX) != 0)
        return CO_E_SERVER_EXEC_FAILURE;
    HRESULT result = Connect(clsid, socket);
    if (result != S_FALSE)
        return result;
    long processId = 0;
    if (StartDetachedProcess({program, "-Embedding"}, CurrentEnvironment(), processId) != 0)
        return CO_E_SERVER_EXEC_FAILURE;
    const auto deadline = std::chrono::steady_clock::now() + SERVER_START_WAIT;
    while ((result = Connect(clsid, socket)) == S_FALSE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(SERVER_START_POLL);
    return result == S_FALSE ? CO_E_SERVER_EXEC_FAILURE : result;
}

// One connection of a client to a class's server; calls on it are exchanged
// one at a time.
class CSocketChannel : public CCallChannel, public std::enable_shared_from_this<CSocketChannel> {
public:
    explicit CSocketChannel(CFd socket) : m_socket(std::move(socket)) {}

    HRESULT Exchange(const CCallRequest& request, CCallReply& reply) override
    {
        std::string body;
        if (!EncodeRequest(request, body))
            return DISP_E_BADVARTYPE;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!WriteCallFrame(m_socket.Get(), body) || !ReadCallFrame(m_socket.Get(), body) ||
            !DecodeReply(body, reply))
            return RPC_E_DISCONNECTED;
        return reply.result;
    }

    HRESULT Call(std::uint64_t object, const IID& iid, ULONG slot, const std::vector<VARIANT>& in,
                 std::vector<VARIANT>& out) override;

    // A handle that takes over the reference the server entered for the object.
    CRemoteObject Bind(std::uint64_t object, const IID& iid) { return Adopt(shared_from_this(), object, iid); }

    // The new reference the server entered for the object, wrapped by the
    // interface's proxy (E_NOINTERFACE when it has none; the reference is
    // then released). The proxy is remembered, so that it travels back to its
    // server as the object it stands for.
    HRESULT Wrap(std::uint64_t object, const IID& iid, std::shared_ptr<IUnknown>& proxy);
    // Another interface of an object this connection reaches, as its proxy.
    HRESULT QueryInterface(std::uint64_t object, const IID& iid, std::shared_ptr<IUnknown>& proxy);

private:
    std::vector<VARIANT> ReferencesOut(const std::vector<VARIANT>& in);
    HRESULT ProxiesIn(std::vector<VARIANT>& out);

    std::mutex m_lock;
    CFd m_socket;
};

// The proxies this process made. Entries hold no reference: the proxy's own
// CRemoteObject does.
struct CProxyRecord {
    std::weak_ptr<IUnknown> proxy;
    std::weak_ptr<CSocketChannel> channel;
    std::uint64_t object = 0;
};

class CProxyTable {
public:
    void Remember(const std::shared_ptr<IUnknown>& proxy, const std::shared_ptr<CSocketChannel>& channel,
                  std::uint64_t object)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                       [](const CProxyRecord& record) { return record.proxy.expired(); }),
                        m_records.end());
        m_records.push_back({proxy, channel, object});
    }

    // False for an object that is no live proxy of this process.
    bool Find(const std::shared_ptr<IUnknown>& proxy, std::shared_ptr<CSocketChannel>& channel,
              std::uint64_t& object)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const CProxyRecord& record : m_records)
            if (proxy && record.proxy.lock() == proxy) {
                channel = record.channel.lock();
                object = record.object;
                return channel != nullptr;
            }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<CProxyRecord> m_records;
};

CProxyTable& Proxies()
{
    static CProxyTable table;
    return table;
}

HRESULT CSocketChannel::Call(std::uint64_t object, const IID& iid, ULONG slot, const std::vector<VARIANT>& in,
                             std::vector<VARIANT>& out)
{
    CCallReply reply;
    HRESULT result = Exchange({CallKind::Call, object, iid, slot, ReferencesOut(in)}, reply);
    const HRESULT wrapped = ProxiesIn(reply.outArguments);
    if (wrapped < 0) {
        reply.outArguments.clear();
        result = result < 0 ? result : wrapped;
    }
    out = std::move(reply.outArguments);
    return result;
}

// A proxy of an object this connection reaches travels as the object's id;
// any other object (one of this process, such as an event sink) as null.
std::vector<VARIANT> CSocketChannel::ReferencesOut(const std::vector<VARIANT>& in)
{
    std::vector<VARIANT> wire = in;
    for (VARIANT& value : wire) {
        if (!IsInterfaceValue(value))
            continue;
        const CInterfaceReference reference = InterfaceOf(value);
        std::shared_ptr<CSocketChannel> channel;
        std::uint64_t object = 0;
        if (!Proxies().Find(reference.object, channel, object) || channel.get() != this)
            object = 0;
        value.punkVal = std::make_shared<CInterfaceReference>(nullptr, reference.iid, object);
    }
    return wire;
}

// Each object the server handed out arrives as its interface's proxy, which
// takes over the reference the server entered for it.
HRESULT CSocketChannel::ProxiesIn(std::vector<VARIANT>& out)
{
    HRESULT result = S_OK;
    for (VARIANT& value : out) {
        if (!IsInterfaceValue(value))
            continue;
        const CInterfaceReference reference = InterfaceOf(value);
        value.punkVal.reset();
        if (!reference.id)
            continue;
        std::shared_ptr<IUnknown> proxy;
        const HRESULT wrapped = Wrap(reference.id, reference.iid, proxy);
        result = result < 0 ? result : wrapped;
        value.punkVal = std::move(proxy);
    }
    return result;
}

HRESULT CSocketChannel::Wrap(std::uint64_t object, const IID& iid, std::shared_ptr<IUnknown>& proxy)
{
    CRemoteObject remote = Bind(object, iid);
    const IProxyStubFactory* factory = nullptr;
    const HRESULT result = CoGetProxyStubFactory(iid, factory);
    if (result < 0)
        return result;
    proxy = factory->CreateProxy(std::move(remote));
    if (!proxy)
        return E_OUTOFMEMORY;
    Proxies().Remember(proxy, shared_from_this(), object);
    return S_OK;
}

HRESULT CSocketChannel::QueryInterface(std::uint64_t object, const IID& iid, std::shared_ptr<IUnknown>& proxy)
{
    const IProxyStubFactory* factory = nullptr;
    CCallReply reply;
    HRESULT result = CoGetProxyStubFactory(iid, factory);
    if (result >= 0)
        result = Exchange({CallKind::QueryInterface, object, iid, 0, {}}, reply);
    return result < 0 ? result : Wrap(object, iid, proxy);
}

std::atomic<ULONG> g_serverLocks{0};

constexpr int ACTIVATION_ATTEMPTS = 3;

// One attempt of an activation: the class's running server, else a new one,
// makes the object; RPC_E_DISCONNECTED when the server closed the connection
// without answering.
HRESULT CreateOnServer(const CLSID& clsid, const std::string& program, const IID& iid,
                       std::shared_ptr<CSocketChannel>& channel, std::uint64_t& object)
{
    CFd socket;
    HRESULT result = Connect(clsid, socket);
    if (result == S_FALSE)
        result = StartAndConnect(clsid, program, socket);
    if (result != S_OK)
        return result;
    channel = std::make_shared<CSocketChannel>(std::move(socket));
    CCallReply reply;
    result = channel->Exchange({CallKind::Create, 0, iid, 0, {}}, reply);
    if (result < 0)
        return result;
    if (reply.outArguments.size() != 1 || reply.outArguments[0].vt != VT_UI8)
        return RPC_E_DISCONNECTED;
    object = reply.outArguments[0].ullVal;
    return S_OK;
}

// Activation: S_OK with a connection to the class's server and the id of a
// new object of the class with the interface, holding a reference.
HRESULT Activate(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                 std::shared_ptr<CSocketChannel>& channel, std::uint64_t& object)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    std::u16string command;
    if (!(context & CLSCTX_LOCAL_SERVER) ||
        RegGetStringValue(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\LocalServer32", u"", command) !=
            ERROR_SUCCESS ||
        command.empty())
        return REGDB_E_CLASSNOTREG;
    // A server that is ending (its last object released a moment ago) may
    // take the connection and close it unanswered: the next attempt finds
    // its endpoint gone and starts a new one.
    HRESULT result = RPC_E_DISCONNECTED;
    for (int attempt = 0; attempt < ACTIVATION_ATTEMPTS && result == RPC_E_DISCONNECTED; ++attempt)
        result = CreateOnServer(clsid, ServerProgram(command), iid, channel, object);
    return result;
}

HRESULT CreateInProcess(const CLSID& clsid, IUnknown* outer, const std::u16string& library, const IID& iid,
                        std::shared_ptr<IUnknown>& object)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (ThreadApartment().entries == 0)
        return CO_E_NOTINITIALIZED;
    const auto entry =
        reinterpret_cast<InprocClassEntry>(GetProcAddress(LoadKeptLibrary(Utf16ToUtf8(library)), INPROC_CLASS_SYMBOL));
    if (!entry)
        return CO_E_DLLNOTFOUND;
    const HRESULT result = entry(clsid, iid, object);
    if (result < 0)
        object.reset();
    return result;
}

} // namespace

HRESULT CoInitializeEx(void*, DWORD flags)
{
    const DWORD kind = flags & COINIT_APARTMENTTHREADED;
    CThreadApartment& thread = ThreadApartment();
    if (thread.entries > 0 && thread.kind != kind)
        return RPC_E_CHANGED_MODE;
    thread.kind = kind;
    return thread.entries++ > 0 ? S_FALSE : S_OK;
}

HRESULT CoInitialize(void* reserved)
{
    const HRESULT entered = CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
    CApartment& apartment = Apartment();
    if (entered < 0 || apartment.initialized)
        return entered < 0 ? entered : S_FALSE;
    apartment.quitEvent = CFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (apartment.quitEvent.Get() < 0) {
        --ThreadApartment().entries;
        return E_OUTOFMEMORY;
    }
    apartment.initialized = true;
    apartment.owner = std::this_thread::get_id();
    return S_OK;
}

void CoUninitialize()
{
    CThreadApartment& thread = ThreadApartment();
    if (thread.entries == 0 || --thread.entries > 0)
        return;
    CApartment& apartment = Apartment();
    if (!apartment.initialized || apartment.owner != std::this_thread::get_id())
        return;
    for (const std::unique_ptr<CConnection>& connection : apartment.connections)
        CloseConnection(apartment, *connection);
    apartment.connections.clear();
    while (!apartment.classes.empty())
        CoRevokeClassObject(apartment.classes.begin()->first);
    apartment.objects.clear();
    apartment.quitEvent.Close();
    apartment.initialized = false;
}

HRESULT CoRegisterClassObject(const CLSID& clsid, ClassFactory factory, DWORD context, DWORD flags,
                              DWORD& cookie)
{
    CApartment& apartment = Apartment();
    if (!apartment.initialized)
        return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE || !factory)
        return E_INVALIDARG;
    std::string folder;
    sockaddr_un address{};
    CClassEntry entry;
    entry.path = EndpointPath(clsid);
    if (!BrokerFolder("endpoints", TRAVERSABLE_FOLDER, folder) || !LocalSocketAddress(entry.path, address))
        return E_ACCESSDENIED;
    entry.listener = CFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket file left by a server that ended without revoking is replaced.
    ::unlink(entry.path.c_str());
    if (entry.listener.Get() < 0 ||
        ::bind(entry.listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(entry.path.c_str(), ENDPOINT_MODE) != 0 || ::listen(entry.listener.Get(), LISTEN_BACKLOG) != 0)
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    entry.clsid = clsid;
    entry.factory = std::move(factory);
    entry.admitted = AdmittedUsers(clsid);
    cookie = apartment.nextCookie++;
    apartment.classes.emplace(cookie, std::move(entry));
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    CApartment& apartment = Apartment();
    auto found = apartment.classes.find(cookie);
    if (found == apartment.classes.end())
        return E_INVALIDARG;
    ::unlink(found->second.path.c_str());
    apartment.classes.erase(found);
    return S_OK;
}

void PostQuitMessage(int exitCode)
{
    CApartment& apartment = Apartment();
    std::lock_guard<std::mutex> lock(apartment.quitLock);
    apartment.quitPosted = true;
    apartment.exitCode = exitCode;
    const std::uint64_t one = 1;
    (void)!::write(apartment.quitEvent.Get(), &one, sizeof one);
}

int RunApartment()
{
    CApartment& apartment = Apartment();
    while (!TakeQuit(apartment)) {
        std::vector<pollfd> watched{{apartment.quitEvent.Get(), POLLIN, 0}};
        std::vector<DWORD> listeners;
        for (const auto& [cookie, entry] : apartment.classes) {
            watched.push_back({entry.listener.Get(), POLLIN, 0});
            listeners.push_back(cookie);
        }
        for (const std::unique_ptr<CConnection>& connection : apartment.connections)
            watched.push_back(
                {connection->socket.Get(), static_cast<short>(connection->sending.empty() ? POLLIN : POLLOUT), 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < listeners.size(); ++i)
            if (watched[1 + i].revents & POLLIN)
                Accept(apartment, listeners[i], apartment.classes.at(listeners[i]));
        // Connections accepted just now come after the ones polled.
        const size_t first = 1 + listeners.size();
        const size_t polled = watched.size() - first;
        for (size_t i = 0; i < polled; ++i) {
            CConnection& connection = *apartment.connections[i];
            if (!watched[first + i].revents)
                continue;
            const bool moved = watched[first + i].events == POLLOUT ? Flush(connection) : Receive(connection);
            if (!moved || !ServeReceived(apartment, connection))
                CloseConnection(apartment, connection);
        }
        auto& connections = apartment.connections;
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::unique_ptr<CConnection>& connection) {
                                             return connection->socket.Get() < 0;
                                         }),
                          connections.end());
    }
    std::lock_guard<std::mutex> lock(apartment.quitLock);
    return apartment.exitCode;
}

CRemoteObject CCallChannel::Adopt(std::shared_ptr<CCallChannel> channel, std::uint64_t object, const IID& iid)
{
    return CRemoteObject(std::move(channel), object, iid);
}

CRemoteObject::CRemoteObject(std::shared_ptr<CCallChannel> channel, std::uint64_t object, const IID& iid)
    : m_channel(std::move(channel)), m_object(object), m_iid(iid)
{
}

CRemoteObject::CRemoteObject(const CRemoteObject& other) : m_object(other.m_object), m_iid(other.m_iid)
{
    CCallReply reply;
    if (other.m_channel && other.Exchange({CallKind::AddRef, other.m_object, other.m_iid, 0, {}}, reply) == S_OK)
        m_channel = other.m_channel;
}

CRemoteObject::CRemoteObject(CRemoteObject&& other) noexcept
    : m_channel(std::move(other.m_channel)), m_object(other.m_object), m_iid(other.m_iid)
{
}

CRemoteObject& CRemoteObject::operator=(CRemoteObject other) noexcept
{
    Reset();
    m_channel = std::move(other.m_channel);
    m_object = other.m_object;
    m_iid = other.m_iid;
    return *this;
}

CRemoteObject::~CRemoteObject()
{
    Reset();
}

void CRemoteObject::Reset()
{
    CCallReply reply;
    if (m_channel)
        Exchange({CallKind::Release, m_object, m_iid, 0, {}}, reply);
    m_channel.reset();
}

HRESULT CRemoteObject::Exchange(const CCallRequest& request, CCallReply& reply) const
{
    return m_channel ? m_channel->Exchange(request, reply) : E_POINTER;
}

HRESULT CRemoteObject::Call(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) const
{
    return m_channel ? m_channel->Call(m_object, m_iid, slot, in, out) : E_POINTER;
}

HRESULT CRemoteObject::QueryInterface(const IID& iid, CRemoteObject& other) const
{
    CCallReply reply;
    const HRESULT result = Exchange({CallKind::QueryInterface, m_object, iid, 0, {}}, reply);
    if (result < 0)
        return result;
    other = CRemoteObject(m_channel, m_object, iid);
    return S_OK;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         CRemoteObject& object)
{
    std::shared_ptr<CSocketChannel> channel;
    std::uint64_t id = 0;
    const HRESULT result = Activate(clsid, outer, context, iid, channel, id);
    if (result == S_OK)
        object = channel->Bind(id, iid);
    return result;
}

void RegisterBuiltInProxyStub(const IID& iid, const IProxyStubFactory& factory)
{
    ProxyStubs().Register(iid, factory);
}

HRESULT CoGetProxyStubFactory(const IID& iid, const IProxyStubFactory*& factory)
{
    // The platform's own interfaces need no registration.
    factory = AutomationProxyStub(iid);
    if (!factory)
        factory = ProxyStubs().Find(iid);
    return factory ? S_OK : E_NOINTERFACE;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         std::shared_ptr<IUnknown>& object)
{
    std::u16string library;
    if ((context & CLSCTX_INPROC_SERVER) &&
        RegGetStringValue(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", u"", library) ==
            ERROR_SUCCESS &&
        !library.empty())
        return CreateInProcess(clsid, outer, library, iid, object);
    if (!(context & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    const IProxyStubFactory* factory = nullptr;
    std::shared_ptr<CSocketChannel> channel;
    std::uint64_t id = 0;
    HRESULT result = CoGetProxyStubFactory(iid, factory);
    if (result >= 0)
        result = Activate(clsid, outer, context, iid, channel, id);
    return result < 0 ? result : channel->Wrap(id, iid, object);
}

HRESULT QueryRemoteInterface(const std::shared_ptr<IUnknown>& proxy, const IID& iid,
                             std::shared_ptr<IUnknown>& other)
{
    std::shared_ptr<CSocketChannel> channel;
    std::uint64_t object = 0;
    if (!Proxies().Find(proxy, channel, object))
        return E_INVALIDARG;
    return channel->QueryInterface(object, iid, other);
}

HRESULT CoRegisterClassObject(const CLSID& clsid, ObjectFactory factory, DWORD context, DWORD flags, DWORD& cookie)
{
    if (!factory)
        return E_INVALIDARG;
    return CoRegisterClassObject(
        clsid,
        ClassFactory([factory = std::move(factory)]() -> std::shared_ptr<IStubObject> {
            std::shared_ptr<IUnknown> object = factory();
            return object ? std::make_shared<CObjectStubs>(std::move(object)) : nullptr;
        }),
        context, flags, cookie);
}

HRESULT RegisterInprocServer(const CLSID& clsid, const std::string& library)
{
    return HRESULT_FROM_WIN32(RegSetKeyValue(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32",
                                             u"", REG_SZ, RegStringData(Utf8ToUtf16(library))));
}

HRESULT UnregisterInprocServer(const CLSID& clsid)
{
    return HRESULT_FROM_WIN32(RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid)));
}

ULONG CoAddRefServerProcess()
{
    return ++g_serverLocks;
}

ULONG CoReleaseServerProcess()
{
    // An unmatched release leaves the count at 0 rather than wrapping it.
    ULONG count = g_serverLocks.load();
    while (count > 0 && !g_serverLocks.compare_exchange_weak(count, count - 1))
        ;
    return count > 0 ? count - 1 : 0;
}

} // namespace ZorPlatform
