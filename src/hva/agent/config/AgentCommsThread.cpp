/*
 * Runs a joinable worker thread that sends queued requests over HTTPS to the local agent and posts
 * each reply to its requester as a wxAgentResponseEvent. QueueRequest appends to m_queue under
 * m_queueLock and broadcasts m_condition. Entry waits with a time-out, connects lazily with the
 * agent's TLS credentials, drains the queue, and drops the connection once idle or when the agent
 * is not running. A failed request carries OpenSSL or errno text, and a credentials failure
 * becomes a caption and message posted as a fatal error. After RequestStop, or when the thread
 * ends, queued requests are answered as cancelled.
 */
#include "config/AgentCommsThread.h"

#include <cerrno>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sstream.h>

#include "config/AgentConfigApp.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/keys/ClientCredentials.h"
#include "rpc/keys/DefaultCredentials.h"
#include "rpc/net/HTTPClient.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"

namespace ZorAgent {

namespace {

// This port is used when no config object exists or it has no ListenPort entry.
constexpr long DEFAULT_LISTEN_PORT = 4118;
// The errno whose text describes a failure that left neither an OpenSSL
// error nor an errno: a broken pipe.
constexpr int FALLBACK_ERRNO = 32;

wxString CredentialsTail()
{
    return Tr(L"\n\nProblems were encountered with the agent's credentials.\nIt should be deactivated and then "
              L"reactivated with the manager.\n\nDo you wish to deactivate the agent?");
}

wxString PathAndError(const wxString& path, const wxString& error)
{
    return Tr(L"Path is: ") + path + wxS("\n\n") + Tr(L"Error is: ") + error;
}

// The message and caption of a credentials failure.
void DescribeFailure(const ZorRpc::CClientCredentialsFailure& failure, wxString& message, wxString& caption)
{
    using Failure = ZorRpc::CClientCredentialsFailure;
    // The step decides the caption. The verify-location and default cases open the message with a
    // blank line.
    switch (failure.step) {
    case Failure::stManagerCertificate:
        caption = Tr(L"Unable to load manager certificate for verification.");
        message = PathAndError(failure.path, failure.errorText);
        break;
    case Failure::stAgentVerifyLocation:
        caption = Tr(L"Unable to load agent certificate for verification.");
        message = wxS("\n\n") + PathAndError(failure.path, failure.errorText);
        break;
    case Failure::stAgentCertificate:
        caption = Tr(L"Unable to load agent certificate for verification.");
        message = PathAndError(failure.path, failure.errorText);
        break;
    case Failure::stPrivateKey:
        caption = Tr(L"Unable to load agent private key.");
        // A locked key puts the explanation of hardware or machine changes before the OpenSSL
        // text.
        message = failure.keyLocked ? Tr(L"The private key could not be accessed. The most common\ncauses for this "
                                         L"are a major change to the system hardware\nor an attempt to move the "
                                         L"agent credentials to a\ndifferent machine.\n\n")
                                    : wxString();
        message += failure.errorText;
        break;
    default:
        caption = Tr(L"Unable to load agent credentials.");
        message = wxS("\n\n") + PathAndError(failure.path, failure.errorText);
        break;
    }
    // Every case ends with the question whether to deactivate.
    message += CredentialsTail();
}

// Why a request failed: OpenSSL's first queued error, else errno.
void FailureStatus(int& code, wxString& text)
{
    const char* data = nullptr;
    int flags = 0;
    // Peeking leaves the queue intact; ERR_clear_error below empties it, so the next request
    // starts clean.
    const unsigned long error = ERR_peek_error_data(&data, &flags);
    if (error != 0) {
        code = static_cast<int>(error);
        // The text is the reason string if there is one, else attached string data, else
        // ZorRpc::OpenSSLError's text.
        if (const char* reason = ERR_reason_error_string(error))
            text = wxString::FromUTF8(reason);
        else if (data && (flags & ERR_TXT_STRING) != 0 && *data)
            text = wxString::FromUTF8(data);
        else
            text = ZorRpc::OpenSSLError(error, nullptr);
        ERR_clear_error();
        return;
    }
    // Code 0 marks a failure that OpenSSL did not report.
    code = 0;
    text = ZorRpc::ErrnoToString(errno != 0 ? errno : FALLBACK_ERRNO);
}

} // namespace

wxDEFINE_EVENT(wxEVT_AGENT_RESPONSE, wxAgentResponseEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxAgentResponseEvent, wxEvent);

wxAgentResponseEvent::wxAgentResponseEvent() : wxEvent(0, wxEVT_AGENT_RESPONSE) {}

// The request id becomes the event id, so a handler can tell replies apart.
wxAgentResponseEvent::wxAgentResponseEvent(bool success, int requestId, int statusCode, const wxString& statusText,
                                           const wxString& fingerprint, const wxString& body,
                                           const ZorRpc::MapStringToString& headers)
    : wxEvent(requestId, wxEVT_AGENT_RESPONSE),
      m_success(success),
      m_headers(headers),
      m_statusCode(statusCode),
      m_statusText(statusText),
      m_fingerprint(fingerprint),
      m_body(body)
{
}

// The strings are copied whole: the copy crosses to the GUI thread.
wxAgentResponseEvent::wxAgentResponseEvent(const wxAgentResponseEvent& other)
    : wxEvent(other),
      m_success(other.m_success),
      m_statusCode(other.m_statusCode),
      m_statusText(other.m_statusText.Clone()),
      m_fingerprint(other.m_fingerprint.Clone()),
      m_body(other.m_body.Clone())
{
    // Headers are cloned one by one, so no string is shared across threads.
    for (const auto& [name, value] : other.m_headers)
        m_headers.insert(name.Clone(), value.Clone());
}

CAgentCommsThread::CAgentCommsThread() : wxThread(wxTHREAD_JOINABLE) {}

CAgentCommsThread::~CAgentCommsThread() = default;

bool CAgentCommsThread::QueueRequest(wxEvtHandler* handler, int requestId, const wxString& path,
                                     wxMemoryInputStream* body)
{
    {
        wxCriticalSectionLocker lock(m_queueLock);
        // A refused request's body is not taken, so the caller keeps ownership of it.
        if (m_stop || m_ended)
            return false;
        auto request = std::make_unique<AgentRequest>();
        request->requestId = requestId;
        request->handler = handler;
        // From here on the queue owns the body stream.
        request->body.reset(body);
        request->path = path.Clone();
        m_queue.push_back(std::move(request));
    }
    // The broadcast is sent under m_conditionMutex, which Entry holds from its queue check until
    // the wait begins, so the wake-up cannot fall between the two.
    wxMutexLocker lock(m_conditionMutex);
    m_condition.Broadcast();
    return true;
}

void CAgentCommsThread::RequestStop()
{
    m_stop = true;
    wxMutexLocker lock(m_conditionMutex);
    m_condition.Broadcast();
}

bool CAgentCommsThread::HasQueued()
{
    wxCriticalSectionLocker lock(m_queueLock);
    return !m_queue.empty();
}

std::unique_ptr<AgentRequest> CAgentCommsThread::DetachFirst()
{
    wxCriticalSectionLocker lock(m_queueLock);
    if (m_queue.empty())
        return nullptr;
    std::unique_ptr<AgentRequest> first = std::move(m_queue.front());
    m_queue.pop_front();
    return first;
}

// A broadcast reaches the thread only while it waits, so the queue is looked
// at before every wait and after every wake-up or time-out: a request queued
// in between, or left after a failed one, goes out without another arriving.
wxThread::ExitCode CAgentCommsThread::Entry()
{
    if (TestDestroy())
        return nullptr;
    // Unsigned subtraction keeps the idle test right across tick wrap-around. After a reset to 0,
    // the next idle check almost surely disconnects.
    std::uint32_t lastActivity = 0;
    while (!TestDestroy()) {
        wxCondError waited = wxCOND_NO_ERROR;
        if (!HasQueued()) {
            OnQueueFoundEmpty();
            // A request queued before the lock is seen here; one queued after
            // it broadcasts only once the wait has begun.
            wxMutexLocker lock(m_conditionMutex);
            if (!m_stop && !HasQueued())
                waited = m_condition.WaitTimeout(WAIT_MS);
        }
        if (m_stop)
            return nullptr;
        // A time-out is normal; only an invalid wait is fatal.
        if (waited == wxCOND_INVALID)
            wxLogFatalError(Tr(L"Error waiting on queue."));
        if (!HasQueued()) {
            const bool idle = ZorRpc::SystemTickCount() - lastActivity > IDLE_DISCONNECT_MS;
            // There is nothing to drop if no client exists.
            if (m_client && (idle || GetConfigApp().GetAgentState() != assRunning)) {
                Disconnect();
                lastActivity = 0;
            }
            continue;
        }
        // A credentials failure has already been posted as fatal; the thread then ends with -1,
        // and OnExit answers what is left.
        if (!Connect())
            return reinterpret_cast<ExitCode>(-1);
        Drain();
        lastActivity = ZorRpc::SystemTickCount();
    }
    return nullptr;
}

void CAgentCommsThread::Drain()
{
    while (std::unique_ptr<AgentRequest> request = DetachFirst()) {
        // When Execute returns early because of a stop, it has posted nothing, so the request is
        // answered here as cancelled.
        if (!Execute(*request)) {
            if (m_stop)
                Cancel(*request);
            // Dropping the connection makes the next request reconnect; requests still queued wait
            // for the next loop.
            Disconnect();
            return;
        }
    }
}

// Requests that will not be sent are answered, so that no page waits for ever.
void CAgentCommsThread::OnExit()
{
    QueuedRequestList dropped;
    {
        wxCriticalSectionLocker lock(m_queueLock);
        // Setting m_ended under the same lock as the swap stops QueueRequest from adding a request
        // that no one would answer.
        m_ended = true;
        dropped.swap(m_queue);
    }
    // Replies are posted outside the lock.
    for (const std::unique_ptr<AgentRequest>& request : dropped)
        Cancel(*request);
    Disconnect();
}

bool CAgentCommsThread::Connect()
{
    if (m_client)
        return true;
    wxString message;
    wxString caption;
    // LoadAgentCredentials replaces m_context, which the new client then uses.
    if (LoadAgentCredentials(m_context, message, caption)) {
        m_client = new ZorRpc::CHTTPClient(m_context);
        return true;
    }
    GetConfigApp().PostFatalError(caption, message);
    return false;
}

void CAgentCommsThread::Disconnect()
{
    if (m_client) {
        m_client->Disconnect();
        delete m_client;
        m_client = nullptr;
    }
    ZorRpc::CSSLContext::Delete(m_context);
    m_context = nullptr;
}

wxString AgentURL(const wxString& path)
{
    // Passing false means no config object is created if none exists.
    const wxConfigBase* settings = wxConfigBase::Get(false);
    const long port = settings ? settings->ReadLong(wxS("ListenPort"), DEFAULT_LISTEN_PORT) : DEFAULT_LISTEN_PORT;
    return ZorRpc::Format(L"https://127.0.0.1:%d/%s", static_cast<int>(port), path);
}

bool CAgentCommsThread::Execute(const AgentRequest& request)
{
    if (m_stop)
        return false;
    const wxString url = AgentURL(request.path);
    // errno and the OpenSSL queue are cleared, so FailureStatus sees only this request's errors.
    errno = 0;
    ERR_clear_error();
    wxString body;
    wxStringOutputStream out(&body);
    const bool success = m_client->Request(url, request.body.get(), out, false);
    // A request cut short by a stop posts no reply here.
    if (m_stop)
        return false;
    wxString fingerprint;
    // The peer's fingerprint is reported even on failure, whenever the client holds a peer
    // certificate.
    if (ZorRpc::CSSLCert* peer = m_client->GetPeerCertificate()) {
        fingerprint = peer->GetFingerprint();
        ZorRpc::CSSLCert::Delete(peer);
    }
    int statusCode = 0;
    wxString statusText;
    if (success) {
        statusCode = m_client->GetReceivedStatus();
        statusText = m_client->GetReceivedStatusString();
    } else {
        FailureStatus(statusCode, statusText);
    }
    ZorRpc::MapStringToString headers;
    wxString name;
    wxString value;
    // Headers are read by index until GetReceivedHeader returns false.
    for (size_t index = 0; m_client->GetReceivedHeader(index, name, value); ++index)
        headers.insert(name, value);
    PostReply(request, wxAgentResponseEvent(success, request.requestId, statusCode, statusText, fingerprint, body,
                                            headers));
    return success;
}

void CAgentCommsThread::PostReply(const AgentRequest& request, const wxAgentResponseEvent& reply)
{
    // With no handler the reply is dropped; otherwise wxQueueEvent takes ownership of the clone.
    if (request.handler)
        wxQueueEvent(request.handler, reply.Clone());
}

void CAgentCommsThread::Cancel(const AgentRequest& request)
{
    PostReply(request, wxAgentResponseEvent(false, request.requestId, 0, Tr(L"Request cancelled."), wxString(),
                                            wxString(), ZorRpc::MapStringToString()));
}

bool LoadAgentCredentials(ZorRpc::CSSLContext*& context, wxString& message, wxString& caption)
{
    // The old context is deleted first, so a failed New leaves the context null.
    ZorRpc::CSSLContext::Delete(context);
    context = ZorRpc::CSSLContext::New(TLS_client_method());
    if (!context) {
        caption = Tr(L"Unable to load agent credentials.");
        message = ZorRpc::OpenSSLError() + CredentialsTail();
        return false;
    }
    context->SetVerify(SSL_VERIFY_PEER, ZorRpc::CSSLContext::SSLVerifyCallback);
    const wxString& path = GetConfigApp().GetCredentialsPath();
    // The installation's own default credentials; the agent adopts them too
    // when it finds its file missing.
    if (!wxFileName::FileExists(path))
        ZorRpc::WriteDefaultCredentials(path);
    ZorRpc::CClientCredentialsFailure failure;
    if (ZorRpc::LoadClientCredentials(context, path, failure))
        return true;
    DescribeFailure(failure, message, caption);
    return false;
}

} // namespace ZorAgent
