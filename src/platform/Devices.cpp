/*
 * Maps device paths of the form \\.\Global\name to stream sockets in the platform's devices folder
 * and carries Win32-style device calls over them. Opening connects, checks the peer is this user
 * or root and reads a 4-byte status. DeviceIoControl sends a 12-byte head (code, input length,
 * output length), the input and, for METHOD_IN_DIRECT, the output buffer, then reads an 8-byte
 * answer (status, bytes returned) and those bytes. The driver side makes the folder, listens under
 * a name and accepts clients, marking those it can trust.
 */
#include "platform/Devices.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/LocalSockets.h"

namespace ZorPlatform {

namespace {

constexpr const char* DEVICE_PREFIX = "\\\\.\\Global\\";

// Skips bytes the caller has no room for, so that the connection stays in step.
bool Discard(int socket, size_t size)
{
    std::vector<char> sink(4096);
    while (size > 0) {
        // Bytes are read in pieces of at most 4096, so a 10000-byte excess takes three reads.
        const size_t part = size < sink.size() ? size : sink.size();
        if (!ReceiveAll(socket, sink.data(), part))
            return false;
        size -= part;
    }
    return true;
}

} // namespace

DWORD DeviceErrorOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    // A socket file with no listener behind it reads as a device that is not there.
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBADF:
    case ENOTSOCK:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET:
        return ERROR_BROKEN_PIPE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string DeviceFolder() { return PlatformPath("devices"); }

bool DeviceSocketPath(const std::string& devicePath, std::string& socketPath)
{
    const size_t prefix = std::strlen(DEVICE_PREFIX);
    if (devicePath.compare(0, prefix, DEVICE_PREFIX) != 0)
        return false;
    const std::string name = devicePath.substr(prefix);
    // A name is one entry of the folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return false;
    socketPath = DeviceFolder() + "/" + name;
    return true;
}

DWORD OpenDevice(const std::string& devicePath, DEVICE& device)
{
    device = INVALID_DEVICE;
    std::string path;
    sockaddr_un address;
    if (!DeviceSocketPath(devicePath, path))
        return ERROR_FILE_NOT_FOUND;
    if (!LocalSocketAddress(path, address))
        return ERROR_PATH_NOT_FOUND;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return DeviceErrorOfErrno(errno);
    DWORD result = ERROR_SUCCESS;
    BYTE answer[4];
    // Checking the peer before reading the answer keeps a socket bound by another account from
    // passing as the device.
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        result = DeviceErrorOfErrno(errno);
    else if (!PeerIsOwnUserOrRoot(socket))
        result = ERROR_ACCESS_DENIED;
    else if (!ReceiveAll(socket, answer, sizeof answer))
        result = ERROR_ACCESS_DENIED;  // closed without an answer: the driver refused this user
    else
        result = ReadLE32(answer);
    // A non-zero answer from the driver is returned as it stands, as a Win32 code, and the socket
    // is closed.
    if (result != ERROR_SUCCESS) {
        close(socket);
        return result;
    }
    device = socket;
    return ERROR_SUCCESS;
}

DWORD CloseDevice(DEVICE device)
{
    if (device < 0)
        return ERROR_INVALID_HANDLE;
    return close(device) == 0 ? ERROR_SUCCESS : DeviceErrorOfErrno(errno);
}

size_t ControlRequestBodySize(const CControlRequestHead& head)
{
    // Input 8 and output 16 give a body of 24 under METHOD_IN_DIRECT and 8 otherwise, since that
    // method also sends the output buffer's contents.
    return size_t(head.inputLength) + (ControlMethod(head.code) == METHOD_IN_DIRECT ? head.outputLength : 0);
}

void EncodeRequestHead(const CControlRequestHead& head, BYTE* bytes)
{
    WriteLE32(bytes, head.code);
    WriteLE32(bytes + 4, head.inputLength);
    WriteLE32(bytes + 8, head.outputLength);
}

CControlRequestHead DecodeRequestHead(const BYTE* bytes)
{
    CControlRequestHead head;
    head.code = ReadLE32(bytes);
    head.inputLength = ReadLE32(bytes + 4);
    head.outputLength = ReadLE32(bytes + 8);
    return head;
}

void EncodeAnswerHead(const CControlAnswerHead& head, BYTE* bytes)
{
    WriteLE32(bytes, head.status);
    WriteLE32(bytes + 4, head.returned);
}

CControlAnswerHead DecodeAnswerHead(const BYTE* bytes)
{
    CControlAnswerHead head;
    head.status = ReadLE32(bytes);
    head.returned = ReadLE32(bytes + 4);
    return head;
}

DWORD DeviceIoControl(DEVICE device, DWORD code, const void* input, DWORD inputLength, void* output,
                      DWORD outputLength, DWORD& returned)
{
    returned = 0;
    if (device < 0)
        return ERROR_INVALID_HANDLE;
    if ((inputLength && !input) || (outputLength && !output))
        return ERROR_INVALID_PARAMETER;
    // The cap is checked on both lengths before anything is sent, so a refused call leaves the
    // stream untouched.
    if (inputLength > DEVICE_MAX_TRANSFER || outputLength > DEVICE_MAX_TRANSFER)
        return ERROR_INVALID_PARAMETER;
    const bool directInput = ControlMethod(code) == METHOD_IN_DIRECT;
    BYTE head[CONTROL_REQUEST_HEAD_SIZE];
    EncodeRequestHead(CControlRequestHead{code, inputLength, outputLength}, head);
    if (!SendAll(device, head, sizeof head) || !SendAll(device, input, inputLength) ||
        (directInput && !SendAll(device, output, outputLength)))
        return DeviceErrorOfErrno(errno);
    BYTE answerBytes[CONTROL_ANSWER_HEAD_SIZE];
    if (!ReceiveAll(device, answerBytes, sizeof answerBytes))
        return DeviceErrorOfErrno(errno);
    const CControlAnswerHead answer = DecodeAnswerHead(answerBytes);
    if (answer.returned > DEVICE_MAX_TRANSFER)
        return ERROR_INVALID_DATA;
    // The driver never writes into a buffer it only reads, nor past the end of one.
    const DWORD room = directInput ? 0 : outputLength;
    // Output 16 and 20 bytes returned keep 16 and discard 4; the call then gives
    // ERROR_INVALID_DATA with returned left at 0.
    const DWORD kept = answer.returned < room ? answer.returned : room;
    // The excess is always read off, so the next call's answer starts where it should.
    if (!ReceiveAll(device, output, kept) || !Discard(device, answer.returned - kept))
        return DeviceErrorOfErrno(errno);
    if (kept != answer.returned)
        return ERROR_INVALID_DATA;
    returned = kept;
    return answer.status;
}

DeviceReadResult ReadDevice(DEVICE device, void* buffer, size_t size, const CEvent* const* events,
                            size_t eventCount, size_t& count, size_t& eventIndex, DWORD& error)
{
    count = 0;
    eventIndex = 0;
    error = ERROR_SUCCESS;
    std::vector<pollfd> waits(1 + eventCount);
    waits[0] = pollfd{device, POLLIN, 0};
    for (size_t i = 0; i < eventCount; ++i)
        waits[1 + i] = pollfd{events[i]->Descriptor(), POLLIN, 0};
    for (;;) {
        // An infinite wait: only the channel or one of the events ends it, and a signal's
        // interruption restarts it.
        const int ready = poll(waits.data(), waits.size(), -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = DeviceErrorOfErrno(errno);
            return DeviceReadResult::Failed;
        }
        // As a wait on several objects, the first one ready wins: the channel
        // itself before the events.
        if (waits[0].revents != 0)
            break;
        // The lowest-numbered ready event is reported when several are set.
        for (size_t i = 0; i < eventCount; ++i) {
            if (waits[1 + i].revents != 0) {
                eventIndex = i;
                return DeviceReadResult::EventSet;
            }
        }
    }
    ssize_t received;
    do {
        // MSG_DONTWAIT keeps this from blocking; a ready channel that has been closed gives 0 and
        // so ERROR_BROKEN_PIPE.
        received = recv(device, buffer, size, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received > 0) {
        count = static_cast<size_t>(received);
        return DeviceReadResult::Completed;
    }
    error = received == 0 ? ERROR_BROKEN_PIPE : DeviceErrorOfErrno(errno);
    return DeviceReadResult::Failed;
}

int CreateDeviceFolder()
{
    const std::string folder = DeviceFolder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    // A folder that already existed counts only if it is private; otherwise EACCES.
    return IsPrivateDirectory(folder) ? 0 : EACCES;
}

int ListenAsDevice(const std::string& name)
{
    sockaddr_un address;
    const std::string path = DeviceFolder() + "/" + name;
    if (!LocalSocketAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Non-blocking, so accepting never holds the driver up when no client is waiting.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return -1;
    // A socket file left by a driver that ended without cleaning up.
    unlink(path.c_str());
    // bind fails on an existing file, hence the unlink above; errno is kept across close so the
    // caller sees why bind or listen failed.
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, 16) != 0) {
        const int error = errno;
        close(socket);
        errno = error;
        return -1;
    }
    return socket;
}

int AcceptDeviceClient(int listener, bool& trusted)
{
    int client;
    do {
        client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (client < 0 && errno == EINTR);
    // trusted is false whenever accept failed, so the caller must check both the descriptor and
    // the flag.
    trusted = client >= 0 && PeerIsOwnUserOrRoot(client);
    return client;
}

} // namespace ZorPlatform
