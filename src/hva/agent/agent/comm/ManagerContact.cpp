/*
 * Opens a TCP connection to a manager URL in three stages: the URL is split into host and port,
 * the host is resolved to all its IPv4 endpoints, and each endpoint is tried in turn with a new
 * socket until one connects. Each stage keeps, in the shared instance and under m_lock, the last
 * URL or host it saw, and adds an agent event to the caller's messages only when a failing one
 * differs from it. A manager that stays unreachable is therefore reported once. ShuffleUrls gives
 * a caller a random order in which to try its URLs.
 */
#include "comm/ManagerContact.h"

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using namespace ZorPlatform;
using ZorRpc::Format;

namespace {

long long NowSeconds() { return ZorRpc::TimeNowMillis() / 1000; }

wxString SystemMessage(int error) { return ZorRpc::ErrnoToString(error); }

} // namespace

void ShuffleUrls(wxArrayString& urls)
{
    for (size_t i = 1; i < urls.size(); ++i) {
        // This is a forward Fisher–Yates shuffle, with j drawn from 0 to i. For three URLs the two
        // draws give 2 × 3 = 6 equally likely outcomes, one for each order.
        size_t j = static_cast<size_t>(ZorRpc::RandomUInt64() % (i + 1));
        std::swap(urls[i], urls[j]);
    }
}

CManagerContact& CManagerContact::Shared()
{
    static CManagerContact shared;
    return shared;
}

bool CManagerContact::Connect(const wxString& url, SOCKET& socket, wxString& peerAddress, wxArrayString& messages)
{
    ZorRpc::LogTrace(BeatTraceCategory, L"Attempting contact with HVM at URL %.128s", url);
    // The socket is set invalid first, so every early return below leaves it invalid.
    socket = INVALID_SOCKET;
    wxString host;
    int port = 0;
    std::vector<CIPv4Endpoint> endpoints;
    if (!SplitUrl(url, host, port, messages) || !Resolve(host, port, endpoints, messages))
        return false;
    // ConnectTo closes and resets a socket that fails to connect, so each endpoint gets a new one.
    // A socket that cannot be created ends the attempt without trying the remaining endpoints.
    // With no endpoints the socket stays INVALID_SOCKET.
    for (const CIPv4Endpoint& endpoint : endpoints) {
        socket = CreateTcpSocket();
        if (socket == INVALID_SOCKET) {
            ZorRpc::LogSysError(L"Error on socket creation: ");
            return false;
        }
        if (ConnectTo(url, host, endpoint, socket, messages)) {
            peerAddress = wxString(IPv4AddressText(endpoint));
            return true;
        }
    }
    return false;
}

bool CManagerContact::SplitUrl(const wxString& url, wxString& host, int& port, wxArrayString& messages)
{
    wxString scheme;
    wxString path;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ZorRpc::SplitURL(url, scheme, host, port, path) || host.empty()) {
        // The URL is compared case-insensitively. Both the event and the URL in it carry their own
        // time stamp, and the URL is cut to 128 characters.
        if (!url.IsSameAs(m_lastBadUrl, false))
            messages.Add(Format(L"^%I64d^4010|%.128s", NowSeconds(), url));
        m_lastBadUrl = url;
        return false;
    }
    // Clearing after a good split means a bad URL seen again later is reported again.
    m_lastBadUrl.clear();
    return true;
}

bool CManagerContact::Resolve(const wxString& host, int port, std::vector<CIPv4Endpoint>& endpoints,
                              wxArrayString& messages)
{
    // Resolution runs before the lock is taken, so a slow lookup does not hold up other threads'
    // contacts. The host is remembered afterwards whether or not it resolved.
    int error = ResolveIPv4All(std::string(host.utf8_str()), std::to_string(port), endpoints);
    std::lock_guard<std::mutex> hold(m_lock);
    if (error != 0) {
        if (!host.IsSameAs(m_lastHost, false)) {
            wxString text = wxString::FromUTF8(ResolveErrorText(error)).Left(1024);
            messages.Add(Format(L"^%I64d^3006|getaddrinfo|%.128s|%.128s", NowSeconds(), host, text));
        }
        m_lastHost = host;
        return false;
    }
    m_lastHost = host;
    return true;
}

bool CManagerContact::ConnectTo(const wxString& url, const wxString& host, const CIPv4Endpoint& endpoint,
                                SOCKET& socket, wxArrayString& messages)
{
    wxString address(IPv4AddressText(endpoint));
    // A linger failure is only logged, and the connection is still attempted.
    if (!SetSocketLinger(socket, 30))
        ZorRpc::LogSysError(L"Error on setsockopt SO_LINGER: ");
    ZorRpc::LogTrace(BeatTraceCategory, L"Connecting to %.128s (%.128s) on port %d", host, address,
                     static_cast<int>(endpoint.port));
    bool connected = ConnectSocket(socket, endpoint);
    // The error is read at once, before logging or locking can change the thread's last socket
    // error.
    int error = connected ? 0 : SocketLastError();
    std::lock_guard<std::mutex> hold(m_lock);
    if (connected) {
        m_lastFailedUrl.clear();
        return true;
    }
    // Failures are keyed on the URL, not the endpoint. When a URL resolves to two addresses and
    // both refuse, only the first refusal is reported, because m_lastFailedUrl already holds the
    // URL when the second one fails.
    if (!url.IsSameAs(m_lastFailedUrl, false)) {
        wxString text = SystemMessage(error);
        ZorRpc::LogTrace(BeatTraceCategory, L"Error connecting to %.128s:%d: %.256s", address,
                         static_cast<int>(endpoint.port), text);
        messages.Add(Format(L"^%I64d^4011|hvm://%.128s:%d/|%.128s|%.256s", NowSeconds(), host,
                            static_cast<int>(endpoint.port), address, text));
    }
    m_lastFailedUrl = url;
    if (!CloseSocket(socket))
        ZorRpc::LogSysError(L"Error on socket close: ");
    socket = INVALID_SOCKET;
    return false;
}

} // namespace ZorAgent
