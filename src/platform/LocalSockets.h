// Local sockets that only this user and root may reach, for the driver's
// devices and the named events: a socket in a folder of the user's own, and
// the peer's user checked on each connection. Internal to the platform layer.
#pragma once

#include <string>

#include <sys/un.h>

namespace ZorPlatform {

// The address of the socket file; false when the path does not fit.
bool LocalSocketAddress(const std::string& path, sockaddr_un& address);
// The peer runs as this process's user or as root.
bool PeerIsOwnUserOrRoot(int socket);
// Blocking transfers of whole frames; false with errno set (EPIPE at the
// peer's end of the connection).
bool SendAll(int socket, const void* data, size_t size);
bool ReceiveAll(int socket, void* data, size_t size);
// A folder that only this user can use: not a link, owned by the user, no
// rights for group or others.
bool IsPrivateDirectory(const std::string& path);

} // namespace ZorPlatform
