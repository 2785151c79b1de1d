// The exports: each checks the handle and hands the call to its object.
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

#include <new>

#include "zelk/ZelkClientAgent/kipc/KIPCObj.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;
using brix::CKIPCObj;

namespace {

constexpr int LEVEL_ERROR = 1;

// The handle is returned even when null, after the trace; each caller tests the result itself.
CKIPCObj* ObjectOf(HKIPC handle, const char* function)
{
    if (!handle)
        WriteDebugLogA(LEVEL_ERROR, "KIPC", __LINE__, "[%s][Error] Invalid handle RC[0x%08X]", function, KIPC_ERR_NULL_HANDLE);
    return static_cast<CKIPCObj*>(handle);
}

} // namespace

extern "C" {

// Allocation uses nothrow new; a failed Init deletes the object, so a null handle means either
// allocation or Init failed.
HKIPC KIPC_Init(KIPC_CALLBACK callback, void* userData, const char* callerName, const char* debugModuleName)
{
    auto* object = new (std::nothrow) CKIPCObj(callback, userData, callerName);
    if (object && object->Init(debugModuleName) != ERROR_SUCCESS) {
        delete object;
        object = nullptr;
    }
    return object;
}

// Deleting the object runs its destructor, which stops receiving and the command queue. The
// caller's handle is then set to null; a null pointer to the handle is ignored, and the result is
// always success.
DWORD KIPC_DeInit(HKIPC* handle)
{
    if (handle) {
        delete static_cast<CKIPCObj*>(*handle);
        *handle = nullptr;
    }
    return ERROR_SUCCESS;
}

DWORD KIPC_ReceiveStart(DWORD ownIndex, HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_ReceiveStart");
    return object ? object->ReceiveStart(ownIndex) : KIPC_ERR_NULL_HANDLE;
}

DWORD KIPC_ReceiveStop(HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_ReceiveStop");
    return object ? object->ReceiveStop() : KIPC_ERR_NULL_HANDLE;
}

DWORD KIPC_CreateCommand(KIPC_CMD* command, DWORD type, DWORD id, DWORD size, HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_CreateCommand");
    if (!object)
        return KIPC_ERR_NULL_HANDLE;
    // The handle is checked before the command; a null command is ERROR_INVALID_PARAMETER.
    return command ? object->CreateCommand(*command, type, id, size) : ERROR_INVALID_PARAMETER;
}

DWORD KIPC_ReplyCommand(KIPC_CMD* command, DWORD size, HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_ReplyCommand");
    if (!object)
        return KIPC_ERR_NULL_HANDLE;
    return command ? object->ReplyCommand(*command, size) : ERROR_INVALID_PARAMETER;
}

DWORD KIPC_CmdDataCopy(KIPC_CMD* command, const void* source, HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_CmdDataCopy");
    // The command pointer is passed on as it is, because CmdDataCopy reports a null command
    // itself.
    return object ? object->CmdDataCopy(command, source) : KIPC_ERR_NULL_HANDLE;
}

DWORD KIPC_SendData(KIPC_CMD* command, DWORD targetIndex, HKIPC handle)
{
    CKIPCObj* object = ObjectOf(handle, "KIPC_SendData");
    if (!object)
        return KIPC_ERR_NULL_HANDLE;
    return command ? object->Send(*command, targetIndex) : ERROR_INVALID_PARAMETER;
}

DWORD KIPC_FreeCommand(KIPC_CMD* command, HKIPC handle)
{
    // A valid handle is required even though FreeCommand does not use the object; a null command
    // is accepted as nothing to free.
    if (!ObjectOf(handle, "KIPC_FreeCommand"))
        return KIPC_ERR_NULL_HANDLE;
    if (command)
        CKIPCObj::FreeCommand(*command);
    return ERROR_SUCCESS;
}

// Returns success and does nothing else.
DWORD KIPC_Nothing(void)
{
    return ERROR_SUCCESS;
}

} // extern "C"
