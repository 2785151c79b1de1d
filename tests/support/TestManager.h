// The manager's side of an agent's own contacts (heartbeat and activation) for
// tests: it listens on 127.0.0.1, and on each connection that the agent opens
// it starts TLS as the client and sends HTTP requests, as the manager does on
// a connection that the agent opened. The agent is the TLS and HTTP server.
//
// Until it has activated the agent, each contact hands over the manager
// certificate (SetHVMCert, sent without a client certificate, as the agent
// then trusts nobody) and the agent's new credentials (SetAgentCredentials).
// Then, and on every later contact, it sends the requests queued so far; on
// those later contacts it presents the manager certificate and accepts only
// the agent certificate it gave.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/net/HTTPClient.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

namespace HvaTest {

class CTestManager {
public:
    struct CExchange {
        std::string path;
        bool ok = false;  // answered 200 with the whole body
        int status = 0;
        std::string statusText;
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };
    struct CContact {
        bool handshake = false;
        bool activation = false;  // this contact handed over the credentials
        std::vector<CExchange> exchanges;
    };
    struct CRequestSpec {
        std::string path;    // with its query
        std::string body;    // POST when not empty
    };

    // port 0: a port that the system picks; else that port of 127.0.0.1 (the
    // manager's default heartbeat port 4120, where the agent is activated
    // with a URL that names no port).
    explicit CTestManager(int port = 0);
    ~CTestManager();

    int Port() const { return m_Listener.Port(); }
    // The certificate of SetHVMCert (self-signed; its key signs configurations)
    // and the credentials of SetAgentCredentials.
    static std::string ManagerCertificateFile() { return CTestPKI::Get().SelfSignedFile(); }
    static std::string AgentCredentialsFile() { return CTestPKI::Get().AgentCredentialsFile(); }

    // Requests for the next contacts of an activated manager, in order.
    void QueueRequest(const std::string& path, const std::string& body = std::string());
    // Treats the agent as activated (or not) from the next contact on.
    void SetActivated(bool activated);
    bool IsActivated() const;

    // Waits until this many contacts have ended; false after the time-out.
    bool WaitForContacts(size_t count, int timeoutMs) const;
    std::vector<CContact> Contacts() const;

    // The Base64 text (lines of 64 characters) of a PKCS#7 signed-data
    // message over the document, signed with the manager certificate's key.
    static std::string SignConfiguration(const std::string& document);
    // A "cmd" message that carries the signed configuration.
    static std::string SetSecurityConfigurationMessage(const std::string& document);

private:
    void AcceptLoop();
    void Serve(int socket);
    void Activate(ZorRpc::CHTTPClient& client, const std::string& base, CContact& contact);
    void SendQueued(ZorRpc::CHTTPClient& client, const std::string& base, CContact& contact);
    static CExchange Send(ZorRpc::CHTTPClient& client, const std::string& base, const CRequestSpec& request);

    CLoopbackListener m_Listener;
    CContextPtr m_PlainContext;    // no client certificate
    CContextPtr m_ManagerContext;  // the manager certificate as client certificate
    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    bool m_Activated = false;
    std::vector<CRequestSpec> m_Queue;
    std::vector<CContact> m_Contacts;
    std::thread m_Acceptor;
};

} // namespace HvaTest
