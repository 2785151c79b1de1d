/*
 * Counts kernel notices about network interfaces arriving on an rtnetlink socket. Open creates a
 * nonblocking, close-on-exec NETLINK_ROUTE socket bound to the link and IPv4/IPv6 address
 * multicast groups. WaitForChanges polls that socket together with the stop event's descriptor.
 * Once data is ready, TakeWaitingNotices drains every queued datagram through
 * CountInterfaceChanges. The listener owns the socket and its destructor closes it.
 */
#include "platform/NetworkChanges.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

// Only link and address add and delete messages count; any other type returns false.
bool IsInterfaceNotice(std::uint16_t type)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return true;
    default:
        return false;
    }
}

} // namespace

// For example, a 92-byte datagram holding messages of 40 and 52 bytes works like this. At offset 0
// the 40-byte message counts and its aligned size, 40, is below the 92 bytes remaining, so the
// offset moves to 40. There the 52-byte message counts, and its aligned size reaches the 52 bytes
// remaining, so the loop stops with 2.
size_t CountInterfaceChanges(const BYTE* bytes, size_t length)
{
    size_t count = 0;
    size_t offset = 0;
    // Each message starts aligned and gives its own length, header included.
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // The header is copied out byte by byte because the caller's bytes need not be aligned for
        // nlmsghdr.
        std::copy(bytes + offset, bytes + offset + sizeof header, reinterpret_cast<BYTE*>(&header));
        // A length below the header size (such as 0) would never advance the offset, and one
        // beyond the remaining bytes means a cut-short message.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - offset)
            break;
        if (IsInterfaceNotice(header.nlmsg_type))
            ++count;
        const size_t aligned = NLMSG_ALIGN(header.nlmsg_len);
        // Stopping when the padded length reaches the end keeps offset at or below length, which
        // the unsigned subtraction in the loop test relies on.
        if (aligned >= length - offset)
            break;
        offset += aligned;
    }
    return count;
}

CNetworkChangeListener::~CNetworkChangeListener()
{
    if (m_socket >= 0)
        close(m_socket);
}

int CNetworkChangeListener::Open()
{
    // Repeated calls keep the socket already open and succeed.
    if (m_socket >= 0)
        return 0;
    const int link = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (link < 0)
        return errno;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    // On bind failure the new socket is closed so that m_socket stays -1 and Open can be tried
    // again.
    if (bind(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(link);
        return error;
    }
    m_socket = link;
    return 0;
}

size_t CNetworkChangeListener::WaitForChanges(const CEvent& stop)
{
    if (m_socket < 0)
        return 0;
    // The stop descriptor is in slot 0, and a timeout of -1 waits with no limit.
    pollfd waits[2] = {{stop.Descriptor(), POLLIN, 0}, {m_socket, POLLIN, 0}};
    // Interrupted polls are retried; any other poll failure returns 0, the same as a stop.
    while (poll(waits, 2, -1) < 0) {
        if (errno != EINTR)
            return 0;
    }
    // A set stop event wins even when notices are also ready; those notices stay queued for the
    // next wait.
    if (waits[0].revents & POLLIN)
        return 0;
    return TakeWaitingNotices();
}

size_t CNetworkChangeListener::TakeWaitingNotices()
{
    alignas(nlmsghdr) BYTE buffer[16384];
    size_t count = 0;
    for (;;) {
        // Because the socket is nonblocking, the loop ends with the count once recv reports an
        // empty queue; a zero return also ends it.
        const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            count += CountInterfaceChanges(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The kernel dropped notices it could not queue: something changed.
        if (got < 0 && errno == ENOBUFS) {
            ++count;
            continue;
        }
        return count;
    }
}

} // namespace ZorPlatform
