// The devices of kernel drivers, as CreateFile, DeviceIoControl and overlapped
// ReadFile reach them. A device "\\.\Global\<name>" is the Unix socket <name>
// in the owner-only folder "devices" of the platform root, served by the
// program that stands in for the driver. Each side checks the other's user
// (the same user, or root), so no other account can act as the driver or
// send it requests.
//
// On a connection the driver first answers the open (a Win32 code). A control
// request and its answer are framed: the request head, the input bytes and,
// for METHOD_IN_DIRECT, the output buffer (the data the driver reads); the
// answer head and the bytes returned. A read channel carries the driver's
// records as a byte stream.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Events.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

using DEVICE = int;
constexpr DEVICE INVALID_DEVICE = -1;

// CTL_CODE and its parts.
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD ControlCode(DWORD deviceType, DWORD function, DWORD method, DWORD access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD ControlMethod(DWORD code) { return code & 3; }

// The largest request or answer a connection carries.
constexpr DWORD DEVICE_MAX_TRANSFER = 64u << 20;

// The owner-only folder of the device sockets.
std::string DeviceFolder();
// The socket of a device path ("\\.\Global\<name>"); false when the path names
// no device.
bool DeviceSocketPath(const std::string& devicePath, std::string& socketPath);

// Opens the device: 0 and the handle, or ERROR_FILE_NOT_FOUND (no such device
// is served), ERROR_ACCESS_DENIED (served by another user, or the driver
// refused the open) or another Win32 code.
DWORD OpenDevice(const std::string& devicePath, DEVICE& device);
// 0, or the Win32 code of a failed close.
DWORD CloseDevice(DEVICE device);

// A synchronous device-control request: 0, or the Win32 code that the driver
// or the connection gave. returned: the bytes written to the output buffer.
DWORD DeviceIoControl(DEVICE device, DWORD code, const void* input, DWORD inputLength, void* output,
                      DWORD outputLength, DWORD& returned);

enum class DeviceReadResult { Completed, EventSet, Failed };

// Reads up to size bytes from a read channel, waiting without limit for data
// or for one of the events. Completed: count bytes arrived. EventSet: the
// event at eventIndex is set; nothing was read. Failed: error holds the Win32
// code; the handle is of no further use (ERROR_BROKEN_PIPE when the driver
// closed the channel).
DeviceReadResult ReadDevice(DEVICE device, void* buffer, size_t size, const CEvent* const* events,
                            size_t eventCount, size_t& count, size_t& eventIndex, DWORD& error);

// The Win32 code of a C error number of a device call.
DWORD DeviceErrorOfErrno(int error);

// ---- The serving side: the program that stands in for a driver ----------

// Creates the device folder owner-only; a folder of another user, or one that
// others may enter, is refused (EACCES). 0 or the errno value.
int CreateDeviceFolder();
// A listening socket (close-on-exec, non-blocking) for the name in the device
// folder, replacing a socket file left there. -1 with errno set on failure.
int ListenAsDevice(const std::string& name);
// The next connection (close-on-exec, non-blocking), or -1 with errno set.
// trusted: whether its user may use the device; the caller answers the open.
int AcceptDeviceClient(int listener, bool& trusted);

// Frames of a control connection (little-endian 32-bit words).
struct CControlRequestHead {
    DWORD code = 0;
    DWORD inputLength = 0;
    DWORD outputLength = 0;
};
struct CControlAnswerHead {
    DWORD status = 0;
    DWORD returned = 0;
};
constexpr size_t CONTROL_REQUEST_HEAD_SIZE = 12;
constexpr size_t CONTROL_ANSWER_HEAD_SIZE = 8;
// The bytes of the request that follow its head.
size_t ControlRequestBodySize(const CControlRequestHead& head);
void EncodeRequestHead(const CControlRequestHead& head, BYTE* bytes);
CControlRequestHead DecodeRequestHead(const BYTE* bytes);
void EncodeAnswerHead(const CControlAnswerHead& head, BYTE* bytes);
CControlAnswerHead DecodeAnswerHead(const BYTE* bytes);

// Little-endian fields of driver records and frames.
inline DWORD ReadLE32(const BYTE* bytes)
{
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}
inline WORD ReadLE16(const BYTE* bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }
inline ULONGLONG ReadLE64(const BYTE* bytes) { return ULONGLONG(ReadLE32(bytes)) | ULONGLONG(ReadLE32(bytes + 4)) << 32; }
inline void WriteLE32(BYTE* bytes, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
}
inline void WriteLE16(BYTE* bytes, WORD value)
{
    bytes[0] = static_cast<BYTE>(value);
    bytes[1] = static_cast<BYTE>(value >> 8);
}
inline void WriteLE64(BYTE* bytes, ULONGLONG value)
{
    WriteLE32(bytes, static_cast<DWORD>(value));
    WriteLE32(bytes + 4, static_cast<DWORD>(value >> 32));
}

} // namespace ZorPlatform
