// The client add-on SDK: the requests of the add-on's client modules to the
// antivirus client's add-on manager (register the client plug-in, unregister
// it, unload it, send a data blob to the add-on's server side) and the client
// plug-in's queries (is the add-on manager available, may the agent be
// removed now). Each request is one KIPC query to process index 10, most
// carrying an IPC message buffer; the caller's thread waits for its answer.
// Traces go to the add-on debug log with the source name "Vantor_CntSDK".
//
// Each module that carries the SDK links its own copy (static, hidden) and
// with it only the units it calls: the deployment agent the registration
// requests, the client plug-in the queries. The module supplies the KIPC
// exports it calls.
#pragma once

#include <cstdint>

#include "zelk/ZelkClientAgent/kipc/KIPC.h"
#include "zelk/common/util_ipc_msg_buffer.h"

// Results of the SDK.
enum : std::int32_t {
    VANTOR_CNT_OK = 0,
    // The request could not be encoded, or the add-on manager's answer was a
    // failure or could not be read.
    VANTOR_CNT_ERR_REQUEST = -10001,
    // Missing record fields, no data, or data above VANTOR_CNT_MAX_DATA bytes.
    VANTOR_CNT_ERR_INVALID_INPUT = -10002,
    // Creating, filling, sending or freeing the KIPC command failed.
    VANTOR_CNT_ERR_KIPC = -10003,
    // Ends the report's tries, though no request gives it.
    VANTOR_CNT_ERR_RESERVED = -10004,
    // The server side answered with a negative HTTP status.
    VANTOR_CNT_ERR_HTTP_NEGATIVE = -10005,
    // No receiving IPC channel: the add-on manager is not running.
    VANTOR_CNT_ERR_NO_MANAGER = -10006,
    // The machine does not meet the add-on manager's minimum requirement.
    VANTOR_CNT_ERR_REFUSED = -10007,
    // -20000 minus an HTTP status other than 200 (404 gives -20404).
    VANTOR_CNT_HTTP_BASE = -20000,
};

// KIPC command ids of the requests, all sent to process index 10.
enum : ZorPlatform::DWORD {
    VANTOR_CNT_CMD_REGISTER = 6913,
    VANTOR_CNT_CMD_UNREGISTER = 6914,
    VANTOR_CNT_CMD_SEND_DATA = 6915,
    VANTOR_CNT_CMD_MANAGER_STATUS = 6916,
    VANTOR_CNT_CMD_UNLOAD = 6917,
};
constexpr ZorPlatform::DWORD VANTOR_CNT_MANAGER_INDEX = 10;
// The add-on manager's status for a machine below its minimum requirement.
constexpr std::int32_t VANTOR_CNT_MANAGER_REFUSED = -50002;
// The largest blob VantorCNT_SendData sends.
constexpr std::uint32_t VANTOR_CNT_MAX_DATA = 1048576;
// The add-on's id with the add-on manager.
constexpr const char16_t* VANTOR_CNT_ADDON_ID = u"TRESSA_ADDON_ZELK";

// The registration record: nine 32-bit fields on the Windows side, texts
// wide. Unregister and unload use only the size and the add-on id. The texts
// stay the caller's.
struct VantorCntPluginInfo {
    std::int32_t iSize;
    const char16_t* wpszAddonID;
    const char16_t* wpszPluginVersion;
    const char16_t* wpszPluginVersion2;
    const char16_t* wpszPluginPath;
    const char16_t* wpszAboutProgram;
    const char16_t* wpszAboutCommand;
    const char16_t* wpszUninstallCommand;
    const char16_t* wpszResourcePath;
};
// The size the record gives of itself: nine 32-bit fields.
constexpr std::int32_t VANTOR_CNT_PLUGIN_INFO_SIZE = 36;

// Once per process: a KIPC object that only sends (caller name
// "VANTOR SDK => VANTOR Client"). 0; a second call keeps the first object.
std::int32_t VantorCNT_SDKInit();
// Releases the KIPC object when there is one. 0.
std::int32_t VantorCNT_SDKDeInit();

std::int32_t VantorCNT_Register(const VantorCntPluginInfo* record);
std::int32_t VantorCNT_Unregister(const VantorCntPluginInfo* record);
std::int32_t VantorCNT_UnloadPLS(const VantorCntPluginInfo* record);
// Sends size bytes of data to the add-on's server side. On 0 the reply is a
// new block of *replySize bytes for VantorCNT_Free (null when it is empty);
// on failure *replySize is 0 and *replyData null.
std::int32_t VantorCNT_SendData(std::uint32_t size, const void* data, std::uint32_t* replySize, void** replyData);
void VantorCNT_Free(void* block);

// The shared sender: a query with the command id to the add-on manager,
// carrying the buffer's bytes when withData is 1 (else no data; the buffer
// may then be null), its answer left in command for the caller to read and
// free. 0, VANTOR_CNT_ERR_NO_MANAGER or VANTOR_CNT_ERR_KIPC (command then freed).
std::int32_t SendIPCCommand(const char* operation, const CIPCMsgBuffer* message, KIPC_CMD& command,
                            ZorPlatform::DWORD commandId, int withData);

// The add-on manager's status that means it is available.
constexpr std::int32_t VANTOR_CNT_MANAGER_AVAILABLE = 100;
// True when the add-on manager answers the status query (6916, no data) with
// VANTOR_CNT_MANAGER_AVAILABLE in the first four bytes of its answer (fewer
// bytes count as the low bytes, the rest zero); any failure gives false.
bool VantorCNT_IsTRESSAClientBRIXAvailable();
// True when the agent may be removed now: the antivirus client is absent
// (no "Application Path"), being removed ("UninstallInProgress" 1 in four
// bytes), or its add-on manager is available.
bool VantorCNT_IsPLUninstallOK();
