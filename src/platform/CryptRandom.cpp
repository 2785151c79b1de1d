/*
 * Fills the buffer through repeated getrandom calls, since one call may return fewer bytes;
 * interrupted calls are retried.
 */
#include "platform/CryptRandom.h"

#include <cerrno>

#include <sys/random.h>

namespace ZorPlatform {

bool CryptGenRandom(DWORD length, BYTE* buffer)
{
    DWORD filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(buffer + filled, length - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A zero return would loop forever, so it counts as failure.
        if (got <= 0)
            return false;
        filled += static_cast<DWORD>(got);
    }
    return true;
}

} // namespace ZorPlatform
