/*
 * Wraps POSIX sockets in Winsock-shaped calls. Error codes are errno values, and several calls
 * repeat themselves after EINTR. Every descriptor created here (TCP, UDP, duplicated, accepted) is
 * close-on-exec. CIPv4Endpoint carries address and port in host byte order, and they are converted
 * to network order only at the system call. CSocketEvent polls CEvent's descriptor beside the
 * socket, so a Set can end a socket wait.
 */
#include "platform/Sockets.h"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

bool SetTimeoutOption(SOCKET socket, int option, long timeoutMs)
{
    timeval value{};
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs. A timeout
    // of 0 leaves both fields zero, which for these options means no limit.
    value.tv_sec = timeoutMs / 1000;
    value.tv_usec = (timeoutMs % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

} // namespace

int SocketLastError() { return errno; }

bool SocketErrorIsRetry(int error)
{
    // EINPROGRESS and EALREADY come from a non-blocking connect that is still under way; the
    // others from a call that found nothing ready or was interrupted.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS || error == EALREADY;
}

SocketWaitResult WaitForSocket(SOCKET socket, bool read, bool write, long timeoutMs)
{
    pollfd entry{};
    entry.fd = socket;
    entry.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    // The deadline is fixed once, so a poll interrupted by EINTR resumes with only the time left
    // rather than the full timeout. A deadline that has already passed still polls once with 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int result = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (result > 0)
            return SocketWaitResult::Ready;
        if (result == 0)
            return SocketWaitResult::TimedOut;
        if (errno != EINTR)
            return SocketWaitResult::Failed;
    }
}

SOCKET CreateTcpSocket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

SOCKET CreateUdpSocket()
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

bool CloseSocket(SOCKET socket) { return close(socket) == 0; }

int ResolveIPv4(const std::string& host, const std::string& port, CIPv4Endpoint& endpoint, SocketProtocol protocol)
{
    std::vector<CIPv4Endpoint> endpoints;
    int error = ResolveIPv4All(host, port, endpoints, protocol);
    // Only the first of the resolver's answers is taken; on error the endpoint keeps its old
    // value.
    if (error == 0)
        endpoint = endpoints.front();
    return error;
}

int ResolveIPv4All(const std::string& host, const std::string& port, std::vector<CIPv4Endpoint>& endpoints,
                   SocketProtocol protocol)
{
    const bool udp = protocol == SocketProtocol::Udp;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    addrinfo* found = nullptr;
    int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0)
        return error;
    // Endpoints are appended after anything the vector already holds, and each address and port is
    // turned from network to host order.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        endpoints.push_back(CIPv4Endpoint{ntohl(address->sin_addr.s_addr), ntohs(address->sin_port)});
    }
    freeaddrinfo(found);
    return 0;
}

std::string IPv4AddressText(const CIPv4Endpoint& endpoint)
{
    in_addr address{};
    address.s_addr = htonl(endpoint.address);
    // The text stays empty if inet_ntop fails. INET_ADDRSTRLEN holds the longest dotted form plus
    // its terminator.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool InetAddr(const std::string& text, std::uint32_t& networkOrder)
{
    in_addr address{};
    if (inet_aton(text.c_str(), &address) == 0)
        return false;
    networkOrder = address.s_addr;
    return true;
}

bool SetSocketLinger(SOCKET socket, int seconds) { return SetSocketLinger(socket, true, seconds); }

std::string ResolveErrorText(int error)
{
    // For EAI_SYSTEM the real cause is in errno, so this must be called before another call
    // changes errno.
    return error == EAI_SYSTEM ? std::string(strerror(errno)) : std::string(gai_strerror(error));
}

bool ConnectSocket(SOCKET socket, const CIPv4Endpoint& endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    int result;
    do {
        // A blocking connect interrupted by a signal is repeated. Any other failure leaves its
        // code in errno for SocketLastError.
        result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SetSocketNonBlocking(SOCKET socket)
{
    // The current flags are read first, so O_NONBLOCK is added to them instead of replacing them.
    int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetSocketNoDelay(SOCKET socket)
{
    int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// With a minimum of 0, the duplicate takes the lowest free descriptor number.
SOCKET DuplicateSocket(SOCKET socket) { return fcntl(socket, F_DUPFD_CLOEXEC, 0); }

bool ShutdownSocket(SOCKET socket) { return shutdown(socket, SHUT_RDWR) == 0; }

bool SetSocketSendTimeout(SOCKET socket, long timeoutMs) { return SetTimeoutOption(socket, SO_SNDTIMEO, timeoutMs); }
bool SetSocketReceiveTimeout(SOCKET socket, long timeoutMs) { return SetTimeoutOption(socket, SO_RCVTIMEO, timeoutMs); }

long SocketSend(SOCKET socket, const void* data, size_t size)
{
    return static_cast<long>(send(socket, data, size, MSG_NOSIGNAL));
}

long SocketReceive(SOCKET socket, void* buffer, size_t size)
{
    return static_cast<long>(recv(socket, buffer, size, 0));
}

bool SocketPeerName(SOCKET socket, std::string& host, std::string& port)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A peer of another family, such as IPv6, is refused before getnameinfo runs.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return false;
    char hostText[NI_MAXHOST];
    char portText[NI_MAXSERV];
    // The numeric flags keep getnameinfo from looking the address or port up by name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText, sizeof hostText, portText,
                    sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    host = hostText;
    port = portText;
    return true;
}

bool GetHostName(std::string& name)
{
    // Longer names than the system allows are cut, never left unterminated.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    name = host;
    return true;
}

bool SetSocketLinger(SOCKET socket, bool on, int seconds)
{
    linger value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = seconds;
    return setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool BindSocket(SOCKET socket, const CIPv4Endpoint& endpoint)
{
    int reuse = 1;
    // Failing to set SO_REUSEADDR fails the bind as well.
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool ListenOnSocket(SOCKET socket, int backlog) { return listen(socket, backlog) == 0; }

SOCKET AcceptSocket(SOCKET socket)
{
    SOCKET accepted;
    do {
        // accept4 sets close-on-exec in the same call, so an exec in another thread cannot inherit
        // the new socket. The peer's address is not asked for here.
        accepted = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    return accepted;
}

CSocketEvent::Result CSocketEvent::Wait(SOCKET socket, long timeoutMs)
{
    pollfd entries[2] = {{Descriptor(), POLLIN, 0}, {socket, POLLIN, 0}};
    // A negative socket leaves only the event's descriptor in the poll.
    const nfds_t count = socket >= 0 ? 2 : 1;
    int result;
    do {
        // A negative timeout waits without limit. An interrupted poll starts over with the full
        // timeout.
        result = poll(entries, count, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return Result::Failed;
    if (result == 0)
        return Result::TimedOut;
    // The event is checked first: when both are ready, the wait reports EventSet and calls Reset,
    // and the socket's readiness is seen by the next wait.
    if (entries[0].revents & POLLIN) {
        Reset();
        return Result::EventSet;
    }
    // Here only the socket has events, and POLLERR or POLLHUP count as ready just like POLLIN.
    return Result::SocketReady;
}

} // namespace ZorPlatform
