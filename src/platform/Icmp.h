// The IP helper's ICMP echo: one echo request to an IPv4 address and its
// reply, over a raw ICMP socket (which needs the raw-socket capability).
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Reply statuses, as the IP helper numbers them.
constexpr DWORD IP_SUCCESS = 0;
constexpr DWORD IP_REQ_TIMED_OUT = 11010;

class CIcmpFile {
public:
    CIcmpFile() = default;
    ~CIcmpFile();
    CIcmpFile(const CIcmpFile&) = delete;
    CIcmpFile& operator=(const CIcmpFile&) = delete;

    // 0, or the errno value when no ICMP socket can be had.
    int Open();
    // Sends one echo request with dataSize bytes of data to the address
    // (network byte order) and waits up to timeoutMs for its reply: the
    // number of replies (0 or 1); status IP_SUCCESS with a reply, else
    // IP_REQ_TIMED_OUT.
    DWORD SendEcho(DWORD destination, size_t dataSize, DWORD timeoutMs, DWORD& status);

private:
    int m_socket = -1;
    WORD m_sequence = 0;
};

// Whether an IPv4 datagram (as a raw ICMP socket reads it, IP header first)
// is the echo reply from the address (network byte order) to the request of
// the identifier and sequence number.
bool IsEchoReply(const BYTE* datagram, size_t length, DWORD source, WORD identifier, WORD sequence);

} // namespace ZorPlatform
