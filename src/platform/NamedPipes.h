// Named pipes, inbound and message-mode, as the add-on modules and the
// antivirus product's processes use them: a server creates instances of a
// name ("\\.\pipe\<name>", compared without case) and reads whole messages
// from the client each instance takes; a client opens the name for writing.
//
// Each name is a SOCK_SEQPACKET Unix socket in the owner-only folder
// $HVA_PLATFORM_ROOT/pipes (its name encoded). Both ends check the peer's
// account (SO_PEERCRED): a server takes clients of its own account or root
// only, and a client writes only to a server of its own account or root.
// A client is connected once an instance takes it; while every instance is
// connected the server answers ERROR_PIPE_BUSY and WaitNamedPipe waits for
// one to free. Messages keep their boundaries at any size: a read shorter
// than the message gives ERROR_MORE_DATA and the rest on the next reads.
#pragma once

#include <string>

#include "platform/Security.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// An operation started on a handle that goes on while the caller does other
// things; hEvent is reset when it starts and set when it completes.
struct OVERLAPPED {
    ULONG_PTR Internal = 0;      // the operation's Win32 result, STATUS_PENDING while it runs
    ULONG_PTR InternalHigh = 0;  // the bytes it moved
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};
constexpr ULONG_PTR STATUS_PENDING = 0x103;

constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;

// One more instance of the name (the first fixes the maximum, at most
// PIPE_UNLIMITED_INSTANCES). Every pipe is inbound and message-mode; the
// mode flags and buffer sizes are taken as given. INVALID_HANDLE_VALUE with
// ERROR_PIPE_BUSY when the maximum is reached or another process serves the
// name, ERROR_INVALID_NAME for a name outside "\\.\pipe\",
// ERROR_FILENAME_EXCED_RANGE for one too long for a socket address.
HANDLE CreateNamedPipe(const char16_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                       DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut);

// Starts waiting for a client on an instance. With an OVERLAPPED: FALSE with
// ERROR_IO_PENDING while no client is there, its event set when one connects;
// without: returns once connected. FALSE with ERROR_PIPE_CONNECTED when a
// client is there already, ERROR_NO_DATA when the client has gone again.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);
// Drops the instance's client (an operation in flight fails with
// ERROR_PIPE_NOT_CONNECTED) so that it can take the next.
BOOL DisconnectNamedPipe(HANDLE pipe);

// Opens a pipe's client end, for writing (GENERIC_WRITE, OPEN_EXISTING).
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND at once when nobody serves
// the name, ERROR_PIPE_BUSY when no instance takes the client, or
// ERROR_ACCESS_DENIED when the peer's account is refused.
HANDLE CreateFile(const char16_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
// Waits until an instance of the name is free: TRUE, or FALSE with
// ERROR_SEM_TIMEOUT after the time (NMPWAIT_USE_DEFAULT_WAIT: the pipe's
// 1000 ms) or ERROR_FILE_NOT_FOUND when nobody serves the name.
BOOL WaitNamedPipe(const char16_t* name, DWORD milliseconds);
// A client end reads in message mode only: PIPE_READMODE_MESSAGE is taken,
// anything else refused with ERROR_INVALID_PARAMETER.
BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* maxCollectionCount,
                             const DWORD* collectDataTimeout);

// Reads from a server instance at most size bytes of the current message.
// TRUE when the message ended; FALSE with ERROR_MORE_DATA when it goes on (the
// rest comes with the next reads), ERROR_BROKEN_PIPE when the client closed,
// ERROR_PIPE_NOT_CONNECTED when it went within a message,
// ERROR_PIPE_LISTENING without a client, or, with an OVERLAPPED, with
// ERROR_IO_PENDING while nothing has arrived yet (GetOverlappedResult then
// gives the outcome). bytesRead may be null with an OVERLAPPED.
BOOL ReadFile(HANDLE pipe, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
// Writes one message from a client end (an OVERLAPPED is refused). FALSE with
// ERROR_NO_DATA when the server end has closed.
BOOL WriteFile(HANDLE pipe, const void* data, DWORD count, DWORD* bytesWritten, OVERLAPPED* overlapped);
// Linux form, for stand-ins that play a writer dying within a message: the
// first count bytes of a message whose end never follows. The reader gets
// them and then ERROR_PIPE_NOT_CONNECTED instead of the message's end.
BOOL WriteMessageStart(HANDLE pipe, const void* data, DWORD count);
// The outcome of an operation started with the OVERLAPPED: FALSE with
// ERROR_IO_INCOMPLETE while it runs and wait is false, otherwise its result.
BOOL GetOverlappedResult(HANDLE pipe, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait);

// Linux form, for tests and diagnostics: the folder of the pipes, and the
// socket that serves a pipe name (empty for a name outside "\\.\pipe\").
std::string NamedPipeFolder();
std::string NamedPipeSocketPath(const char16_t* name);

} // namespace ZorPlatform
