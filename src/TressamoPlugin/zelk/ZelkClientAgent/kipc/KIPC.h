// KIPC: commands between the processes of the antivirus client over named
// pipes, one connection per message. A receiver listens on the pipe of its
// process index and records itself in a listener table that every process
// shares; a sender delivers to every listener of the target index. Requests
// go one way in the background; a query waits for its result on a reply pipe.
//
// The exports have C linkage; a module that carries the library exports them
// and nothing of its insides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

#define KIPC_EXPORT __attribute__((visibility("default")))

extern "C" {

// Command types (dwCmdType).
enum : ZorPlatform::DWORD {
    KIPC_REQUEST = 1,
    KIPC_RESULT = 2,
    KIPC_QUERY = 3,
};

// Results and status words.
enum : ZorPlatform::DWORD {
    KIPC_ERR_MODULE_NAME = 0x10000000,
    KIPC_ERR_NULL_HANDLE = 0x10000001,
    KIPC_ERR_PROCESS_INDEX = 0x10000002,
    KIPC_ERR_TALKOBJ = 0x10000003,
    KIPC_ERR_COMMAND_TYPE = 0x10000004,
    KIPC_ERR_DATA_COPY = 0x10000005,
    KIPC_ERR_QUERY_TARGET = 0x10000006,
    KIPC_ERR_NO_LISTENER = 0x10000007,
    KIPC_STATUS_NOT_DELIVERED = 0x10000008,
    KIPC_STATUS_NO_ANSWER = 0x10000009,
    KIPC_ERR_NOT_RECEIVING = 0x1000000a,
    KIPC_ERR_RECEIVING = 0x1000000b,
    KIPC_ERR_QUERY_TIMEOUT = 0x1000000c,
};

// The command block, which is also the 64-byte header of every message.
struct KIPC_DATA {
    ZorPlatform::DWORD dwSize;
    ZorPlatform::DWORD dwReserved;
    // The data in the owner's memory; it travels as zero.
    void* pData;
};
struct KIPC_REQUEST_INFO {
    ZorPlatform::DWORD dwID;
    ZorPlatform::DWORD dwReserved;
    KIPC_DATA Data;
};
struct KIPC_IPC_INFO {
    KIPC_REQUEST_INFO Request;
};
struct KIPC_CMD {
    ZorPlatform::DWORD dwCmdType;
    // Tick count of the first send.
    ZorPlatform::DWORD dwSendTick;
    ZorPlatform::DWORD dwStatus;
    // A query's reply pipe: its name is this value in lower-case hexadecimal.
    ZorPlatform::DWORD dwReplyPipeID;
    ZorPlatform::SYSTEMTIME stSendTime;
    KIPC_IPC_INFO IpcInfo;
    ZorPlatform::DWORD dwReserved[2];
};
static_assert(sizeof(KIPC_CMD) == 64, "the command block is the 64-byte header");
static_assert(offsetof(KIPC_CMD, IpcInfo.Request.dwID) == 32 && offsetof(KIPC_CMD, IpcInfo.Request.Data.dwSize) == 40 &&
                  offsetof(KIPC_CMD, IpcInfo.Request.Data.pData) == 48,
              "the header's words");

typedef void* HKIPC;
// Called on the receiving thread for every request and query; the block and
// its data belong to the library while it runs. The result is not used.
typedef int (*KIPC_CALLBACK)(KIPC_CMD* command, void* userData);

KIPC_EXPORT HKIPC KIPC_Init(KIPC_CALLBACK callback, void* userData, const char* callerName, const char* debugModuleName);
KIPC_EXPORT ZorPlatform::DWORD KIPC_DeInit(HKIPC* handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_ReceiveStart(ZorPlatform::DWORD ownIndex, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_ReceiveStop(HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_CreateCommand(KIPC_CMD* command, ZorPlatform::DWORD type, ZorPlatform::DWORD id,
                                                  ZorPlatform::DWORD size, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_ReplyCommand(KIPC_CMD* command, ZorPlatform::DWORD size, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_CmdDataCopy(KIPC_CMD* command, const void* source, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_SendData(KIPC_CMD* command, ZorPlatform::DWORD targetIndex, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_FreeCommand(KIPC_CMD* command, HKIPC handle);
KIPC_EXPORT ZorPlatform::DWORD KIPC_Nothing(void);

} // extern "C"
