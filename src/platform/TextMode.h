// The C run-time's text and binary modes of the standard streams, as a
// Windows program has them: standard output starts in text mode, where every
// line feed written goes out as CR LF, until _setmode switches it to binary.
// Reading needs no translation here, so standard input only keeps its mode.
#pragma once

#include <cstddef>

namespace ZorPlatform {

constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

// The stream's previous mode, or -1 (errno EBADF or EINVAL) for a descriptor
// other than 0 to 2 that is not open, or a mode other than the two.
int _setmode(int fd, int mode);

// Writes all of data to the descriptor, translated when it is in text mode;
// false when the descriptor fails.
bool _write(int fd, const void* data, size_t size);

} // namespace ZorPlatform
