// The object behind a KIPC handle: a sender from its creation (its command
// queue delivers requests in the background), a receiver between
// ReceiveStart and ReceiveStop (a pipe server, its stop event, an accept
// thread and an entry in the shared listener table).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "zelk/ZelkClientAgent/kipc/CmdQueue.h"
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

class CPipeServer;

namespace brix {

// Who an object is to its receive loops and deliveries; shared with its
// threads, which may outlive it.
struct CKIPCCaller {
    KIPC_CALLBACK callback = nullptr;
    void* userData = nullptr;
    std::string nameA;
    std::u16string nameW;
};

// A send job: one message for every pipe of the target.
struct TALKOBJ {
    std::shared_ptr<const CKIPCCaller> owner;
    std::vector<std::u16string> pipes;
    std::string message;
    ZorPlatform::DWORD cmdType = 0;
    ZorPlatform::DWORD cmdId = 0;
};

class CKIPCObj {
public:
    // The caller name is cut to 29 characters.
    CKIPCObj(KIPC_CALLBACK callback, void* userData, const char* callerName);
    virtual ~CKIPCObj();
    CKIPCObj(const CKIPCObj&) = delete;
    CKIPCObj& operator=(const CKIPCObj&) = delete;

    ZorPlatform::DWORD Init(const char* debugModuleName);
    ZorPlatform::DWORD ReceiveStart(ZorPlatform::DWORD ownIndex);
    ZorPlatform::DWORD ReceiveStop();
    ZorPlatform::DWORD Send(KIPC_CMD& command, ZorPlatform::DWORD targetIndex);

    ZorPlatform::DWORD CreateCommand(KIPC_CMD& command, ZorPlatform::DWORD type, ZorPlatform::DWORD id,
                                     ZorPlatform::DWORD size);
    ZorPlatform::DWORD ReplyCommand(KIPC_CMD& command, ZorPlatform::DWORD size);
    ZorPlatform::DWORD CmdDataCopy(KIPC_CMD* command, const void* source);
    static void FreeCommand(KIPC_CMD& command);

    // Writes the message to every pipe of the job: 0, or the last failure.
    static ZorPlatform::DWORD ProcSend(TALKOBJ& job);

private:
    ZorPlatform::DWORD InitSteps(const char* debugModuleName);
    ZorPlatform::DWORD InitAllListenPort();
    ZorPlatform::DWORD StartReceiving(ZorPlatform::DWORD ownIndex);
    ZorPlatform::DWORD RecordListener();
    void RemoveListener();
    void Receive();
    void EndAcceptThread();
    void ReleaseReceiver();
    std::vector<std::u16string> SendConnectionOP(ZorPlatform::DWORD targetIndex);
    ZorPlatform::DWORD Query(KIPC_CMD& command, TALKOBJ& job);

    void* m_view = nullptr;
    std::unique_ptr<CmdQueue> m_queue;
    // Shared with the accept thread, which ends it.
    std::shared_ptr<CPipeServer> m_pipeServer;
    std::string m_sectionName;
    std::string m_mutexName;
    ZorPlatform::HANDLE m_stopEvent = nullptr;
    std::string m_pipeName;
    std::shared_ptr<CKIPCCaller> m_caller;
    ZorPlatform::DWORD m_dwMe = 0;
    ZorPlatform::DWORD m_dwThreadID = 0;
    ZorPlatform::DWORD m_acceptThreadId = 0;
    ZorPlatform::HANDLE m_hAcceptThread = nullptr;
    // One query at a time per object.
    std::mutex m_queryLock;
    // Whether Init counted the object among the live ones.
    bool m_counted = false;
};

} // namespace brix
