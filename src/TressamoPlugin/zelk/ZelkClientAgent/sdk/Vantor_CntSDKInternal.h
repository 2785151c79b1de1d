// What the SDK's units share: its KIPC handle, its traces to the add-on debug
// log (source name "Vantor_CntSDK") and the check of a query's answer.
#pragma once

#include "zelk/ZelkClientAgent/kipc/KIPC.h"
#include "zelk/common/util_ipc_msg_buffer.h"

namespace VantorCntSdk {

constexpr int TRACE_FAILURE = 5;
constexpr int TRACE_DETAIL = 8;

// The KIPC object of VantorCNT_SDKInit; null before it and after VantorCNT_SDKDeInit.
HKIPC Handle();

void Trace(int level, int line, const char* format, ...);
void TraceBufferException(const char* operation, const CIPCMsgBufferException& exception);
// A query's answer as the add-on manager sent it; false (traced at level)
// for a block of another kind or a failed KIPC status word.
bool IsAnswer(const char* operation, const KIPC_CMD& command, int level = TRACE_FAILURE);

} // namespace VantorCntSdk
