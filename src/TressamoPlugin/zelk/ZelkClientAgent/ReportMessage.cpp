#include "zelk/ZelkClientAgent/PluginRegistration.h"

#include "platform/TickCount.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"

using namespace ZorPlatform;

namespace {

constexpr int REPORT_TRIES = 8;
constexpr DWORD REPORT_PAUSE_MS = 20000;
// Nothing delivered yet.
constexpr std::int32_t REPLY_NONE = -1;

bool EndsReportTries(std::int32_t result)
{
    return result == VANTOR_CNT_ERR_REFUSED || result == VANTOR_CNT_ERR_RESERVED ||
           result == VANTOR_CNT_ERR_INVALID_INPUT;
}

// The reply's first 32-bit integer as the reply code; an unreadable reply
// gives REPORT_REPLY_UNREADABLE and the buffer's error code as the result.
std::int32_t ReadReplyCode(std::int32_t status, const void* reply, std::uint32_t replySize, std::int32_t& replyCode)
{
    try {
        CIPCMsgBuffer view(static_cast<const BYTE*>(reply), replySize);
        view >> replyCode;
        return VANTOR_CNT_OK;
    } catch (const CIPCMsgBufferException& exception) {
        replyCode = REPORT_REPLY_UNREADABLE;
        AgentLog(LOG4X_ERROR, u"VantorCNT_SendData() unable to parse returned-buffer ret[%d], status[%d]",
                 exception.GetCode(), status);
        return exception.GetCode();
    }
}

} // namespace

std::int32_t Report(std::int32_t messageId, std::int32_t status, std::int32_t* replyCode, const char16_t* text,
                    std::int32_t error)
{
    const char16_t* shownText = text ? text : u"";
    AgentLog(LOG4X_INFO, u"Report() msg-id:[%d], status:[%d], error:[%d], szError:[%s]", messageId, status, error,
             shownText);
    CIPCMsgBuffer message;
    message << messageId << status << error << shownText;
    AgentLog(LOG4X_INFO, u"[Report] Sending %u bytes to server plug-in.", message.Size());
    std::int32_t code = REPLY_NONE;
    std::int32_t result = VANTOR_CNT_OK;
    std::uint32_t replySize = 0;
    void* reply = nullptr;
    for (int attempt = 1; attempt <= REPORT_TRIES; ++attempt) {
        if (attempt > 1)
            Sleep(REPORT_PAUSE_MS);
        result = VantorCNT_SendData(message.Size(), message.Data(), &replySize, &reply);
        if (result == VANTOR_CNT_OK)
            break;
        AgentLog(LOG4X_WARNING, u"VantorCNT_SendData() returned %d (attempt #%d)", result, attempt);
        if (EndsReportTries(result))
            break;
        if (attempt == REPORT_TRIES)
            AgentLog(LOG4X_ERROR, u"VantorCNT_SendData() finally time-out[%d], status[%d]", result, status);
    }
    if (result == VANTOR_CNT_OK) {
        result = ReadReplyCode(status, reply, replySize, code);
        VantorCNT_Free(reply);
    }
    if (replyCode)
        *replyCode = code;
    return result;
}

std::int32_t Report(std::int32_t messageId, std::int32_t status, const char16_t* text, std::int32_t error)
{
    return Report(messageId, status, nullptr, text, error);
}
