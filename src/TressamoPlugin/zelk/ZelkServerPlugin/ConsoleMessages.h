// The messages that the antivirus server's add-on manager hands the plug-in:
// their dispatch by message id, and the console UI request (1603), answered
// with the console's redirect page, the host name under which the console was
// reached and a session from the add-on's manager (1604).
#pragma once

#include <cstdint>

#include "zelk/common/util_ipc_msg_buffer.h"

constexpr std::int32_t VANTOR_MSG_ID_SYSTEM_CGI_UI_NV1_REQUEST = 1601;
constexpr std::int32_t VANTOR_MSG_ID_SYSTEM_CGI_UI_NV2_REQUEST = 1603;
constexpr std::int32_t VANTOR_MSG_ID_SYSTEM_CGI_UI_NV2_REPLY = 1604;
constexpr std::int32_t VANTOR_MSG_ID_SYSTEM_ISAPI_BLOB_REQUEST = 1605;
constexpr std::int32_t VANTOR_MSG_ID_SYSTEM_ISAPI_BLOB_REPLY = 1606;

// The longest session request that is sent, in characters.
constexpr std::size_t MAX_SESSION_REQUEST_LENGTH = 259;

// Handles one message (size bytes at data) and writes its reply. Nothing
// escapes: a message too short for an item it must hold is answered with the
// reply as written so far.
void HandleVantorMessage(const void* data, std::int32_t size, CIPCMsgBuffer& reply) noexcept;

// The UI request after its message id: 0 when the reply is complete, -1 when
// a failure cut it short. The request's reads may throw CIPCMsgBufferException.
std::int32_t UI_NVRequest(CIPCMsgBuffer& request, CIPCMsgBuffer& reply);
