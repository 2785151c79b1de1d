/*
 * Builds each LOG_WRITE line with the host command protocol and sends it through a new pipe
 * client, so every call opens its own connection. The narrow entry only converts its texts and
 * calls the wide one. Pipe failures are written with WriteDebugLogToSink, not back through the log
 * server.
 */
#include "zelk/common/logcl_Command.h"

#include "platform/LastError.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/pipe_Util.h"
#include "zelk/common/util_brix_cmdHandler.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"logcl_Command";

std::u16string FromAnsi(const char* text)
{
    // A null text is sent as an empty token.
    return text ? Utf8ToUtf16(text) : std::u16string();
}

} // namespace

bool logcl_WriteLogW(std::int32_t time, DWORD processId, DWORD threadId, int level, const char16_t* sourceFile, int line,
                     const char16_t* text)
{
    brix::CCmdProtocol command;
    command.AppendToken(u"LOG_WRITE");
    // Level and line are cast to 32 bits so they are appended as the same kind of token as the
    // time.
    command << time << processId << threadId << static_cast<std::int32_t>(level);
    command.AppendToken(sourceFile);
    command << static_cast<std::int32_t>(line);
    command.AppendToken(text);
    return logcl_SendToLogServer(command.Line().c_str());
}

bool logcl_WriteLogA(std::int32_t time, DWORD processId, DWORD threadId, int level, const char* sourceFile, int line,
                     const char* text)
{
    return logcl_WriteLogW(time, processId, threadId, level, FromAnsi(sourceFile).c_str(), line, FromAnsi(text).c_str());
}

bool logcl_SendToLogServer(const char16_t* commandLine)
{
    CPipeClient client;
    if (!client.Open(LOG_SERVER_PIPE_NAME)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            WriteDebugLogToSink(5, SOURCE, __LINE__, u"Initial pipe client failed! err=%d", error);
        else if (!DebugLogState().logServerMissingReported.exchange(true))
            WriteDebugLogToSink(5, SOURCE, __LINE__, u"Need to Start LogServer for turn on debug log.");
        return false;
    }
    // The byte count includes the NUL: "ab" is 3 units, which is 6 bytes.
    DWORD count = static_cast<DWORD>(2 * (Utf16Length(commandLine) + 1));
    if (!client.Write(commandLine, count)) {
        WriteDebugLogToSink(5, SOURCE, __LINE__, u"pipe send failed!. err=%d", GetLastError());
        return false;
    }
    return true;
}
