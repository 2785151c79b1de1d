#include "comm/ConnectionThread.h"

#include <ctime>
#include <limits>
#include <mutex>

#include <arpa/inet.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/mstream.h>

#include "comm/CommandTable.h"
#include "core/AgentApp.h"
#include "core/AgentLogWatcher.h"
#include "core/ConfigUpdateThread.h"
#include "host/PlatformServices.h"
#include "rpc/net/HTTPServer.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

const wchar_t TRACE[] = L"Conn";
constexpr std::uint64_t MIB = 1048576;

// Filled once, by the first connection.
std::mutex s_processTextsLock;
wxString s_platformText;
wxString s_userAgentText;

void FillProcessTexts(CAgentApp& app)
{
    std::lock_guard<std::mutex> lock(s_processTextsLock);
    if (s_platformText.empty())
        s_platformText = GetOSDescription();
    if (s_userAgentText.empty())
        s_userAgentText = wxGetTranslation(wxS("Quellmark")) + wxS(" ") + app.GetProductName() + wxS(" (7.5.0.5914)");
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Digits only: a sign or a blank makes the text no decimal number. Beyond
// what a stream offset holds it is still a number, and over any limit.
bool ParseDecimal(const wxString& text, std::uint64_t& value)
{
    if (ZorRpc::CHTTP::ParseContentLength(text, value))
        return true;
    if (text.empty() || text.find_first_not_of(wxS("0123456789")) != wxString::npos)
        return false;
    value = std::numeric_limits<std::uint64_t>::max();
    return true;
}

// A reference of the caller's own to the certificate, or null for none.
X509* NewReference(ZorRpc::CSSLCert* certificate)
{
    if (!certificate)
        return nullptr;
    X509_up_ref(certificate->Get());
    return certificate->Get();
}

// A copy of a memory buffer's content as a new input stream.
std::unique_ptr<wxInputStream> StreamOf(const wxMemoryOutputStream& buffer)
{
    if (buffer.GetLength() == 0)
        return std::make_unique<wxMemoryInputStream>(nullptr, 0);
    return std::make_unique<wxMemoryInputStream>(buffer);
}

} // namespace

CConnectionThread::CConnectionThread(ZorRpc::CRunnable* listenThread, ZorPlatform::SOCKET socket,
                                     const wxString& peerAddress)
    : ZorRpc::CRunnable(false, -1, false),
      m_untrusted(!GetAgentApp().IsActivated()),
      m_listenThread(listenThread),
      m_peerAddress(peerAddress),
      m_socket(socket),
      m_evictionHandle(socket != ZorPlatform::INVALID_SOCKET ? ZorPlatform::DuplicateSocket(socket)
                                                             : ZorPlatform::INVALID_SOCKET)
{
    FillProcessTexts(GetAgentApp());
}

CConnectionThread::~CConnectionThread()
{
    ZorRpc::LogTrace(TRACE, L"~CConnectionThread");
    Disconnect();
    WakeListenThread();
    // A socket that never reached Accept is still this thread's own.
    if (m_socket != ZorPlatform::INVALID_SOCKET)
        ZorPlatform::CloseSocket(m_socket);
    if (m_evictionHandle != ZorPlatform::INVALID_SOCKET)
        ZorPlatform::CloseSocket(m_evictionHandle);
}

void CConnectionThread::Evict()
{
    m_evicted = true;
    if (m_evictionHandle != ZorPlatform::INVALID_SOCKET)
        ZorPlatform::ShutdownSocket(m_evictionHandle);
}

void CConnectionThread::OnRun()
{
    ZorRpc::LogTrace(TRACE, L"OnRun()");
    if (Connect())
        RunSession();
    m_sessionOver = true;
    Disconnect();
}

bool CConnectionThread::Connect()
{
    if (m_socket == ZorPlatform::INVALID_SOCKET)
        return false;
    bool peerGone = false;
    const bool accepted = AcceptSSL(&peerGone);
    // A peer that went away or was evicted did not fail; one whose handshake
    // went wrong did.
    if (!accepted && !peerGone && !m_evicted)
        m_failedAuthentication = true;
    return accepted;
}

bool CConnectionThread::AcceptSSL(bool* peerClosed)
{
    if (!Accept())
        return false;
    CAgentApp& app = GetAgentApp();
    // The handshake runs on references of its own: a peer that is slow to
    // finish it must not hold the certificate lock, which every other
    // handshake and every certificate change needs.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    X509* clientCA = nullptr;
    {
        std::lock_guard<std::mutex> lock(app.GetCertificateLock());
        key = app.GetSslOurCertificatePrivateKey();
        certificate = NewReference(app.GetAgentCertificate());
        clientCA = NewReference(app.IsActivated() ? app.GetHVMCertificate() : app.GetAgentCertificate());
    }
    bool accepted = m_http->AcceptSSL(certificate ? ZorRpc::CSSLCert::New(certificate) : nullptr, key,
                                      clientCA ? ZorRpc::CSSLCert::New(clientCA) : nullptr, peerClosed);
    EVP_PKEY_free(key);
    X509_free(certificate);
    X509_free(clientCA);
    OnHandshakeDone(accepted);
    return accepted;
}

bool CConnectionThread::Accept()
{
    Disconnect();
    CAgentApp& app = GetAgentApp();
    ZorRpc::CSSLContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(app.GetCertificateLock());
        context = app.GetSSLContext();
    }
    m_http = std::make_unique<ZorRpc::CHTTPServer>(context);
    m_http->SetUserAgent(s_userAgentText);
    m_http->AddHTTPHeader(wxS("Platform"), s_platformText);
    m_http->AddHTTPHeader(wxS("X-HVA-Capabilities"), wxS("125"));
    m_http->AddHTTPHeader(wxS("X-HVM-Minimum-HVM-Version"), wxS("7.0.0"));
    m_http->AddHTTPHeader(wxS("X-HVA-ListenPort"), wxString::Format(wxS("%u"), unsigned(app.GetListenPort())));
    if (CConfigUpdateThread* configuration = app.GetConfigUpdateThread())
        m_http->SetSocketTimeout(configuration->GetAgentSocketTimeout());
    // The HTTP server closes the socket with the connection from here on.
    ZorPlatform::SOCKET socket = m_socket;
    m_socket = ZorPlatform::INVALID_SOCKET;
    return m_http->Accept(socket);
}

void CConnectionThread::Disconnect()
{
    if (!m_http)
        return;
    m_http->Disconnect();
    m_http.reset();
}

void CConnectionThread::OnHandshakeDone(bool)
{
}

void CConnectionThread::OnExit()
{
    ZorRpc::LogTrace(TRACE, L"OnExit()");
    Disconnect();
    ZorRpc::CRunnable::OnExit();
    WakeListenThread();
}

void CConnectionThread::WakeListenThread()
{
    if (!m_listenThread)
        return;
    m_listenThread->Awaken();
    m_listenThread = nullptr;
}

void CConnectionThread::OnCommandReceived(const wxString& command)
{
    ZorRpc::LogTrace(TRACE, L"Received command %.64s", command);
}

void CConnectionThread::OnPeerIdentified(const wxString* subjectName, const wxString* fingerprint)
{
    if (!m_untrusted)
        return;
    const SSL_CIPHER* cipher = m_http ? m_http->GetCipher() : nullptr;
    ZorRpc::LogInfo(L"4003|%.64s|%.128s|%.128s|%.128hs", m_peerAddress,
                    subjectName ? ZorRpc::EscapeControlCharacters(*subjectName) : wxString(),
                    fingerprint ? *fingerprint : wxString(), cipher ? SSL_CIPHER_get_name(cipher) : "");
}

void CConnectionThread::TellDriverManagerAddress()
{
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    in_addr address{};
    if (store && inet_pton(AF_INET, m_peerAddress.utf8_str(), &address) == 1)
        store->DriverSetPeerAddress(ntohl(address.s_addr));
}

void CConnectionThread::OnManagerIdentified()
{
    // The driver lets the manager's traffic through: only a peer known to be
    // the manager is named to it. The agent's own contacts did so on connecting.
    if (!IsHeartbeat() && !IsActivation())
        TellDriverManagerAddress();
}

void CConnectionThread::UpdateLastContactTime()
{
    GetAgentApp().SetLastMgrToAgentComms(Now());
}

void CConnectionThread::DeliverWithResponse(std::unique_ptr<CAgentEventsReceipt> receipt)
{
    m_receipts.push_back(std::move(receipt));
}

void CConnectionThread::SettleReceipts(bool sent)
{
    if (sent) {
        for (auto& receipt : m_receipts)
            receipt->Delivered(this);
    }
    // A receipt dropped undelivered gives its events back.
    m_receipts.clear();
}

void CConnectionThread::SplitURL(const wxString& url, wxString& path, wxString& query)
{
    wxString rest = url.empty() ? wxString() : url.substr(1);
    size_t mark = rest.find(wxS('?'));
    path = rest.substr(0, mark);
    query = mark == wxString::npos ? wxString() : rest.substr(mark + 1);
}

void CConnectionThread::IdentifyPeer()
{
    CAgentApp& app = GetAgentApp();
    ZorRpc::CSSLCert* peer = m_http->GetPeerCertificate();
    if (!peer) {
        m_untrusted = true;
        OnPeerIdentified(nullptr, nullptr);
        return;
    }
    wxString subject = peer->GetSubjectName();
    wxString fingerprint = peer->GetFingerprint();
    ZorRpc::CSSLCert::Delete(peer);
    const wxString agentHash = app.GetAgentCertificateHash();
    const wxString managerHash = app.GetHVMCertificateHash();
    if (!fingerprint.empty() && fingerprint == agentHash) {
        ZorRpc::LogTrace(TRACE, L"Peer cert DN is %.128s", ZorRpc::EscapeControlCharacters(subject));
        if (m_peerAddress == wxS("127.0.0.1"))
            m_localUtility = true;
        else
            m_untrusted = !app.IsDebug();
    } else if (!fingerprint.empty() && fingerprint == managerHash) {
        m_manager = true;
        m_untrusted = false;
        OnManagerIdentified();
        OnPeerIdentified(&subject, &fingerprint);
        UpdateLastContactTime();
    } else {
        m_untrusted = true;
        OnPeerIdentified(&subject, &fingerprint);
    }
}

void CConnectionThread::RunSession()
{
    IdentifyPeer();
    bool authenticated = m_localUtility || !m_untrusted;
    CAgentApp& app = GetAgentApp();
    while (!app.IsTerminating() && ServeRequest(authenticated)) {
    }
    SettleReceipts(false);
}

// One request and its response; false ends the session.
bool CConnectionThread::ServeRequest(bool& authenticated)
{
    if (TestDestroy(0) || m_http->ShouldCloseConnection() || !m_http->ReadCommand() || !m_http->ReadHeaders())
        return false;
    BeginRequest(authenticated);
    // Nothing of what an unknown peer sends reaches a trace beyond its length.
    m_http->SetPeerBodiesShown(authenticated);
    wxString path;
    wxString query;
    SplitURL(m_http->GetReceivedCommandURL(), path, query);
    CCommandEntry command;
    if (!FindCommand(path, command)) {
        m_completeRequest = true;
        return m_http->Respond(404, wxS("Not Found"));
    }

    int status = 200;
    wxString statusText = wxS("OK");
    wxMemoryOutputStream body;
    const wxString& method = m_http->GetReceivedCommand();
    if (method == wxS("POST")) {
        if (!ReadBody(command, body, status, statusText))
            return false;
    } else if (method != wxS("GET")) {
        return m_http->Respond(405, wxS("Method Not Allowed"));
    }
    m_completeRequest = true;
    // A body that nobody read must not be taken for the next request: the
    // session ends after its answer.
    return Answer(command, path, query, method == wxS("POST"), authenticated, body, status, statusText) &&
           !m_bodyLeftUnread;
}

void CConnectionThread::BeginRequest(bool& authenticated)
{
    // Only the session whose own request activated the agent becomes trusted;
    // it installed the manager certificate, so it speaks for the manager.
    if (m_untrusted && m_activatedHere) {
        m_untrusted = false;
        m_manager = true;
        authenticated = true;
        OnManagerIdentified();
    }
    m_http->RemoveHTTPHeader(wxS("X-HVM-Notifications"));
    m_http->RemoveHTTPHeader(ZorRpc::CHTTP::m_HeaderContentType);
    if (m_manager) {
        wxString userAgent;
        m_http->GetReceivedHeader(ZorRpc::CHTTP::m_HeaderUserAgent, userAgent);
        GetAgentApp().SetHVMVersion(userAgent);
    }
}

// Checks the announced length against the command's limit and reads the body
// when the command wants it read; false ends the session.
bool CConnectionThread::ReadBody(const CCommandEntry& command, wxMemoryOutputStream& body, int& status,
                                 wxString& statusText)
{
    wxString lengthText;
    std::uint64_t length = 0;
    if (!m_http->GetReceivedHeader(ZorRpc::CHTTP::m_HeaderContentLength, lengthText) ||
        !ParseDecimal(lengthText, length)) {
        ZorRpc::LogWarning(L"4001|");
        return false;
    }
    std::uint64_t limit = command.BodyLimitMiB() != 0 ? command.BodyLimitMiB() * MIB
                                                      : static_cast<std::uint64_t>(GetAgentApp().GetCommunicationSizeLimit());
    if (length > limit) {
        m_http->Respond(405, wxS("Content-Length out of range"));
        ZorRpc::LogWarning(L"4000|");
        return false;
    }
    // The limit holds for the decoded body too, also where the handler reads it.
    m_http->SetContentLimit(limit);
    if (!command.ReadsBody()) {
        m_bodyLeftUnread = length > 0;
        return true;
    }
    return m_http->ReadContent(body, status, statusText);
}

// Runs the command when its flag word allows it and sends the response;
// false ends the session.
bool CConnectionThread::Answer(const CCommandEntry& command, const wxString& path, const wxString& query, bool post,
                               bool authenticated, const wxMemoryOutputStream& body, int& status, wxString& statusText)
{
    CAgentApp& app = GetAgentApp();
    std::unique_ptr<wxInputStream> input = StreamOf(body);
    wxMemoryOutputStream outputBuffer;
    std::unique_ptr<wxOutputStream> filter(m_http->AttachResponseContentFilters(outputBuffer));
    wxOutputStream& output = filter ? *filter : static_cast<wxOutputStream&>(outputBuffer);
    std::unique_ptr<wxInputStream> extra;
    wxString contentType;

    if (status >= 200 && status < 300) {
        if (!Permits(command, post, authenticated, status, statusText)) {
            if (!authenticated)
                m_failedAuthentication = true;
            if (status == 200) {
                // A trusted manager is told that the command does not exist.
                bool forbidden = m_untrusted || m_localUtility;
                status = forbidden ? 403 : 404;
                statusText = forbidden ? wxS("Forbidden") : wxS("Not Found");
            }
        } else {
            if (command.Traced() && !m_localUtility)
                OnCommandReceived(path);
            // A body that the command streams itself (a software package of
            // up to 200 MiB) comes from a peer allowed to send it, at the
            // pace of its link: each read keeps its own time-out.
            if (!command.ReadsBody())
                m_http->GetDeadline().Clear();
            bool wasActivated = app.IsActivated();
            if (!command.handler(*this, query, *input, status, statusText, output, extra))
                return false;
            if (!wasActivated && app.IsActivated())
                m_activatedHere = true;
            if (status >= 200 && status < 300)
                contentType = ContentTypeText(command.ContentType());
        }
    }

    if (!m_untrusted)
        AddNotificationHeaders();
    if (!contentType.empty())
        m_http->AddHTTPHeader(ZorRpc::CHTTP::m_HeaderContentType, contentType);
    std::unique_ptr<wxInputStream> responseBody = std::move(extra);
    if (!responseBody) {
        if (filter)
            filter->Close();
        if (outputBuffer.GetLength() > 0)
            responseBody = StreamOf(outputBuffer);
    }
    m_http->AddHTTPHeader(wxS("X-HVA-Time"), wxString::Format(wxS("%lld"), static_cast<long long>(Now())));
    bool sent = m_http->Respond(status, statusText, responseBody.get());
    SettleReceipts(sent);
    return sent;
}

// The command's flag word against the method, the agent's state and the peer.
// A denial that sets no status of its own leaves status at 200.
bool CConnectionThread::Permits(const CCommandEntry& command, bool post, bool authenticated, int& status,
                                wxString& statusText) const
{
    CAgentApp& app = GetAgentApp();
    if (post && !command.PostAllowed())
        return false;
    if (command.DebugOnly() && !app.IsDebug() && !app.IsTestMode())
        return false;
    if (command.Activation() == ACTIVATION_REQUIRED && !app.IsActivated()) {
        status = 403;
        statusText = wxS("Forbidden - activate agent first.");
        return false;
    }
    if (command.Activation() == ACTIVATION_FORBIDDEN && app.IsActivated()) {
        status = 403;
        statusText = wxS("Forbidden - reset agent first.");
        return false;
    }
    switch (command.CallerClass()) {
    case CALLER_MANAGER:
        return m_manager;
    case CALLER_LOCAL_UTILITY:
        return m_localUtility;
    case CALLER_NOT_LOCAL_UTILITY:
        // Once activated, only the manager may replace the certificates.
        return !m_localUtility && (!app.IsActivated() || m_manager);
    case CALLER_AUTHENTICATED:
        return authenticated;
    default:
        return true;
    }
}

void CConnectionThread::AddNotificationHeaders()
{
    CAgentApp& app = GetAgentApp();
    wxString notifications;
    if (app.GetInterfacesChanged() && !app.GetInterfacesReported())
        notifications = wxS("GetInterfaces");
    if (wxFileExists(app.GetLogFilename())) {
        if (!notifications.empty())
            notifications += wxS(",");
        notifications += wxS("GetInstallResult");
    }
    if (!notifications.empty())
        m_http->AddHTTPHeader(wxS("X-HVM-Notifications"), notifications);
    int level = app.GetAgentStatusLevel();
    if (level != 0)
        m_http->AddHTTPHeader(wxS("X-HVM-Agent-Status"), wxString::Format(wxS("%d"), level));
}

} // namespace ZorAgent
