// The diagnostic sink that a module carrying log4x defines: here it keeps the
// lines for the tests.
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "Log4xTestSupport.h"
#include "platform/WinPrintf.h"

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

} // namespace

extern "C" void log4x_diagnostic(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = ZorPlatform::FormatList(format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.push_back(line);
}

namespace Log4xTest {

std::vector<std::string> DiagnosticLines()
{
    std::lock_guard<std::mutex> guard(g_linesLock);
    return g_lines;
}

void ClearDiagnosticLines()
{
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.clear();
}

} // namespace Log4xTest
