// Command sessions over real TLS on loopback: an agent whose credentials and
// manager certificate are made for the test, a listener that runs one
// CConnectionThread per accepted connection, and clients that present the
// agent's own certificate, the manager's, or none.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "AgentTestSupport.h"
#include "comm/CommandTable.h"
#include "comm/ConnectionThread.h"
#include "rpc/net/HTTPClient.h"
#include "rpc/net/SSLContext.h"
#include "rpc/status/HostMetaData.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

namespace HvaTest {

// A self-signed certificate and its unprotected key, as PEM files.
struct CTestIdentity {
    std::string certFile;
    std::string keyFile;
    std::string Credentials() const;  // certificate and key in one text
};

// The agent's own identity and the manager's, from the test PKI.
const CTestIdentity& AgentIdentity();
const CTestIdentity& ManagerIdentity();

// The agent as its start-up leaves it: its credentials file and, when
// activated, the manager certificate file written to the work directory and
// loaded into the server context (then peers must present a certificate).
class CSessionApp : public ZorAgent::CAgentApp {
public:
    void LoadCredentials(bool activated);
    // What a successful SetHVMCert does to the agent, as far as sessions see it.
    void Activate();
    void SetDebug(bool debug) { m_debug = debug; }
    void SetTestModeFlag(bool testMode) { m_testMode = testMode; }
    void SetTerminatingFlag(bool terminating) { m_terminating = terminating; }

private:
    void WriteManagerCertificate();
};

// Accepts connections on 127.0.0.1 and runs a connection thread for each,
// telling it the given peer address.
class CSessionServer {
public:
    explicit CSessionServer(const wxString& peerAddress = wxS("127.0.0.1"));
    ~CSessionServer();
    int Port() const { return m_listener.Port(); }
    wxString Url(const wxString& path) const;
    // Waits until every connection thread started so far has ended.
    void JoinAll();

private:
    void AcceptLoop();

    wxString m_peerAddress;
    CLoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::unique_ptr<ZorAgent::CConnectionThread>> m_threads;
    std::thread m_acceptor;
};

// An HTTPS client of the agent that presents the given identity (or none).
class CSessionClient {
public:
    explicit CSessionClient(const CTestIdentity* identity);
    // The answer's status, body and headers; false when no answer came.
    bool Post(const wxString& url, const std::string& body);
    bool Get(const wxString& url);
    int Status() const { return m_client.GetReceivedStatus(); }
    wxString StatusText() const { return m_client.GetReceivedStatusString(); }
    std::string Body() const { return m_body; }
    wxString Header(const wxString& name) const;
    bool HasHeader(const wxString& name) const;
    ZorRpc::CHTTPClient& Http() { return m_client; }

private:
    CContextPtr m_context;
    ZorRpc::CHTTPClient m_client;
    std::string m_body;
};

// A "cmd" body of the given requests ("<Request cmd=.../>" elements).
std::string Batch(const std::vector<std::string>& requests);

// The first host-metadata result list in an answer's text; false when it has none.
bool ReadHostMetaDataResults(const std::string& answer, ZorRpc::CHostMetaDataQueryResults& results);

using CSessionFixture = CAgentAppFixtureOf<CSessionApp>;

// A session fixture whose command table holds the agent's commands for the test.
class CCommandSessionFixture : public CSessionFixture {
protected:
    void SetUp() override
    {
        CSessionFixture::SetUp();
        ZorAgent::RegisterCommands();
    }
    void TearDown() override
    {
        ZorAgent::FreeCommandTable();
        CSessionFixture::TearDown();
    }
};

} // namespace HvaTest
