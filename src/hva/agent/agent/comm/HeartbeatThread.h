// The agent's own contacts to the manager. Both open a TCP connection to a
// manager URL and then run the ordinary command session on it, with the agent
// as TLS and HTTP server and the manager sending the requests:
// - the heartbeat, started by the listen thread's schedule with the
//   configured manager URLs; the manager queries and configures the agent;
// - the agent-initiated activation, run for the local utility's
//   "ActivateAgent" with one URL; the manager gives the agent its manager
//   certificate and credentials, and the log of the attempt goes back to the
//   caller as text.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include "comm/ConnectionThread.h"
#include "rpc/base/HashMap.h"

namespace ZorAgent {

class CHeartbeatThread : public CConnectionThread {
public:
    explicit CHeartbeatThread(ZorRpc::CRunnable* listenThread);
    ~CHeartbeatThread() override;

    const char* GetName() override { return "CHeartbeatThread"; }
    bool IsHeartbeat() const override { return true; }

    // The manager URLs, comma-separated.
    void SetUrlList(const wxString& urls) { m_urlList = urls; }
    const wxString& GetUrlList() const { return m_urlList; }

protected:
    bool Connect() override;
    void UpdateLastContactTime() override;

    // Tries the URLs in random order until one answers; the managers that
    // could not be reached are reported when none could.
    bool ConnectToSslPeer();
    // One URL. retry tells whether the next URL is worth trying.
    bool ConnectToUrl(const wxString& url, bool& retry, wxArrayString& messages);

private:
    wxString m_urlList;
};

class CActivateThread : public CHeartbeatThread {
public:
    // userData: sent to the manager as "X-HVA-Userdata-" headers; owned by the
    // caller, who outlives the thread.
    explicit CActivateThread(const ZorRpc::MapStringToString& userData);
    ~CActivateThread() override;

    const char* GetName() override { return "CActivateThread"; }
    bool IsActivation() const override { return true; }
    bool IsHeartbeat() const override { return false; }
    void OnCommandReceived(const wxString& command) override;

    // The log of the attempt, complete once the thread has ended.
    const wxString& GetCapturedText() const { return m_capturedText; }

protected:
    void OnRun() override;
    void OnPeerIdentified(const wxString* subjectName, const wxString* fingerprint) override;
    bool Connect() override;
    void OnHandshakeDone(bool accepted) override;
    bool AcceptSSL(bool* peerClosed) override;

private:
    wxString m_capturedText;
    const ZorRpc::MapStringToString& m_userData;
};

// The agent-initiated activation: runs a CActivateThread against
// https://host:port/ and waits for its end; text receives its log. False,
// with the reason in text, while another activation runs or when the thread
// cannot start.
bool StartActivation(const wxString& host, int port, const ZorRpc::MapStringToString& userData, wxString& text);

} // namespace ZorAgent
