/*
 * Drives TLS sessions against the agent's connection thread. A fixture registers test commands
 * that differ in caller class, activation rule, allowed method and debug setting. The tests check
 * the status line, headers and body of each answer, who may reach which command, and how
 * activation changes a session's trust. They also check the notifications and status the manager
 * is told and what a thread reports once its session ends. Most tests go through CSessionServer
 * and CSessionClient. ServeOne instead accepts one connection and runs a single thread to its end
 * so that its final state can be read.
 */
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/SocketIO.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// Writes "ran <query> <body>"; a test command of any flag word.
bool RecordingHandler(CConnectionThread&, const wxString& query, wxInputStream& body, int&, wxString&,
                      wxOutputStream& response, std::unique_ptr<wxInputStream>&)
{
    // Reads the whole body before writing, so the answer shows both the query and the body the
    // handler got. An empty query leaves two spaces, as in "ran  x" below.
    wxMemoryOutputStream bytes;
    body.Read(bytes);
    std::string text = "ran " + std::string(query.utf8_str()) + " " + Bytes(bytes);
    response.Write(text.data(), text.size());
    return true;
}

// What SetHVMCert does to the agent when it succeeds.
bool ActivatingHandler(CConnectionThread&, const wxString&, wxInputStream&, int&, wxString&, wxOutputStream&,
                       std::unique_ptr<wxInputStream>&)
{
    // Marks the agent activated through the session app, so the thread sees the change that a
    // succeeding SetHVMCert makes. The cast relies on the fixture's app being a CSessionApp.
    static_cast<CSessionApp&>(GetAgentApp()).Activate();
    return true;
}

class Session : public CCommandSessionFixture {
protected:
    void SetUp() override
    {
        CCommandSessionFixture::SetUp();
        // Compared with ForAny, GetOnly changes only the fourth argument, DebugOnly only the
        // seventh, and Activated and NotActivated only the activation rule. The refusals of those
        // commands below therefore come from that one setting.
        RegisterCommand(wxS("ForManager"), RecordingHandler, CONTENT_TEXT, true, CALLER_MANAGER, ACTIVATION_ANY, false,
                        true, 0, true);
        RegisterCommand(wxS("ForUtility"), RecordingHandler, CONTENT_TEXT, true, CALLER_LOCAL_UTILITY, ACTIVATION_ANY,
                        false, true, 0, true);
        RegisterCommand(wxS("ForAny"), RecordingHandler, CONTENT_TEXT, true, CALLER_ANY, ACTIVATION_ANY, false, true,
                        0, false);
        RegisterCommand(wxS("GetOnly"), RecordingHandler, CONTENT_TEXT, false, CALLER_ANY, ACTIVATION_ANY, false,
                        true, 0, false);
        RegisterCommand(wxS("DebugOnly"), RecordingHandler, CONTENT_TEXT, true, CALLER_ANY, ACTIVATION_ANY, true,
                        true, 0, false);
        RegisterCommand(wxS("Activated"), RecordingHandler, CONTENT_TEXT, true, CALLER_ANY, ACTIVATION_REQUIRED, false,
                        true, 0, false);
        RegisterCommand(wxS("NotActivated"), RecordingHandler, CONTENT_TEXT, true, CALLER_ANY, ACTIVATION_FORBIDDEN,
                        false, true, 0, false);
    }
};

// Compared exactly, quotes and spacing included.
const wchar_t XML_TYPE[] = L"text/xml; charset=\"UTF-8\"";

// Waits until the agent's side ends the connection, then closes it.
void WaitForTheEnd(int client)
{
    pollfd entry{client, POLLIN, 0};
    char buffer[1024];
    // Reads and drops whatever arrives until recv reports the end or an error, or until 30000 ms
    // pass without data, so the client side never closes first.
    while (poll(&entry, 1, 30000) == 1 && recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close(client);
}

// One connection thread over a connection accepted here, run to its end while
// the client plays its part on a thread of its own; meanwhile is called with
// the running thread.
std::unique_ptr<CConnectionThread> ServeOne(const std::function<void(int port)>& client,
                                            const std::function<void(CConnectionThread&)>& meanwhile)
{
    CLoopbackListener listener;
    // The client runs on its own thread because Accept blocks until it connects. The lambda
    // captures the listener by reference, so peer must be joined before ServeOne returns.
    std::thread peer([&] { client(listener.Port()); });
    auto thread = std::make_unique<CConnectionThread>(nullptr, listener.Accept(30000), wxS("127.0.0.1"));
    EXPECT_TRUE(thread->start());
    // meanwhile runs while the session is live, the only time Evict can cut a handshake short.
    if (meanwhile)
        meanwhile(*thread);
    peer.join();
    // The client is joined first, then the thread, so the session is over before the caller reads
    // its state.
    thread->join();
    return thread;
}

} // namespace

TEST_F(Session, LocalUtilityGetsTheAgentStatusWithTheAgentsHeaders)
{
    // The agent stays unactivated here; the later tests that pass true are the ones where
    // activation rules apply.
    App().LoadCredentials(false);
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    // The X-HVA-Time header must be a Unix time between this moment and the end of the request.
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(client.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentStatus\"/>"})));
    EXPECT_EQ(client.Status(), 200);
    EXPECT_EQ(client.StatusText(), wxS("OK"));
    EXPECT_NE(client.Body().find("<Message count=\"1\""), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("<Response code=\"0\" cmd=\"GetAgentStatus\">"), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("<AgentStatus"), std::string::npos) << client.Body();
    EXPECT_EQ(client.Header(wxS("Content-Type")), XML_TYPE);
    // The capability, minimum-version and port headers are compared with fixed values. User-Agent
    // only has to end in the agent's version in parentheses.
    EXPECT_EQ(client.Header(wxS("X-HVA-Capabilities")), wxS("125"));
    EXPECT_EQ(client.Header(wxS("X-HVM-Minimum-HVM-Version")), wxS("7.0.0"));
    EXPECT_EQ(client.Header(wxS("X-HVA-ListenPort")), wxS("4118"));
    EXPECT_FALSE(client.Header(wxS("Platform")).empty());
    EXPECT_TRUE(client.Header(wxS("User-Agent")).EndsWith(wxS(" (7.5.0.5914)")));
    long long time = 0;
    ASSERT_TRUE(client.Header(wxS("X-HVA-Time")).ToLongLong(&time));
    EXPECT_GE(time, before);
    EXPECT_LE(time, std::time(nullptr));
    // The local utility sees the certificates' details.
    EXPECT_NE(client.Body().find(std::string(App().GetAgentCertificateHash().utf8_str())), std::string::npos);
}

TEST_F(Session, PathsMethodsAndCheckFailuresAreAnsweredAndTheSessionGoesOn)
{
    App().LoadCredentials(false);
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    const struct {
        const wchar_t* path;
        bool post;
        int status;
        const wchar_t* text;
    } cases[] = {
        {L"", false, 404, L"Not Found"},
        {L"CMD", true, 404, L"Not Found"},
        {L"NoSuchCommand?x=1", false, 404, L"Not Found"},
        {L"GetOnly", true, 403, L"Forbidden"},
        {L"DebugOnly", true, 403, L"Forbidden"},
        {L"Activated", true, 403, L"Forbidden - activate agent first."},
        {L"ForManager", true, 403, L"Forbidden"},
        {L"ForUtility?a=b", true, 200, L"OK"},
        {L"GetOnly?q", false, 200, L"OK"},
    };
    // One client sends every case, so each refusal must leave the session open for the next
    // request, the test's point.
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.path));
        wxString url = server.Url(c.path);
        ASSERT_TRUE(c.post ? client.Post(url, "body") : client.Get(url));
        EXPECT_EQ(client.Status(), c.status);
        EXPECT_EQ(client.StatusText(), c.text);
    }
    // The last two reached their handler with the query and the body.
    ASSERT_TRUE(client.Post(server.Url(wxS("ForUtility?a=b")), "payload"));
    EXPECT_EQ(client.Body(), "ran a=b payload");
    EXPECT_EQ(client.Header(wxS("Content-Type")), wxS("text/plain"));
    // The content type of one answer does not stay for the next.
    ASSERT_TRUE(client.Get(server.Url(wxS("Nothing"))));
    EXPECT_EQ(client.Status(), 404);
    EXPECT_FALSE(client.HasHeader(wxS("Content-Type")));
}

TEST_F(Session, CallerClassesDecideWhoReachesACommand)
{
    const struct {
        const char* what;
        const CTestIdentity* identity;
        const wchar_t* peer;
        bool debug;
        const wchar_t* path;
        int status;
        const wchar_t* text;
    } cases[] = {
        {"manager to a utility command", &ManagerIdentity(), L"192.0.2.7", false, L"ForUtility", 404, L"Not Found"},
        {"manager to its own command", &ManagerIdentity(), L"192.0.2.7", false, L"ForManager", 200, L"OK"},
        {"manager to cmd", &ManagerIdentity(), L"192.0.2.7", false, L"cmd", 200, L"OK"},
        {"utility to a manager command", &AgentIdentity(), L"127.0.0.1", false, L"ForManager", 403, L"Forbidden"},
        {"utility to a not-activated command", &AgentIdentity(), L"127.0.0.1", false, L"NotActivated", 403,
         L"Forbidden - reset agent first."},
        {"remote agent certificate", &AgentIdentity(), L"192.0.2.7", false, L"cmd", 403, L"Forbidden"},
        {"remote agent certificate, debug", &AgentIdentity(), L"192.0.2.7", true, L"cmd", 200, L"OK"},
        {"remote agent certificate, debug, utility command", &AgentIdentity(), L"192.0.2.7", true, L"ForUtility", 404,
         L"Not Found"},
    };
    // Activated credentials for all cases. Each case builds its own server, so the peer address it
    // gives is what the agent sees, and its own client with that case's certificate.
    App().LoadCredentials(true);
    // A manager that asks for a utility-only command gets 404, while a utility that asks for a
    // manager command gets 403. The agent's own certificate from a remote peer is accepted only in
    // debug mode, and even then it does not count as the local utility.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Debug is set before the server starts, because it decides whether a remote peer with the
        // agent's certificate is served.
        App().SetDebug(c.debug);
        CSessionServer server(c.peer);
        CSessionClient client(c.identity);
        ASSERT_TRUE(client.Post(server.Url(c.path), Batch({})));
        EXPECT_EQ(client.Status(), c.status);
        EXPECT_EQ(client.StatusText(), c.text);
    }
}

// What the listener learns of a session: whether a whole request came, and
// whether the peer failed to authenticate (not when it went away or was
// evicted, nor when an authenticated peer is refused).
TEST_F(Session, TheSlotTellsWhetherThePeerFailedToAuthenticate)
{
    App().LoadCredentials(false);
    // Builds the client routine for ServeOne: a single GET or POST over TLS to the accepted port,
    // with the given certificate or none.
    const auto request = [](const CTestIdentity* identity, const wchar_t* path, bool post) {
        return [identity, path, post](int port) {
            CSessionClient client(identity);
            const wxString url = wxString::Format(wxS("https://127.0.0.1:%d/"), port) + path;
            EXPECT_TRUE(post ? client.Post(url, "x") : client.Get(url));
        };
    };
    const struct {
        const char* what;
        std::function<void(int)> client;
        bool evict;
        bool completeRequest;
        bool failed;
    } cases[] = {
        {"refused without a certificate", request(nullptr, L"ForManager", false), false, true, true},
        {"answered without a certificate", request(nullptr, L"GetOnly", false), false, true, false},
        {"the local utility refused a method", request(&AgentIdentity(), L"GetOnly", true), false, true, false},
        // The agent reads the request before the end that follows it.
        {"no TLS at all",
         [](int port) {
             const int client = ConnectLoopback(port);
             SendAll(client, "GET /GetOnly HTTP/1.1\r\n\r\n");
             close(client);
         },
         false, false, true},
        {"gone before its handshake", [](int port) { close(ConnectLoopback(port)); }, false, false, false},
        {"evicted in its handshake", [](int port) { WaitForTheEnd(ConnectLoopback(port)); }, true, false, false},
    };
    // In these cases a failed authentication comes only from a peer without a certificate that was
    // refused, or from one that spoke no TLS. Going away, eviction and a refused method of an
    // authenticated peer do not count. Every session must be over either way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CConnectionThread> thread =
            ServeOne(c.client, [&c](CConnectionThread& running) {
                // Called while the client sits in WaitForTheEnd, so the agent's side ends the
                // handshake and the client only sees the close.
                if (c.evict)
                    running.Evict();
            });
        EXPECT_TRUE(thread->IsSessionOver());
        EXPECT_EQ(thread->HasCompleteRequest(), c.completeRequest);
        EXPECT_EQ(thread->FailedAuthentication(), c.failed);
    }
}

TEST_F(Session, APeerWithoutCertificateIsForbiddenAndReported)
{
    App().LoadCredentials(false);
    CLogCapture log;
    {
        CSessionServer server;
        CSessionClient client(nullptr);
        ASSERT_TRUE(client.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentStatus\"/>"})));
        EXPECT_EQ(client.Status(), 403);
        EXPECT_EQ(client.StatusText(), wxS("Forbidden"));
        EXPECT_TRUE(client.Body().empty());
        // No notifications go to an untrusted peer.
        EXPECT_FALSE(client.HasHeader(wxS("X-HVM-Agent-Status")));
        // Disconnecting and joining every session first makes sure the session has written its log
        // record.
        client.Http().Disconnect();
        server.JoinAll();
    }
    wxLog::FlushActive();
    // FlushActive moves records logged by the session threads into the capture, which must then
    // hold exactly one for the refused peer.
    EXPECT_EQ(log.Count(wxS("4003|127.0.0.1|||")), 1u);
}

TEST_F(Session, AnActivatedAgentHasNoSessionWithAPeerWithoutCertificate)
{
    App().LoadCredentials(true);
    CSessionServer server;
    CSessionClient client(nullptr);
    // Once the agent is activated, a peer without a certificate gets no answer at all: the post
    // itself fails instead of returning 403.
    EXPECT_FALSE(client.Post(server.Url(wxS("cmd")), Batch({})));
    server.JoinAll();
}

TEST_F(Session, APeerThatNeverFinishesItsHandshakeHoldsNobodyElseUp)
{
    App().LoadCredentials(false);
    CSessionServer server;
    // Connected, but silent: its session waits in the handshake.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The client gives up well before the silent peer's handshake would.
    CSessionClient client(&AgentIdentity());
    // If the silent handshake held up other connections, this post would reach that timeout and
    // fail.
    client.Http().SetSocketTimeout(60);
    ASSERT_TRUE(client.Post(server.Url(wxS("ForAny")), "x"));
    EXPECT_EQ(client.Status(), 200);
    // The silent socket stays open until the end, so its handshake is still pending while the post
    // is served.
    close(silent);
}

TEST_F(Session, OnlyTheSessionThatActivatedTheAgentBecomesTrusted)
{
    App().LoadCredentials(false);
    // Open to any caller but the local utility, so a remote peer without a certificate may send it
    // before activation.
    RegisterCommand(wxS("SetHVMCert"), ActivatingHandler, CONTENT_NONE, true, CALLER_NOT_LOCAL_UTILITY,
                    ACTIVATION_ANY, false, true, 0, true);
    CSessionServer server(wxS("192.0.2.7"));
    CSessionClient bystander(nullptr);
    // The bystander's session opens first and is refused cmd like any peer without a certificate.
    ASSERT_TRUE(bystander.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(bystander.Status(), 403);

    CSessionClient activator(nullptr);
    // After this succeeds, this session alone counts as trusted: its cmd and a second SetHVMCert
    // are both served.
    ASSERT_TRUE(activator.Post(server.Url(wxS("SetHVMCert")), "certificate"));
    EXPECT_EQ(activator.Status(), 200);
    EXPECT_TRUE(App().IsActivated());
    ASSERT_TRUE(activator.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(activator.Status(), 200);
    // The activating session goes on with the manager's rights.
    ASSERT_TRUE(activator.Post(server.Url(wxS("SetHVMCert")), "again"));
    EXPECT_EQ(activator.Status(), 200);

    // The session that was open all along stays untrusted.
    ASSERT_TRUE(bystander.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(bystander.Status(), 403);
    ASSERT_TRUE(bystander.Post(server.Url(wxS("SetHVMCert")), "mine"));
    EXPECT_EQ(bystander.Status(), 403);
    EXPECT_EQ(bystander.StatusText(), wxS("Forbidden"));
}

TEST_F(Session, AfterActivationOnlyTheManagerReplacesCertificates)
{
    App().LoadCredentials(true);
    RegisterCommand(wxS("SetHVMCert"), RecordingHandler, CONTENT_NONE, true, CALLER_NOT_LOCAL_UTILITY,
                    ACTIVATION_ANY, false, true, 0, true);
    RegisterCommand(wxS("SetAgentCredentials"), RecordingHandler, CONTENT_NONE, true, CALLER_NOT_LOCAL_UTILITY,
                    ACTIVATION_ANY, false, true, 0, true);
    // After activation, the agent's certificate from a remote peer is refused both certificate
    // commands, and so is the local utility; only the manager's certificate is served.
    for (const wchar_t* path : {L"SetHVMCert", L"SetAgentCredentials"}) {
        SCOPED_TRACE(wxString(path));
        CSessionServer remote(wxS("192.0.2.7"));
        CSessionClient untrusted(&AgentIdentity());
        ASSERT_TRUE(untrusted.Post(remote.Url(path), "x"));
        EXPECT_EQ(untrusted.Status(), 403);
        CSessionClient manager(&ManagerIdentity());
        ASSERT_TRUE(manager.Post(remote.Url(path), "x"));
        EXPECT_EQ(manager.Status(), 200);
        // A server without a peer address gives a local peer, which CALLER_NOT_LOCAL_UTILITY
        // refuses even with a valid agent certificate.
        CSessionServer local;
        CSessionClient utility(&AgentIdentity());
        ASSERT_TRUE(utility.Post(local.Url(path), "x"));
        EXPECT_EQ(utility.Status(), 403);
    }
}

TEST_F(Session, OnlyTheManagersUserAgentSetsTheManagerVersion)
{
    App().LoadCredentials(true);
    CSessionServer server;
    CSessionClient utility(&AgentIdentity());
    // The local utility is still served with a forged User-Agent, but the manager version must
    // stay empty: only the manager's certificate sets it.
    utility.Http().SetUserAgent(wxS("HVM forged (9.9.9)"));
    ASSERT_TRUE(utility.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(utility.Status(), 200);
    EXPECT_EQ(App().GetHVMVersion(), wxString());

    CSessionClient manager(&ManagerIdentity());
    manager.Http().SetUserAgent(wxS("HVM Manager (7.5.1234)"));
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(App().GetHVMVersion(), wxS("HVM Manager (7.5.1234)"));
    EXPECT_TRUE(App().IsHVMVersionAtLeast(7, 5, 1234));
    // The manager's request also records when the manager last talked to the agent.
    EXPECT_NE(App().GetLastMgrToAgentComms(), 0);
}

TEST_F(Session, TheManagersLookAloneClearsThePendingSeverity)
{
    App().LoadCredentials(true);
    // The raised level is pending: the utility sees it in the body and the header, and the level
    // stays after its look.
    App().RaiseAgentStatusLevel(STATUS_LEVEL_ERROR);
    CSessionServer server;
    CSessionClient utility(&AgentIdentity());
    ASSERT_TRUE(utility.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentStatus\"/>"})));
    EXPECT_EQ(utility.Status(), 200);
    EXPECT_NE(utility.Body().find("agentState=\"3\""), std::string::npos) << utility.Body();
    EXPECT_EQ(utility.Header(wxS("X-HVM-Agent-Status")), wxS("3"));
    EXPECT_EQ(App().GetAgentStatusLevel(), STATUS_LEVEL_ERROR);

    CSessionClient manager(&ManagerIdentity());
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(manager.Header(wxS("X-HVM-Agent-Status")), wxS("3"));
    // The level is checked after the manager's GetAgentStatus, which reads it and must clear it.
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({"<Request cmd=\"GetAgentStatus\"/>"})));
    EXPECT_EQ(manager.Status(), 200);
    EXPECT_NE(manager.Body().find("agentState=\"3\""), std::string::npos) << manager.Body();
    EXPECT_EQ(App().GetAgentStatusLevel(), STATUS_LEVEL_NONE);
    // The manager does not see the certificate details that the local utility sees.
    EXPECT_EQ(manager.Body().find("hvmCertHash="), std::string::npos);
    // Added before the reset, the header stays on the connection; a new one has none.
    EXPECT_EQ(manager.Header(wxS("X-HVM-Agent-Status")), wxS("3"));
    CSessionClient fresh(&ManagerIdentity());
    ASSERT_TRUE(fresh.Post(server.Url(wxS("cmd")), Batch({})));
    // A fresh connection after the reset has no pending status, so the header is missing.
    EXPECT_FALSE(fresh.HasHeader(wxS("X-HVM-Agent-Status")));
}

TEST_F(Session, NotificationsNameChangedInterfacesAndAnInstallResult)
{
    App().LoadCredentials(true);
    CSessionServer server;
    CSessionClient manager(&ManagerIdentity());
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_FALSE(manager.HasHeader(wxS("X-HVM-Notifications")));

    // Each pending item adds its command name to X-HVM-Notifications, comma-separated, with
    // GetInterfaces before GetInstallResult.
    App().SetInterfacesChanged(true);
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(manager.Header(wxS("X-HVM-Notifications")), wxS("GetInterfaces"));

    // Writing a file at the app's log file path makes an install result pending.
    std::ofstream(std::string(App().GetLogFilename().utf8_str())) << "installer log";
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(manager.Header(wxS("X-HVM-Notifications")), wxS("GetInterfaces,GetInstallResult"));

    // Marking the interfaces reported drops GetInterfaces from the list while GetInstallResult
    // stays.
    App().SetInterfacesReported(true);
    ASSERT_TRUE(manager.Post(server.Url(wxS("cmd")), Batch({})));
    EXPECT_EQ(manager.Header(wxS("X-HVM-Notifications")), wxS("GetInstallResult"));
}

TEST_F(Session, AGetOfCmdFindsNoMessageAndEndsTheSession)
{
    App().LoadCredentials(false);
    CLogCapture log;
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    // A GET to cmd carries no body and the POST carries no Message, so neither decodes. Both
    // requests fail without an answer, and each logs one decode error, two in all.
    EXPECT_FALSE(client.Get(server.Url(wxS("cmd"))));
    EXPECT_FALSE(client.Post(server.Url(wxS("cmd")), "<NotAMessage/>"));
    server.JoinAll();
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("Error decoding received XML")), 2u);
}

TEST_F(Session, NoRequestIsServedOnceTheAgentTerminates)
{
    App().LoadCredentials(false);
    CSessionServer server;
    CSessionClient client(&AgentIdentity());
    ASSERT_TRUE(client.Post(server.Url(wxS("ForAny")), "x"));
    // ForAny's URL has no query, so the echo has two spaces between "ran" and the body.
    EXPECT_EQ(client.Body(), "ran  x");
    App().SetTerminatingFlag(true);
    // A session that already waits for its next request may serve that one,
    // depending on where its thread is when the flag comes; none after it.
    client.Post(server.Url(wxS("ForAny")), "y");
    // The request after the one that may still be served must fail.
    EXPECT_FALSE(client.Post(server.Url(wxS("ForAny")), "z"));
    server.JoinAll();
}
