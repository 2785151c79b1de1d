/*
 * Named events are Unix stream sockets, one per encoded name, in a directory private to the user.
 * Create binds and listens on the socket, removing a stale socket file once if the bind finds one.
 * SetNamedEvent connects and sends one byte. TestAndReset first accepts the waiting peers of the
 * right user into m_peers. It then reads each of them without blocking: a peer that sent its byte
 * sets the event, any peer that sent or closed is dropped, and a peer that is still silent is kept
 * for the next test.
 */
#include "platform/NamedEvent.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/LocalSockets.h"

namespace ZorPlatform {

namespace {

constexpr int LISTEN_BACKLOG = 8;
// Peers that connected but sent nothing yet; beyond this the oldest goes.
constexpr size_t WAITING_PEERS = 16;

// Uses $XDG_RUNTIME_DIR only when IsPrivateDirectory accepts it. Otherwise it uses $TMPDIR, or
// /tmp, plus "/hva-<uid>": for uid 1000 with TMPDIR unset that is /tmp/hva-1000. On failure it
// returns an empty string and sets the error.
std::string EventDirectory(DWORD& error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && IsPrivateDirectory(runtime))
        return runtime;
    const char* temporary = std::getenv("TMPDIR");
    const std::string directory =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/hva-" + std::to_string(::getuid());
    // A directory that already exists is accepted here; whether it may be used is left to the
    // privacy check below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Win32ErrorFromErrno(errno);
        return std::string();
    }
    if (!IsPrivateDirectory(directory)) {
        error = ERROR_ACCESS_DENIED;
        return std::string();
    }
    return directory;
}

// The name as a file name: letters, digits, ".", "_" and "-" stand for
// themselves, every other byte is "%" and two hexadecimal digits.
std::string EncodeName(const std::string& name)
{
    std::string encoded;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            // For example a space (0x20) becomes "%20" and "/" becomes "%2F"; the four-byte buffer
            // holds the "%", two digits and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

int StreamSocket()
{
    // The socket is non-blocking, so accept4 in AcceptPeers returns at once when no peer waits,
    // and the loop ends.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool Connect(int descriptor, const sockaddr_un& address)
{
    return ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Somebody accepts connections on the socket.
bool IsLive(const sockaddr_un& address)
{
    // A blocking probe: connect succeeds only while some socket listens on the address, and fails
    // for a socket file whose listener is gone.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && Connect(probe, address);
    if (probe >= 0)
        ::close(probe);
    return live;
}

// A socket file left by an owner that is gone.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& address)
{
    struct stat status {};
    // Only a socket file that nobody listens on is removed. A file of another kind, or a live
    // owner's socket, is left in place, and Create then reports ERROR_ALREADY_EXISTS.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || IsLive(address))
        return false;
    return ::unlink(path.c_str()) == 0;
}

} // namespace

std::string NamedEventPath(const std::string& name, DWORD& error)
{
    // EventDirectory sets the error only on failure, so it is cleared first.
    error = ERROR_SUCCESS;
    const std::string directory = EventDirectory(error);
    // An empty path signals failure; callers test path.empty() before they read the error.
    return directory.empty() ? std::string() : directory + "/" + EncodeName(name);
}

std::unique_ptr<CNamedEvent> CNamedEvent::Create(const std::string& name, DWORD& error)
{
    const std::string path = NamedEventPath(name, error);
    sockaddr_un address;
    if (path.empty())
        return nullptr;
    if (!LocalSocketAddress(path, address)) {
        error = ERROR_BAD_PATHNAME;
        return nullptr;
    }
    const int listener = StreamSocket();
    if (listener < 0) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // When the address is taken by a stale socket, that file is removed and the bind is tried once
    // more.
    if (!bound && errno == EADDRINUSE && RemoveStaleSocket(path, address))
        bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!bound) {
        error = errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
        ::close(listener);
        return nullptr;
    }
    // The mode is set only after bind has made the file. On failure the new socket file is
    // removed, so no file is left without a listener.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener, LISTEN_BACKLOG) != 0) {
        error = Win32ErrorFromErrno(errno);
        ::unlink(path.c_str());
        ::close(listener);
        return nullptr;
    }
    error = ERROR_SUCCESS;
    // The constructor is private, so Create is the only way to make an event. The object owns the
    // listening descriptor and removes the path when it is destroyed.
    return std::unique_ptr<CNamedEvent>(new CNamedEvent(listener, path));
}

CNamedEvent::~CNamedEvent()
{
    for (int peer : m_peers)
        ::close(peer);
    ::unlink(m_path.c_str());
    ::close(m_listener);
}

void CNamedEvent::AcceptPeers()
{
    // Loops until accept4 fails with an error other than EINTR or ECONNABORTED, normally EAGAIN
    // once no peer is queued. Accepted peers are non-blocking as well.
    for (;;) {
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // A peer of another user is closed unread, so it can never set the event.
        if (!PeerIsOwnUserOrRoot(peer)) {
            ::close(peer);
            continue;
        }
        // With 16 peers already waiting, the oldest one (the front) is closed to make room; a 17th
        // peer evicts the first.
        if (m_peers.size() == WAITING_PEERS) {
            ::close(m_peers.front());
            m_peers.erase(m_peers.begin());
        }
        m_peers.push_back(peer);
    }
}

bool CNamedEvent::TestAndReset()
{
    AcceptPeers();
    bool set = false;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        char byte = 0;
        // A single byte of any value counts. Several sets made since the last test still give one
        // true, which is what makes the event auto-reset.
        const ssize_t got = ::recv(*it, &byte, 1, MSG_DONTWAIT);
        // No byte yet, or the read was interrupted: the peer stays for the next test.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            ++it;
            continue;
        }
        // A peer that closed without a byte (got 0) or failed is dropped without setting the
        // event.
        set = set || got == 1;
        ::close(*it);
        it = m_peers.erase(it);
    }
    return set;
}

DWORD SetNamedEvent(const std::string& name)
{
    DWORD error = ERROR_SUCCESS;
    const std::string path = NamedEventPath(name, error);
    sockaddr_un address;
    if (path.empty())
        return error;
    if (!LocalSocketAddress(path, address))
        return ERROR_BAD_PATHNAME;
    // A blocking socket, so connect and send finish before the descriptor is closed.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Win32ErrorFromErrno(errno);
    DWORD result = ERROR_SUCCESS;
    const char byte = 1;
    // Any failure to connect is reported as ERROR_FILE_NOT_FOUND, whatever the reason.
    if (!Connect(descriptor, address))
        result = ERROR_FILE_NOT_FOUND;
    else if (::send(descriptor, &byte, 1, MSG_NOSIGNAL) != 1)
        result = Win32ErrorFromErrno(errno);
    ::close(descriptor);
    return result;
}

} // namespace ZorPlatform
