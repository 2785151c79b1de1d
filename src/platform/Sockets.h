// Winsock facilities on Linux sockets: socket waits, TCP connections and
// connected UDP sockets over IPv4, sends that never raise SIGPIPE, and the
// host's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Events.h"

namespace ZorPlatform {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

// The Windows code of a connection that timed out (WSAETIMEDOUT).
constexpr int WSAETIMEDOUT = 10060;

// The error code of the calling thread's last failed socket call.
int SocketLastError();

// True for an error that only says "not now": the call may be repeated.
bool SocketErrorIsRetry(int error);

enum class SocketWaitResult { Ready, TimedOut, Failed };

// Waits until the socket can be read or written (errors and hang-ups count as
// ready). Failed leaves the error in SocketLastError().
SocketWaitResult WaitForSocket(SOCKET socket, bool read, bool write, long timeoutMs);

// An IPv4 address and port, both in host byte order.
struct CIPv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

SOCKET CreateTcpSocket();
SOCKET CreateUdpSocket();
bool CloseSocket(SOCKET socket);

// What a name is resolved for: a service name may map to another port per protocol.
enum class SocketProtocol { Tcp, Udp };

// The first IPv4 address of a host name or dotted address. Returns 0 or the
// resolver's error code, whose text ResolveErrorText gives.
int ResolveIPv4(const std::string& host, const std::string& port, CIPv4Endpoint& endpoint,
                SocketProtocol protocol = SocketProtocol::Tcp);
std::string ResolveErrorText(int error);
// Every IPv4 address of the host, in the resolver's order; same results.
int ResolveIPv4All(const std::string& host, const std::string& port, std::vector<CIPv4Endpoint>& endpoints,
                   SocketProtocol protocol = SocketProtocol::Tcp);
// The dotted form of the endpoint's address.
std::string IPv4AddressText(const CIPv4Endpoint& endpoint);
// The standard dotted-quad conversion (inet_addr's forms: one to four parts,
// each decimal, octal or hexadecimal), in network byte order. False when the
// text is no address; 255.255.255.255 converts like any other.
bool InetAddr(const std::string& text, std::uint32_t& networkOrder);
// SO_LINGER on with the given seconds.
bool SetSocketLinger(SOCKET socket, int seconds);

// A blocking connect; on a UDP socket it fixes the destination of every send.
bool ConnectSocket(SOCKET socket, const CIPv4Endpoint& endpoint);

bool SetSocketNonBlocking(SOCKET socket);
// TCP_NODELAY: small writes go out at once. A request and its answer are a
// few small writes each, which Nagle's algorithm would hold back until the
// peer's delayed acknowledgement.
bool SetSocketNoDelay(SOCKET socket);
// A second descriptor of the same socket (close-on-exec), or INVALID_SOCKET.
SOCKET DuplicateSocket(SOCKET socket);
// Ends both directions of the connection: a thread blocked on the socket
// through any of its descriptors wakes, and its reads see the end.
bool ShutdownSocket(SOCKET socket);
bool SetSocketSendTimeout(SOCKET socket, long timeoutMs);
bool SetSocketReceiveTimeout(SOCKET socket, long timeoutMs);

// send and recv; -1 with SocketLastError() on failure, 0 from a receive when the
// peer closed. A send to a closed peer fails with EPIPE and raises no signal.
long SocketSend(SOCKET socket, const void* data, size_t size);
long SocketReceive(SOCKET socket, void* buffer, size_t size);

// The peer's numeric address and port; false when the socket has no IPv4 peer.
bool SocketPeerName(SOCKET socket, std::string& host, std::string& port);

// The listening side. Each answers false with the error in SocketLastError().
// SO_REUSEADDR is set by BindSocket so that a restarted agent can take its
// port back while old connections linger in TIME_WAIT.
bool SetSocketLinger(SOCKET socket, bool on, int seconds);
bool BindSocket(SOCKET socket, const CIPv4Endpoint& endpoint);
bool ListenOnSocket(SOCKET socket, int backlog);
// The accepted socket (close-on-exec), or INVALID_SOCKET. The peer's numeric
// address and port are given separately, as getnameinfo may fail on its own.
SOCKET AcceptSocket(SOCKET socket);

// The host's full name as gethostname gives it, in the local character set;
// false with the error in SocketLastError().
bool GetHostName(std::string& name);

constexpr std::uint32_t IPV4_ANY = 0;
constexpr std::uint32_t IPV4_LOOPBACK = 0x7F000001;

// A wake-up for a thread that waits on a socket, as a Winsock event object
// selected on the socket: Set wakes the waiter, the wait resets.
class CSocketEvent : public CEvent {
public:
    enum class Result { SocketReady, EventSet, TimedOut, Failed };
    // Waits for the socket to become readable (a pending accept, or an error)
    // or for Set, at most timeoutMs (negative: without limit). An event set
    // before the wait counts, and is consumed. No socket: only the event.
    Result Wait(SOCKET socket, long timeoutMs);
};

} // namespace ZorPlatform
