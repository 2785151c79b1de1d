// The agent's network entry point and contact clock: the listening socket on
// the agent's port, one thread per accepted connection up to MaxConnections,
// the reaping of ended threads and the heartbeat schedule.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <wx/string.h>

#include "comm/ConnectionAdmission.h"
#include "platform/Sockets.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

class CListenThread;

// What the listener asks of a thread that serves an accepted connection, when
// the thread offers it: a session that has not completed a request yet, or
// whose peer failed to authenticate, may give its slot to a new connection at
// the limit.
class CConnectionSlot {
public:
    virtual ~CConnectionSlot() = default;
    // A whole request arrived in this session.
    virtual bool HasCompleteRequest() const = 0;
    // The peer failed to authenticate: its handshake failed (other than by
    // Evict), or it was refused a command without having authenticated.
    virtual bool FailedAuthentication() const = 0;
    // The session is over; the thread only closes the connection and ends.
    virtual bool IsSessionOver() const = 0;
    // Ends the session from the listener's thread: the connection's reads and
    // writes fail from now on.
    virtual void Evict() = 0;
};

// Makes the (not yet started) thread that serves one accepted connection; it
// owns the socket and calls the listener's Awaken when it ends. Null closes
// the connection.
using ConnectionThreadFactory = std::function<std::unique_ptr<ZorRpc::CRunnable>(
    CListenThread& listener, ZorPlatform::SOCKET socket, const wxString& peerAddress)>;
// Makes the (not yet started) heartbeat thread for a manager URL list.
using HeartbeatThreadFactory =
    std::function<std::unique_ptr<ZorRpc::CRunnable>(CListenThread& listener, const wxString& managerUrls)>;

// Installs the makers of the process's connection and heartbeat threads.
// Without a connection maker accepted connections are closed at once; without
// a heartbeat maker a due heartbeat only restarts the interval.
void SetConnectionThreadFactory(ConnectionThreadFactory factory);
void SetHeartbeatThreadFactory(HeartbeatThreadFactory factory);

class CListenThread : public ZorRpc::CRunnable {
public:
    // The process-wide connection limit (default 5), also the listen backlog.
    static int GetMaxConnections();

    CListenThread();
    ~CListenThread() override;

    const char* GetName() override { return "CListenThread"; }
    void Awaken() override;

    bool IsReady() const { return m_ready; }
    void OnSecurityConfigurationChanged();
    // Restarts the heartbeat interval: from now with a random advance (all of
    // an interval with fullAdvance, a tenth at most without), or, with soon,
    // so that the next heartbeat is due in two seconds.
    bool UpdateLastHeartbeatTimestamp(bool fullAdvance, bool soon);
    // With hold, no heartbeat for 20 minutes; without, heartbeats resume.
    void SuspendHeartbeats(bool hold);
    bool IsHeartbeatRunning();
    // The number of threads in the connection list (heartbeats included).
    size_t GetConnectionCount();

    // Change bits of ReloadSettings.
    static const int CHANGED_DIRECT_COMMS = 1;
    static const int CHANGED_MANAGER_URLS = 2;
    static const int CHANGED_HEARTBEATS_ON = 4;

protected:
    void OnRun() override;
    void OnExit() override;

    // One pass's work, in OnRun's order.
    bool ReapConnectionThreads();
    void ReloadSettings(int& changes);
    bool SetupListenSocket();
    void CloseListenSocket();
    void DoHeartbeatIfNecessary();
    bool CheckForIncomingConnection(long timeoutMs);
    // How long the loop may wait for a connection before a heartbeat is due.
    long NextWaitMs();

    // The configuration store's allow-direct-comms, manager URLs and
    // heartbeat seconds; false while the agent has none (then nothing changes).
    virtual bool ReadCommsSettings(bool& allowDirectComms, wxString& managerUrls, unsigned& heartbeatSeconds);

private:
    struct CListedThread {
        std::unique_ptr<ZorRpc::CRunnable> thread;
        bool heartbeat;
        // The thread's slot view, when it offers one (never for heartbeats).
        CConnectionSlot* slot;
        bool evicted;
        // The peer's source (CConnectionAdmission::SourceOf) and when the
        // connection was accepted.
        std::string source;
        std::uint32_t admittedTick;
        // Whether it still holds one of the MaxConnections slots.
        bool HoldsSlot() const { return !evicted && !(slot && slot->IsSessionOver()); }
        bool MayBeEvicted() const
        {
            return slot && HoldsSlot() && (!slot->HasCompleteRequest() || slot->FailedAuthentication());
        }
    };
    // An accepted connection that waits for a young session of its source to
    // grow old and give way.
    struct CWaitingConnection {
        ZorPlatform::SOCKET socket;
        wxString peer;
        std::string source;
        std::uint32_t arrivedTick;
    };
    enum class EAdmission { Admitted, Waiting, Refused };

    void StartListedThread(std::unique_ptr<ZorRpc::CRunnable> thread, bool heartbeat, const wchar_t* failure,
                           const std::string& source = std::string());
    void AcceptConnection();
    // Starts a connection thread for each waiting connection that has a slot
    // now, in the order of arrival, and closes those that no session will
    // give way to, that waited too long or that do not fit in the room.
    void AdmitWaitingConnections();
    void StartConnection(ZorPlatform::SOCKET socket, const wxString& peer, const std::string& source);
    // Closes a connection without a handshake.
    void RefuseConnection(ZorPlatform::SOCKET socket);
    void CloseWaitingConnections();
    // A slot for a new connection from the source: free, or freed as
    // CConnectionAdmission chooses; refused when no session gives way, or
    // when too many threads are still on their way out.
    EAdmission MakeRoom(size_t limit, const std::string& source);

    std::mutex m_listLock;
    std::list<CListedThread> m_threads;
    std::atomic<bool> m_settingsChanged{false};
    std::atomic<bool> m_ready{false};
    bool m_allowDirectComms = true;
    std::atomic<std::uint32_t> m_heartbeatInterval{0};
    std::atomic<std::uint32_t> m_lastHeartbeat{0};
    std::atomic<std::uint32_t> m_heartbeatHold{0};
    wxString m_managerUrls;
    ZorPlatform::SOCKET m_socket = ZorPlatform::INVALID_SOCKET;
    ZorPlatform::CSocketEvent m_socketEvent;
    // Short waits left for a thread that woke the listener as it ended.
    int m_reapRetries = 0;
    // The sources' failures; used under the list lock.
    CConnectionAdmission m_admission;
    // In the order of arrival; the listen thread's own.
    std::list<CWaitingConnection> m_waiting;
};

} // namespace ZorAgent
