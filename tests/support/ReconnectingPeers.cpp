#include "support/ReconnectingPeers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/SocketIO.h"

namespace HvaTest {

namespace {

// How often a waiting peer looks whether it should stop.
constexpr int STOP_CHECK_MS = 100;
// The pace of a slow peer's request.
constexpr int SLOW_BYTE_MS = 250;
// The agent's socket time-out at its least: no answer comes later than that.
constexpr int SOCKET_TIMEOUT_SECONDS = 60;
const std::string AUTHENTICATED_ONLY_REQUEST = "GET /GetConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

sockaddr_in IPv4Address(const std::string& address, int port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

// Waits until the socket has one of the events (a hang-up or an error counts),
// at most timeoutMs (negative: without limit); false on a time-out or once
// the peers are stopping.
bool WaitFor(int socket, short events, const std::atomic<bool>& stopping, int timeoutMs = -1)
{
    for (int waited = 0; !stopping && (timeoutMs < 0 || waited < timeoutMs); waited += STOP_CHECK_MS) {
        const int step = timeoutMs < 0 ? STOP_CHECK_MS : std::min(STOP_CHECK_MS, timeoutMs - waited);
        pollfd entry{socket, events, 0};
        if (poll(&entry, 1, step) == 1)
            return true;
    }
    return false;
}

// Reads what the agent sent; true once it ended the connection.
bool ClosedByAgent(int socket)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0)
            continue;
        return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// The same over TLS: what is left of the answer, or a session ticket, read.
bool ClosedByAgent(SSL* ssl)
{
    char buffer[4096];
    for (;;) {
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count > 0)
            continue;
        return SSL_get_error(ssl, count) != SSL_ERROR_WANT_READ;
    }
}

void WaitUntilClosedByAgent(int socket, const std::atomic<bool>& stopping)
{
    while (WaitFor(socket, POLLIN, stopping)) {
        if (ClosedByAgent(socket))
            return;
    }
}

// Drives one non-blocking TLS operation to its end; false when it failed or
// the peers are stopping.
template <typename Operation>
bool Complete(SSL* ssl, int socket, const std::atomic<bool>& stopping, Operation operation, int* result = nullptr)
{
    for (;;) {
        const int done = operation();
        if (done > 0) {
            if (result)
                *result = done;
            return true;
        }
        const int error = SSL_get_error(ssl, done);
        if (error == SSL_ERROR_WANT_READ) {
            if (!WaitFor(socket, POLLIN, stopping))
                return false;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(socket, POLLOUT, stopping))
                return false;
        } else {
            return false;
        }
    }
}

bool Write(SSL* ssl, int socket, const std::atomic<bool>& stopping, const std::string& bytes)
{
    return Complete(ssl, socket, stopping,
                    [&] { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); });
}

// The answer's status line and headers, read up to their end; empty when the
// connection ended first.
std::string ReadAnswerHead(SSL* ssl, int socket, const std::atomic<bool>& stopping)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        int count = 0;
        if (!Complete(ssl, socket, stopping, [&] { return SSL_read(ssl, buffer, sizeof buffer); }, &count))
            return std::string();
        head.append(buffer, static_cast<size_t>(count));
    }
    return head;
}

// A connection to the port on 127.0.0.1 from the source address, begun; -1
// when it failed at once. The kernel picks the source port when connecting,
// so that ports left waiting by earlier connections to other places are not
// in the way.
int StartConnection(const std::string& sourceAddress, int port, int flags)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (descriptor < 0)
        return -1;
    const int on = 1;
    setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    const sockaddr_in source = IPv4Address(sourceAddress, 0);
    const sockaddr_in target = IPv4Address("127.0.0.1", port);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        (connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
         errno != EINPROGRESS)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A non-blocking connection from the source address; -1 when it cannot be made.
int ConnectNonBlocking(const std::string& sourceAddress, int port, const std::atomic<bool>& stopping)
{
    const int descriptor = StartConnection(sourceAddress, port, SOCK_NONBLOCK);
    if (descriptor < 0)
        return -1;
    // A hostile peer drops its connections without a closing handshake.
    const linger abort{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    int error = 0;
    socklen_t length = sizeof error;
    if (!WaitFor(descriptor, POLLOUT, stopping) ||
        getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

std::string ClientHelloOf(SSL_CTX* context)
{
    SSL* ssl = SSL_new(context);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_connect(ssl);
    char* hello = nullptr;
    const long length = BIO_get_mem_data(SSL_get_wbio(ssl), &hello);
    std::string bytes = length > 0 ? std::string(hello, static_cast<size_t>(length)) : std::string();
    SSL_free(ssl);
    return bytes;
}

// A TLS client that checks nothing and presents no certificate: what any
// peer on the network can be.
SSL_CTX* AnonymousClientContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return context;
}

} // namespace

int ConnectFrom(const std::string& sourceAddress, int port)
{
    return StartConnection(sourceAddress, port, 0);
}

const char* PeerKindName(EPeerKind kind)
{
    switch (kind) {
    case EPeerKind::Silent:
        return "silent";
    case EPeerKind::ClientHello:
        return "ClientHello";
    case EPeerKind::Slow:
        return "slow";
    case EPeerKind::Anonymous:
        return "anonymous";
    }
    return "";
}

std::string ClientHelloBytes()
{
    SSL_CTX* context = AnonymousClientContext();
    std::string bytes = ClientHelloOf(context);
    SSL_CTX_free(context);
    return bytes;
}

CReconnectingPeers::CReconnectingPeers(EPeerKind kind, int count, const std::string& sourceAddress, int port)
    : m_kind(kind), m_source(sourceAddress), m_port(port), m_context(AnonymousClientContext()),
      m_clientHello(ClientHelloOf(m_context))
{
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { RunPeer(); });
}

CReconnectingPeers::~CReconnectingPeers()
{
    Stop();
    SSL_CTX_free(m_context);
}

void CReconnectingPeers::Stop()
{
    m_stopping = true;
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void CReconnectingPeers::RunPeer()
{
    while (!m_stopping) {
        const int socket = ConnectNonBlocking(m_source, m_port, m_stopping);
        if (socket < 0)
            continue;
        ++m_connections;
        Converse(socket);
        close(socket);
    }
}

void CReconnectingPeers::Converse(int socket)
{
    if (m_kind == EPeerKind::Silent || m_kind == EPeerKind::ClientHello) {
        if (m_kind == EPeerKind::Silent || SendAll(socket, m_clientHello))
            WaitUntilClosedByAgent(socket, m_stopping);
        return;
    }
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, socket);
    if (Complete(ssl, socket, m_stopping, [ssl] { return SSL_connect(ssl); })) {
        if (m_kind == EPeerKind::Anonymous) {
            if (Write(ssl, socket, m_stopping, AUTHENTICATED_ONLY_REQUEST) &&
                ReadAnswerHead(ssl, socket, m_stopping).compare(0, 12, "HTTP/1.1 403") == 0)
                ++m_refusals;
        } else {
            // A byte, then a pause in which the agent may end the connection.
            bool open = true;
            for (size_t i = 0; open && i < AUTHENTICATED_ONLY_REQUEST.size(); ++i) {
                open = Write(ssl, socket, m_stopping, AUTHENTICATED_ONLY_REQUEST.substr(i, 1)) &&
                       !(WaitFor(socket, POLLIN, m_stopping, SLOW_BYTE_MS) && ClosedByAgent(ssl));
            }
            if (open)
                ReadAnswerHead(ssl, socket, m_stopping);
        }
    }
    SSL_free(ssl);
}

double CGoodClientRun::MedianMs() const
{
    if (latenciesMs.empty())
        return -1;
    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

CGoodClientRun RunGoodClient(const std::string& sourceAddress, int port, const std::string& certificateFile,
                             const std::string& keyFile, int requests, std::chrono::seconds budget)
{
    const auto start = std::chrono::steady_clock::now();
    CGoodClientRun run;
    const std::vector<std::string> command = {"curl",
                                              "-sk",
                                              "--interface",
                                              sourceAddress,
                                              "--cert",
                                              certificateFile,
                                              "--key",
                                              keyFile,
                                              "--max-time",
                                              std::to_string(SOCKET_TIMEOUT_SECONDS),
                                              "-o",
                                              "/dev/null",
                                              "-w",
                                              "%{http_code} %{time_total}",
                                              "https://127.0.0.1:" + std::to_string(port) + "/GetHostInfo"};
    const auto spent = [start] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    };
    for (; run.requests < requests && spent() < budget; ++run.requests) {
        std::string output;
        RunProgram(command, output, std::string(), 2 * SOCKET_TIMEOUT_SECONDS * 1000);
        std::istringstream fields(output);
        int status = 0;
        double seconds = 0;
        if (fields >> status >> seconds && status == 200) {
            ++run.answered;
            run.latenciesMs.push_back(seconds * 1000);
        }
    }
    return run;
}

} // namespace HvaTest
