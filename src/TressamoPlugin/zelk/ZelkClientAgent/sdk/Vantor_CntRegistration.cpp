// The client plug-in's registration requests of the SDK: register, unregister
// and unload. A module that carries no registration leaves this unit out.
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDKInternal.h"

using namespace ZorPlatform;
using namespace VantorCntSdk;

namespace {

// The add-on manager's status word in the answer's first four bytes; an
// empty answer counts as 0. False for an answer too short to hold it.
bool ManagerStatus(const char* operation, const KIPC_CMD& command, std::int32_t& status)
{
    const KIPC_DATA& data = command.IpcInfo.Request.Data;
    status = 0;
    if (data.dwSize == 0)
        return true;
    if (data.dwSize < sizeof status || !data.pData) {
        Trace(TRACE_FAILURE, __LINE__, "[VANTOR Client SDK][%s] The answer of CNTVantorMgr holds %u bytes, no status code.",
              operation, data.dwSize);
        return false;
    }
    CIPCMsgBuffer view(static_cast<const BYTE*>(data.pData), data.dwSize);
    view >> status;
    return true;
}

// Sends the message and maps the add-on manager's answer: 0 for status 0,
// refusedResult for VANTOR_CNT_MANAGER_REFUSED (when not 0), else
// VANTOR_CNT_ERR_REQUEST with the failure text and the status.
std::int32_t SendRecordRequest(const char* operation, const CIPCMsgBuffer& message, DWORD commandId,
                               const char* failureText, std::int32_t refusedResult)
{
    KIPC_CMD command{};
    std::int32_t result = SendIPCCommand(operation, &message, command, commandId, 1);
    if (result != VANTOR_CNT_OK)
        return result;
    std::int32_t status = 0;
    if (!IsAnswer(operation, command) || !ManagerStatus(operation, command, status)) {
        result = VANTOR_CNT_ERR_REQUEST;
    } else if (status == VANTOR_CNT_MANAGER_REFUSED && refusedResult != VANTOR_CNT_OK) {
        Trace(TRACE_FAILURE, __LINE__,
              "[VANTOR Client SDK][Register] Plug-in service can not be registered. Since the host machine does not meet "
              "the minimum requirement for Brix client. Error status code from CNTVantorMgr: %d",
              status);
        result = refusedResult;
    } else if (status != 0) {
        Trace(TRACE_FAILURE, __LINE__, failureText, status);
        result = VANTOR_CNT_ERR_REQUEST;
    }
    if (KIPC_FreeCommand(&command, Handle()) != 0)
        result = VANTOR_CNT_ERR_KIPC;
    return result;
}

bool HasText(const char16_t* text)
{
    return text != nullptr;
}

// The request that names the add-on alone (unregister, unload).
std::int32_t SendShortRecord(const char* operation, const VantorCntPluginInfo* record, DWORD commandId,
                             const char* failureText)
{
    if (!record || !HasText(record->wpszAddonID)) {
        Trace(TRACE_FAILURE, __LINE__, "[VANTOR Client SDK][%s] Registration data is invalid. VANTOR registration failed.",
              operation);
        return VANTOR_CNT_ERR_INVALID_INPUT;
    }
    CIPCMsgBuffer message;
    try {
        message << record->wpszAddonID;
    } catch (const CIPCMsgBufferException& exception) {
        TraceBufferException(operation, exception);
        return VANTOR_CNT_ERR_REQUEST;
    }
    return SendRecordRequest(operation, message, commandId, failureText, VANTOR_CNT_OK);
}

} // namespace

std::int32_t VantorCNT_Register(const VantorCntPluginInfo* record)
{
    if (!record || !HasText(record->wpszAddonID) || !HasText(record->wpszPluginVersion2) ||
        !HasText(record->wpszAboutProgram) || !HasText(record->wpszUninstallCommand) ||
        !HasText(record->wpszResourcePath)) {
        Trace(TRACE_FAILURE, __LINE__, "[VANTOR Client SDK][Register] Registration data is invalid. VANTOR registration failed.");
        return VANTOR_CNT_ERR_INVALID_INPUT;
    }
    CIPCMsgBuffer message;
    try {
        for (const char16_t* field : {record->wpszAddonID, record->wpszPluginVersion, record->wpszPluginVersion2,
                                      record->wpszPluginPath, record->wpszAboutProgram, record->wpszAboutCommand,
                                      record->wpszUninstallCommand, record->wpszResourcePath})
            message << field;
    } catch (const CIPCMsgBufferException& exception) {
        TraceBufferException("Register", exception);
        return VANTOR_CNT_ERR_REQUEST;
    }
    const std::int32_t result =
        SendRecordRequest("Register", message, VANTOR_CNT_CMD_REGISTER,
                          "[VANTOR Client SDK][Register] Plug-in service can not be registered. Error status code from "
                          "CNTVantorMgr: %d",
                          VANTOR_CNT_ERR_REFUSED);
    if (result == VANTOR_CNT_OK)
        Trace(TRACE_DETAIL, __LINE__, "[VANTOR Client SDK][Register] Plug-in service registration has completed successfully");
    return result;
}

std::int32_t VantorCNT_Unregister(const VantorCntPluginInfo* record)
{
    return SendShortRecord(
        "UnRegister", record, VANTOR_CNT_CMD_UNREGISTER,
        "[VANTOR Client SDK][UnRegister] Plug-in service can not be unregistered. Error status code from CNTVantorMgr: %d");
}

std::int32_t VantorCNT_UnloadPLS(const VantorCntPluginInfo* record)
{
    return SendShortRecord(
        "UnloadPLS", record, VANTOR_CNT_CMD_UNLOAD,
        "[VANTOR Client SDK][UnloadPLS] Plug-in DLL can not be unloaded. Error status code from CNTVantorMgr: %d");
}

