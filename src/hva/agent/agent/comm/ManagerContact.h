// The TCP half of the agent's own contact to a manager (heartbeat and
// activation): the URLs in random order, one connection per URL, and the
// agent events of managers that cannot be reached. A failure that repeats on
// every contact is reported once until something else fails or succeeds.
#pragma once

#include <mutex>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "platform/Sockets.h"

namespace ZorAgent {

// The trace category of the agent's own contacts.
constexpr const wchar_t* BeatTraceCategory = L"Beat";

// Puts the URLs in a random order (every order equally likely).
void ShuffleUrls(wxArrayString& urls);

class CManagerContact {
public:
    // The memory shared by every contacting thread of the process.
    static CManagerContact& Shared();

    // Connects a socket to the host and port of the URL. On success the socket
    // and the peer's numeric address are set; on failure the socket is
    // INVALID_SOCKET and an agent event text with its own time stamp may have
    // been added to the messages (the caller logs them when no URL answers).
    bool Connect(const wxString& url, ZorPlatform::SOCKET& socket, wxString& peerAddress, wxArrayString& messages);

private:
    // True when the URL gives a host; reports a URL that does not once.
    bool SplitUrl(const wxString& url, wxString& host, int& port, wxArrayString& messages);
    bool Resolve(const wxString& host, int port, std::vector<ZorPlatform::CIPv4Endpoint>& endpoints,
                 wxArrayString& messages);
    bool ConnectTo(const wxString& url, const wxString& host, const ZorPlatform::CIPv4Endpoint& endpoint,
                   ZorPlatform::SOCKET& socket, wxArrayString& messages);

    std::mutex m_lock;
    wxString m_lastBadUrl;
    wxString m_lastHost;
    wxString m_lastFailedUrl;
};

} // namespace ZorAgent
