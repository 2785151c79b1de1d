// Notices of changes to the host's network interfaces, as the filter driver
// reports adapters coming and going: an rtnetlink socket that hears the
// kernel's link and address groups (links added, removed or changed, IPv4 and
// IPv6 addresses added or removed).
#pragma once

#include <cstddef>

#include "platform/Events.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// The link and address notices among the netlink messages of one datagram;
// messages that are cut short end the count. Any other message is not one.
size_t CountInterfaceChanges(const BYTE* bytes, size_t length);

class CNetworkChangeListener {
public:
    CNetworkChangeListener() = default;
    ~CNetworkChangeListener();
    CNetworkChangeListener(const CNetworkChangeListener&) = delete;
    CNetworkChangeListener& operator=(const CNetworkChangeListener&) = delete;

    // Joins the groups: 0, or the errno value.
    int Open();
    // Waits until notices arrive or the event is set, and takes every notice
    // waiting: their count (0 when the event ended the wait). A notice lost
    // because the socket's queue overflowed counts as one change.
    size_t WaitForChanges(const CEvent& stop);

private:
    size_t TakeWaitingNotices();

    int m_socket = -1;
};

} // namespace ZorPlatform
