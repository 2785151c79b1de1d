/*
 * A write-only client that connects to an existing pipe instance, switches it to message read mode
 * and sends a buffer in pieces of PIECE_SIZE, and PipeSendAndRecvW, which opens the reply server
 * before the request goes out so the handler finds the reply pipe when it answers.
 */
#include "zelk/common/pipe_Util.h"

#include <algorithm>
#include <cstring>

#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/NamedPipes.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"pipe_Util";
constexpr DWORD BUSY_WAIT_MS = 20000;
// A piece that fails for want of system resources is repeated at once, so
// many times at the most.
constexpr int RESOURCE_RETRIES = 100;

} // namespace

CPipeClient::~CPipeClient()
{
    Close();
}

void CPipeClient::Close()
{
    // Both null and INVALID_HANDLE_VALUE mean no pipe, so Close may run again from the destructor
    // after an explicit call.
    if (m_pipe && m_pipe != INVALID_HANDLE_VALUE)
        CloseHandle(m_pipe);
    m_pipe = nullptr;
}

bool CPipeClient::Open(const char16_t* name)
{
    // A long name is cut to fit 259 units; the NUL written at index 259 keeps the path terminated
    // then.
    _snwprintf(m_pipePath, 259, u"\\\\.\\pipe\\%s", name);
    m_pipePath[259] = 0;
    for (;;) {
        HANDLE pipe = CreateFile(m_pipePath, GENERIC_WRITE, 0, OPEN_EXISTING);
        if (pipe != INVALID_HANDLE_VALUE) {
            m_pipe = pipe;
            DWORD mode = PIPE_READMODE_MESSAGE;
            return SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr);
        }
        // A busy pipe is waited on for up to BUSY_WAIT_MS and CreateFile is tried again; any other
        // error, or a failed wait, ends Open with m_pipe left as it was.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipe(m_pipePath, BUSY_WAIT_MS))
            return false;
    }
}

bool CPipeClient::Write(const void* bytes, DWORD& count)
{
    const char* data = static_cast<const char*>(bytes);
    DWORD sent = 0;
    int resourceRetries = 0;
    while (sent < count) {
        char piece[PIECE_SIZE];
        // Example: a count of 2500 goes out as 1024, 1024 and 452 bytes.
        DWORD size = std::min(count - sent, PIECE_SIZE);
        memcpy(piece, data + sent, size);
        DWORD written = 0;
        if (!WriteFile(m_pipe, piece, size, &written, nullptr)) {
            // The retry count covers the whole write, not one piece; a resource failure repeats
            // the same piece.
            if (GetLastError() == ERROR_NO_SYSTEM_RESOURCES && ++resourceRetries <= RESOURCE_RETRIES)
                continue;
            return false;
        }
        sent += written;
    }
    count = sent;
    return true;
}

bool PipeSendAndRecvW(const void* request, DWORD byteCount, const char16_t* replyPipe, const char16_t* commandPipe,
                      CPipeServer& server, HANDLE userObject)
{
    if (!server.Initial(replyPipe, userObject)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[PipeSendAndRecvW] Initial pipe server failed!");
        return false;
    }
    CPipeClient client;
    if (!client.Open(commandPipe)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[PipeSendAndRecvW] Initial pipe client failed! err=%d", GetLastError());
        return false;
    }
    if (!client.Write(request, byteCount)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[PipeSendAndRecvW] pipe send failed!. err=%d", GetLastError());
        return false;
    }
    // Closing the command pipe ends the request; the reply is read later by the caller's FetchCmd
    // on server.
    client.Close();
    return true;
}
