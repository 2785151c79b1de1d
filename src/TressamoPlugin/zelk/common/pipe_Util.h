// The write-only pipe client of the add-on and the request/reply exchange
// over a command pipe: the reply pipe is opened first (one instance of
// CPipeServer), then the request is written to the command pipe, and the
// caller collects the reply with CPipeServer::FetchCmd.
#pragma once

#include "platform/WinTypes.h"
#include "zelk/common/pipe_Server.h"

class CPipeClient {
public:
    // The most bytes one write sends.
    static constexpr ZorPlatform::DWORD PIECE_SIZE = 1024;

    CPipeClient() = default;
    ~CPipeClient();
    CPipeClient(const CPipeClient&) = delete;
    CPipeClient& operator=(const CPipeClient&) = delete;

    // Connects to "\\.\pipe\<name>" for writing, in message read mode; while
    // every instance is busy it waits up to 20 seconds for one, and again.
    bool Open(const char16_t* name);
    // Writes count bytes in pieces of PIECE_SIZE; count returns the bytes written.
    bool Write(const void* bytes, ZorPlatform::DWORD& count);
    void Close();

private:
    ZorPlatform::HANDLE m_pipe = nullptr;
    char16_t m_pipePath[260] = {};
};

bool PipeSendAndRecvW(const void* request, ZorPlatform::DWORD byteCount, const char16_t* replyPipe, const char16_t* commandPipe,
                      CPipeServer& server, ZorPlatform::HANDLE userObject);
