/*
 * Serves a named message-mode pipe with one thread per instance, and writes to such pipes as a
 * client. Each serving thread connects a client, reads its messages until it closes, disconnects,
 * and hands a non-empty request to the handler.
 */
#include "ServedPipe.h"

#include <algorithm>

#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/NamedPipes.h"

namespace ZorPlatform::Standins {

namespace {

constexpr DWORD READ_SIZE = 65536;
constexpr DWORD BUSY_WAIT_MS = 20000;

// Everything the client writes until it closes.
CRequest ReadUntilClosed(HANDLE pipe)
{
    CRequest request;
    std::string buffer(READ_SIZE, '\0');
    size_t messageStart = 0;
    for (;;) {
        DWORD read = 0;
        BOOL ok = ReadFile(pipe, buffer.data(), READ_SIZE, &read, nullptr);
        // ERROR_MORE_DATA means the message is longer than the buffer and continues on the next
        // read; any other failure, such as the client closing, ends the request.
        if (!ok && GetLastError() != ERROR_MORE_DATA)
            return request;
        request.bytes.append(buffer.data(), read);
        // A successful read ends a message: 100000 bytes arrive as 65536 with ERROR_MORE_DATA,
        // then 34464, giving one size of 100000. A message cut off by a closing client adds no
        // size.
        if (ok) {
            request.messageSizes.push_back(request.bytes.size() - messageStart);
            messageStart = request.bytes.size();
        }
    }
}

} // namespace

std::u16string PipePath(const std::u16string& name)
{
    return u"\\\\.\\pipe\\" + name;
}

CServedPipe::CServedPipe(std::u16string name, unsigned instances, RequestHandler handler)
    : m_name(std::move(name)), m_instances(instances), m_handler(std::move(handler))
{
}

CServedPipe::~CServedPipe()
{
    for (std::thread& thread : m_threads)
        thread.detach();
}

DWORD CServedPipe::Start()
{
    for (unsigned i = 0; i < m_instances; ++i) {
        HANDLE pipe = CreateNamedPipe(PipePath(m_name).c_str(), PIPE_ACCESS_INBOUND,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, m_instances, 1024, 1024, 1000);
        if (pipe == INVALID_HANDLE_VALUE)
            return GetLastError();
        // Each instance gets its own thread that captures this; if a later create fails, the
        // instances already started keep serving.
        m_threads.emplace_back([this, pipe] { Serve(pipe); });
    }
    return ERROR_SUCCESS;
}

void CServedPipe::Serve(HANDLE pipe)
{
    for (;;) {
        // ERROR_PIPE_CONNECTED means a client connected before this call, and ERROR_NO_DATA one
        // that has already closed; both are treated as connected.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED && GetLastError() != ERROR_NO_DATA)
            return;
        CRequest request = ReadUntilClosed(pipe);
        DisconnectNamedPipe(pipe);
        if (!request.bytes.empty())
            m_handler(request);
    }
}

HANDLE OpenPipe(const std::u16string& name)
{
    std::u16string path = PipePath(name);
    for (;;) {
        HANDLE pipe = CreateFile(path.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        // Another client may take the freed instance first, so the loop tries to open again after
        // each wait.
        if (!WaitNamedPipe(path.c_str(), BUSY_WAIT_MS))
            return INVALID_HANDLE_VALUE;
    }
}

DWORD SendToPipe(const std::u16string& name, const std::string& bytes, size_t pieceSize)
{
    HANDLE pipe = OpenPipe(name);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD error = ERROR_SUCCESS;
    for (size_t offset = 0; offset < bytes.size();) {
        size_t piece = pieceSize == 0 ? bytes.size() - offset : std::min(pieceSize, bytes.size() - offset);
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data() + offset, static_cast<DWORD>(piece), &written, nullptr)) {
            error = GetLastError();
            break;
        }
        offset += piece;
    }
    CloseHandle(pipe);
    return error;
}

DWORD SendCutToPipe(const std::u16string& name, const std::string& bytes)
{
    HANDLE pipe = OpenPipe(name);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError();
    // At least two bytes and even, capped by the size: 11 bytes give 4, 3 bytes give 2, and 1 byte
    // gives 1.
    size_t half = std::min(bytes.size(), std::max<size_t>(2, bytes.size() / 2 & ~size_t(1)));
    DWORD error = WriteMessageStart(pipe, bytes.data(), static_cast<DWORD>(half)) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(pipe);
    return error;
}

} // namespace ZorPlatform::Standins
