// The clients' results (message 1605): each client's report, relayed with
// the client's GUID, recorded in the client's status file, an INI file below
// the add-on root ("Zelkora\Client\status\<GUID>_deploy.ini" or
// "..._undeploy.ini") that the console reads; reports 1 to 3 are answered
// (1606) with a block that goes back to the client.
#pragma once

#include <cstdint>
#include <string>

#include "zelk/common/util_ipc_msg_buffer.h"

// Report ids and the client states of report 5100.
constexpr std::int32_t REPORT_INSTALL_RESULT = 1;
constexpr std::int32_t REPORT_REMOVAL_RESULT = 2;
constexpr std::int32_t REPORT_POST_INSTALL_MESSAGE = 3;
constexpr std::int32_t REPORT_CLIENT_STATE = 5100;
constexpr std::int32_t CLIENT_STATE_INSTALLED = 5101;
constexpr std::int32_t CLIENT_STATE_NOT_INSTALLED = 5102;
// The state written for a client state report.
constexpr std::int32_t STATUS_CLIENT_STATE = 1001;

// The message after its id: the client's GUID and its report. Always 0. The
// reads of the GUID and of the report block may throw CIPCMsgBufferException.
std::int32_t ISAPI_Blob(CIPCMsgBuffer& request, CIPCMsgBuffer& reply);

// Whether the text is a GUID as clients send it: 8-4-4-4-12 hexadecimal
// digits, in braces or without.
bool IsClientGuid(const std::u16string& guid);

// Writes the client's status file whole: a temporary file beside it that then
// replaces it. A GUID that is no client GUID, no add-on root or a status
// folder that cannot be made writes nothing (logged). Always 0.
std::int32_t Cln_SetClientStatus(const std::u16string& guid, std::int32_t status, std::int32_t error,
                                 const std::u16string& text, bool deploy);
