/*
 * Asks the kernel's routing table which interface would carry IPv4 traffic to one address, and
 * reports the result as a Win32 error code. GetBestInterface sends an RTM_GETROUTE request for a
 * single host route over a netlink route socket, reads one reply, and passes the raw bytes to
 * ParseRouteAnswer. The parser checks each length field against the bytes actually received before
 * reading further. It turns a kernel error reply into a Win32 code through Win32OfErrno and scans
 * the route's attributes for the output interface.
 */
#include "platform/Routing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

// Copies a fixed-size header out of a byte buffer with memcpy, so the bytes need no alignment. It
// returns false when fewer than sizeof header bytes remain, and that ends each walk at the
// buffer's end.
template <typename Header>
bool ReadHeader(const BYTE* bytes, size_t length, Header& header)
{
    if (length < sizeof header)
        return false;
    std::memcpy(&header, bytes, sizeof header);
    return true;
}

DWORD Win32OfErrno(int error)
{
    switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The RTA_OIF attribute among a route message's attributes.
bool FindOutputInterface(const BYTE* attributes, size_t length, DWORD& index)
{
    size_t offset = 0;
    rtattr attribute;
    // Each pass needs a whole rtattr header. An attribute claiming fewer bytes than its header, or
    // more than remain, stops the walk as malformed.
    while (ReadHeader(attributes + offset, length - offset, attribute)) {
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > length - offset)
            return false;
        if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof index)) {
            std::memcpy(&index, attributes + offset + RTA_LENGTH(0), sizeof index);
            return true;
        }
        // Steps by the 4-byte-aligned length, clamped to what is left. An attribute of length 5
        // that ends the buffer advances by 5 rather than 8, so length - offset cannot wrap.
        offset += std::min<size_t>(RTA_ALIGN(attribute.rta_len), length - offset);
    }
    return false;
}

} // namespace

DWORD ParseRouteAnswer(const BYTE* bytes, size_t length, DWORD& bestIndex)
{
    nlmsghdr header;
    if (!ReadHeader(bytes, length, header) || header.nlmsg_len < sizeof header || header.nlmsg_len > length)
        return ERROR_INVALID_DATA;
    const BYTE* body = bytes + NLMSG_HDRLEN;
    // The clamp means a message of exactly NLMSG_HDRLEN bytes yields an empty body rather than a
    // wrapped size.
    const size_t bodyLength = header.nlmsg_len - std::min<size_t>(NLMSG_HDRLEN, header.nlmsg_len);
    if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error;
        // The kernel reports failure as a negative errno. A zero or positive value, such as an
        // acknowledgement, is not a route answer.
        if (!ReadHeader(body, bodyLength, error) || error.error >= 0)
            return ERROR_INVALID_DATA;
        return Win32OfErrno(-error.error);
    }
    rtmsg route;
    if (header.nlmsg_type != RTM_NEWROUTE || !ReadHeader(body, bodyLength, route))
        return ERROR_INVALID_DATA;
    const size_t attributes = NLMSG_ALIGN(sizeof route);
    if (attributes > bodyLength)
        return ERROR_INVALID_DATA;
    // A route that rejects the traffic has no interface to give.
    if (route.rtm_type == RTN_UNREACHABLE || route.rtm_type == RTN_PROHIBIT || route.rtm_type == RTN_BLACKHOLE)
        return ERROR_NETWORK_UNREACHABLE;
    return FindOutputInterface(body + attributes, bodyLength - attributes, bestIndex) ? ERROR_SUCCESS
                                                                                       : ERROR_NOT_FOUND;
}

DWORD GetBestInterface(DWORD destination, DWORD& bestIndex)
{
    // Cleared first, so every failure path leaves the index at 0.
    bestIndex = 0;
    const int link = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (link < 0)
        return Win32OfErrno(errno);
    struct {
        nlmsghdr header;
        rtmsg route;
        rtattr attribute;
        DWORD address;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // A prefix length of 32 asks for the route to exactly this host address.
    request.route.rtm_dst_len = 32;
    request.attribute.rta_type = RTA_DST;
    request.attribute.rta_len = RTA_LENGTH(sizeof request.address);
    request.address = destination;
    alignas(nlmsghdr) BYTE answer[8192];
    ssize_t got = -1;
    if (send(link, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        do {
            got = recv(link, answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
    }
    // errno is saved before close, which may overwrite it. When send fails, got stays -1 and the
    // send error is the one returned.
    const int error = errno;
    close(link);
    if (got < 0)
        return Win32OfErrno(error);
    return ParseRouteAnswer(answer, static_cast<size_t>(got), bestIndex);
}

} // namespace ZorPlatform
