/*
 * Answers UDP login datagrams on loopback port 4121 from one background thread. Each datagram is
 * kept in the records, then answered according to the state file, which is read again per request.
 * The request's username and password fields are percent-decoded and compared with the configured
 * account.
 */
#include "SessionService.h"

#include <cerrno>
#include <chrono>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/TextFiles.h"

namespace ZorPlatform::Standins {

namespace {

constexpr std::uint16_t PORT = 4121;
constexpr size_t DATAGRAM_ROOM = 65536;
constexpr size_t LONG_ANSWER_BYTES = 1024;

// "%XX" as its byte; anything else as it is.
std::string PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters, and both must be hex digits; otherwise it is copied as
        // is. So "%41" becomes one byte, while "%4" and "%zz" stay unchanged.
        const int high = i + 2 < text.size() && text[i] == '%' ? HexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::map<std::string, std::string> RequestFields(const std::string& request)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // Using <= lets a trailing '&' produce a last, empty field. Fields without '=' are skipped,
    // and a repeated name keeps its last value.
    while (start <= request.size()) {
        size_t end = request.find('&', start);
        if (end == std::string::npos)
            end = request.size();
        const std::string field = request.substr(start, end - start);
        const size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = PercentDecoded(field.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

void SendTo(int socket, const std::string& bytes, const void* peer, unsigned peerSize)
{
    sendto(socket, bytes.data(), bytes.size(), 0, static_cast<const sockaddr*>(peer), peerSize);
}

} // namespace

CSessionService::~CSessionService()
{
    // shutdown comes before join so the thread's blocked recvfrom returns and its loop ends; the
    // socket is closed only after the thread stops using it.
    if (m_socket >= 0)
        shutdown(m_socket, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        close(m_socket);
}

DWORD CSessionService::Start()
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call also lands here, since m_socket is negative, with errno set by that
    // call.
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Win32ErrorFromErrno(errno);
    m_thread = std::thread([this] { Serve(); });
    return ERROR_SUCCESS;
}

void CSessionService::Serve()
{
    std::string datagram(DATAGRAM_ROOM, '\0');
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t size =
            recvfrom(m_socket, &datagram[0], datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (size < 0 && errno == EINTR)
            continue;
        // A zero-length datagram ends serving just as an error does.
        if (size <= 0)
            return;
        const std::string request = datagram.substr(0, static_cast<size_t>(size));
        m_records.Keep(SESSION_SERVICE_LABEL, {request, {request.size()}});
        Answer(request, &peer, peerSize);
    }
}

void CSessionService::Answer(const std::string& request, const void* peer, unsigned peerSize)
{
    const CStateView state(m_state.Read(), "");
    if (state.Value("session.hold") == "1") {
        m_records.Mark("session_holding", "");
        // The wait runs on the only serving thread, so datagrams arriving meanwhile queue until
        // the test creates the "release" marker.
        while (!m_records.HasMarker("release"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string mode = state.Value("session.mode", "answer");
    if (mode == "silent")
        return;
    if (mode == "empty")
        return SendTo(m_socket, "", peer, peerSize);
    if (mode == "long")
        return SendTo(m_socket, std::string(LONG_ANSWER_BYTES, 'L'), peer, peerSize);
    if (mode == "otherport") {
        const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The unbound socket sends from a port the system picks, then the code falls through to
        // the normal answer.
        SendTo(other, "FORGED", peer, peerSize);
        close(other);
    }
    std::map<std::string, std::string> fields = RequestFields(request);
    const bool accepted =
        fields["username"] == state.Value("session.user") && fields["password"] == state.Value("session.password");
    SendTo(m_socket, accepted ? state.Value("session.answer", "SESSION-0001") : "DENIED", peer, peerSize);
}

} // namespace ZorPlatform::Standins
