// One command session: HTTP/1.1 over TLS in which the agent is the TLS and the
// HTTP server. The session identifies the peer by its certificate, then serves
// requests one after another: the URL path names a command of the command
// table, whose flag word the session enforces before calling its handler.
// The heartbeat and activation threads derive from it and run the same
// session over a connection that they open themselves.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "comm/CommandTable.h"
#include "comm/ListenThread.h"
#include "platform/Sockets.h"
#include "rpc/base/Runnable.h"

class wxMemoryOutputStream;

namespace ZorRpc {
class CHTTPServer;
}

namespace ZorAgent {

class CAgentEventsReceipt;

class CConnectionThread : public ZorRpc::CRunnable, public CConnectionSlot {
public:
    // listenThread (may be null) is woken when this thread ends. The thread
    // owns the socket.
    CConnectionThread(ZorRpc::CRunnable* listenThread, ZorPlatform::SOCKET socket, const wxString& peerAddress);
    ~CConnectionThread() override;

    const char* GetName() override { return "CConnectionThread"; }

    virtual bool IsActivation() const { return false; }
    virtual bool IsHeartbeat() const { return false; }
    virtual void OnCommandReceived(const wxString& command);

    // The peer presented the agent's own certificate from 127.0.0.1.
    bool IsLocalUtility() const { return m_localUtility; }
    // The peer presented the manager certificate.
    bool IsManager() const { return m_manager; }
    bool IsUntrusted() const { return m_untrusted; }
    const wxString& GetPeerAddress() const { return m_peerAddress; }
    // The session's HTTP connection (received headers, response headers); null
    // before Accept.
    ZorRpc::CHTTPServer* GetHTTP() const { return m_http.get(); }

    // Agent events handed out in the current answer: they leave the agent once
    // the answer was sent, and stay when it could not be.
    void DeliverWithResponse(std::unique_ptr<CAgentEventsReceipt> receipt);

    bool HasCompleteRequest() const override { return m_completeRequest; }
    bool FailedAuthentication() const override { return m_failedAuthentication; }
    bool IsSessionOver() const override { return m_sessionOver; }
    void Evict() override;

    // Splits a request URL ("/path?query") into the path, without its leading
    // character, and the query after the first "?".
    static void SplitURL(const wxString& url, wxString& path, wxString& query);

protected:
    void OnExit() override;
    void OnRun() override;

    virtual void OnPeerIdentified(const wxString* subjectName, const wxString* fingerprint);
    virtual bool Connect();
    virtual void OnHandshakeDone(bool accepted);
    virtual bool AcceptSSL(bool* peerClosed);
    virtual void UpdateLastContactTime();
    // Names the peer's address to the driver as the manager's (variable 60).
    void TellDriverManagerAddress();

    // A new HTTP server object over the socket, with the agent's headers.
    bool Accept();
    void Disconnect();
    void RunSession();
    void AddNotificationHeaders();

    bool m_localUtility = false;
    bool m_manager = false;
    bool m_untrusted;
    ZorRpc::CRunnable* m_listenThread;
    wxString m_peerAddress;
    std::unique_ptr<ZorRpc::CHTTPServer> m_http;
    ZorPlatform::SOCKET m_socket;

private:
    void IdentifyPeer();
    void OnManagerIdentified();
    bool ServeRequest(bool& authenticated);
    void BeginRequest(bool& authenticated);
    bool ReadBody(const CCommandEntry& command, wxMemoryOutputStream& body, int& status, wxString& statusText);
    bool Answer(const CCommandEntry& command, const wxString& path, const wxString& query, bool post,
                bool authenticated, const wxMemoryOutputStream& body, int& status, wxString& statusText);
    bool Permits(const CCommandEntry& command, bool post, bool authenticated, int& status,
                 wxString& statusText) const;
    void WakeListenThread();
    void SettleReceipts(bool sent);

    // A request of this session activated the agent.
    bool m_activatedHere = false;
    bool m_bodyLeftUnread = false;
    std::vector<std::unique_ptr<CAgentEventsReceipt>> m_receipts;
    std::atomic<bool> m_completeRequest{false};
    std::atomic<bool> m_failedAuthentication{false};
    std::atomic<bool> m_evicted{false};
    std::atomic<bool> m_sessionOver{false};
    // A second descriptor of the accepted socket, open for the thread's whole
    // life, so that Evict never acts on a descriptor number closed and reused.
    ZorPlatform::SOCKET m_evictionHandle;
};

} // namespace ZorAgent
