/*
 * Runs the listen thread that accepts manager connections and schedules the agent's own
 * heartbeats. Each loop pass reaps ended threads and reloads the communication settings when they
 * may have changed. It rebinds the listening socket when direct communication is switched, then
 * starts a heartbeat when due and admits waiting connections. Finally it waits on the socket event
 * for a connection, a wake-up or the next deadline. New connections join a queue and are admitted
 * through MakeRoom. MakeRoom counts slot-holding threads against MaxConnections and may ask
 * CConnectionAdmission to evict an older session, make the connection wait, or refuse it. Session
 * and heartbeat threads come from replaceable factories and are kept in one list under m_listLock.
 */
#include "comm/ListenThread.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include <wx/config.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

constexpr const wchar_t* TRACE = L"Lstn";
// The longest time SuspendHeartbeats holds heartbeats off is 20 minutes; a heartbeat asked for
// soon starts 2 seconds later.
constexpr std::uint32_t HEARTBEAT_HOLD_MS = 1200000;
constexpr std::uint32_t HEARTBEAT_SOON_MS = 2000;
constexpr int LINGER_SECONDS = 30;
// After a wake-up the listener polls every 20 ms, up to 50 times (about one second), for a thread
// that is about to end.
constexpr long REAP_RETRY_MS = 20;
constexpr int REAP_RETRIES = 50;
// Threads whose sessions gave up their slots or are over, still ending.
constexpr size_t LEAVING_THREADS_MAX = 32;
// Connections that wait for a young session of their source to grow old.
// Each peer that reconnects at once then has one connection waiting, served
// in turn, instead of a stream of them racing for each slot that comes free:
// room for a few hundred such peers (a descriptor each), each waiting no
// longer than a client waits for an answer (the least socket time-out),
// looked at a few times a second.
constexpr size_t WAITING_CONNECTIONS_MAX = 256;
constexpr std::uint32_t WAITING_MAX_MS = 60000;
constexpr long WAITING_RETRY_MS = 50;

constexpr int DEFAULT_MAX_CONNECTIONS = 5;
// Atomic because other threads read it through GetMaxConnections; it is set from the configuration
// when the listen thread is built.
std::atomic<int> g_maxConnections{DEFAULT_MAX_CONNECTIONS};

std::mutex g_factoryLock;
// Guarded by g_factoryLock. Callers copy a factory under the lock and call the copy outside it.
ConnectionThreadFactory g_connectionFactory;
HeartbeatThreadFactory g_heartbeatFactory;

bool AgentTerminating()
{
    CAgentApp* app = FindAgentApp();
    // No app yet counts as not terminating.
    return app != nullptr && app->IsTerminating();
}

size_t ConnectionLimit() { return static_cast<size_t>(g_maxConnections.load()); }

// The setting, when given. A limit below one would close every connection
// unserved, and one beyond an int would be cut: such a value, or one that is
// no number, is told, as read, and the default taken, as the listen port's
// setting is.
void ReadMaxConnections(const wxConfigBase& config)
{
    wxString given;
    // The first read only tells whether the key exists, and keeps its text for the warnings.
    if (!config.Read(wxS("MaxConnections"), &given))
        return;
    long value = 0;
    // The accepted range is 1 to INT_MAX. For example, "0" is a number but out of range, while
    // "five" fails the long read and counts as no number; both fall back to 5.
    if (config.Read(wxS("MaxConnections"), &value) && value >= 1 && value <= INT_MAX) {
        g_maxConnections = static_cast<int>(value);
        return;
    }
    // An empty text is a number to the string class.
    if (!given.empty() && given.IsNumber())
        ZorRpc::LogWarning(L"MaxConnections value %s out of range (1-%d).  Reverting to default value of %d", given,
                           INT_MAX, DEFAULT_MAX_CONNECTIONS);
    else
        ZorRpc::LogWarning(L"MaxConnections value %s is not a number.  Reverting to default value of %d", given,
                           DEFAULT_MAX_CONNECTIONS);
    g_maxConnections = DEFAULT_MAX_CONNECTIONS;
}

} // namespace

void SetConnectionThreadFactory(ConnectionThreadFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_connectionFactory = std::move(factory);
}

void SetHeartbeatThreadFactory(HeartbeatThreadFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_heartbeatFactory = std::move(factory);
}

int CListenThread::GetMaxConnections() { return g_maxConnections; }

CListenThread::CListenThread() : CRunnable(false, -1, false)
{
    ZorRpc::LogTrace(TRACE, L"CListenThread()");
    // Without a config object the limit stays at its starting default of 5.
    if (const wxConfigBase* config = wxConfigBase::Get(false))
        ReadMaxConnections(*config);
    ZorRpc::LogTrace(TRACE, L"Listener: max connections = %d", static_cast<int>(g_maxConnections));
}

CListenThread::~CListenThread()
{
    ZorRpc::LogTrace(TRACE, L"~CListenThread()");
    CloseListenSocket();
    CloseWaitingConnections();
}

void CListenThread::Awaken()
{
    ZorRpc::LogTrace(TRACE, L"CListenThread::Awaken()");
    m_socketEvent.Set();
    CRunnable::Awaken();
}

void CListenThread::OnSecurityConfigurationChanged()
{
    ZorRpc::LogTrace(TRACE, L"OnSecurityConfigurationChanged()");
    // This only sets a flag and wakes the thread; the reload runs on the listen thread in its next
    // pass.
    m_settingsChanged = true;
    Awaken();
}

bool CListenThread::ReadCommsSettings(bool& allowDirectComms, wxString& managerUrls, unsigned& heartbeatSeconds)
{
    CAgentApp* app = FindAgentApp();
    CConfigUpdateThread* store = app != nullptr ? app->GetConfigUpdateThread() : nullptr;
    // Returns false before the configuration store thread exists; the callers then keep their
    // current values.
    if (store == nullptr)
        return false;
    allowDirectComms = store->GetAllowDirectComms();
    managerUrls = store->GetHVMUrls();
    const int seconds = store->GetHeartbeatSeconds();
    // A zero or negative setting turns heartbeats off.
    heartbeatSeconds = seconds > 0 ? static_cast<unsigned>(seconds) : 0;
    return true;
}

void CListenThread::OnRun()
{
    ZorRpc::LogTrace(TRACE, L"OnRun()");
    bool allowDirectComms;
    wxString urls;
    unsigned heartbeatSeconds;
    // The interval is set before the first stamp, so the first heartbeat is spread by a random
    // offset of up to a full interval.
    if (ReadCommsSettings(allowDirectComms, urls, heartbeatSeconds))
        m_heartbeatInterval = heartbeatSeconds * 1000;
    UpdateLastHeartbeatTimestamp(true, false);
    while (!AgentTerminating() && !TestDestroy(0)) {
        const bool reaped = ReapConnectionThreads();
        // Settings are reread after any thread ended, after a change notice, and while there is no
        // listen socket.
        if (reaped || m_settingsChanged || m_socket == ZorPlatform::INVALID_SOCKET) {
            int changes = 0;
            ReloadSettings(changes);
            // A listen socket that cannot be set up is fatal: the agent is told to terminate and
            // the loop ends.
            if (m_socket == ZorPlatform::INVALID_SOCKET || (changes & CHANGED_DIRECT_COMMS)) {
                if (!SetupListenSocket()) {
                    if (CAgentApp* app = FindAgentApp())
                        app->TerminateOnFailure(CAgentApp::EXIT_NO_LISTEN_SOCKET);
                    break;
                }
            }
            // Heartbeats that were just switched on get a fresh, randomly advanced stamp in place
            // of the one left from before.
            if (changes & CHANGED_HEARTBEATS_ON)
                UpdateLastHeartbeatTimestamp(true, false);
        }
        m_ready = true;
        DoHeartbeatIfNecessary();
        AdmitWaitingConnections();
        // A false result (a failed socket wait, termination or a destroy request) ends the thread.
        if (!CheckForIncomingConnection(NextWaitMs()))
            break;
    }
}

long CListenThread::NextWaitMs()
{
    // Queued connections are retried every 50 ms, so they are admitted soon after a slot frees.
    if (!m_waiting.empty())
        return WAITING_RETRY_MS;
    // A thread wakes the listener just before it ends: look again shortly
    // until it can be reaped, as the next wake-up may be far off.
    if (m_reapRetries > 0 && GetConnectionCount() > 0) {
        --m_reapRetries;
        return REAP_RETRY_MS;
    }
    // Reset once no thread is left, so later waits return to the heartbeat schedule.
    m_reapRetries = 0;
    const std::uint32_t interval = m_heartbeatInterval;
    // With heartbeats off there is no deadline to wake for, so the wait is -1.
    if (interval == 0)
        return -1;
    const std::uint32_t last = m_lastHeartbeat;
    const std::uint32_t elapsed = ZorRpc::SystemTickCount() - last;
    // The wait lasts only until the next heartbeat is due. For example, with a 60000 ms interval
    // and the last heartbeat 40000 ms ago, it is 20000 ms. While a heartbeat runs, or before any
    // stamp, it is a full interval.
    if (!IsHeartbeatRunning() && last != 0 && elapsed < interval)
        return static_cast<long>(interval - elapsed);
    return static_cast<long>(interval);
}

void CListenThread::ReloadSettings(int& changes)
{
    changes = 0;
    m_settingsChanged = false;
    bool allowDirectComms;
    wxString urls;
    unsigned heartbeatSeconds;
    if (!ReadCommsSettings(allowDirectComms, urls, heartbeatSeconds))
        return;
    if (allowDirectComms != m_allowDirectComms)
        changes |= CHANGED_DIRECT_COMMS;
    m_allowDirectComms = allowDirectComms;
    if (urls != m_managerUrls)
        changes |= CHANGED_MANAGER_URLS;
    m_managerUrls = urls;
    // The interval is kept in milliseconds and the setting in seconds, so 300 s is stored as
    // 300000. Only a change from off to on is flagged.
    if (heartbeatSeconds != m_heartbeatInterval / 1000) {
        if (m_heartbeatInterval / 1000 == 0)
            changes |= CHANGED_HEARTBEATS_ON;
        m_heartbeatInterval = heartbeatSeconds * 1000;
    }
}

bool CListenThread::SetupListenSocket()
{
    ZorRpc::LogTrace(TRACE, L"SetupListenSocket()");
    CAgentApp* app = FindAgentApp();
    ZorPlatform::CIPv4Endpoint endpoint;
    // With direct communication the socket listens on every IPv4 address; otherwise only local
    // callers can connect.
    endpoint.address = m_allowDirectComms ? ZorPlatform::IPV4_ANY : ZorPlatform::IPV4_LOOPBACK;
    endpoint.port = app != nullptr ? app->GetListenPort() : 0;
    const int port = endpoint.port;
    // Any earlier socket is closed before the new bind, so a rebind can take the same port.
    CloseListenSocket();
    m_socket = ZorPlatform::CreateTcpSocket();
    bool ok = false;
    if (m_socket == ZorPlatform::INVALID_SOCKET)
        ZorRpc::LogSysError(L"Error on socket creation: ");
    else if (!ZorPlatform::SetSocketLinger(m_socket, true, LINGER_SECONDS))
        ZorRpc::LogSysError(L"Error on setsockopt SO_LINGER: ");
    else if (!ZorPlatform::BindSocket(m_socket, endpoint))
        ZorRpc::LogSysError(L"!3005!bind() to port %d|", port);
    else if (!ZorPlatform::ListenOnSocket(m_socket, g_maxConnections))
        ZorRpc::LogSysError(L"!3005!listen() on port %d|", port);
    else if (!m_socketEvent.IsValid())
        ZorRpc::LogSysError(L"!3005!WSAEventSelect(FD_ACCEPT|FD_CLOSE) on port %d|", port);
    else
        ok = true;
    // On failure no half-set-up socket is kept, and m_socket is invalid again.
    if (ok)
        ZorRpc::LogMessage(L"CListenThread::SetupListenSocket() - listening on %hs:%d.",
                           m_allowDirectComms ? "0.0.0.0" : "127.0.0.1", port);
    else
        CloseListenSocket();
    return ok;
}

void CListenThread::CloseListenSocket()
{
    ZorRpc::LogTrace(TRACE, L"CloseListenSocket()");
    if (m_socket != ZorPlatform::INVALID_SOCKET) {
        ZorPlatform::CloseSocket(m_socket);
        m_socket = ZorPlatform::INVALID_SOCKET;
    }
}

bool CListenThread::CheckForIncomingConnection(long timeoutMs)
{
    switch (m_socketEvent.Wait(m_socket, timeoutMs)) {
    case ZorPlatform::CSocketEvent::Result::TimedOut:
        return true;
    case ZorPlatform::CSocketEvent::Result::Failed:
        ZorRpc::LogSysError(L"!3005!WSAEnumNetworkEvents()|");
        return false;
    case ZorPlatform::CSocketEvent::Result::EventSet:
        // A wake-up often means a thread is about to end, so the next waits become short reap
        // polls.
        m_reapRetries = REAP_RETRIES;
        return !AgentTerminating() && !TestDestroy(0);
    case ZorPlatform::CSocketEvent::Result::SocketReady:
        break;
    }
    if (AgentTerminating() || TestDestroy(0))
        return false;
    AcceptConnection();
    return true;
}

void CListenThread::AcceptConnection()
{
    ZorPlatform::SOCKET socket = ZorPlatform::AcceptSocket(m_socket);
    if (socket == ZorPlatform::INVALID_SOCKET) {
        ZorRpc::LogSysError(L"Error on accept");
        return;
    }
    std::string host, service;
    wxString peer;
    std::string source;
    if (!ZorPlatform::SocketPeerName(socket, host, service)) {
        ZorRpc::LogSysError(L"Error on getnameinfo");
    } else {
        peer = wxString::FromUTF8(host.c_str());
        // Connections are grouped by source for admission and eviction; peer and source stay unset
        // when the peer name cannot be read.
        source = CConnectionAdmission::SourceOf(host);
        ZorRpc::LogTrace(TRACE, L"Connection from %.64s source port %.*hs", peer, static_cast<int>(service.size()),
                         service);
    }
    // Threads that ended since the last pass do not count against the limit.
    ReapConnectionThreads();
    // Behind those that wait already.
    m_waiting.push_back(CWaitingConnection{socket, peer, source, ZorRpc::SystemTickCount()});
    // Admission runs at once, so a connection that finds room does not wait for the next pass.
    AdmitWaitingConnections();
}

void CListenThread::AdmitWaitingConnections()
{
    const size_t limit = ConnectionLimit();
    const std::uint32_t now = ZorRpc::SystemTickCount();
    // A source told to wait stays so for the rest of the pass; its later
    // connections stay behind its earlier ones.
    std::set<std::string> toldToWait;
    for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
        // After 60 s in the queue a connection is refused without asking MakeRoom.
        const bool expired = now - waiting->arrivedTick >= WAITING_MAX_MS;
        const EAdmission admission = expired                                 ? EAdmission::Refused
                                     : toldToWait.count(waiting->source) > 0 ? EAdmission::Waiting
                                                                             : MakeRoom(limit, waiting->source);
        if (admission == EAdmission::Waiting) {
            toldToWait.insert(waiting->source);
            ++waiting;
            continue;
        }
        if (admission == EAdmission::Admitted)
            StartConnection(waiting->socket, waiting->peer, waiting->source);
        else
            RefuseConnection(waiting->socket);
        // erase returns the next element, so admitted and refused entries leave the queue and the
        // iteration goes on.
        waiting = m_waiting.erase(waiting);
    }
    // Beyond the room, the source with the most waiting loses its newest.
    while (m_waiting.size() > WAITING_CONNECTIONS_MAX) {
        std::map<std::string, size_t> counts;
        for (const CWaitingConnection& waiting : m_waiting)
            ++counts[waiting.source];
        const std::string& largest =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        auto newest = std::find_if(m_waiting.rbegin(), m_waiting.rend(),
                                   [&](const CWaitingConnection& waiting) { return waiting.source == largest; });
        RefuseConnection(newest->socket);
        // std::next(newest).base() is the forward iterator to the element the reverse iterator
        // points at.
        m_waiting.erase(std::next(newest).base());
    }
}

void CListenThread::RefuseConnection(ZorPlatform::SOCKET socket)
{
    ZorRpc::LogTrace(TRACE, L"We're busy. Closing connection since the connection limit is %Iu", ConnectionLimit());
    ZorPlatform::CloseSocket(socket);
}

void CListenThread::CloseWaitingConnections()
{
    for (const CWaitingConnection& waiting : m_waiting)
        ZorPlatform::CloseSocket(waiting.socket);
    m_waiting.clear();
}

void CListenThread::StartConnection(ZorPlatform::SOCKET socket, const wxString& peer, const std::string& source)
{
    ConnectionThreadFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_connectionFactory;
    }
    // With no factory, or a factory that returns nothing, the socket is closed here.
    std::unique_ptr<ZorRpc::CRunnable> thread = factory ? factory(*this, socket, peer) : nullptr;
    if (!thread) {
        ZorPlatform::CloseSocket(socket);
        return;
    }
    StartListedThread(std::move(thread), false, L"Caught exception when starting connection thread.", source);
}

CListenThread::EAdmission CListenThread::MakeRoom(size_t limit, const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    // A session that gave up its slot ends at its next socket wait, one that
    // is over within a second; a session held up elsewhere (a busy database)
    // does not. Threads on their way out may take a few places more, no
    // more: a flood must not pile them up.
    if (m_threads.size() >= limit + LEAVING_THREADS_MAX)
        return EAdmission::Refused;
    size_t held = 0;
    std::vector<CListedThread*> sessions;
    std::vector<CSlotHolder> holders;
    for (CListedThread& listed : m_threads) {
        if (!listed.HoldsSlot())
            continue;
        ++held;
        // A heartbeat that holds a slot counts toward the limit but is never offered for eviction.
        // sessions and holders stay index-aligned, so eviction.holder picks the thread.
        if (listed.heartbeat)
            continue;
        sessions.push_back(&listed);
        holders.push_back(CSlotHolder{listed.source, listed.admittedTick, listed.MayBeEvicted()});
    }
    if (held < limit)
        return EAdmission::Admitted;
    const CEviction eviction = m_admission.ChooseEviction(holders, source, ZorRpc::SystemTickCount());
    if (eviction.verdict == CEviction::EVerdict::Wait)
        return EAdmission::Waiting;
    if (eviction.verdict == CEviction::EVerdict::Refuse)
        return EAdmission::Refused;
    CListedThread& listed = *sessions[eviction.holder];
    ZorRpc::LogTrace(TRACE, L"Connection thread %#lx from %hs gives its slot to a new connection from %hs.",
                     static_cast<unsigned long>(listed.thread->GetId()), listed.source, source);
    // The evicted session stays in the list until reaped, so it still counts against the
    // limit-plus-leaving check above.
    listed.slot->Evict();
    listed.evicted = true;
    return EAdmission::Admitted;
}

void CListenThread::StartListedThread(std::unique_ptr<ZorRpc::CRunnable> thread, bool heartbeat,
                                      const wchar_t* failure, const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    CConnectionSlot* slot = heartbeat ? nullptr : dynamic_cast<CConnectionSlot*>(thread.get());
    // The thread is listed under the lock before it starts, so MakeRoom and ReapConnectionThreads
    // see it. slot is null for heartbeats and for threads that are not a CConnectionSlot. A thread
    // that fails to start or throws is removed again.
    m_threads.push_back(CListedThread{std::move(thread), heartbeat, slot, false, source, ZorRpc::SystemTickCount()});
    bool started = false;
    try {
        started = m_threads.back().thread->start(ZorRpc::CRunnable::s_DefaultPriority);
    } catch (...) {
        ZorRpc::LogError(failure);
    }
    if (!started)
        m_threads.pop_back();
}

size_t CListenThread::GetConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_threads.size();
}

bool CListenThread::ReapConnectionThreads()
{
    bool reaped = false;
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        // Only threads that have stopped running are joined, so the join does not wait on a live
        // session.
        if (it->thread->isRunning()) {
            ++it;
            continue;
        }
        it->thread->join();
        ZorRpc::LogTrace(TRACE, L"ReapConnectionThreads() - reaped thread %#lx",
                         static_cast<unsigned long>(it->thread->GetId()));
        if (it->heartbeat)
            UpdateLastHeartbeatTimestamp(false, false);
        if (it->slot && it->slot->FailedAuthentication())
            m_admission.RecordAuthenticationFailure(it->source, ZorRpc::SystemTickCount());
        it = m_threads.erase(it);
        reaped = true;
    }
    return reaped;
}

bool CListenThread::IsHeartbeatRunning()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    for (const CListedThread& listed : m_threads) {
        if (listed.heartbeat)
            return true;
    }
    return false;
}

void CListenThread::DoHeartbeatIfNecessary()
{
    const std::uint32_t interval = m_heartbeatInterval;
    // Nothing starts while heartbeats are off, without URLs, or when a URL has an empty host
    // ("://:").
    if (interval == 0 || m_managerUrls.empty() || m_managerUrls.Contains(wxS("://:")))
        return;
    const std::uint32_t now = ZorRpc::SystemTickCount();
    const std::uint32_t last = m_lastHeartbeat;
    // A zero stamp counts as never, so a heartbeat is due at once; only one heartbeat runs at a
    // time.
    if ((last != 0 && now - last < interval) || IsHeartbeatRunning())
        return;
    const std::uint32_t hold = m_heartbeatHold;
    if (hold != 0) {
        // This is an unsigned difference: while the deadline is ahead it is at most 20 minutes and
        // heartbeats stay held. Once the deadline passes it wraps to a huge value and the hold is
        // lifted. For example, a hold set at tick 1000 lasts through tick 1201000.
        if (hold - now <= HEARTBEAT_HOLD_MS)
            return;
        m_heartbeatHold = 0;
    }
    ZorRpc::LogTrace(TRACE, L"DoHeartbeatIfNecessary() - starting heartbeat thread.");
    // Stamping now means a factory that yields no thread, or a failed start, is not retried until
    // the next interval.
    UpdateLastHeartbeatTimestamp(false, false);
    HeartbeatThreadFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_heartbeatFactory;
    }
    if (factory) {
        if (std::unique_ptr<ZorRpc::CRunnable> thread = factory(*this, m_managerUrls))
            StartListedThread(std::move(thread), true, L"Caught exception when starting heatbeat thread.");
    }
}

bool CListenThread::UpdateLastHeartbeatTimestamp(bool fullAdvance, bool soon)
{
    ZorRpc::LogTrace(TRACE, L"UpdateLastHeartbeatTimestamp()");
    const std::uint32_t now = ZorRpc::SystemTickCount();
    const std::uint32_t interval = m_heartbeatInterval;
    if (soon) {
        // This backdates the stamp so the elapsed time reaches the interval in 2 s; with a 60000
        // ms interval the stamp lies 58000 ms in the past.
        m_lastHeartbeat = now + HEARTBEAT_SOON_MS - interval;
        Awaken();
        return true;
    }
    m_lastHeartbeat = now;
    if (interval == 0)
        return true;
    // The random backdating spreads heartbeats: up to a full interval, or a tenth of it when
    // fullAdvance is false. For example, with 600000 ms the next heartbeat comes after 540001 to
    // 600000 ms.
    std::uint64_t advance = ZorRpc::RandomUInt64() % interval;
    if (!fullAdvance)
        advance /= 10;
    ZorRpc::LogTrace(TRACE, L"UpdateLastHeartbeatTimestamp() - advancing next heartbeat by %lu ms",
                     static_cast<unsigned long>(advance));
    m_lastHeartbeat = now - static_cast<std::uint32_t>(advance);
    Awaken();
    return true;
}

void CListenThread::SuspendHeartbeats(bool hold)
{
    if (!hold) {
        m_heartbeatHold = 0;
        return;
    }
    const std::uint32_t deadline = ZorRpc::SystemTickCount() + HEARTBEAT_HOLD_MS;
    // Zero means no hold, so a deadline that wraps to exactly 0 is stored as 1.
    m_heartbeatHold = deadline == 0 ? 1 : deadline;
}

void CListenThread::OnExit()
{
    ZorRpc::LogTrace(TRACE, L"OnExit() enter");
    // The listening socket and queued connections are closed first, so no new session starts while
    // the listed ones are awaited.
    CloseListenSocket();
    CloseWaitingConnections();
    ZorRpc::LogTrace(TRACE, L"OnExit() - Waiting for connection threads to exit...");
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        while (!m_threads.empty()) {
            // Joins under the list lock in start order; nothing here stops the threads, it only
            // waits for each to end.
            m_threads.front().thread->join();
            m_threads.pop_front();
        }
    }
    ZorRpc::LogTrace(TRACE, L"OnExit() exit");
    CRunnable::OnExit();
}

} // namespace ZorAgent
