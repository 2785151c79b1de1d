// The antivirus product's debug-trace library (qkdbg20), as the add-on's
// trace set-up binds it: its six "SD_" entries record each call and its
// arguments, one line per call, to the file debugtrace/calls under the
// platform root, where tests read them. A line is the entry's name and its
// arguments, TAB-separated, each escaped as the platform's line files are;
// wide texts are read as UTF-16 and written, as all text, in UTF-8; a null
// text is written as "(null)". The trace entries record the formatted text.
#include <cstdarg>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/Environment.h"
#include "platform/LineEscapes.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"

using namespace ZorPlatform;

namespace {

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

std::string Text(const char16_t* text)
{
    return text ? Utf16ToUtf8(text) : "(null)";
}

void Record(const std::string& entry, const std::vector<std::string>& arguments)
{
    static std::mutex lock;
    std::string line = entry;
    for (const std::string& argument : arguments)
        line += "\t" + EscapeLineText(argument);
    std::lock_guard<std::mutex> hold(lock);
    ::mkdir(PlatformPath("debugtrace").c_str(), 0700);
    std::ofstream(PlatformPath("debugtrace/calls"), std::ios::app) << line << "\n";
}

} // namespace

#define SD_ENTRY extern "C" __attribute__((visibility("default")))

SD_ENTRY int SD_InitDebug_with_Ini_0200(const char* settingsFile, const char* buildDate, const char* buildTime)
{
    Record("SD_InitDebug_with_Ini_0200", {Text(settingsFile), Text(buildDate), Text(buildTime)});
    return 1;
}

SD_ENTRY void SD_TraceA_0200(const char* sourceFile, int line, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format ? FormatList(format, args, WideArgument::Utf16) : "(null)";
    va_end(args);
    Record("SD_TraceA_0200", {Text(sourceFile), std::to_string(line), std::to_string(level), text});
}

SD_ENTRY void SD_TraceW_0200(const char16_t* sourceFile, int line, int level, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format ? Utf16ToUtf8(FormatList(format, args)) : "(null)";
    va_end(args);
    Record("SD_TraceW_0200", {Text(sourceFile), std::to_string(line), std::to_string(level), text});
}

SD_ENTRY void SD_TraceW(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3, const char16_t* sourceFile,
                        int line, int level, const char16_t* text)
{
    Record("SD_TraceW", {std::to_string(value1), std::to_string(value2), std::to_string(value3), Text(sourceFile),
                         std::to_string(line), std::to_string(level), Text(text)});
}

SD_ENTRY void SD_SetDebugMsg(const char16_t* message)
{
    Record("SD_SetDebugMsg", {Text(message)});
}

SD_ENTRY void SD_DbLogTrace(int level, const char16_t* text)
{
    Record("SD_DbLogTrace", {std::to_string(level), Text(text)});
}
