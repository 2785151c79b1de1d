// The simulated filter driver's own port, through which tests drive it: the
// socket "simulator" in the owner-only device folder, users checked as on the
// devices. A command is framed as its number, the length of its data and the
// data (little-endian 32-bit words); the answer as a status (a Win32 code),
// the length of its data and the data.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {
namespace SimulatorPort {

constexpr const char* SOCKET_NAME = "simulator";

enum Command : DWORD {
    // channel (0 log, 1 SSL), held (1: a log record the driver buffers until
    // FLUSH_LOGS), then the bytes, written to the channel as one piece.
    INJECT = 1,
    // control code, Win32 code: every later request with the code fails with
    // it (0 ends that).
    FAIL = 2,
    // the number of control handles the driver lets open from now on.
    HANDLE_LIMIT = 3,
    // control code, 1 or 0: requests with the code get no answer until they are
    // released (0 answers those waiting).
    HOLD = 4,
    // the interface table: per interface its index, MAC length and 8 MAC bytes.
    INTERFACES = 5,
    // answers every control request so far: code, status, output length,
    // input length, then the input bytes (with the data of a direct request).
    JOURNAL = 6,
    // answers the open control handles, whether the log and the SSL channel
    // are open, the requests held, and the length of the configuration held.
    STATE = 7,
};

constexpr DWORD CHANNEL_LOG = 0;
constexpr DWORD CHANNEL_SSL = 1;
constexpr size_t INTERFACE_ITEM_SIZE = 16;
constexpr size_t JOURNAL_ENTRY_HEAD_SIZE = 16;
constexpr size_t STATE_SIZE = 20;

} // namespace SimulatorPort
} // namespace ZorPlatform
