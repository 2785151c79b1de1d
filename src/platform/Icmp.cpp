/*
 * Sends one ICMP echo request over a raw IPv4 socket and waits for its matching reply. CIcmpFile
 * opens the socket once in Open and keeps a sequence counter per object. SendEcho builds the
 * request with its checksum, sends it, then polls until a deadline and passes each datagram it
 * reads to IsEchoReply. IsEchoReply parses the IP header and accepts only a reply from the
 * destination that carries this process's identifier and the current sequence number. Without a
 * successful Open, SendEcho reports a timeout.
 */
#include "platform/Icmp.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

constexpr size_t ICMP_HEADER_SIZE = 8;
constexpr BYTE ICMP_ECHO_REPLY = 0;
constexpr BYTE ICMP_ECHO_REQUEST = 8;

// The Internet checksum of the bytes.
WORD Checksum(const BYTE* bytes, size_t length)
{
    std::uint32_t sum = 0;
    // Bytes are summed as big-endian 16-bit words. An odd last byte is added as the high half of a
    // word whose low half is zero.
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    // Carries are folded back in until none remain: 0x2ABCD becomes 0xABCD + 0x2 = 0xABCF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<WORD>(~sum);
}

WORD ReadBE16(const BYTE* bytes) { return static_cast<WORD>(bytes[0] << 8 | bytes[1]); }

void WriteBE16(BYTE* bytes, WORD value)
{
    bytes[0] = static_cast<BYTE>(value >> 8);
    bytes[1] = static_cast<BYTE>(value);
}

} // namespace

bool IsEchoReply(const BYTE* datagram, size_t length, DWORD source, WORD identifier, WORD sequence)
{
    constexpr size_t MIN_IP_HEADER = 20;
    // The version nibble must be 4, and 20 bytes must be present before the protocol and source
    // fields are read.
    if (length < MIN_IP_HEADER || (datagram[0] >> 4) != 4)
        return false;
    // The header length counts 32-bit words: 5 gives 20 bytes, and 15 gives 60 bytes with options.
    const size_t headerLength = static_cast<size_t>(datagram[0] & 0x0F) * 4;
    DWORD sender;
    // Bytes 12 to 15 hold the source address. They are copied raw, in network order, to compare
    // with the destination as the caller gave it.
    std::memcpy(&sender, datagram + 12, sizeof sender);
    if (headerLength < MIN_IP_HEADER || length < headerLength + ICMP_HEADER_SIZE || datagram[9] != IPPROTO_ICMP ||
        sender != source)
        return false;
    const BYTE* icmp = datagram + headerLength;
    // Type 0 and code 0 mark an echo reply; the identifier and sequence are big-endian at offsets
    // 4 and 6.
    return icmp[0] == ICMP_ECHO_REPLY && icmp[1] == 0 && ReadBE16(icmp + 4) == identifier &&
           ReadBE16(icmp + 6) == sequence;
}

CIcmpFile::~CIcmpFile()
{
    if (m_socket >= 0)
        close(m_socket);
}

int CIcmpFile::Open()
{
    // A second Open keeps the socket that is already open.
    if (m_socket >= 0)
        return 0;
    m_socket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    return m_socket < 0 ? errno : 0;
}

DWORD CIcmpFile::SendEcho(DWORD destination, size_t dataSize, DWORD timeoutMs, DWORD& status)
{
    status = IP_REQ_TIMED_OUT;
    if (m_socket < 0)
        return 0;
    // The raw socket hears every ICMP message of the host: the identifier
    // tells this process's echoes from others'.
    const WORD identifier = static_cast<WORD>(getpid());
    // Pre-increment makes the first sequence 1; after 65535 the counter wraps to 0.
    const WORD sequence = ++m_sequence;
    std::vector<BYTE> request(ICMP_HEADER_SIZE + dataSize, 0);
    request[0] = ICMP_ECHO_REQUEST;
    WriteBE16(&request[4], identifier);
    WriteBE16(&request[6], sequence);
    for (size_t i = 0; i < dataSize; ++i)
        request[ICMP_HEADER_SIZE + i] = static_cast<BYTE>('a' + i % 23);
    // The checksum covers the message while its own field is still zero.
    WriteBE16(&request[2], Checksum(request.data(), request.size()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = destination;
    if (sendto(m_socket, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               sizeof address) < 0)
        return 0;
    using Clock = std::chrono::steady_clock;
    // A steady-clock deadline is not moved by changes to the wall clock.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    BYTE reply[1024];
    for (;;) {
        // Each round recomputes the time left, so unrelated ICMP traffic cannot extend the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd wait{m_socket, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        // EINTR goes round again; any other poll error ends the wait as a timeout.
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0)
            continue;
        // Echo replies meant for others are read and dropped, and the loop keeps waiting for this
        // request's reply.
        const ssize_t got = recv(m_socket, reply, sizeof reply, MSG_DONTWAIT);
        if (got > 0 && IsEchoReply(reply, static_cast<size_t>(got), destination, identifier, sequence)) {
            status = IP_SUCCESS;
            return 1;
        }
    }
}

} // namespace ZorPlatform
