// Plain socket helpers for the transport tests: the far end of a connection,
// driven byte by byte.
#pragma once

#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/SocketIO.h"

namespace HvaTest {

// A connected pair of stream sockets.
struct CSocketPair {
    int near = -1;
    int far = -1;
    CSocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~CSocketPair() { CloseFar(); }
    void CloseFar()
    {
        if (far >= 0)
            close(far);
        far = -1;
    }
};

// A plain TCP connection to 127.0.0.1; -1 when it fails.
inline int ConnectLoopback(int port)
{
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        client = -1;
    }
    return client;
}

// Everything that arrives until the peer closes or nothing comes for timeoutMs.
inline std::string ReceiveAll(int socket, int timeoutMs = 5000)
{
    std::string bytes;
    char buffer[16384];
    for (;;) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return bytes;
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// What is waiting on the socket now, without waiting for more.
inline std::string ReceiveWaiting(int socket) { return ReceiveAll(socket, 0); }

// Bytes up to and including the marker (or all until the peer closes).
inline std::string ReceiveUntil(int socket, const std::string& marker, int timeoutMs = 5000)
{
    std::string bytes;
    char c;
    while (bytes.find(marker) == std::string::npos) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1 || recv(socket, &c, 1, 0) != 1)
            break;
        bytes += c;
    }
    return bytes;
}

// Exactly size bytes, or fewer when the peer closes or goes quiet.
inline std::string ReceiveExactly(int socket, size_t size, int timeoutMs = 5000)
{
    std::string bytes(size, '\0');
    size_t got = 0;
    while (got < size) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            break;
        ssize_t n = recv(socket, bytes.data() + got, size - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace HvaTest
