/*
 * Turns blocked signals into readable events. The constructor blocks the set and opens a signalfd
 * for it, plus an eventfd for wake-ups. Wait polls both descriptors, so a Wake from another thread
 * ends a wait with 0. The destructor closes whichever descriptors were opened.
 */
#include "platform/Signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ZorPlatform {

CSignalReceiver::CSignalReceiver(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    // If blocking fails, neither descriptor is opened; both keep -1, so IsValid reports false.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    m_signals = signalfd(-1, &set, SFD_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CSignalReceiver::~CSignalReceiver()
{
    if (m_signals >= 0)
        close(m_signals);
    if (m_wake >= 0)
        close(m_wake);
}

int CSignalReceiver::Wait()
{
    pollfd entries[2] = {{m_signals, POLLIN, 0}, {m_wake, POLLIN, 0}};
    int ready;
    do {
        ready = poll(entries, 2, -1);
    } while (ready < 0 && errno == EINTR);
    // A wake wins over a signal that is pending at the same moment, and a failed poll also gives
    // 0.
    if (ready <= 0 || (entries[1].revents & POLLIN))
        return 0;
    signalfd_siginfo info{};
    if (read(m_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

void CSignalReceiver::Wake()
{
    std::uint64_t one = 1;
    ssize_t written = write(m_wake, &one, sizeof one);
    (void)written;
}

} // namespace ZorPlatform
