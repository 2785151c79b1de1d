/*
 * Formats log lines as "[module][program]text" and sends them to the logcl writer, or passes them
 * to a loaded trace library's callback. All functions share one static CDebugLogState, which holds
 * the cached names, the send flag and the retry counters. After a failed send, sending turns off,
 * and IsDebugLogRetryDue drops calls until ten have passed and five seconds have elapsed since the
 * failure. The public WriteDebugLog* functions check IsDebugLogRetryDue before formatting, and the
 * V functions check it again before sending.
 */
#include "zelk/common/DebugLog.h"

#include <cstring>
#include <ctime>
#include <string>

#include "platform/CodePages.h"
#include "platform/Module.h"
#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/common/logcl_Write.h"

using namespace ZorPlatform;

namespace {

// Ten calls in a row are dropped while sending is off; the next may retry.
constexpr int DROPPED_CALLS = 10;
// This pause is measured from the tick of the last failed send.
constexpr DWORD RETRY_PAUSE_MS = 5000;
// The brackets of the module and program names.
constexpr int PREFIX_BRACKETS = 4;

void FetchExeNames(CDebugLogState& state)
{
    // Names are read once, and later lines reuse the cached ones.
    if (state.exeNamesFetched)
        return;
    GetExeFileNameA(state.exeNameA);
    GetExeFileNameW(state.exeNameW);
    state.exeNamesFetched = true;
}

// Room for the caller's text behind the prefix, so the line keeps to its 4095 characters.
size_t TextRoom(size_t moduleLength, size_t exeLength)
{
    // With module "abc" and program "x.exe", the room is DEBUG_LOG_LINE_SIZE - 1 - 4 - 3 - 5, and
    // the 12-character prefix fills the rest, leaving one unit for the NUL.
    return static_cast<size_t>(DEBUG_LOG_LINE_SIZE - 1 - PREFIX_BRACKETS) - moduleLength - exeLength;
}

void RecordSendResult(CDebugLogState& state, bool sent)
{
    if (sent) {
        state.sendEnabled = true;
        return;
    }
    state.sendEnabled = false;
    // The failure tick starts the retry pause.
    state.lastFailureTick = GetTickCount();
}

} // namespace

CDebugLogState& DebugLogState()
{
    static CDebugLogState state;
    return state;
}

bool IsDebugLogRetryDue()
{
    CDebugLogState& state = DebugLogState();
    if (state.sendEnabled)
        return true;
    // fetch_add returns the earlier count, so counts 0 to 9 drop the call and the eleventh call
    // resets the counter and checks the time.
    if (state.retryCounter.fetch_add(1) < DROPPED_CALLS)
        return false;
    state.retryCounter = 0;
    // Unsigned subtraction keeps the difference right across a tick wrap-around.
    if (GetTickCount() - state.lastFailureTick > RETRY_PAUSE_MS) {
        state.sendEnabled = true;
        return true;
    }
    // When the pause has not elapsed, the counter has already restarted, so another ten calls are
    // dropped.
    return false;
}

void GetExeFileNameW(char16_t* out)
{
    std::string path = GetModuleFileName();
    // With no "/", rfind gives npos and adding 1 gives 0, so the whole path is used; the name is
    // cut so that it fits with its NUL.
    std::u16string name = Utf8ToUtf16(path.substr(path.rfind('/') + 1)).substr(0, DEBUG_LOG_EXE_NAME_SIZE - 1);
    memcpy(out, name.c_str(), (name.size() + 1) * sizeof(char16_t));
}

void GetExeFileNameA(char* out)
{
    char16_t wide[DEBUG_LOG_EXE_NAME_SIZE];
    GetExeFileNameW(wide);
    // Zeroing first supplies the terminator, since a conversion with an explicit length writes no
    // NUL and at most size - 1 bytes.
    memset(out, 0, DEBUG_LOG_EXE_NAME_SIZE);
    // A name longer than its room is cut at a whole character.
    WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(Utf16Length(wide)), out, DEBUG_LOG_EXE_NAME_SIZE - 1, nullptr,
                        nullptr);
}

void WriteDebugLogVW(int level, const char16_t* sourceFile, int line, const char16_t* format, va_list args, DWORD value1,
                     DWORD value2, DWORD value3, bool send)
{
    CDebugLogState& state = DebugLogState();
    FetchExeNames(state);
    char16_t text[DEBUG_LOG_LINE_SIZE];
    // The prefix length sets where the caller's text starts.
    int prefix = _snwprintf(text, DEBUG_LOG_LINE_SIZE, u"[%s][%s]", state.moduleNameW, state.exeNameW);
    _vsnwprintf(text + prefix, TextRoom(Utf16Length(state.moduleNameW), Utf16Length(state.exeNameW)), format, args);
    // Forces a terminator in case the formatting was cut short.
    text[DEBUG_LOG_LINE_SIZE - 1] = 0;

    // A line that is sent, whether the send succeeds or fails, does not reach the trace callback.
    if (send && IsDebugLogRetryDue()) {
        RecordSendResult(state, logcl_WriteLogW(static_cast<std::int32_t>(std::time(nullptr)), GetCurrentProcessId(),
                                                GetCurrentThreadId(), level, sourceFile, line, text));
        return;
    }
    // The callback gets the line only when sending was not asked for or not due.
    if (state.traceLibrary && state.traceWide)
        state.traceWide(value1, value2, value3, sourceFile, line, level, text);
}

void WriteDebugLogVA(int level, const char* sourceFile, int line, const char* format, va_list args, DWORD value1,
                     DWORD value2, DWORD value3, bool send)
{
    CDebugLogState& state = DebugLogState();
    FetchExeNames(state);
    char text[DEBUG_LOG_LINE_SIZE];
    int prefix = std::snprintf(text, DEBUG_LOG_LINE_SIZE, "[%s][%s]", state.moduleNameA, state.exeNameA);
    ZorPlatform::_vsnprintf(text + prefix, TextRoom(strlen(state.moduleNameA), strlen(state.exeNameA)), format, args);
    text[DEBUG_LOG_LINE_SIZE - 1] = 0;

    if (send && IsDebugLogRetryDue()) {
        RecordSendResult(state, logcl_WriteLogA(static_cast<std::int32_t>(std::time(nullptr)), GetCurrentProcessId(),
                                                GetCurrentThreadId(), level, sourceFile, line, text));
        return;
    }
    if (state.traceLibrary && state.traceNarrow)
        state.traceNarrow(sourceFile, line, level, "%s", text);
}

void WriteDebugLog(int level, const char16_t* sourceFile, int line, const char16_t* format, ...)
{
    // While sending is off, the call is dropped before any formatting.
    if (!IsDebugLogRetryDue())
        return;
    va_list args;
    va_start(args, format);
    WriteDebugLogVW(level, sourceFile, line, format, args, 0, 0, 0, true);
    va_end(args);
}

void WriteDebugLogA(int level, const char* sourceFile, int line, const char* format, ...)
{
    if (!IsDebugLogRetryDue())
        return;
    va_list args;
    va_start(args, format);
    WriteDebugLogVA(level, sourceFile, line, format, args, 0, 0, 0, true);
    va_end(args);
}

void WriteDebugLogNoSource(int level, const char16_t* format, ...)
{
    if (!IsDebugLogRetryDue())
        return;
    va_list args;
    va_start(args, format);
    WriteDebugLogVW(level, u"", 1, format, args, 0, 0, 0, true);
    va_end(args);
}

void WriteDebugLogNoSourceA(int level, const char* format, ...)
{
    if (!IsDebugLogRetryDue())
        return;
    va_list args;
    va_start(args, format);
    WriteDebugLogVA(level, "", 1, format, args, 0, 0, 0, true);
    va_end(args);
}

void WriteDebugLogToSink(int level, const char16_t* sourceFile, int line, const char16_t* format, ...)
{
    CDebugLogState& state = DebugLogState();
    // Only a loaded trace library with a wide callback gets the line, and send is false, so it
    // never goes to logcl.
    if (!state.traceLibrary || !state.traceWide)
        return;
    va_list args;
    va_start(args, format);
    WriteDebugLogVW(level, sourceFile, line, format, args, 0, 0, 0, false);
    va_end(args);
}
