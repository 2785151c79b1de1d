#include "platform/Events.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ZorPlatform {

CEvent::CEvent() : m_descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CEvent::~CEvent()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

void CEvent::Set()
{
    std::uint64_t one = 1;
    // A full counter is still set.
    ssize_t written = write(m_descriptor, &one, sizeof one);
    (void)written;
}

void CEvent::Reset()
{
    std::uint64_t value;
    ssize_t drained = read(m_descriptor, &value, sizeof value);
    (void)drained;
}

} // namespace ZorPlatform
