/*
 * Implements the agent's outbound contacts to the manager. A heartbeat or activation thread opens
 * the TCP connection to a manager URL itself and then runs the inherited CConnectionThread session
 * on that socket as the TLS server. ConnectToSslPeer shuffles the configured URLs and calls
 * ConnectToUrl for each until a handshake succeeds or a refusal ends the search. CActivateThread
 * adds a log message at each step and captures that log as text through a thread-local log target.
 * Once the handshake is accepted, it also sends the caller's user data as headers. StartActivation
 * runs one such thread at a time and blocks until it ends.
 */
#include "comm/HeartbeatThread.h"

#include <ctime>
#include <mutex>

#include <openssl/ssl.h>

#include "comm/ManagerContact.h"
#include "core/AgentApp.h"
#include "core/LogGrabber.h"
#include "core/Tokenize.h"
#include "rpc/net/HTTPServer.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

// An information message of the agent's log; on the activation thread these
// become the text returned to the local utility.
void Tell(const wxString& text) { ZorRpc::LogMessage(L"%.1024s", text); }

} // namespace

CHeartbeatThread::CHeartbeatThread(ZorRpc::CRunnable* listenThread)
    : CConnectionThread(listenThread, ZorPlatform::INVALID_SOCKET, wxString())
{
    ZorRpc::LogTrace(BeatTraceCategory, L"CHeartbeatThread()");
}

CHeartbeatThread::~CHeartbeatThread() = default;

bool CHeartbeatThread::Connect() { return ConnectToSslPeer(); }

void CHeartbeatThread::UpdateLastContactTime()
{
    GetAgentApp().SetLastAgentToMgrComms(static_cast<std::int64_t>(std::time(nullptr)));
}

bool CHeartbeatThread::ConnectToSslPeer()
{
    ZorRpc::LogTrace(BeatTraceCategory, L"ConnectToSslPeer()");
    wxArrayString urls;
    TokenizeToArray(m_urlList, wxS(","), urls);
    if (urls.empty())
        return false;
    // Shuffling means contacts do not always start with the first listed URL.
    ShuffleUrls(urls);
    wxArrayString messages;
    for (const wxString& url : urls) {
        // Checked before each URL, so a shutdown does not wait for the remaining connection
        // attempts.
        if (GetAgentApp().IsTerminating() || TestDestroy(0))
            return false;
        bool retry = true;
        if (ConnectToUrl(url, retry, messages))
            return true;
        // A refusal by a manager ends the search; the collected messages are still logged below.
        if (!retry)
            break;
    }
    ZorRpc::LogTrace(BeatTraceCategory, L"Unable to reach a manager.");
    for (const wxString& message : messages)
        ZorRpc::LogError(L"%.4000s", message);
    ZorRpc::LogError(L"4012|");
    return false;
}

bool CHeartbeatThread::ConnectToUrl(const wxString& url, bool& retry, wxArrayString& messages)
{
    retry = true;
    ZorPlatform::SOCKET socket = ZorPlatform::INVALID_SOCKET;
    wxString peerAddress;
    if (!CManagerContact::Shared().Connect(url, socket, peerAddress, messages))
        return false;
    // Only a successful connect replaces the thread's socket and peer address.
    m_socket = socket;
    m_peerAddress = peerAddress;
    // The driver lets the traffic of the manager the agent contacts through.
    TellDriverManagerAddress();
    // Only a peer that closed or went silent during the handshake lets the
    // next URL be tried: any other refusal is the manager's answer.
    bool peerClosed = false;
    bool accepted = AcceptSSL(&peerClosed);
    retry = peerClosed;
    return accepted;
}

CActivateThread::CActivateThread(const ZorRpc::MapStringToString& userData)
    : CHeartbeatThread(nullptr), m_userData(userData)
{
    ZorRpc::LogTrace(BeatTraceCategory, L"CActivateThread()");
}

CActivateThread::~CActivateThread() = default;

void CActivateThread::OnRun()
{
    // While the grabber is installed, m_capturedText receives each message logged on this thread.
    CLogGrabber grabber(&m_capturedText, wxThread::GetCurrentId(), true, false);
    // As this thread's own target the grabber sees each message at once,
    // not when the main thread flushes what worker threads logged.
    wxLog* previousTarget = wxLog::SetThreadActiveTarget(&grabber);
    CHeartbeatThread::OnRun();
    // If the agent still holds the default credentials after the session, the manager did not
    // complete the activation.
    if (GetAgentApp().UsesDefaultCredentials()) {
        Tell(wxS("Error: activation was not successful. The manager may not be configured to allow agent-initiated "
                 "activation, or the manager may not be configured to allow re-activation of existing hosts. Check "
                 "the manager's System Events for more information."));
    } else {
        Tell(wxS("Command session completed."));
    }
    // Restored before the grabber, a local, goes out of scope.
    wxLog::SetThreadActiveTarget(previousTarget);
}

void CActivateThread::OnCommandReceived(const wxString& command)
{
    ZorRpc::LogMessage(L"Received a '%.128s' command from the manager.", command);
}

void CActivateThread::OnPeerIdentified(const wxString*, const wxString*)
{
    // m_http may be absent; the cipher name is then logged as empty.
    const SSL_CIPHER* cipher = m_http ? m_http->GetCipher() : nullptr;
    ZorRpc::LogMessage(L"Connected with %.128hs to peer at %.64s", cipher ? SSL_CIPHER_get_name(cipher) : "",
                       m_peerAddress);
}

bool CActivateThread::Connect()
{
    Tell(wxS("Attempting to connect to ") + GetUrlList());
    return ConnectToSslPeer();
}

bool CActivateThread::AcceptSSL(bool* peerClosed)
{
    Tell(wxS("Connected successfully - attempting SSL handshake."));
    return CHeartbeatThread::AcceptSSL(peerClosed);
}

void CActivateThread::OnHandshakeDone(bool accepted)
{
    if (!accepted)
        return;
    Tell(wxS("SSL handshake completed successfully - initiating command session."));
    // The headers are added only on an accepted handshake, so a failed attempt sends no user data.
    for (const auto& [key, value] : m_userData)
        m_http->AddHTTPHeader(ZorRpc::CHTTP::m_HeaderHvaUserdataPrefix + key, value);
}

bool StartActivation(const wxString& host, int port, const ZorRpc::MapStringToString& userData, wxString& text)
{
    // These function statics are shared by all callers. The flag, guarded by the mutex, lets only
    // one activation run; a concurrent caller returns at once instead of queuing.
    static std::mutex activationLock;
    static bool activationInProgress = false;
    {
        std::lock_guard<std::mutex> lock(activationLock);
        if (activationInProgress) {
            text = wxS("An activation request is already being processed.");
            return false;
        }
        activationInProgress = true;
    }
    bool started = false;
    {
        // The thread lives in this block, so it is destroyed before the flag is cleared. Joining
        // it before returning keeps the caller's userData alive for the whole run.
        CActivateThread thread(userData);
        thread.SetUrlList(wxString::Format(wxS("https://%s:%d/"), host, port));
        try {
            started = thread.start(ZorRpc::CRunnable::s_DefaultPriority);
        } catch (...) {
        }
        if (started) {
            // Blocks the caller for the whole session; the captured text is complete only after
            // the join.
            thread.join();
            text = thread.GetCapturedText();
        } else {
            ZorRpc::LogError(L"Caught exception when starting activation thread.");
        }
    }
    // Cleared on every path that set it, whether or not the thread started.
    std::lock_guard<std::mutex> lock(activationLock);
    activationInProgress = false;
    return started;
}

} // namespace ZorAgent
