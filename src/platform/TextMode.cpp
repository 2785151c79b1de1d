/*
 * Keeps a text or binary mode for each of descriptors 0 to 2 and applies it on write: _setmode
 * swaps the stored mode, and _write puts a carriage return before every line feed while the mode
 * is text. Other descriptors are written unchanged.
 */
#include "platform/TextMode.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>

#include "platform/Files.h"

namespace ZorPlatform {

namespace {

constexpr int STANDARD_STREAMS = 3;

std::array<std::atomic<int>, STANDARD_STREAMS>& Modes()
{
    static std::array<std::atomic<int>, STANDARD_STREAMS> modes{_O_TEXT, _O_TEXT, _O_TEXT};
    return modes;
}

bool IsStandardStream(int fd)
{
    // F_GETFD fails on a closed descriptor, so a closed standard stream counts as none.
    return fd >= 0 && fd < STANDARD_STREAMS && fcntl(fd, F_GETFD) != -1;
}

} // namespace

int _setmode(int fd, int mode)
{
    if (mode != _O_TEXT && mode != _O_BINARY) {
        errno = EINVAL;
        return -1;
    }
    if (!IsStandardStream(fd)) {
        errno = EBADF;
        return -1;
    }
    return Modes()[static_cast<size_t>(fd)].exchange(mode);
}

bool _write(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    if (!IsStandardStream(fd) || Modes()[static_cast<size_t>(fd)] == _O_BINARY)
        return WriteAll(fd, std::string(bytes, size));
    std::string translated;
    translated.reserve(size + size / 8);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n')
            translated += '\r';
        translated += bytes[i];
    }
    return WriteAll(fd, translated);
}

} // namespace ZorPlatform
