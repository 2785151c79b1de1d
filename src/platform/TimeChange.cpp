#include "platform/TimeChange.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

namespace ZorPlatform {

CTimeChangeNotifier::CTimeChangeNotifier()
    : m_descriptor(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK))
{
    if (m_descriptor >= 0 && !Arm()) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}

CTimeChangeNotifier::~CTimeChangeNotifier()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

// A timer at the far end of the clock never fires on its own: it exists only
// so that setting the clock cancels it, which wakes the reader.
bool CTimeChangeNotifier::Arm()
{
    itimerspec farAway{};
    farAway.it_value.tv_sec = static_cast<time_t>(INT32_MAX);
    return timerfd_settime(m_descriptor, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farAway, nullptr) == 0;
}

bool CTimeChangeNotifier::Consume()
{
    std::uint64_t expirations;
    if (read(m_descriptor, &expirations, sizeof expirations) >= 0 || errno != ECANCELED)
        return false;
    Arm();
    return true;
}

} // namespace ZorPlatform
