// Whole writes to a socket for tests that play a peer byte by byte.
#pragma once

#include <string>

#include <sys/socket.h>

namespace HvaTest {

// Sends every byte; false when the peer is gone.
inline bool SendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

} // namespace HvaTest
