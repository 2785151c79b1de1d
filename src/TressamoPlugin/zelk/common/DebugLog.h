// The add-on debug log: every add-on module writes its trace through these
// calls (level, the caller's source file and line, a Windows printf format
// in UTF-16 or ANSI). A line is the module's name and the program's file
// name, each in square brackets, then the text, at most 4095 characters; it
// goes as a LOG_WRITE command to the antivirus server's log server
// (logcl_Write.h), or, when the trace set-up bound it, to the antivirus
// product's debug-trace library. When the log server cannot be reached the
// log stops trying for a while: of the calls that follow, ten in a row are
// dropped, and every eleventh sends again once 5 seconds have passed since
// the failure.
//
// The state is each module's own (the library is linked with hidden visibility).
#pragma once

#include <atomic>
#include <cstdarg>

#include "platform/DynamicLibraries.h"
#include "platform/WinTypes.h"

// The antivirus product's debug-trace entries that the log calls.
using SD_InitDebugWithIniEntry = int (*)(const char* settingsFile, const char* buildDate, const char* buildTime);
using SD_TraceNarrowEntry = void (*)(const char* sourceFile, int line, int level, const char* format, ...);
using SD_TraceWideEntry = void (*)(ZorPlatform::DWORD, ZorPlatform::DWORD, ZorPlatform::DWORD, const char16_t* sourceFile,
                                   int line, int level, const char16_t* text);

// Room of the module and program names, their NUL included.
constexpr int DEBUG_LOG_MODULE_NAME_SIZE = 1024;
constexpr int DEBUG_LOG_EXE_NAME_SIZE = 260;
// Room of a log line, its NUL included.
constexpr int DEBUG_LOG_LINE_SIZE = 4096;

struct CDebugLogState {
    // Atomic: calls of several threads update them without a lock.
    std::atomic<bool> sendEnabled{true};
    std::atomic<ZorPlatform::DWORD> lastFailureTick{0};
    std::atomic<int> retryCounter{0};
    std::atomic<bool> logServerMissingReported{false};

    // Set by the trace set-up; empty until then.
    char moduleNameA[DEBUG_LOG_MODULE_NAME_SIZE] = {};
    char16_t moduleNameW[DEBUG_LOG_MODULE_NAME_SIZE] = {};
    // The running program's file name, fetched on first use.
    std::atomic<bool> exeNamesFetched{false};
    char exeNameA[DEBUG_LOG_EXE_NAME_SIZE] = {};
    char16_t exeNameW[DEBUG_LOG_EXE_NAME_SIZE] = {};

    // The trace-library binding, empty until the trace set-up (TraceSetup.h)
    // fills it. The entries that the log does not call are kept as bound.
    ZorPlatform::HMODULE traceLibrary = nullptr;
    SD_InitDebugWithIniEntry traceInit = nullptr;
    ZorPlatform::FARPROC traceWide0200 = nullptr;
    SD_TraceNarrowEntry traceNarrow = nullptr;
    SD_TraceWideEntry traceWide = nullptr;
    ZorPlatform::FARPROC setDebugMsg = nullptr;
    ZorPlatform::FARPROC dbLogTrace = nullptr;
};

// The module's debug-log state.
CDebugLogState& DebugLogState();

void WriteDebugLog(int level, const char16_t* sourceFile, int line, const char16_t* format, ...);
void WriteDebugLogA(int level, const char* sourceFile, int line, const char* format, ...);
// Source file "" and line 1.
void WriteDebugLogNoSource(int level, const char16_t* format, ...);
void WriteDebugLogNoSourceA(int level, const char* format, ...);
// To the trace library only (when bound), never to the log server: for the
// log client's own failures, which must not recurse.
void WriteDebugLogToSink(int level, const char16_t* sourceFile, int line, const char16_t* format, ...);

// The cores: the three values go to the wide trace entry; send asks for the log server.
void WriteDebugLogVW(int level, const char16_t* sourceFile, int line, const char16_t* format, va_list args,
                     ZorPlatform::DWORD value1, ZorPlatform::DWORD value2, ZorPlatform::DWORD value3, bool send);
void WriteDebugLogVA(int level, const char* sourceFile, int line, const char* format, va_list args,
                     ZorPlatform::DWORD value1, ZorPlatform::DWORD value2, ZorPlatform::DWORD value3, bool send);

// Whether a line may be sent now (the pause after a failed send, above).
bool IsDebugLogRetryDue();

// The running program's file name: the text after the last "/" of its path,
// at most 259 characters, into a buffer of DEBUG_LOG_EXE_NAME_SIZE.
void GetExeFileNameA(char* out);
void GetExeFileNameW(char16_t* out);
