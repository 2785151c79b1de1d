/*
 * Helpers for local AF_UNIX sockets: they build an address from a path, check who the peer is,
 * move a whole buffer across short sends and receives, and check that a directory belongs to this
 * user alone.
 */
#include "platform/LocalSockets.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZorPlatform {

bool LocalSocketAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating NUL, which the zeroed address supplies.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool PeerIsOwnUserOrRoot(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the peer's credentials as of the connection, and only root or the same
    // effective user is accepted.
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           (credentials.uid == 0 || credentials.uid == ::geteuid());
}

bool SendAll(int socket, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of raising SIGPIPE.
        ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int socket, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t received = recv(socket, bytes, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        // If the peer closes before all bytes arrive, this fails with EPIPE, which
        // Win32ErrorFromErrno maps to ERROR_BROKEN_PIPE.
        if (received == 0)
            errno = EPIPE;
        if (received <= 0)
            return false;
        bytes += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

bool IsPrivateDirectory(const std::string& path)
{
    struct stat status {};
    // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR, and no group
    // or other permission bit may be set.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

} // namespace ZorPlatform
