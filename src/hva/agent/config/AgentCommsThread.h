// All traffic of hva_config with the local agent: one worker thread that owns
// the HTTPS connection to the agent on 127.0.0.1, takes the requests that the
// pages queue, sends them in order over one connection (built on demand from
// the agent's own credentials, dropped when idle or when the agent service no
// longer runs) and posts each reply to the requesting window as a
// wxAgentResponseEvent.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include <wx/event.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include "rpc/base/HashMap.h"

namespace ZorRpc {
class CHTTPClient;
class CSSLContext;
} // namespace ZorRpc

namespace ZorAgent {

// The reply to one request, posted to the requesting window; its id is the
// request id.
class wxAgentResponseEvent : public wxEvent {
public:
    wxAgentResponseEvent();
    wxAgentResponseEvent(bool success, int requestId, int statusCode, const wxString& statusText,
                         const wxString& fingerprint, const wxString& body, const ZorRpc::MapStringToString& headers);
    wxAgentResponseEvent(const wxAgentResponseEvent& other);
    wxEvent* Clone() const override { return new wxAgentResponseEvent(*this); }

    // The request was sent and a status line, the headers and a body in a
    // supported content coding came back, whatever the HTTP status.
    bool GetSuccess() const { return m_success; }
    // Received headers, names in lower case.
    const ZorRpc::MapStringToString& GetHeaders() const { return m_headers; }
    // On success the HTTP status; on failure OpenSSL's error code or 0.
    int GetStatusCode() const { return m_statusCode; }
    // On success the reason text; on failure what went wrong.
    const wxString& GetStatusText() const { return m_statusText; }
    // The agent certificate's fingerprint; empty when it presented none.
    const wxString& GetFingerprint() const { return m_fingerprint; }
    const wxString& GetBody() const { return m_body; }

private:
    bool m_success = false;
    ZorRpc::MapStringToString m_headers;
    int m_statusCode = 0;
    wxString m_statusText;
    wxString m_fingerprint;
    wxString m_body;

    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxAgentResponseEvent);
};

wxDECLARE_EVENT(wxEVT_AGENT_RESPONSE, wxAgentResponseEvent);

using wxAgentResponseEventFunction = void (wxEvtHandler::*)(wxAgentResponseEvent&);
// The event table entry of a window's replies to the request id.
#define EVT_AGENT_RESPONSE(id, func)                   \
    wx__DECLARE_EVT1(ZorAgent::wxEVT_AGENT_RESPONSE, id, \
                     wxEVENT_HANDLER_CAST(ZorAgent::wxAgentResponseEventFunction, func))

// One queued request; the body (none: GET, a stream: POST) goes with it.
struct AgentRequest {
    int requestId = 0;
    wxEvtHandler* handler = nullptr;  // not owned; none drops the reply
    std::unique_ptr<wxMemoryInputStream> body;
    wxString path;  // after host and port, without the leading "/"
};

using QueuedRequestList = std::deque<std::unique_ptr<AgentRequest>>;

class CAgentCommsThread : public wxThread {
public:
    // Milliseconds of the thread's wait for a request, and of idleness after
    // which the connection goes.
    static const unsigned WAIT_MS = 1000;
    static const unsigned IDLE_DISCONNECT_MS = 45000;

    CAgentCommsThread();
    ~CAgentCommsThread() override;

    // Queues the request (the record takes the body); false, with the body
    // still the caller's, once a stop was requested or the thread has ended.
    bool QueueRequest(wxEvtHandler* handler, int requestId, const wxString& path, wxMemoryInputStream* body);
    void RequestStop();

protected:
    ExitCode Entry() override;
    void OnExit() override;
    // Runs on the thread each time it found the queue empty, just before it
    // waits for a request.
    virtual void OnQueueFoundEmpty() {}

private:
    bool HasQueued();
    std::unique_ptr<AgentRequest> DetachFirst();
    // Sends the queued requests in order; stops at the first failure.
    void Drain();
    bool Connect();
    void Disconnect();
    bool Execute(const AgentRequest& request);
    void PostReply(const AgentRequest& request, const wxAgentResponseEvent& reply);
    // Answers a request that will not be sent.
    void Cancel(const AgentRequest& request);

    std::atomic<bool> m_stop{false};
    ZorRpc::CSSLContext* m_context = nullptr;
    ZorRpc::CHTTPClient* m_client = nullptr;
    wxCriticalSection m_queueLock;
    wxMutex m_conditionMutex;
    wxCondition m_condition{m_conditionMutex};
    QueuedRequestList m_queue;
    bool m_ended = false;  // under the queue lock
};

// The URL of a request's path: "https://127.0.0.1:<port>/<path>", the port
// being "ListenPort" of the agent's settings file, 4118 without it.
wxString AgentURL(const wxString& path);

// Builds a client context from the agent's credentials (the credentials path
// of the application), replacing the context passed in; the default
// credentials are written first when the file is missing. False with the
// message and caption that the user is shown, a question whose answer Yes
// deactivates the agent.
bool LoadAgentCredentials(ZorRpc::CSSLContext*& context, wxString& message, wxString& caption);

} // namespace ZorAgent
